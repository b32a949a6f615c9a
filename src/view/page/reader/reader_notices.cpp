/*
 * Gives the reader's core toasts, guarded actions and two shared flags without depending on
 * widgets. runReaderAction catches what an action throws, logs it and passes it to readerToast,
 * which uses the installed handler or falls back to the log.
 */
#include "view/page/reader/reader_notices.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "i18n/paired_text.h"

namespace {
std::function<void(const QString &)> &toastHandler()
{
    static std::function<void(const QString &)> handler;
    return handler;
}
} // namespace

void readerToast(const QString &message)
{
    if (const auto &handler = toastHandler()) {
        handler(message);
        return;
    }
    Logger::get(QStringLiteral("Reader")).info(QStringLiteral("toast: ") + message);
}

std::function<void(const QString &)> setReaderToastHandler(std::function<void(const QString &)> handler)
{
    std::function<void(const QString &)> old = std::move(toastHandler());
    toastHandler() = std::move(handler);
    return old;
}

bool runReaderAction(const QString &loggerName, const QString &what, const std::function<void()> &action)
{
    try {
        action();
        return true;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        try {
            Logger::get(loggerName).error(what, error);
            readerToast(pairedText("操作失败: ", "Action failed: ") + errorText(error));
        } catch (...) {
            // Reporting itself failed: nothing more can be done without crossing the event loop.
        }
    }
    return false;
}

void ReaderFlag::set(bool value)
{
    if (m_value == value)
        return;
    // Stored before the signal, so a slot that calls value() sees the new state.
    m_value = value;
    Q_EMIT changed(value);
}

ReaderFlag &readerMenuVisible()
{
    // Allocated once and never deleted, so the flag stays usable while static objects are
    // destroyed at exit.
    static ReaderFlag *flag = new ReaderFlag;
    return *flag;
}

ReaderFlag &readerPanelVisible()
{
    static ReaderFlag *flag = new ReaderFlag;
    return *flag;
}
