#pragma once

#include <QString>
#include <exception>
#include <stdexcept>
#include <string>

// The error type that operations throw. It carries the stack trace of the place
// where it was made, so the edge that catches it can log both.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString &message);
    explicit AppError(const char *message) : AppError(QString::fromUtf8(message)) {}

    QString message() const { return m_message; }
    QString stackTrace() const { return m_trace; }

private:
    QString m_message;
    QString m_trace;
};

// Captures the current call stack as text, one frame a line.
QString captureStackTrace(int skipFrames = 1);

// The text of any exception (what() for std::exception, a fixed text otherwise).
QString errorText(const std::exception_ptr &error);
QString errorText(const std::exception &error);
// The stack trace an exception carries, or an empty text.
QString errorTrace(const std::exception &error);
QString errorTrace(const std::exception_ptr &error);
