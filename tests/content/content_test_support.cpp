/*
 * Helpers for the content tests: one flattens a chapter into comparable strings, one searches
 * captured log records, and one puts a book on disk. A reload check writes a book, loads a section
 * twice and compares the two flattened lists, so a difference shows up as one differing line.
 */
#include "content_test_support.h"

#include "app/core/app_error.h"

#include <QFile>

namespace contenttest {

QStringList describeElements(const ChapterContent &content)
{
    QStringList out;
    for (const ElementPtr &e : content.elements()) {
        // Absent optionals and a null style get a placeholder, so losing a value changes the line;
        // the link's anchor is appended to the link itself.
        out << QStringLiteral("%1 s%2 p%3 i%4 g%5 w%6 %7%8%9 [%10] a:%11 l:%12 f:%13")
                   .arg(e->textForm())
                   .arg(e->sectionIndex)
                   .arg(e->paragraphIndex)
                   .arg(e->indexInParagraph)
                   .arg(e->globalIndex)
                   .arg(e->wordId)
                   .arg(e->isParagraphStart ? "S" : "-")
                   .arg(e->isParagraphEnd ? "E" : "-")
                   .arg(e->isTitle ? "T" : "-")
                   .arg(e->style ? e->style->textForm() : QStringLiteral("none"))
                   .arg(e->anchor().value_or(QStringLiteral("-")))
                   .arg(e->linkTo().value_or(QStringLiteral("-")) + e->linkToAnchor().value_or(QString()))
                   .arg(e->footnotes().value_or(QStringLiteral("-")));
    }
    return out;
}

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
    // A short write counts as failure too, so no test goes on with a truncated book.
    if (!file.open(QIODevice::WriteOnly) || file.write(bookFile) != bookFile.size())
        throw AppError(QStringLiteral("cannot write the test book"));
    file.close();
    saveSectionsFile(SectionsFile{ folder }, sections);
}

} // namespace contenttest
