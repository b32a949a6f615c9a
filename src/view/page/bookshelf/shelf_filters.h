#pragma once

#include "data/database/dao/book_dao.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// ---- built-in tags ----

// "全部" / "All Books" and so on, in the interface language.
QString builtinTagName(BookTagDefaults kind);
bool isBuiltinTagId(const QString &id);
// The built-in name for a built-in id, else the stored name.
QString tagDisplayName(const BookTag &tag);
// A row made in memory for a kind (never stored): display name, the kind's order, now.
BookTag builtinTagRow(BookTagDefaults kind);
// toReadList and readFinished: the kinds a book can be put into.
QList<BookTagDefaults> assignableBuiltinTagKinds();
// The icon name each kind shows.
QString builtinTagIconName(BookTagDefaults kind);

// ---- the shelf chain's last steps ----

// The books of one tag, order kept.
ShelfBookList booksOfTag(const ShelfBookList &books, const QString &tagId);
// Format, then author, then tag; "all" or absent filters keep everything.
ShelfBookList filterShelfBooks(const ShelfBookList &books, const QString &tagId,
                                const std::optional<QString> &formatFilter, const std::optional<QString> &authorFilter);
// "no_tag" (always), the tag with that id, the "all" row, or an in-memory all row.
BookTag resolveSelectedTag(const QList<BookTag> &tags, const QString &tagCode);
// Custom tags by sort index, an absent index counting as -1.
QList<BookTag> sortedCustomTags(const BookShelfData &data);
// count placeholder books (skeletons while loading) and the four built-in tag rows.
BookShelfData placeholderShelfData(int count);
// The tag that books imported from the shelf are filed under: the shown tag, except "no_tag",
// whose books are those without any tag (a link to it would hide the book from that very list).
std::optional<QString> importTagForShelfTag(const std::optional<QString> &tagCode);
// The ids of the selection that are still among the shown books, in shelf order: batch actions
// act on these only, so a book hidden by a filter, the lock or a deletion is never touched.
QStringList selectedShownIds(const QStringList &selectedIds, const ShelfBookList &shownBooks);

// "BookDetail(book: ..., tags: [...])" and "BookShelfData(books: [...], tags: [...], query: ...)".
QString bookDetailText(const BookDetail &detail);
QString shelfDataText(const BookShelfData &data);

nlohmann::ordered_json tagToJsonOrEmpty(const std::optional<BookTag> &tag);
nlohmann::ordered_json bookDetailToJson(const BookDetail &detail);
nlohmann::ordered_json shelfDataToJson(const BookShelfData &data);

// ---- group views (tag, format and author counts) ----

// The built-in rows (all, toReadList, readFinished, noTag), then the custom tags in order.
QList<BookTag> tagGroupRows(const BookShelfData &data);
// tag id -> books of that tag; a key that occurs twice gets the sum.
QHash<QString, int> tagGroupCounts(const QList<BookTag> &rows, const ShelfBookList &books);
// "all", then the book types in declaration order.
QStringList formatGroupKeys();
// type (absent counts as "txt") -> books, and "all" -> every book.
QHash<QString, int> formatGroupCounts(const ShelfBookList &books);
// "all" -> every book, the trimmed author -> its books, "unknown" -> books without author.
QHash<QString, int> authorGroupCounts(const ShelfBookList &books);
// "all", the trimmed authors in shelf order ("unknown" for the empty one), largest count first.
QStringList authorGroupKeys(const ShelfBookList &books, const QHash<QString, int> &counts);
// The row label of a format key ("全部" / "All" or the name in upper case).
QString formatGroupLabel(const QString &key);
// The row label of an author key.
QString authorGroupLabel(const QString &key);

// ---- shelf views ----

// "已读完" / "Finished", "未读过" / "Not Read", or the progress as "12.34%".
QString bookProgressLabel(const BookEntry &book);

struct GridLayoutMetrics {
    double itemWidth = 0;
    double gap = 0;
    int columns = 0;
    bool operator==(const GridLayoutMetrics &) const = default;
};
// Columns that follow the width W for a preferred item width P.
GridLayoutMetrics computeAutoGrid(double preferredWidth, double width);

struct GridOptions {
    int count = 3;
    bool autoColumns = true;
    bool fixedHeight = false;
    bool hideTitle = false;
    bool hideProgress = false;
    bool hideBookMenu = false;
    // The grid options as stored.
    static GridOptions fromSettings();
};
struct GridGeometry {
    GridLayoutMetrics metrics;
    double itemHeight = 0;
    // An infinite item width: the grid shows nothing.
    bool empty = false;
};
// The grid's columns and item size for the width offered to it (the 40 of inner space is taken
// off here), with the clamps of a degenerate width.
GridGeometry computeGridGeometry(const GridOptions &options, double offeredWidth, double baseTextSize = 16);

// "共 N 本书籍" / "N Books".
QString bookCountFooterText(int count);
// The empty-shelf heading and the message of a tag.
QString emptyShelfHeading();
// The heading shown instead when the shelf query failed.
QString shelfReadFailedHeading();
QString emptyShelfMessage(const QString &tagId);
