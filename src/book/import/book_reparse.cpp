/*
 * Runs the parser for the given type over a book's stored copy and saves the structure it yields;
 * the background form wraps the blocking one.
 */
#include "book/import/book_reparse.h"

#include "app/core/background.h"
#include "book/import/book_importer.h"
#include "book/store/book_store.h"
#include "book/txt/txt_settings.h"

#include <climits>

BookInfo reparseBookFile(const QString &bookId, BookType type, const std::optional<QString> &rule, int hardSplit)
{
    const BookFolder folder(bookId);
    BookInfo info = parseBookByType(folder.filePath(bookId), folder.folderPath(), hardSplit, type, rule);
    info.id = bookId;
    saveBookStructure(info);
    return info;
}

QFuture<BookInfo> reparseBookWithRule(const QString &bookId, BookType type, const std::optional<QString> &rule)
{
    // Read before the worker starts, which then gets a plain int; a negative setting becomes 0.
    const int hardSplit = int(std::clamp<qint64>(hardSplitChapterCharCountSetting().read(), 0, INT_MAX));
    return runInBackground([bookId, type, rule, hardSplit] { return reparseBookFile(bookId, type, rule, hardSplit); });
}
