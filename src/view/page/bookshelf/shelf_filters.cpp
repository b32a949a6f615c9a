/*
 * Turns the stored shelf into what the bookshelf page shows: filtered book lists, tag rows, group
 * counts, labels, grid sizes, and text or JSON forms of the data. The functions keep no state of
 * their own; where they need the interface language or the grid settings, they read them anew at
 * each call. Filters and author groups share the keys "all" and "unknown" and trim authors in the
 * same way. Grid sizing works out the columns first and then clamps degenerate results.
 */
#include "view/page/bookshelf/shelf_filters.h"

#include "app/core/ids.h"
#include "book/store/book_type.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "view/page/bookshelf/bookshelf_settings.h"

#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kAll = QStringLiteral("all");
const QString kUnknown = QStringLiteral("unknown");

bool noFilter(const std::optional<QString> &filter) { return !filter || *filter == kAll; }

// An author of only spaces comes out empty and so counts as no author. The filter, the counts and
// the keys go through here and have to agree on that.
QString trimmedAuthor(const BookEntry &book) { return book.author.value_or(QString()).trimmed(); }

} // namespace

QString builtinTagName(BookTagDefaults kind)
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    switch (kind) {
    case BookTagDefaults::all: return tr->keyText("tags_all");
    case BookTagDefaults::toReadList: return tr->keyText("tags_to_read");
    case BookTagDefaults::readFinished: return tr->keyText("tags_read_finished");
    case BookTagDefaults::noTag: return tr->keyText("tags_none");
    }
    return QString();
}

bool isBuiltinTagId(const QString &id) { return bookTagDefaultById(id).has_value(); }

QString tagDisplayName(const BookTag &tag)
{
    if (const auto kind = bookTagDefaultById(tag.id))
        return builtinTagName(*kind);
    return tag.name;
}

BookTag builtinTagRow(BookTagDefaults kind)
{
    BookTag tag;
    tag.id = bookTagDefaultId(kind);
    tag.name = builtinTagName(kind);
    tag.sortIndex = bookTagDefaultSortIndex(kind);
    tag.isPrivate = false;
    tag.createAt = tag.updateAt = Timestamp::nowLocal();
    return tag;
}

QList<BookTagDefaults> assignableBuiltinTagKinds() { return { BookTagDefaults::toReadList, BookTagDefaults::readFinished }; }

QString builtinTagIconName(BookTagDefaults kind)
{
    switch (kind) {
    case BookTagDefaults::all: return QStringLiteral("library_books");
    case BookTagDefaults::toReadList: return QStringLiteral("bookmark_border");
    case BookTagDefaults::readFinished: return QStringLiteral("done_all");
    case BookTagDefaults::noTag: return QStringLiteral("label_off");
    }
    return QString();
}

// Finished and untagged are worked out from the book, by its finish time and its empty tag list,
// so a stored link to either of those two tags plays no part here. The to-read list is matched by
// its links, like a custom tag. An id that no book carries gives an empty list.
ShelfBookList booksOfTag(const ShelfBookList &books, const QString &tagId)
{
    if (tagId == kAll)
        return books;
    const bool finished = tagId == bookTagDefaultId(BookTagDefaults::readFinished);
    const bool untagged = tagId == bookTagDefaultId(BookTagDefaults::noTag);
    return books.filtered([&](const BookDetail &detail) {
        if (finished)
            return detail.book.readFinishTime.has_value();
        if (untagged)
            return detail.tags.isEmpty();
        return std::any_of(detail.tags.begin(), detail.tags.end(), [&](const BookTag &t) { return t.id == tagId; });
    });
}

ShelfBookList filterShelfBooks(const ShelfBookList &books, const QString &tagId, const std::optional<QString> &formatFilter,
                               const std::optional<QString> &authorFilter)
{
    if (noFilter(formatFilter) && noFilter(authorFilter))
        return booksOfTag(books, tagId);
    const ShelfBookList kept = books.filtered([&](const BookDetail &detail) {
        if (!noFilter(formatFilter) && detail.book.type != formatFilter)
            return false;
        if (!noFilter(authorFilter)) {
            const QString author = trimmedAuthor(detail.book);
            if (*authorFilter == kUnknown ? !author.isEmpty() : author != *authorFilter)
                return false;
        }
        return true;
    });
    return booksOfTag(kept, tagId);
}

