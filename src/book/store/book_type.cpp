/*
 * Maps book types to their stored names and back. bookTypeName is the one place that spells the
 * names; the path tests and the name lookup both walk kAllTypes, compare with what it returns and
 * take the first match.
 */
#include "book/store/book_type.h"

#include <array>

namespace {
// A new enumerator needs an entry here as well as a case in bookTypeName, or neither a path nor a
// stored name will ever lead to it.
constexpr std::array<BookType, 6> kAllTypes = {BookType::epub, BookType::pdf,  BookType::txt,
                                               BookType::mobi, BookType::azw3, BookType::azw};
}

QString bookTypeName(BookType type)
{
    switch (type) {
    case BookType::epub: return QStringLiteral("epub");
    case BookType::pdf: return QStringLiteral("pdf");
    case BookType::txt: return QStringLiteral("txt");
    case BookType::mobi: return QStringLiteral("mobi");
    case BookType::azw3: return QStringLiteral("azw3");
    case BookType::azw: return QStringLiteral("azw");
    }
    return QStringLiteral("txt");
}

QStringList bookTypeNames()
{
    QStringList names;
    for (BookType type : kAllTypes)
        names << bookTypeName(type);
    return names;
}

QString bookTypeText(BookType type) { return QStringLiteral("BookType.") + bookTypeName(type); }

std::optional<BookType> bookTypeFromPathOrNull(const QString &path)
{
    const QString lower = path.toLower();
    // azw3 comes before azw in the enumeration, so "x.azw3" is azw3.
    for (BookType type : kAllTypes) {
        if (lower.endsWith(bookTypeName(type)))
            return type;
    }
    return std::nullopt;
}

BookType bookTypeFromPath(const QString &path) { return bookTypeFromPathOrNull(path).value_or(BookType::txt); }

bool isSupportedBookFile(const QString &path) { return bookTypeFromPathOrNull(path).has_value(); }

BookType bookTypeFromName(const std::optional<QString> &name)
{
    if (!name)
        return BookType::txt;
    for (BookType type : kAllTypes) {
        // Case counts here, unlike in the path test: "EPUB" is not "epub" and ends up as txt.
        if (bookTypeName(type) == *name)
            return type;
    }
    return BookType::txt;
}
