#pragma once

#include "book/store/book_info.h"
#include "book/store/book_type.h"

#include <QFuture>
#include <QString>

#include <optional>

// Parses the book's stored file (books/<id>/<id>) again with the chapter rule (a TXT book; an
// absent rule means the default one) and the current hard split limit, on a worker, then writes
// toc.json and sections.json anew, each replaced atomically. A failed parse leaves the old files.
// The result carries the book's id whatever the parser derived. The book row is not touched.
QFuture<BookInfo> reparseBookWithRule(const QString &bookId, BookType type, const std::optional<QString> &rule);

// The same, blocking, on the calling thread with a given limit.
BookInfo reparseBookFile(const QString &bookId, BookType type, const std::optional<QString> &rule, int hardSplit);