// Gives a usable tag for whatever code is passed. "no_tag" is answered first, without looking in
// the list; a code that matches nothing, such as that of a deleted tag, falls back to the "all"
// row.
BookTag resolveSelectedTag(const QList<BookTag> &tags, const QString &tagCode)
{
    if (tagCode == bookTagDefaultId(BookTagDefaults::noTag))
        return builtinTagRow(BookTagDefaults::noTag);
    for (const BookTag &tag : tags) {
        if (tag.id == tagCode)
            return tag;
    }
    for (const BookTag &tag : tags) {
        if (tag.id == kAll)
            return tag;
    }
    return builtinTagRow(BookTagDefaults::all);
}

QList<BookTag> sortedCustomTags(const BookShelfData &data)
{
    QList<BookTag> custom;
    for (const BookTag &tag : data.tags) {
        if (!isBuiltinTagId(tag.id))
            custom.push_back(tag);
    }
    // The stable sort keeps tags with equal or absent indexes in the order they have in the data;
    // absent ones come before index 0.
    std::stable_sort(custom.begin(), custom.end(),
                     [](const BookTag &a, const BookTag &b) { return a.sortIndex.value_or(-1) < b.sortIndex.value_or(-1); });
    return custom;
}

BookShelfData placeholderShelfData(int count)
{
    BookShelfData data;
    const Timestamp now = Timestamp::nowLocal();
    QList<BookDetail> books;
    books.reserve(count);
    for (int i = 0; i < count; ++i) {
        BookEntry book;
        book.id = newRowId();
        book.createAt = book.updateAt = now;
        book.title = QStringLiteral("title");
        book.author = QStringLiteral("author");
        book.url = QStringLiteral("url");
        book.sectionNum = 1;
        book.isLocal = true;
        book.isPrivate = false;
        book.sortIndex = 0;
        book.wordCount = 1;
        book.readProgress = std::nullopt;
        book.isDeleted = std::nullopt;
        books.push_back(BookDetail { book, {} });
    }
    data.books = std::move(books);
    for (BookTagDefaults kind : enumValues<BookTagDefaults>()) {
        BookTag tag;
        tag.id = bookTagDefaultId(kind);
        tag.name = enumName(kind);
        tag.sortIndex = bookTagDefaultSortIndex(kind);
        tag.isPrivate = false;
        tag.createAt = tag.updateAt = now;
        data.tags.push_back(tag);
    }
    return data;
}

std::optional<QString> importTagForShelfTag(const std::optional<QString> &tagCode)
{
    if (tagCode == bookTagDefaultId(BookTagDefaults::noTag))
        return std::nullopt;
    return tagCode;
}

QStringList selectedShownIds(const QStringList &selectedIds, const ShelfBookList &shownBooks)
{
    // Nothing selected (the usual case) needs no walk over every shown book.
    if (selectedIds.isEmpty())
        return {};
    const QSet<QString> selected(selectedIds.begin(), selectedIds.end());
    QStringList out;
    for (const BookDetail &detail : shownBooks) {
        // The second test guards against a book listed twice among the shown ones, so that a batch
        // action gets its id once. With c, a, x selected and a, b, c shown, the result is a, c.
        if (selected.contains(detail.book.id) && !out.contains(detail.book.id))
            out << detail.book.id;
    }
    return out;
}

namespace {
QString tagListText(const QList<BookTag> &tags)
{
    QStringList parts;
    for (const BookTag &tag : tags)
        parts << tag.toString();
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}
} // namespace

QString bookDetailText(const BookDetail &detail)
{
    return QStringLiteral("BookDetail(book: ") + detail.book.toString() + QStringLiteral(", tags: ") + tagListText(detail.tags)
        + QLatin1Char(')');
}

QString shelfDataText(const BookShelfData &data)
{
    QStringList books;
    for (const BookDetail &detail : data.books)
        books << bookDetailText(detail);
    return QStringLiteral("BookShelfData(books: [") + books.join(QStringLiteral(", ")) + QStringLiteral("], tags: ")
        + tagListText(data.tags) + QStringLiteral(", query: ") + data.query.value_or(QStringLiteral("null")) + QLatin1Char(')');
}

nlohmann::ordered_json tagToJsonOrEmpty(const std::optional<BookTag> &tag)
{
    return tag ? tag->toJson() : nlohmann::ordered_json::object();
}

