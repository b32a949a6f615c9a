/*
 * Takes messages from named loggers, drops those below the threshold, escapes the rest and hands
 * each record to the console, the log file and the extra outputs. Settings, outputs and loggers
 * sit in one shared state behind a mutex, while the file output has a lock of its own. Writing to
 * the file takes the file's lock first and then the state's, to read the size limit, so code that
 * holds the state's lock must not write to an output. Until setUpFileLogging() has run, only extra
 * outputs receive records.
 */
#include "app/core/logger.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/build_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cxxabi.h>
#include <mutex>
#include <vector>

namespace {

constexpr bool kDevelopmentBuild = isDevelopmentBuild;

constexpr qint64 kDayMicros = 86400000000LL;

// Appends records to one file, opening it at the first write. The mutex guards the stream and the
// byte count, since several threads may log through the same object.
class FileLogOutput : public LogOutput {
public:
    explicit FileLogOutput(QString path) : m_path(std::move(path)) {}
    ~FileLogOutput() override { close(); }

    void write(const LogRecord &record) override
    {
        // Formatting needs no shared data, so it is done before the lock is taken.
        const QByteArray bytes = formatLogRecord(record).toUtf8() + '\n';
        std::lock_guard lock(m_mutex);
        if (!m_file) {
            m_file = std::fopen(QFile::encodeName(m_path).constData(), "ab");
            if (!m_file)
                return; // errors after set-up go nowhere
            // What the file already holds counts towards the limit, so appending across several
            // runs still leads to a rotation.
            m_size = QFileInfo(m_path).size();
        }
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_file);
        // Hands the record to the system at once, so it is not left in the stream's buffer if the
        // process dies.
        std::fflush(m_file);
        m_size += bytes.size();
        // Tested after the write, so a record is never split over two files. With the default
        // limit of 10485760 bytes, a file of 10485700 that gets 100 more is moved away; one of
        // exactly the limit is not.
        if (m_size > logging::maxFileSize())
            rotateLocked();
    }

    void flush() override
    {
        std::lock_guard lock(m_mutex);
        if (m_file)
            std::fflush(m_file);
    }

    void close()
    {
        std::lock_guard lock(m_mutex);
        if (m_file) {
            std::fclose(m_file);
            m_file = nullptr;
        }
    }

    const QString &path() const { return m_path; }

private:
    // The caller must hold m_mutex; taking it here again would deadlock.
    void rotateLocked()
    {
        // Closed before the rename, because an open stream would follow the file to its new name.
        std::fclose(m_file);
        m_file = nullptr;
        const QString rotated = m_path + QStringLiteral(".1");
        // QFile::rename does not replace an existing file, so the older rotated one has to go
        // first.
        QFile::remove(rotated);
        QFile::rename(m_path, rotated);
        // If this fails, m_file stays null and the next write tries to open the file again.
        m_file = std::fopen(QFile::encodeName(m_path).constData(), "ab");
        m_size = 0;
    }

    QString m_path;
    std::mutex m_mutex;
    std::FILE *m_file = nullptr;
    qint64 m_size = 0;
};

class ConsoleLogOutput : public LogOutput {
public:
    void write(const LogRecord &record) override
    {
        const QByteArray bytes = formatLogRecord(record).toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    }
};

// Every access goes through the mutex. The outputs are shared pointers so that log() can copy them
// and write after unlocking, even while another thread replaces or removes them.
struct LoggingState {
    std::mutex mutex;
    LogLevel threshold = kDevelopmentBuild ? LogLevel::All : LogLevel::Info;
    std::shared_ptr<FileLogOutput> file;
    std::shared_ptr<LogOutput> console;
    QString stderrFallbackFor; // the log file that could not be opened
    std::vector<std::shared_ptr<LogOutput>> extra;
    qint64 maxFileSize = 10LL * 1024 * 1024;
    QHash<QString, Logger *> loggers;
};

LoggingState &state()
{
    static LoggingState *s = new LoggingState; // lives until exit, also for late static destructors
    return *s;
}

// Serves both as the time of a record and as the reference for the age of the log file.
qint64 nowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::All: return QStringLiteral("ALL");
    case LogLevel::Debug: return QStringLiteral("DEBUG");
    case LogLevel::Info: return QStringLiteral("INFO");
    case LogLevel::Warning: return QStringLiteral("WARNING");
    case LogLevel::Error: return QStringLiteral("ERROR");
    case LogLevel::Off: return QStringLiteral("OFF");
    }
    return QStringLiteral("UNKNOWN");
}

QString formatLogTime(qint64 timeMicros)
{
    const std::time_t secs = std::time_t(timeMicros / 1000000);
    const int micros = int(timeMicros % 1000000);
    std::tm local {};
    localtime_r(&secs, &local);
    char buf[32];
    // 250000 microseconds give ".250", while 250001 give ".250001".
    if (micros % 1000 == 0)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, micros / 1000);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06d", local.tm_hour, local.tm_min, local.tm_sec, micros);
    return QString::fromLatin1(buf);
}

