#pragma once

#include "book/import/import_library.h"
#include "book/store/book_info.h"
#include "book/store/book_type.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The outcome of one import: the stored book, or the text the user is shown.
struct ImportResult {
    std::optional<BookInfo> book;
    std::optional<QString> error;
    std::optional<QString> notice; // what the user is told about a successful import
};

// Imports one file: type test, MD5 id, duplicate refusal, TXT conversion to UTF-8, parsing on a
// worker (PDF on this thread), the book folder, row, tag and structure files, marker last.
// Never throws; `done` gets the result on the context's thread. A failed import removes what it
// wrote (folders, files and the row it created).
void importBookFile(const QString &path, const std::optional<QString> &tagId, std::shared_ptr<ImportLibrary> library,
                    QObject *context, std::function<void(ImportResult)> done);
// The same, waiting in a local event loop (tools and tests).
ImportResult importBookFileAndWait(const QString &path, const std::optional<QString> &tagId,
                                   std::shared_ptr<ImportLibrary> library);

// Whether a complete book (marker and row) with this id is in the library.
bool bookExistsWithId(const QString &id, ImportLibrary &library);

// Parses a book file by its type. outDir is the book folder's absolute path. Runs where it is
// called: on a worker for every type but PDF.
BookInfo parseBookByType(const QString &path, const QString &outDir, int hardSplit, BookType type,
                         const std::optional<QString> &rule);