nlohmann::ordered_json bookDetailToJson(const BookDetail &detail)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["book"] = detail.book.toJson();
    // Made an array before the loop, since a book without tags would otherwise be written with
    // null instead of [].
    j["tags"] = nlohmann::ordered_json::array();
    for (const BookTag &tag : detail.tags)
        j["tags"].push_back(tagToJsonOrEmpty(tag));
    return j;
}

nlohmann::ordered_json shelfDataToJson(const BookShelfData &data)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["books"] = nlohmann::ordered_json::array();
    for (const BookDetail &detail : data.books)
        j["books"].push_back(bookDetailToJson(detail));
    j["tags"] = nlohmann::ordered_json::array();
    for (const BookTag &tag : data.tags)
        j["tags"].push_back(tagToJsonOrEmpty(tag));
    j["query"] = data.query ? nlohmann::ordered_json(data.query->toStdString()) : nlohmann::ordered_json();
    return j;
}

QList<BookTag> tagGroupRows(const BookShelfData &data)
{
    QList<BookTag> rows;
    for (BookTagDefaults kind : enumValues<BookTagDefaults>())
        rows << builtinTagRow(kind);
    rows << sortedCustomTags(data);
    return rows;
}

QHash<QString, int> tagGroupCounts(const QList<BookTag> &rows, const ShelfBookList &books)
{
    QHash<QString, int> counts;
    // Each row walks the whole list again through booksOfTag. A book can count in several rows, so
    // the numbers need not add up to the size of the shelf. A tag without books still gets an
    // entry of 0.
    for (const BookTag &tag : rows)
        counts[tag.id] += int(booksOfTag(books, tag.id).size());
    return counts;
}

QStringList formatGroupKeys()
{
    QStringList keys { kAll };
    for (BookType type : { BookType::epub, BookType::pdf, BookType::txt, BookType::mobi, BookType::azw3, BookType::azw })
        keys << bookTypeName(type);
    return keys;
}

QHash<QString, int> formatGroupCounts(const ShelfBookList &books)
{
    QHash<QString, int> counts;
    for (const BookDetail &detail : books) {
        counts[detail.book.type.value_or(QStringLiteral("txt"))] += 1;
        counts[kAll] += 1;
    }
    return counts;
}

QHash<QString, int> authorGroupCounts(const ShelfBookList &books)
{
    QHash<QString, int> counts;
    for (const BookDetail &detail : books) {
        const QString author = trimmedAuthor(detail.book);
        counts[author.isEmpty() ? kUnknown : author] += 1;
        counts[kAll] += 1;
    }
    return counts;
}

QStringList authorGroupKeys(const ShelfBookList &books, const QHash<QString, int> &counts)
{
    QStringList keys { kAll };
    QSet<QString> seen { kAll };
    bool anyEmpty = false;
    for (const BookDetail &detail : books) {
        const QString author = trimmedAuthor(detail.book);
        if (author.isEmpty()) {
            anyEmpty = true;
            continue;
        }
        if (!seen.contains(author)) {
            seen.insert(author);
            keys << author;
        }
    }
    // An author really called "unknown" has already added that key, and it is not listed twice.
    if (anyEmpty && !seen.contains(kUnknown))
        keys << kUnknown;
    // With counts made by authorGroupCounts from the same books, "all" is at least as large as
    // each author, and the stable sort keeps it first on a tie, as on a shelf with a single
    // author. Counts of all 3, A 1 and B 2 give the order all, B, A. A key missing from the counts
    // is taken as 0.
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const QString &a, const QString &b) { return counts.value(a) > counts.value(b); });
    return keys;
}

QString formatGroupLabel(const QString &key)
{
    return key == kAll ? currentTranslations()->keyText("bookshelf_filter_all") : key.toUpper();
}

QString authorGroupLabel(const QString &key)
{
    if (key == kAll)
        return currentTranslations()->keyText("bookshelf_filter_all");
    if (key == kUnknown)
        return currentTranslations()->keyText("bookshelf_filter_author_unknown");
    return key;
}

