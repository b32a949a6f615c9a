/*
 * Checks how the bookshelf turns a list of books into what it shows: filtering, tag order, group
 * counts, progress and footer texts, grid sizes and selection. Those checks call free functions on
 * books built in memory, largely as tables of input and expected output. Texts depend on one
 * global interface language, so a test that compares translated text sets it first. The search
 * test at the end works differently: it runs a chain over a test database, where an edit or a
 * setting goes in and the filtered state comes out, with search texts prepared on background
 * workers in between.
 */
#include "bookshelf/shelf_test_support.h"

#include "app/core/background.h"
#include "app/core/ids.h"
#include "i18n/paired_text.h"
#include "view/page/bookshelf/bookshelf_settings.h"
#include "view/page/bookshelf/shelf_chain.h"
#include "view/page/bookshelf/shelf_filters.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <cmath>

namespace {

const QString kToRead = QStringLiteral("to_be_read");

// Four books that between them hit the filter's edge cases: a plain author and one padded with
// spaces, a blank author and an absent one, an absent type, a built-in tag beside a custom one,
// and no tags at all. The tests rely on these titles and on this order, because filtered results
// are compared as ordered lists.
QList<BookDetail> library()
{
    QList<BookDetail> books {
        detailOf(QStringLiteral("Epub A"), QStringLiteral("Ann"), QStringLiteral("epub"), { QStringLiteral("t1") }),
        detailOf(QStringLiteral("Txt B"), QStringLiteral("  Ann  "), QStringLiteral("txt"), { kToRead, QStringLiteral("t1") }),
        detailOf(QStringLiteral("Untyped C"), QStringLiteral("   "), std::nullopt, {}),
        detailOf(QStringLiteral("Epub D"), std::nullopt, QStringLiteral("epub"), {}),
    };
    // Epub D gets a finish time but no tag, so it must appear under read_finished and under no_tag
    // at the same time.
    books[3].book.readFinishTime = Timestamp::nowUtc();
    return books;
}

} // namespace

TEST(ShelfFilters, TagFormatAndAuthorCombine)
{
    // Each row applies three filters together, and a book must pass them all. An absent format or
    // author filters nothing, just as "all" does. For example no_tag leaves Untyped C and Epub D,
    // format epub then drops the untyped book, and author unknown keeps Epub D because its author
    // is absent.
    struct Case {
        const char *tag;
        std::optional<QString> format;
        std::optional<QString> author;
        QStringList expected;
    } cases[] = {
        { "all", std::nullopt, std::nullopt, { "Epub A", "Txt B", "Untyped C", "Epub D" } },
        { "all", QStringLiteral("all"), QStringLiteral("all"), { "Epub A", "Txt B", "Untyped C", "Epub D" } },
        { "to_be_read", std::nullopt, std::nullopt, { "Txt B" } },
        { "read_finished", std::nullopt, std::nullopt, { "Epub D" } }, // by finish time, not by links
        { "no_tag", std::nullopt, std::nullopt, { "Untyped C", "Epub D" } },
        { "t1", std::nullopt, std::nullopt, { "Epub A", "Txt B" } },
        { "gone", std::nullopt, std::nullopt, {} },
        { "all", QStringLiteral("txt"), std::nullopt, { "Txt B" } }, // an absent type is not txt here
        { "all", QStringLiteral("epub"), std::nullopt, { "Epub A", "Epub D" } },
        { "all", std::nullopt, QStringLiteral("Ann"), { "Epub A", "Txt B" } },     // trimmed
        { "all", std::nullopt, QStringLiteral("unknown"), { "Untyped C", "Epub D" } }, // blanks and absent
        { "t1", QStringLiteral("epub"), QStringLiteral("Ann"), { "Epub A" } },
        { "no_tag", QStringLiteral("epub"), QStringLiteral("unknown"), { "Epub D" } },
    };
    const QList<BookDetail> books = library();
    for (const Case &c : cases) {
        EXPECT_EQ(titlesOf(filterShelfBooks(books, QString::fromLatin1(c.tag), c.format, c.author)), c.expected)
            << c.tag << " " << c.format.value_or("-").toStdString() << " " << c.author.value_or("-").toStdString();
    }
}

