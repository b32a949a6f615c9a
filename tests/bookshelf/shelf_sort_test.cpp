#include "bookshelf/shelf_test_support.h"

#include "view/page/bookshelf/bookshelf_settings.h"
#include "view/page/bookshelf/shelf_chain.h"

namespace {

class ShelfSortTest : public ShelfDbTest {
protected:
    void SetUp() override
    {
        ShelfDbTest::SetUp();
        addBook({ .title = "apple", .author = QStringLiteral("bob"), .createdSecs = 100, .lastReadSecs = 500, .rating = 30 });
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
    ShelfChain chain(books());
    for (const Case &c : cases) {
        writeSetting(bookshelfSortTypeSetting(), c.type);
        writeSetting(bookshelfSortDescSetting(), c.descending);
        ASSERT_FALSE(chain.stored().state().isLoading());
        EXPECT_EQ(titlesOf(chain.filtered().state()->books), c.expected) << enumName(c.type).toStdString() << " " << c.descending;
    }
}

TEST_F(ShelfSortTest, StoredNameThatIsNoKindSortsByTitle)
{
    writeSetting(bookshelfSortDescSetting(), false);
    storeImportedSetting(bookshelfSortTypeSetting(), QVariant(QStringLiteral("popularity")));
    ShelfChain chain(books());
    EXPECT_EQ(bookshelfSortTypeSetting().state(), BookSortType::title);
    EXPECT_EQ(titlesOf(chain.filtered().state()->books), (QStringList { "Pinned", "Zebra", "apple", "mango" }));
}

// A sort change orders the books already read; equal keys keep the engine's row order as the
// shelf query does.
TEST_F(ShelfSortTest, ResortingInMemoryMatchesTheQuery)
{
    // Ties with the books of the fixture on author, rating, creation and last reading.
    addBook({ .title = "banana", .author = QStringLiteral("bob"), .createdSecs = 300, .rating = 30 });
    addBook({ .title = "cherry", .author = QStringLiteral("Al"), .createdSecs = 100, .lastReadSecs = 500 });
    addBook({ .title = "kiwi", .createdSecs = 200, .rating = 45 });
    ShelfChain chain(books());
    // The second pass meets the orders sorted in the first, after edits that change every key.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            db().update(QStringLiteral("UPDATE book SET title = 'aardvark', author = 'zed', rating = 99, create_at = '2001-01-01 00:00:00' "
                                       "WHERE title = 'kiwi'"));
            db().update(QStringLiteral("UPDATE book SET pin = 1 WHERE title = 'cherry'"));
            addBook({ .title = "avocado", .author = QStringLiteral("Bo"), .createdSecs = 250, .rating = 10 });
        }
        for (BookSortType type : enumValues<BookSortType>()) {
            for (bool descending : { false, true }) {
                writeSetting(bookshelfSortTypeSetting(), type);
                writeSetting(bookshelfSortDescSetting(), descending);
                QStringList ids, expected;
                for (const BookDetail &d : chain.stored().state().value->books)
                    ids << d.book.id;
                for (const BookDetail &d : books().selectShelfBooks(descending, type))
                    expected << d.book.id;
                EXPECT_EQ(ids, expected) << enumName(type).toStdString() << " " << descending << " pass " << pass;
            }
        }
    }
}
