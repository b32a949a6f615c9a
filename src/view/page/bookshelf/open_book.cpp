/*
 * Decides what opening a book should do and leads to the reader through callbacks kept in one
 * shared ReaderNavigation. The decision and the navigation are separate: navigateToReader does not
 * check whether the book's file is present, so callers use decideOpenBook first.
 */
#include "view/page/bookshelf/open_book.h"

#include "app/core/ids.h"
#include "app/core/logger.h"
#include "book/store/book_store.h"

OpenBookAction decideOpenBook(const BookEntry &book, bool downloaded, bool storageConfigured)
{
    // Tested first, so a local book without its file is also pulled when storage is configured;
    // missingFile is left for local books without storage.
    if (!downloaded && storageConfigured)
        return OpenBookAction::pullFromSync;
    if (book.isLocal && !downloaded)
        return OpenBookAction::missingFile;
    return OpenBookAction::openReader;
}

QString readerRouteNameFor(const BookEntry &book)
{
    return book.type == QStringLiteral("pdf") ? QStringLiteral("PdfReaderRoute") : QStringLiteral("ReaderRoute");
}

QString readerOpenLogLine(const BookEntry &book)
{
    return (book.type == QStringLiteral("pdf") ? QStringLiteral("打开PDF阅读器 ") : QStringLiteral("打开阅读器 ")) + book.title;
}

bool isBookDownloaded(const BookEntry &book)
{
    // Tested before a BookFolder is built, so an id of another form never becomes a path.
    if (!isBookId(book.id))
        return false;
    return BookFolder(book.id).hasSyncedMarker();
}

ReaderNavigation &readerNavigation()
{
    static ReaderNavigation navigation;
    return navigation;
}

void navigateToReader(const BookEntry &book, const std::optional<BookNotes> &bookmark, bool replace)
{
    // Each callback may be unset and is then skipped. The window is restored and the last read
    // book noted before the navigation itself.
    const ReaderNavigation &nav = readerNavigation();
    if (nav.restoreReaderWindow)
        nav.restoreReaderWindow();
    if (nav.setLastReadBook)
        nav.setLastReadBook(book.id);
    Logger::get(QStringLiteral("Reader")).debug(readerOpenLogLine(book));
    if (nav.navigate)
        nav.navigate(book, bookmark, replace);
}