QString formatLogRecord(const LogRecord &record)
{
    QString line = formatLogTime(record.timeMicros) + QLatin1Char(' ') + logLevelName(record.level)
        + QLatin1Char(' ') + record.loggerName + QStringLiteral(": ") + record.message;
    if (!record.error.isEmpty())
        line += QLatin1Char('\n') + record.error;
    if (!record.trace.isEmpty())
        line += QLatin1Char('\n') + record.trace;
    return line;
}

bool isDirectionControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

namespace {

// Works on single UTF-16 units, which is enough because every character it looks for lies below
// U+10000.
bool needsEscape(char16_t c, bool keepLineBreaks)
{
    if (c == u'\n')
        return !keepLineBreaks;
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || isDirectionControl(c);
}

} // namespace

QString escapeControlCharacters(const QString &text, bool keepLineBreaks)
{
    // Most text needs no escape; it is then returned as it is, without building a new string.
    const auto first = std::find_if(text.begin(), text.end(),
                                    [&](QChar c) { return needsEscape(c.unicode(), keepLineBreaks); });
    if (first == text.end())
        return text;
    QString out = text.left(first - text.begin());
    out.reserve(text.size() + 8);
    for (auto it = first; it != text.end(); ++it) {
        const char16_t c = it->unicode();
        if (!needsEscape(c, keepLineBreaks)) {
            out += *it;
            continue;
        }
        switch (c) {
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            out += c <= 0xFF ? QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'))
                             : QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

// Lookup and insertion happen under one lock, so two threads asking for a new name get the same
// logger. The table holds pointers and nothing deletes them, so a returned reference stays valid
// when the table grows.
Logger &Logger::get(const QString &name)
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.loggers.find(name);
    if (it != s.loggers.end())
        return **it;
    auto *logger = new Logger(name);
    s.loggers.insert(name, logger);
    return *logger;
}

bool Logger::isEnabled(LogLevel level) const
{
    // With the threshold at Warning (8), Error (16) passes and Info (4) does not. The second test
    // keeps Off from being used as a level of a record, even when the threshold is Off.
    return int(level) >= int(logging::threshold()) && level != LogLevel::Off;
}

// Must not be called with the state's lock held: isEnabled() and the copying below each take it.
void Logger::log(LogLevel level, const QString &message, const QString &error, const QString &trace) const
{
    if (!isEnabled(level))
        return;
    // Once, here, for every caller: outside text in a message cannot start a line of its own,
    // hide what follows or reorder it in the file, the console or the log viewer.
    LogRecord record { level, escapeControlCharacters(message), m_name, nowMicros(), escapeControlCharacters(error),
                       escapeControlCharacters(trace, true) };
    // Copied under the lock and used after it is released, because the file output asks for the
    // size limit and so takes the same lock. The copies also keep an output alive when it is
    // removed meanwhile; it may still get this one record.
    std::shared_ptr<LogOutput> file, console;
    std::vector<std::shared_ptr<LogOutput>> extra;
    {
        auto &s = state();
        std::lock_guard lock(s.mutex);
        file = s.file;
        console = s.console;
        extra = s.extra;
    }
    if (console)
        console->write(record);
    if (file)
        file->write(record);
    for (auto &out : extra)
        out->write(record);
}

void Logger::debug(const QString &message, const QString &error) const { log(LogLevel::Debug, message, error); }
void Logger::info(const QString &message) const { log(LogLevel::Info, message); }
void Logger::warning(const QString &message, const QString &error, const QString &trace) const
{
    log(LogLevel::Warning, message, error, trace);
}
void Logger::error(const QString &message, const QString &error, const QString &trace) const
{
    log(LogLevel::Error, message, error, trace);
}
void Logger::debug(const QString &message, const std::exception &e) const
{
    log(LogLevel::Debug, message, errorText(e), errorTrace(e));
}
void Logger::warning(const QString &message, const std::exception &e) const
{
    log(LogLevel::Warning, message, errorText(e), errorTrace(e));
}
void Logger::error(const QString &message, const std::exception &e) const
{
    log(LogLevel::Error, message, errorText(e), errorTrace(e));
}
void Logger::warning(const QString &message, const std::exception_ptr &e) const
{
    log(LogLevel::Warning, message, errorText(e), errorTrace(e));
}
void Logger::error(const QString &message, const std::exception_ptr &e) const
{
    log(LogLevel::Error, message, errorText(e), errorTrace(e));
}

// Turns "app::Cache<std::string>" into "Cache".
QString demangledClassName(const char *mangled)
{
    int status = 0;
    char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = status == 0 && demangled ? QString::fromLatin1(demangled) : QString::fromLatin1(mangled);
    // __cxa_demangle allocates its result with malloc, so it is freed here; null is fine.
    std::free(demangled);
    // The template arguments are cut first, since a "::" inside them would otherwise be taken for
    // the last one of the class name.
    const int lt = name.indexOf(QLatin1Char('<'));
    if (lt >= 0)
        name.truncate(lt);
    const int colons = name.lastIndexOf(QStringLiteral("::"));
    if (colons >= 0)
        name = name.mid(colons + 2);
    return name;
}

namespace logging {

void setThreshold(LogLevel level)
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    s.threshold = level;
}

LogLevel threshold()
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    return s.threshold;
}

// Checks and file work run without holding the lock throughout; it is taken for the two early
// tests and again to put the new outputs in place.
void setUpFileLogging()
{
    const QString dir = AppFolders::current().logs();
    const QString path = dir + QStringLiteral("/app.log");
    {
        auto &s = state();
        std::lock_guard lock(s.mutex);
        if (s.file && s.file->path() == path)
            return; // a worker job on a process that already logs to this file
    }
    {
        auto &s = state();
        std::lock_guard lock(s.mutex);
        if (s.stderrFallbackFor == path)
            return; // told once already; the lines go to stderr
    }
    QString failure;
    const QFileInfo info(path);
    if (info.isFile()) {
        // Milliseconds times 1000, to compare with the microseconds of nowMicros().
        const qint64 modified = info.lastModified().toMSecsSinceEpoch() * 1000;
        if (modified < nowMicros() - kDayMicros)
            QFile::remove(path);
    }
    if (!QDir().mkpath(dir)) {
        failure = QStringLiteral("cannot create log folder ") + dir;
    } else {
        // A trial opening that creates the file and yields the error text. This handle closes at
        // the end of the block; FileLogOutput opens its own later.
        QFile file(path);
        if (QFileInfo(path).isDir() || !file.open(QIODevice::Append | QIODevice::WriteOnly))
            failure = QStringLiteral("cannot open log file ") + path + QStringLiteral(": ")
                + (QFileInfo(path).isDir() ? QStringLiteral("it is a folder") : file.errorString());
    }
    auto &s = state();
    std::lock_guard lock(s.mutex);
    if (!failure.isEmpty()) {
        // Logging is no reason to refuse to start: the lines go to stderr, with one notice.
        s.file.reset();
        // Set in release builds too, as it is now the only place besides the extra outputs where
        // records can go.
        s.console = std::make_shared<ConsoleLogOutput>();
        s.stderrFallbackFor = path;
        const QByteArray notice = (failure + QStringLiteral("; logging to stderr\n")).toUtf8();
        std::fwrite(notice.constData(), 1, size_t(notice.size()), stderr);
        return;
    }
    s.file = std::make_shared<FileLogOutput>(path);
    // In a release build this also ends an earlier fallback to stderr.
    s.console = kDevelopmentBuild ? std::make_shared<ConsoleLogOutput>() : nullptr;
    s.stderrFallbackFor.clear();
}

QString logFilePath()
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    return s.file ? s.file->path() : QString();
}