TEST(ShelfFilters, SelectedTagResolution)
{
    BookTag all;
    all.id = QStringLiteral("all");
    all.name = QStringLiteral("all");
    BookTag custom;
    custom.id = QStringLiteral("c1");
    custom.name = QStringLiteral("Poems");
    const QList<BookTag> tags { all, custom };
    EXPECT_EQ(resolveSelectedTag(tags, QStringLiteral("c1")).name, QStringLiteral("Poems"));
    EXPECT_EQ(resolveSelectedTag(tags, QStringLiteral("deleted")).id, QStringLiteral("all")) << "a lost tag shows all";
    // The id asked for is itself built in, so it is honoured even though the tag list is empty; a
    // custom id missing from the list falls back to "all" instead.
    EXPECT_EQ(resolveSelectedTag({}, QStringLiteral("no_tag")).id, QStringLiteral("no_tag")) << "without a stored row";
    EXPECT_EQ(resolveSelectedTag({ custom }, QStringLiteral("x")).id, QStringLiteral("all")) << "in-memory all row";
    // Display names are translated for built-in tags, so the language is fixed before comparing.
    // The custom tag keeps its stored name, Poems.
    setChineseInterface(false);
    EXPECT_EQ(tagDisplayName(resolveSelectedTag(tags, QStringLiteral("all"))), QStringLiteral("All Books"));
    EXPECT_EQ(tagDisplayName(custom), QStringLiteral("Poems"));
    EXPECT_TRUE(isBuiltinTagId(QStringLiteral("read_finished")));
    // Built-in ids match by exact spelling; the camel-case form counts as a custom id.
    EXPECT_FALSE(isBuiltinTagId(QStringLiteral("readFinished")));
}

TEST(ShelfFilters, CustomTagsByOrderWithoutBuiltins)
{
    // Asking for zero books still yields the four built-in tags, which is what lets this test see
    // whether they are kept out of the custom list and put in front of the group rows.
    BookShelfData data = placeholderShelfData(0);
    auto tag = [](const char *id, std::optional<qint64> index) {
        BookTag t;
        t.id = QString::fromLatin1(id);
        t.name = t.id;
        t.sortIndex = index;
        return t;
    };
    // Added out of order on purpose: the indexes 2, absent and 0 sort as 2, -1 and 0, which gives
    // new, a, b.
    data.tags << tag("b", 2) << tag("new", std::nullopt) << tag("a", 0);
    QStringList ids;
    for (const BookTag &t : sortedCustomTags(data))
        ids << t.id;
    EXPECT_EQ(ids, (QStringList { "new", "a", "b" })) << "an absent index counts as -1";
    QStringList rows;
    for (const BookTag &t : tagGroupRows(data))
        rows << t.id;
    // The built-in rows come first in a fixed order, and the sorted custom tags follow them.
    EXPECT_EQ(rows, (QStringList { "all", "to_be_read", "read_finished", "no_tag", "new", "a", "b" }));
}

TEST(ShelfFilters, PlaceholderShelf)
{
    const BookShelfData data = placeholderShelfData(99);
    // The size is asserted, not just expected, because the next lines index into the list.
    ASSERT_EQ(data.books.size(), 99);
    EXPECT_EQ(data.books[0].book.title, QStringLiteral("title"));
    // Placeholder books share a title, so their ids are what tells them apart.
    EXPECT_NE(data.books[0].book.id, data.books[1].book.id);
    ASSERT_EQ(data.tags.size(), 4);
    EXPECT_EQ(data.tags[1].name, QStringLiteral("toReadList"));
    EXPECT_FALSE(data.query);
    const auto json = shelfDataToJson(data);
    EXPECT_EQ(json["books"].size(), 99u);
    // An absent query is written to JSON as an explicit null, while an absent tag on its own
    // becomes an empty value.
    EXPECT_TRUE(json["query"].is_null());
    EXPECT_TRUE(tagToJsonOrEmpty(std::nullopt).empty());
    // One book is enough to show the nesting at the start of the text and the null query at its
    // end.
    const QString text = shelfDataText(placeholderShelfData(1));
    EXPECT_TRUE(text.startsWith(QStringLiteral("BookShelfData(books: [BookDetail(book: BookEntry(")));
    EXPECT_TRUE(text.endsWith(QStringLiteral(", query: null)")));
}

