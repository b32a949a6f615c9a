/*
 * Checks the order in which the shelf lists its books and that a new order reuses the rows already
 * read. The fixture tests write the sort settings, build a ShelfChain over the test database and
 * look at two of its stages: stored(), the sorted list, and filtered(), which the search text
 * narrows further. A chain is built once per test; later setting writes have to reach it at once,
 * since no event loop runs between a write and the check after it. The last test needs no database
 * and works on ShelfBookList alone.
 */
#include "bookshelf/shelf_test_support.h"

#include "view/page/bookshelf/bookshelf_settings.h"
#include "view/page/bookshelf/shelf_chain.h"
#include "view/page/bookshelf/shelf_filters.h"

#include <algorithm>

namespace {

// Four books for the orders below. Zebra has no author, rating or last reading, which covers
// missing keys. Pinned has keys that pull it to different ends, author zed to the last place and
// creation time 50 to the first, so its place at the top in both directions can only come from the
// pin.
class ShelfSortTest : public ShelfDbTest {
protected:
    void SetUp() override
    {
        // Has to run first: it sets up the fresh database that addBook then writes to.
        ShelfDbTest::SetUp();
        addBook({ .title = "apple", .author = QStringLiteral("bob"), .createdSecs = 100, .lastReadSecs = 500, .rating = 30 });
        // Never read, so by recency it counts with its creation time: 200 against 300 for mango
        // and 500 for apple.
        addBook({ .title = "Zebra", .createdSecs = 200 });
        // Read before it was created: sorts by its creation time.
        addBook({ .title = "mango", .author = QStringLiteral("Al"), .createdSecs = 300, .lastReadSecs = 50, .rating = 45 });
        addBook({ .title = "Pinned", .author = QStringLiteral("zed"), .createdSecs = 50, .rating = 10, .pin = true });
    }
};

} // namespace

TEST_F(ShelfSortTest, EveryKindInBothDirections)
{
    struct Case {
        BookSortType type;
        // Descending reverses the three unpinned books, not the whole list: Pinned stays first.
        bool descending;
        QStringList expected;
    } cases[] = {
        { BookSortType::recent, false, { "Pinned", "Zebra", "mango", "apple" } },
        { BookSortType::recent, true, { "Pinned", "apple", "mango", "Zebra" } },
        // No author sorts first ascending, last descending.
        { BookSortType::author, false, { "Pinned", "Zebra", "mango", "apple" } },
        { BookSortType::author, true, { "Pinned", "apple", "mango", "Zebra" } },
        // Byte order: a capital Z before a small a.
        { BookSortType::title, false, { "Pinned", "Zebra", "apple", "mango" } },
        { BookSortType::title, true, { "Pinned", "mango", "apple", "Zebra" } },
        { BookSortType::created, false, { "Pinned", "apple", "Zebra", "mango" } },
        { BookSortType::created, true, { "Pinned", "mango", "Zebra", "apple" } },
        { BookSortType::rating, false, { "Pinned", "Zebra", "apple", "mango" } },
        { BookSortType::rating, true, { "Pinned", "mango", "apple", "Zebra" } },
    };
    // One chain serves all ten cases, so each case after the first also tests the step from the
    // order before it.
    ShelfChain chain(books());
    for (const Case &c : cases) {
        writeSetting(bookshelfSortTypeSetting(), c.type);
        writeSetting(bookshelfSortDescSetting(), c.descending);
        // A changed sort setting must not put the list back into a loading state: the next line
        // reads the books without waiting.
        ASSERT_FALSE(chain.stored().state().isLoading());
        EXPECT_EQ(titlesOf(chain.filtered().state()->books), c.expected) << enumName(c.type).toStdString() << " " << c.descending;
    }
}

TEST_F(ShelfSortTest, StoredNameThatIsNoKindSortsByTitle)
{
    // The direction is set explicitly so that the expected list does not depend on its default.
    writeSetting(bookshelfSortDescSetting(), false);
    // Stores raw text that no BookSortType carries, which writeSetting with its typed value could
    // not do.
    storeImportedSetting(bookshelfSortTypeSetting(), QVariant(QStringLiteral("popularity")));
    ShelfChain chain(books());
    EXPECT_EQ(bookshelfSortTypeSetting().state(), BookSortType::title);
    // The same list as the ascending title case above: the fallback decides the real order, not
    // just the value the setting reports.
    EXPECT_EQ(titlesOf(chain.filtered().state()->books), (QStringList { "Pinned", "Zebra", "apple", "mango" }));
}

