#include "content_test_support.h"

#include "app/core/app_error.h"

#include <QFile>

namespace contenttest {

bool logged(const testenv::LogCapture &logs, LogLevel level, const QString &text, const QString &logger)
{
    for (const LogRecord &r : logs.records()) {
        if (r.level == level && r.loggerName == logger && r.message.contains(text))
            return true;
    }
    return false;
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
