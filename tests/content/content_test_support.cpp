#include "content_test_support.h"

#include "app/core/app_error.h"

#include <QFile>

namespace contenttest {

struct LogCapture::Output : LogOutput {
    mutable QMutex lock;
    QStringList lines;
    void write(const LogRecord &r) override
    {
        QMutexLocker locker(&lock);
        lines << logLevelName(r.level) + QLatin1Char(' ') + r.loggerName + QStringLiteral(": ") + r.message
                     + (r.error.isEmpty() ? QString() : QStringLiteral(" | ") + r.error);
    }
};

LogCapture::LogCapture() : m_output(std::make_shared<Output>()), m_previous(logging::threshold())
{
    logging::setThreshold(LogLevel::All);
    logging::addOutput(m_output);
}

LogCapture::~LogCapture()
{
    logging::removeOutput(m_output);
    logging::setThreshold(m_previous);
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&m_output->lock);
    return m_output->lines;
}

bool LogCapture::contains(const QString &part) const { return count(part) > 0; }

int LogCapture::count(const QString &part) const
{
    int n = 0;
    for (const QString &line : lines())
        n += line.contains(part) ? 1 : 0;
    return n;
}

void LogCapture::clear()
{
    QMutexLocker locker(&m_output->lock);
    m_output->lines.clear();
}

void writeBook(const QString &bookId, const QByteArray &bookFile, const QList<ContentSection> &sections)
{
    const BookFolder folder(bookId);
    folder.create();
    QFile file(folder.filePath(bookId));
    if (!file.open(QIODevice::WriteOnly) || file.write(bookFile) != bookFile.size())
        throw AppError(QStringLiteral("cannot write the test book"));
    file.close();
    saveSectionsFile(SectionsFile{ folder }, sections);
}

} // namespace contenttest
