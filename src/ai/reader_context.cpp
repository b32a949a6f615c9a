/*
 * Takes a snapshot of the open book's place and of the privacy setting for the tools. Later
 * changes in the reader do not reach a context already made, so a new one is needed for fresh
 * values.
 */
#include "ai/reader_context.h"

#include "app/core/service_locator.h"
#include "settings/private_books.h"
#include "view/page/reader/reader_controller.h"

using json = nlohmann::ordered_json;

QString currentChapterTitle(const ReaderController &reader)
{
    const BookSectionPtr section = reader.currentSection();
    if (!section)
        return QString();
    QString title;
    // Relies on chapters ordered by sectionIndex: with chapters at 1, 5 and 9 and section 7 open,
    // the one at 5 wins. Of several in one section the last is taken, and if its title is empty
    // the section's own title serves.
    for (const Chapter &c : reader.bookChapters()) {
        if (c.sectionIndex > section->sectionIndex)
            break;
        title = c.title;
    }
    if (title.isEmpty())
        title = section->section.title.value_or(QString());
    return title;
}

json readerPositionJson(const ReaderController &reader, const QString &selectedText)
{
    const BookEntry &book = reader.bookDetail().book;
    const BookSectionPtr section = reader.currentSection();
    json out { { "bookId", book.id.toStdString() },
               { "title", book.title.toStdString() },
               { "author", book.author.value_or(QString()).toStdString() } };
    out["sectionIndex"] = section ? json(section->sectionIndex) : json(nullptr);
    out["chapterTitle"] = currentChapterTitle(reader).toStdString();
    out["selectedText"] = selectedText.toStdString();
    return out;
}

LocalToolContext currentToolContext(const QString &selectedText, bool withReader)
{
    LocalToolContext context;
    context.includePrivate = !privateBooksHidden();
    if (withReader)
        if (ReaderController *reader = ServiceLocator::instance().tryGet<ReaderController>())
            context.currentPosition = readerPositionJson(*reader, selectedText);
    return context;
}
