#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The kinds of book file the library stores, in the order the path tests try them.
enum class BookType { epub, pdf, txt, mobi, azw3, azw };

// "epub", "pdf", ... as stored in the book row's type column.
QString bookTypeName(BookType type);
// The names of every type in enumeration order: "epub", "pdf", "txt", "mobi", "azw3", "azw".
QStringList bookTypeNames();
// "BookType." + name.
QString bookTypeText(BookType type);

// The first type whose name ends the lower-cased path (no dot needed), or nothing.
std::optional<BookType> bookTypeFromPathOrNull(const QString &path);
// The same with txt when no type matches.
BookType bookTypeFromPath(const QString &path);
bool isSupportedBookFile(const QString &path);
// The type whose name equals the stored text; txt for null or no match.
BookType bookTypeFromName(const std::optional<QString> &name);