void setMaxFileSize(qint64 bytes)
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    s.maxFileSize = bytes;
}

qint64 maxFileSize()
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    return s.maxFileSize;
}

void addOutput(std::shared_ptr<LogOutput> output)
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    s.extra.push_back(std::move(output));
}

// Compares pointers, so it takes the same object that was added; one that is not in the list
// changes nothing.
void removeOutput(const std::shared_ptr<LogOutput> &output)
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    std::erase(s.extra, output);
}

void flush()
{
    std::shared_ptr<FileLogOutput> file;
    {
        auto &s = state();
        std::lock_guard lock(s.mutex);
        file = s.file;
    }
    // Outside the state's lock, because a writer may hold the file's lock while it waits for the
    // state's.
    if (file)
        file->flush();
    std::fflush(stderr);
}

void reopenFileLog()
{
    if (logFilePath().isEmpty())
        return;
    // Must come first: with the file output still in place, setUpFileLogging() would see the same
    // path and return without doing anything.
    shutdown();
    setUpFileLogging();
}

// Console and extra outputs stay in place; only the file output is taken out.
void shutdown()
{
    std::shared_ptr<FileLogOutput> file;
    {
        auto &s = state();
        std::lock_guard lock(s.mutex);
        file = std::move(s.file);
        s.file.reset();
        // Lets the next set-up try the file again, even if it could not be opened before.
        s.stderrFallbackFor.clear();
    }
    // Closed after unlocking, for the same lock order as in flush(). The explicit close matters
    // because a log() call still running may hold another reference, which would delay the
    // destructor.
    if (file)
        file->close();
}

} // namespace logging