TEST(ShelfGroups, FormatCounts)
{
    // Three epub books and two made without naming a type. The counts put those two under txt, so
    // the expected row is 5 in all, 3 epub and 2 txt. This differs from the filter, where an
    // absent type does not match txt.
    QList<BookDetail> books;
    for (int i = 0; i < 3; ++i)
        books << detailOf(QStringLiteral("e%1").arg(i), std::nullopt, QStringLiteral("epub"));
    books << detailOf(QStringLiteral("n1")) << detailOf(QStringLiteral("n2"));
    const auto counts = formatGroupCounts(books);
    EXPECT_EQ(formatGroupKeys(), (QStringList { "all", "epub", "pdf", "txt", "mobi", "azw3", "azw" }));
    const int expected[] = { 5, 3, 0, 2, 0, 0, 0 };
    // Walks the keys in their display order, so expected[i] must stay in step with
    // formatGroupKeys(). Formats without books are expected to read 0.
    for (int i = 0; i < formatGroupKeys().size(); ++i)
        EXPECT_EQ(counts.value(formatGroupKeys()[i]), expected[i]) << formatGroupKeys()[i].toStdString();
    setChineseInterface(false);
    EXPECT_EQ(formatGroupLabel(QStringLiteral("azw3")), QStringLiteral("AZW3"));
    EXPECT_EQ(formatGroupLabel(QStringLiteral("all")), QStringLiteral("All"));
}

TEST(ShelfGroups, AuthorCountsAndOrder)
{
    // "A" and " A " are one author after trimming, so A counts 2, B counts 1 and the book without
    // an author counts 1 under unknown.
    const QList<BookDetail> books { detailOf(QStringLiteral("1"), QStringLiteral("B")), detailOf(QStringLiteral("2"), QStringLiteral("A")),
                                    detailOf(QStringLiteral("3"), QStringLiteral(" A ")), detailOf(QStringLiteral("4")) };
    const auto counts = authorGroupCounts(books);
    EXPECT_EQ(counts.value("all"), 4);
    EXPECT_EQ(counts.value("A"), 2);
    EXPECT_EQ(counts.value("unknown"), 1);
    const QStringList keys = authorGroupKeys(books, counts);
    ASSERT_EQ(keys.size(), 4);
    // Only the first two places are fixed: "all" leads and A follows with the highest count. B and
    // unknown tie at 1, so their order is left open.
    EXPECT_EQ(keys.mid(0, 2), (QStringList { "all", "A" }));
    EXPECT_TRUE(keys.contains("unknown") && keys.contains("B"));
    setChineseInterface(false);
    EXPECT_EQ(authorGroupLabel(QStringLiteral("unknown")), QStringLiteral("Unknown Author"));

    // With an author on the only book there is nothing to group under unknown, and the key is left
    // out instead of being listed with 0.
    const QList<BookDetail> named { detailOf(QStringLiteral("x"), QStringLiteral("Z")) };
    EXPECT_FALSE(authorGroupKeys(named, authorGroupCounts(named)).contains("unknown"));
}

TEST(ShelfGroups, TagCountsIgnoreFormatAndAuthor)
{
    const QList<BookDetail> books = library();
    BookShelfData data = placeholderShelfData(0);
    BookTag t1;
    t1.id = QStringLiteral("t1");
    t1.name = QStringLiteral("T1");
    data.tags << t1;
    // The counts are taken over the whole library for each tag row. A book can add to several
    // rows: Txt B counts under both to_be_read and t1, so the rows do not sum to 4.
    const auto counts = tagGroupCounts(tagGroupRows(data), books);
    EXPECT_EQ(counts.value("all"), 4);
    EXPECT_EQ(counts.value("to_be_read"), 1);
    EXPECT_EQ(counts.value("read_finished"), 1);
    EXPECT_EQ(counts.value("no_tag"), 2);
    EXPECT_EQ(counts.value("t1"), 2);
}

TEST(ShelfViews, ProgressLabel)
{
    setChineseInterface(false);
    // Progress is stored in hundredths of a percent: 1234 reads 12.34% and 7 reads 0.07%. A
    // trailing zero is dropped but one decimal stays, so 5000 reads 50.0%. The finish time is
    // looked at first, then the start time, and only a started, unfinished book shows its number.
    struct Case {
        bool started;
        bool finished;
        std::optional<qint64> progress;
        const char *text;
    } cases[] = {
        { false, true, std::nullopt, "Finished" }, // finished wins even when never started
        { false, false, 5000, "Not Read" },
        { true, false, 1234, "12.34%" },
        { true, false, 5000, "50.0%" },
        { true, false, 0, "0.0%" },
        { true, false, std::nullopt, "0.0%" },
        { true, false, 10000, "100.0%" },
        { true, false, 7, "0.07%" },
        { true, false, 3333, "33.33%" },
    };
    for (const Case &c : cases) {
        BookEntry book;
        if (c.started)
            book.readStartTime = Timestamp::nowUtc();
        if (c.finished)
            book.readFinishTime = Timestamp::nowUtc();
        book.readProgress = c.progress;
        EXPECT_EQ(bookProgressLabel(book), QString::fromLatin1(c.text));
    }
    setChineseInterface(true);
    BookEntry unread;
    EXPECT_EQ(bookProgressLabel(unread), QStringLiteral("未读过"));
    EXPECT_EQ(bookCountFooterText(12), QStringLiteral("共 12 本书籍"));
    setChineseInterface(false);
    EXPECT_EQ(bookCountFooterText(12), QStringLiteral("12 Books"));
}

