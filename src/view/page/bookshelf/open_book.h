#pragma once

#include "data/database/rows.h"

#include <QString>

#include <functional>

class QWidget;
#include <optional>

// What opening a book comes to.
enum class OpenBookAction {
    pullFromSync, // not on this device and a sync back-end is set up: fetch it instead
    missingFile,  // a local book without its marker: offer to remove or import it again
    openReader,
};

// The marker of books/<id> decides presence; the book file itself is not examined.
OpenBookAction decideOpenBook(const BookEntry &book, bool downloaded, bool storageConfigured);
// "PdfReaderRoute" for the type "pdf" exactly, else "ReaderRoute".
QString readerRouteNameFor(const BookEntry &book);
// "打开PDF阅读器 <title>" or "打开阅读器 <title>".
QString readerOpenLogLine(const BookEntry &book);
// books/<id>/<id>.synced exists; false for a row whose id is no book id.
bool isBookDownloaded(const BookEntry &book);

// The program's reader navigation, set by whoever owns the routes. Without one the request is
// only logged.
struct ReaderNavigation {
    // Pushes (or, with replace, swaps in) the reader route named by readerRouteNameFor.
    std::function<void(const BookEntry &book, const std::optional<BookNotes> &bookmark, bool replace)> navigate;
    // Applies "window.reader.info" to the window before the reader opens.
    std::function<void()> restoreReaderWindow;
    // Stores "reader.lastReadBookCode".
    std::function<void(const QString &bookId)> setLastReadBook;
    // A sync back-end with a complete configuration exists.
    std::function<bool()> isStorageConfigured;
    // Queues the book's download (once) and opens the sync details over the context.
    std::function<void(QWidget *context, const BookEntry &book)> pullBook;
};
ReaderNavigation &readerNavigation();

// navigateToReader without the view: window, last-read id, log line, route.
void navigateToReader(const BookEntry &book, const std::optional<BookNotes> &bookmark, bool replace);
