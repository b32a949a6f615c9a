/*
 * Records a stack trace when an error is made and reads text and trace back from a caught
 * exception. The trace is taken in the constructor because unwinding has removed those frames by
 * the time a handler runs. The exception_ptr overloads rethrow to reach the typed object, then use
 * the reference overloads.
 */
#include "app/core/app_error.h"

#include <execinfo.h>

#include <cstdlib>

AppError::AppError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message), m_trace(captureStackTrace(2))
{
}

QString captureStackTrace(int skipFrames)
{
    void *frames[64];
    const int count = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, count);
    QString out;
    // Numbering restarts after the skipped frames: with skipFrames 2, frame 2 is printed as #0.
    for (int i = skipFrames; i < count; ++i) {
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        out += QStringLiteral("#%1 ").arg(i - skipFrames)
            + (symbols ? QString::fromLocal8Bit(symbols[i]) : QStringLiteral("?"));
    }
    // The array and its strings are one allocation, so one free releases both; a null result is
    // accepted too.
    std::free(symbols);
    return out;
}

QString errorText(const std::exception &error)
{
    if (auto app = dynamic_cast<const AppError *>(&error))
        return app->message();
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr &error)
{
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString errorTrace(const std::exception &error)
{
    if (auto app = dynamic_cast<const AppError *>(&error))
        return app->stackTrace();
    return QString();
}

QString errorTrace(const std::exception_ptr &error)
{
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorTrace(e);
    } catch (...) {
        return QString();
    }
}
