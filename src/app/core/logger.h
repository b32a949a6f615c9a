#pragma once

#include <QString>
#include <exception>
#include <memory>

// Levels with the numeric values the log viewer and settings rely on.
enum class LogLevel : int { All = 0, Debug = 2, Info = 4, Warning = 8, Error = 16, Off = 100 };

// "DEBUG", "INFO", "WARNING", "ERROR" (and "ALL"/"OFF").
QString logLevelName(LogLevel level);

struct LogRecord {
    LogLevel level = LogLevel::Info;
    QString message;
    QString loggerName;
    qint64 timeMicros = 0; // local wall clock, microseconds since the epoch
    QString error;         // empty when none
    QString trace;         // empty when none
};

// "HH:mm:ss.zzz[uuu] LEVEL name: message" plus the error and the trace on lines of their own.
QString formatLogRecord(const LogRecord &record);

// Characters that change how text reads without being seen: direction marks, embeddings,
// overrides and isolates.
bool isDirectionControl(char32_t c);
// The text with every character that could end a log line, hide text or reorder it written as
// an escape ("\n", "\r", "\t", "\x1b", "\u2028"): C0 and C1 controls, DEL, the line and
// paragraph separators and direction controls. With keepLineBreaks, "\n" stays (trace lines).
QString escapeControlCharacters(const QString &text, bool keepLineBreaks = false);
// The time-of-day part of a record: milliseconds always, microseconds only when not zero.
QString formatLogTime(qint64 timeMicros);

class LogOutput {
public:
    virtual ~LogOutput() = default;
    virtual void write(const LogRecord &record) = 0;
    virtual void flush() {}
};

// A named logger. Loggers live for the life of the process; get() returns the same one per name.
class Logger {
public:
    static Logger &get(const QString &name);

    const QString &name() const { return m_name; }
    bool isEnabled(LogLevel level) const;

    void log(LogLevel level, const QString &message, const QString &error = QString(),
             const QString &trace = QString()) const;

    void debug(const QString &message, const QString &error = QString()) const;
    void info(const QString &message) const;
    void warning(const QString &message, const QString &error = QString(), const QString &trace = QString()) const;
    void error(const QString &message, const QString &error = QString(), const QString &trace = QString()) const;

    // With an exception: its text as the error, its stack trace (when it carries one) as the trace.
    void debug(const QString &message, const std::exception &e) const;
    void warning(const QString &message, const std::exception &e) const;
    void error(const QString &message, const std::exception &e) const;
    void warning(const QString &message, const std::exception_ptr &e) const;
    void error(const QString &message, const std::exception_ptr &e) const;

private:
    explicit Logger(QString name) : m_name(std::move(name)) {}
    QString m_name;
};

// A logger named after a class (the demangled type name without namespaces or templates).
template <class T>
Logger &classLogger();
QString demangledClassName(const char *mangled);

namespace logging {
// Records below the threshold are dropped. Defaults: All in development builds, Info otherwise.
void setThreshold(LogLevel level);
LogLevel threshold();

// Points the file output at AppFolders logs/app.log: deletes a file last changed more than a
// day ago, creates the folder and the file, and (development builds) adds the console. When the
// file cannot be created (a full disk, a folder in its place) the lines go to stderr instead,
// after one notice there.
void setUpFileLogging();

// The path of the current log file, or empty before set-up.
QString logFilePath();

// Size after which app.log is moved to app.log.1 (one rotated file is kept).
void setMaxFileSize(qint64 bytes);
qint64 maxFileSize();

// Extra outputs (tests, log viewer). The logging system owns them.
void addOutput(std::shared_ptr<LogOutput> output);
void removeOutput(const std::shared_ptr<LogOutput> &output);

void flush();
// Closes the file output; later records go nowhere until the next set-up.
void shutdown();
// Closes the file and sets up file logging again: after the log folder was deleted, the lines
// go to a new app.log instead of a file nothing can see.
void reopenFileLog();
} // namespace logging

#include <typeinfo>
template <class T>
Logger &classLogger()
{
    static Logger &logger = Logger::get(demangledClassName(typeid(T).name()));
    return logger;
}