// A sort change orders the books already read; equal keys keep the engine's row order as the
// shelf query does.
TEST_F(ShelfSortTest, ResortingInMemoryMatchesTheQuery)
{
    // Ties with the books of the fixture on author, rating, creation and last reading.
    addBook({ .title = "banana", .author = QStringLiteral("bob"), .createdSecs = 300, .rating = 30 });
    // Shares its author with mango, and its creation time 100 and last reading 500 with apple.
    addBook({ .title = "cherry", .author = QStringLiteral("Al"), .createdSecs = 100, .lastReadSecs = 500 });
    // Shares its creation time 200 with Zebra and its rating 45 with mango; both it and Zebra lack
    // an author.
    addBook({ .title = "kiwi", .createdSecs = 200, .rating = 45 });
    ShelfChain chain(books());
    // The second pass meets the orders sorted in the first, after edits that change every key.
    for (int pass = 0; pass < 2; ++pass) {
        // The chain is kept, so the lists compared in this pass must already include these edits.
        if (pass == 1) {
            // Moves kiwi to another place under each key: first among the unpinned titles, highest
            // rating, and a creation time in 2001 while the others lie within minutes of the
            // epoch. Its id stays the MD5 of kiwi.
            db().update(QStringLiteral("UPDATE book SET title = 'aardvark', author = 'zed', rating = 99, create_at = '2001-01-01 00:00:00' "
                                       "WHERE title = 'kiwi'"));
            // A second pinned book, so the sort key now also decides the order among pinned ones.
            db().update(QStringLiteral("UPDATE book SET pin = 1 WHERE title = 'cherry'"));
            addBook({ .title = "avocado", .author = QStringLiteral("Bo"), .createdSecs = 250, .rating = 10 });
        }
        for (BookSortType type : enumValues<BookSortType>()) {
            for (bool descending : { false, true }) {
                writeSetting(bookshelfSortTypeSetting(), type);
                writeSetting(bookshelfSortDescSetting(), descending);
                // Ids are compared, not titles, because they stay the same when a title is edited.
                QStringList ids, expected;
                for (const BookDetail &d : chain.stored().state().value->books)
                    ids << d.book.id;
                // The query is the reference: it sorts in the database with the same kind and
                // direction.
                for (const BookDetail &d : books().selectShelfBooks(descending, type))
                    expected << d.book.id;
                EXPECT_EQ(ids, expected) << enumName(type).toStdString() << " " << descending << " pass " << pass;
            }
        }
    }
}

// A new order, the lock's filter and a search hand on the rows of the read, not copies of them:
// every book of each list is the very row object of the first order.
TEST_F(ShelfSortTest, OrdersAndFiltersShareTheRowsOfTheRead)
{
    // Set before the chain exists, so its first list is already in title order.
    writeSetting(bookshelfSortTypeSetting(), BookSortType::title);
    writeSetting(bookshelfSortDescSetting(), false);
    ShelfChain chain(books());
    // Maps a book id to the address of its row in the first list. Bare addresses are enough, as
    // only identity is compared.
    QHash<QString, const BookDetail *> rowOf;
    for (const BookDetail &d : chain.stored().state().value->books)
        rowOf.insert(d.book.id, &d);
    ASSERT_EQ(rowOf.size(), 4);
    // Iterates by reference, since a copy would have an address of its own. An id not in the map
    // gives a null pointer and fails too.
    const auto expectShared = [&](const ShelfBookList &list, const char *what) {
        for (const BookDetail &d : list)
            EXPECT_EQ(&d, rowOf.value(d.book.id)) << what << ": " << d.book.title.toStdString();
    };
    // Ends with title ascending, the order it began with, which the search below builds on.
    for (BookSortType type : { BookSortType::author, BookSortType::created, BookSortType::title }) {
        for (bool descending : { true, false }) {
            writeSetting(bookshelfSortTypeSetting(), type);
            writeSetting(bookshelfSortDescSetting(), descending);
            expectShared(chain.stored().state().value->books, "sorted");
        }
    }
    shelfSearchText().setValue(QStringLiteral("n"));
    // Of the four titles only Pinned and mango contain an n, and none of the authors does.
    EXPECT_EQ(titlesOf(chain.filtered().state()->books), (QStringList { "Pinned", "mango" }));
    expectShared(chain.filtered().state()->books, "searched");
    // A filter applied to an already searched list: two narrowings in a row must still lead to the
    // first rows.
    expectShared(filterShelfBooks(chain.filtered().state()->books, QStringLiteral("all"), std::nullopt, QStringLiteral("Al")), "by author");
    shelfSearchText().setValue(std::nullopt);
}

// The list type itself: positions compose, filters keep the order, equality is by the books.
TEST(ShelfBookListTest, PositionsComposeAndCompareByTheirBooks)
{
    // Plain rows in memory, with the title doubling as the id.
    QList<BookDetail> rows;
    for (const char *title : { "a", "b", "c", "d" }) {
        BookDetail d;
        d.book.id = d.book.title = QString::fromLatin1(title);
        rows << d;
    }
    const ShelfBookList all(rows);
    const auto titles = [](const ShelfBookList &list) { return titlesOf(list); };
    // Each number is a position in the list it is called on; the result takes them in the order
    // given.
    const ShelfBookList reversed = all.reordered({ 3, 2, 1, 0 });
    EXPECT_EQ(titles(reversed), (QStringList { "d", "c", "b", "a" }));
    // Positions count in the reversed list d c b a, so 0 and 2 pick d and b, which are rows 3 and
    // 1 of the original.
    const ShelfBookList picked = reversed.reordered({ 0, 2 });
    EXPECT_EQ(titles(picked), (QStringList { "d", "b" }));
    EXPECT_EQ(titles(reversed.filtered([](const BookDetail &d) { return d.book.title != QStringLiteral("c"); })),
              (QStringList { "d", "b", "a" }));
    EXPECT_TRUE(picked.toList() == (QList<BookDetail> { rows[3], rows[1] }));
    // A list also compares directly with a plain QList of books.
    EXPECT_TRUE(all == rows);
    EXPECT_TRUE(reversed.reordered({ 3, 2, 1, 0 }) == all) << "equal books in equal order, other positions";
    EXPECT_FALSE(reversed == all);
    EXPECT_TRUE(all.reordered({}).isEmpty());
    EXPECT_TRUE(ShelfBookList() == ShelfBookList(QList<BookDetail>()));
    // Standard algorithms work on the iterators; of d c b a only b and a come before c.
    EXPECT_EQ(std::count_if(reversed.begin(), reversed.end(), [](const BookDetail &d) { return d.book.title < QStringLiteral("c"); }), 2);
}