TEST(ShelfViews, AutoGrid)
{
    // In each row the columns fill the width exactly: columns * item + (columns - 1) * gap =
    // width. For 500 that is 4 * 117.5 + 3 * 10 = 500. At 300 the gap shrinks to 7.5, and at 150
    // two items of 95 need a gap of -40, which this function returns as it is.
    struct Case {
        double width;
        double item;
        double gap;
        int columns;
    } cases[] = {
        { 200, 95, 10, 2 },   { 260, 125, 10, 2 },   { 300, 95, 7.5, 3 }, { 400, 126.6667, 10, 3 },
        { 410, 130, 10, 3 },  { 500, 117.5, 10, 4 }, { 1000, 116.25, 10, 8 }, { 150, 95, -40, 2 },
    };
    for (const Case &c : cases) {
        const GridLayoutMetrics m = computeAutoGrid(130, c.width);
        EXPECT_NEAR(m.itemWidth, c.item, 1e-3) << c.width;
        EXPECT_NEAR(m.gap, c.gap, 1e-9) << c.width;
        EXPECT_EQ(m.columns, c.columns) << c.width;
    }
    // Too narrow for a single item: the result is zero columns with an infinite width, so a caller
    // must check for this before using the numbers.
    const GridLayoutMetrics none = computeAutoGrid(130, 100);
    EXPECT_TRUE(std::isinf(none.itemWidth));
    EXPECT_EQ(none.columns, 0);
}

TEST(ShelfViews, GridGeometryClampsAndHeights)
{
    GridOptions options;
    // The offered width is W + 40.
    GridGeometry g = computeGridGeometry(options, 150 + 40);
    EXPECT_EQ(g.metrics.columns, 2);
    EXPECT_EQ(g.metrics.gap, 0) << "a negative gap is drawn as none";
    // The height is 1.3 times the item width plus room for the rows of text: 1.3 * 95 + 60 =
    // 183.5.
    EXPECT_NEAR(g.itemHeight, 1.3 * 95 + 60, 1e-9);
    EXPECT_TRUE(computeGridGeometry(options, 100 + 40).empty) << "one item does not fit";

    options.autoColumns = false;
    options.count = 3;
    g = computeGridGeometry(options, 500 + 40);
    // With a fixed count the items share what the gaps leave: (500 - 2 * 10) / 3 = 160.
    EXPECT_EQ(g.metrics, (GridLayoutMetrics { 160, 10, 3 }));
    options.count = 10;
    g = computeGridGeometry(options, 300 + 40);
    // Ten columns do not fit into 300, so the count drops to 5 and the gap takes the rest: 5 * 40
    // + 4 * 25 = 300.
    EXPECT_EQ(g.metrics, (GridLayoutMetrics { 40, 25, 5 })) << "too narrow items fall back to 40 wide";
    options.count = 12;
    g = computeGridGeometry(options, 1000 + 40);
    EXPECT_EQ(g.metrics.columns, 12) << "a stored count above 10 is used as it is";

    options.hideTitle = options.hideProgress = options.hideBookMenu = true;
    options.count = 3;
    g = computeGridGeometry(options, 500 + 40);
    EXPECT_NEAR(g.itemHeight, 1.3 * 160 + 10, 1e-9) << "the cover alone";
    options.hideBookMenu = false;
    // Showing the book menu again adds 10 to the height, from 218 to 228, even with title and
    // progress still hidden.
    EXPECT_NEAR(computeGridGeometry(options, 540).itemHeight, 1.3 * 160 + 20, 1e-9);
}