QString bookProgressLabel(const BookEntry &book)
{
    if (book.readFinishTime)
        return currentTranslations()->keyText("book_read_finished");
    if (!book.readStartTime)
        return currentTranslations()->keyText("book_not_read");
    // The stored progress is in hundredths of a percent: 1234 gives 12.34%, and 5000 gives "50",
    // which is completed to 50.0%. A started book without progress shows 0.0%.
    const double percent = double(book.readProgress.value_or(0)) / 100.0;
    QString text = QString::number(percent, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text + QLatin1Char('%');
}

// Fits n columns of the preferred width P into W and looks at the gap g left between them. A gap
// below 10 is set to 10 and the items shrink: W 400 with P 130 gives n 3 and g 5, so 3 items of
// 126.67. A gap above 10 makes room for one more column: W 360 gives n 2 and g 100, so 3 items of
// 113.33.
GridLayoutMetrics computeAutoGrid(double P, double W)
{
    const double n = std::floor(W / P);
    // With one column this divides by zero: W 130 gives 0/0, which is not a number and falls
    // through both tests to the last return, and computeGridGeometry then turns that gap into 0.
    // For W from 0 to just below P, n is 0 and the division by n further down makes the item width
    // infinite.
    const double g = (W - P * n) / (n - 1);
    // Comparisons with no number are false, as the steps expect.
    if (g < 10)
        return { (W - (n - 1) * 10) / n, 10, int(n) };
    if (g > 10) {
        const double w2 = (W - 10 * n) / (n + 1);
        // One more column would squeeze the items by more than 35, so they stay at P - 35 and the
        // gap takes what is left: W 290 gives 3 items of 95 with gaps of 2.5.
        if (std::abs(P - w2) > 35)
            return { P - 35, (W - (n + 1) * (P - 35)) / n, int(n + 1) };
        return { w2, 10, int(n + 1) };
    }
    return { P, g, int(n) };
}

GridOptions GridOptions::fromSettings()
{
    GridOptions o;
    o.count = gridCountSetting().state();
    o.autoColumns = gridAutoSetting().state();
    o.fixedHeight = gridFixedHeightSetting().state();
    o.hideTitle = gridHideTitleSetting().state();
    o.hideProgress = gridHideProgressSetting().state();
    o.hideBookMenu = gridHideBookMenuSetting().state();
    return o;
}

GridGeometry computeGridGeometry(const GridOptions &options, double offeredWidth, double baseTextSize)
{
    const double W = offeredWidth - 40;
    GridLayoutMetrics m;
    if (options.autoColumns) {
        m = computeAutoGrid(130, W);
    } else {
        const int c = options.count;
        m = { (W - (c - 1) * 10.0) / c, 10, c };
        // Too many columns for the width: the items are held at 40 and the columns counted anew. 8
        // columns in 360 would be 36.25 wide and become 6 columns with gaps of 24.
        if (m.itemWidth < 40) {
            m.itemWidth = 40;
            m.columns = int(std::floor((W - 40) / 50));
            m.gap = (W - m.columns * 40.0) / (m.columns - 1);
        }
    }
    if (m.columns < 1)
        m.columns = 1;
    // Written as a negation so that a gap that is not a number becomes 0 too; the width is tested
    // in the same form. An infinite width passes and marks the grid as empty below.
    if (!(m.gap > 0))
        m.gap = 0;
    if (!(m.itemWidth > 0))
        m.itemWidth = 1;
    GridGeometry geometry;
    geometry.metrics = m;
    geometry.empty = std::isinf(m.itemWidth);
    // A width of 130 gives 179, plus 40 for the title at text size 16 and 10 for the line of
    // progress and menu, 229 in all. That line goes only when both are hidden.
    double h = 1.3 * m.itemWidth + 10;
    if (!options.hideTitle)
        h += 2.5 * baseTextSize;
    if (!(options.hideProgress && options.hideBookMenu))
        h += 10;
    geometry.itemHeight = h;
    return geometry;
}

QString bookCountFooterText(int count)
{
    return currentTranslations()->keyText("bookshelf_total_books", { { "count", count } });
}

QString emptyShelfHeading() { return currentTranslations()->keyText("bookshelf_empty_title"); }

QString shelfReadFailedHeading() { return pairedText("无法读取书库", "The library could not be read"); }

QString emptyShelfMessage(const QString &tagId)
{
    if (tagId == kAll)
        return currentTranslations()->keyText("bookshelf_empty_all_tips");
    if (tagId == bookTagDefaultId(BookTagDefaults::readFinished))
        return currentTranslations()->keyText("bookshelf_empty_finished_tips");
    if (tagId == bookTagDefaultId(BookTagDefaults::toReadList))
        return currentTranslations()->keyText("bookshelf_empty_to_read_tips");
    return currentTranslations()->keyText("bookshelf_empty_default_tips");
}