TEST(ShelfViews, EmptyShelfMessages)
{
    setChineseInterface(false);
    EXPECT_EQ(emptyShelfMessage(QStringLiteral("all")), QStringLiteral("Click the + menu to import books,\nstart your reading journey ~"));
    EXPECT_EQ(emptyShelfMessage(QStringLiteral("to_be_read")),
              QStringLiteral("To add books, select \"Add to Reading List\"\nin the book menu"));
    EXPECT_EQ(emptyShelfMessage(QStringLiteral("read_finished")), QStringLiteral("Finished books will appear here ~"));
    // A custom tag has no message of its own and gets the general one.
    EXPECT_EQ(emptyShelfMessage(QStringLiteral("c1")), QStringLiteral("Add some books to get started ~"));
}

TEST(ShelfSelection, BatchActionsTakeOnlyShownSelectedBooks)
{
    const QList<BookDetail> shown = library();
    const QString hidden = md5Hex(QStringLiteral("filtered away")).toUpper();
    // The selection is out of shelf order, names one book twice and holds an id that is not shown.
    // The result follows the shown list, without the duplicate or the hidden id.
    const QStringList selected { shown[2].book.id, hidden, shown[0].book.id, shown[0].book.id };
    EXPECT_EQ(selectedShownIds(selected, shown), (QStringList { shown[0].book.id, shown[2].book.id }));
    EXPECT_TRUE(selectedShownIds({ hidden }, shown).isEmpty());
}

class ShelfSearchTest : public ShelfDbTest {};

// The search texts are made on a worker while no search runs, and on the spot when a search comes
// first: either way a search finds the books as they are now, and a query never matches across
// the title, the author and the tags.
TEST_F(ShelfSearchTest, TextsMadeAheadOrOnTheSpotFollowEdits)
{
    const QString walks = addBook({ .title = "Alpine Walks", .author = QStringLiteral("Ann") });
    addBook({ .title = "Beta", .author = QStringLiteral("Bob") });
    const QString tag = addTag(QStringLiteral("Rocks"));
    books().addBooksToTag({ walks }, tag);
    // Sorting by title makes the order of the found books predictable, which the last step depends
    // on.
    writeSetting(bookshelfSortTypeSetting(), BookSortType::title);
    ShelfChain chain(books());
    // Sets the global search text, reads the chain's state straight away and clears the text
    // again, so the next edit happens while no search runs.
    auto search = [&](const char *text) {
        shelfSearchText().setValue(QString::fromUtf8(text));
        const QStringList found = titlesOf(chain.filtered().state()->books);
        shelfSearchText().setValue(std::nullopt);
        return found;
    };
    auto workersDone = [] {
        // An idle pool only means the work is done, not that its results have arrived, hence the
        // event rounds below before the wait counts as over.
        const bool done = waitUntil([] { return background::pool().activeThreadCount() == 0; });
        // Their results are handed over through the event loop.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        return done;
    };
    // The steps build on each other: an edit stays in the database for the later ones. Rows that
    // do not wait query before the workers are known to be done, which covers the on-the-spot
    // path. The two queries with a line break take the end of one field and the start of the next,
    // so they would match if the fields were searched as one joined text.
    struct Step {
        const char *what;
        std::function<void()> edit;
        bool waitForWorkers;
        const char *query;
        QStringList expected;
    };
    const QList<Step> steps = {
        { "title, texts made ahead", [] {}, true, "walk", { "Alpine Walks" } },
        { "tag, texts made ahead", [] {}, true, "rock", { "Alpine Walks" } },
        { "not across title and author", [] {}, true, "s\nan", {} },
        { "not across author and tag", [] {}, true, "ann\nro", {} },
        { "title edited, searched at once",
          [&] { db().update(QStringLiteral("UPDATE book SET title = 'Beach Walks' WHERE id = ?"), { walks }); }, false, "beach",
          { "Beach Walks" } },
        { "tag renamed, texts made ahead",
          [&] { db().update(QStringLiteral("UPDATE book_tag SET name = 'Stones' WHERE id = ?"), { tag }); }, true, "stone",
          { "Beach Walks" } },
        { "old tag name gone", [] {}, true, "rock", {} },
        { "new order, searched at once", [] { writeSetting(bookshelfSortDescSetting(), true); }, false, "b", { "Beta", "Beach Walks" } },
    };
    for (const Step &step : steps) {
        step.edit();
        if (step.waitForWorkers)
            ASSERT_TRUE(workersDone()) << step.what;
        EXPECT_EQ(search(step.query), step.expected) << step.what;
    }
}
