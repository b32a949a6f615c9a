/*
 * Drives the chain that feeds the bookshelf: ShelfDataNotifier reads and sorts the books,
 * VisibleShelfDataNotifier removes what the lock hides, and FilteredShelfNotifier applies the
 * search text. The tests change the database, the settings, the lock or the search and then read
 * the state of each stage directly, without waiting. Database, lock and search text are shared by
 * the whole process, so the fixture resets them around each test. The notifiers are locals of the
 * test body, declared source first, so they are destroyed in reverse order and before TearDown
 * resets the service locator.
 */
#include "app/core/ids.h"
#include "app/core/service_locator.h"
#include "data/database/shelf/shelf_providers.h"
#include "data/database/table_ops.h"
#include "settings/app_settings.h"
#include "settings/private_books.h"
#include "view/page/bookshelf/bookshelf_settings.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

namespace {

class ShelfProvidersTest : public ::testing::Test {
protected:
    // The lock and the search text outlive a single test, so both get a known value here. Starting
    // locked means that switching the security setting on is enough to hide private books.
    void SetUp() override
    {
        testenv::useFreshDatabase();
        shelfSearchText().setValue(std::nullopt);
        PrivateBooks::instance().setLocked(true);
    }
    void TearDown() override
    {
        shelfSearchText().setValue(std::nullopt);
        ServiceLocator::instance().reset();
    }
    BookDao &books() { return ServiceLocator::instance().get<BookDao>(); }
    AppDatabase &db() { return ServiceLocator::instance().get<AppDatabase>(); }

    // The sort index is one above the highest so far, so books keep the order in which they were
    // added. The id is the MD5 of the title, which makes it repeatable but means that two books in
    // one test need different titles. With a null author the column is left unset.
    QString addBook(const char *title, const char *author, bool isPrivate = false)
    {
        auto c = BookTableCompanion::insert(QString::fromUtf8(title), QStringLiteral("u"), true, isPrivate, books().readMaxSortIndex() + 1, 1);
        c.id = md5Hex(QString::fromUtf8(title));
        if (author)
            c.author = std::optional<QString>(QString::fromUtf8(author));
        return books().insertBook(c);
    }
    // The id is made here because the caller needs it to link books to the tag, and insertColumns
    // returns a row number instead.
    QString addTag(const char *name, bool isPrivate)
    {
        auto c = BookTagTableCompanion::insert(QString::fromUtf8(name), isPrivate);
        c.id = newRowId();
        insertColumns(db(), BookTag::table(), c.toColumns());
        return c.id.value();
    }
    static QStringList titles(const ShelfDataPtr &data)
    {
        QStringList out;
        for (const auto &d : data->books)
            out << d.book.title;
        return out;
    }
};

} // namespace

TEST_F(ShelfProvidersTest, ChainFollowsDatabaseSortLockAndSearch)
{
    const QString open = addBook("Open Book", "Ann");
    const QString secret = addBook("Secret Diary", "Bea", true);
    const QString tagged = addBook("Tagged", nullptr);
    const QString hiddenTag = addTag("Hidden Shelf", true);
    addTag("Plain", false);
    books().addBooksToTag({ tagged }, hiddenTag);

    // Fixes the order before the notifiers exist, so the expected lists do not depend on the
    // default sort.
    writeSetting(bookshelfSortTypeSetting(), BookSortType::title);
    writeSetting(bookshelfSortDescSetting(), false);
    ShelfDataNotifier shelf;
    VisibleShelfDataNotifier visible(shelf, PrivateBooks::instance());
    FilteredShelfNotifier filtered(visible, shelfSearchText());
    ASSERT_EQ(shelf.state().kind, AsyncShelfData::Kind::Value);
    EXPECT_EQ(titles(shelf.state().value), (QStringList { "Open Book", "Secret Diary", "Tagged" }));
    EXPECT_FALSE(shelf.state().value->query);

    // The lock is off: everything is visible and the very same data is handed on.
    EXPECT_EQ(visible.state(), shelf.state().value);
    EXPECT_EQ(filtered.state(), visible.state());

    // With the setting on and the lock closed, "Secret Diary" goes because it is private itself,
    // and "Tagged" because its tag is private. The private tag is dropped too, which leaves one of
    // the two.
    writeSetting(securityEnabledSetting(), true);
    EXPECT_EQ(titles(visible.state()), QStringList { "Open Book" }) << "private books and books in private tags are hidden";
    EXPECT_EQ(visible.state()->tags.size(), 1);
    PrivateBooks::instance().setLocked(false);
    EXPECT_EQ(titles(visible.state()).size(), 3);
    PrivateBooks::instance().setLocked(true);

    // The lock is closed again at this point, yet the first stage still lists all three books:
    // hiding is the work of the second stage alone.
    writeSetting(bookshelfSortDescSetting(), true);
    EXPECT_EQ(titles(shelf.state().value), (QStringList { "Tagged", "Secret Diary", "Open Book" }));

    // Hiding is switched off again, since the search sees only what the stage before it lets
    // through. The text is matched as one piece: "k d" occurs in no title, author or tag name,
    // although "k" alone is in "Open Book". An empty text matches everything.
    writeSetting(securityEnabledSetting(), false);
    struct Case {
        const char *text;
        QStringList expected;
    } cases[] = {
        { "BOOK", { "Open Book" } },  // title, any case
        { "bea", { "Secret Diary" } }, // author
        { "hidden", { "Tagged" } },    // tag name
        { "k d", {} },                 // not split into words
        { "", { "Tagged", "Secret Diary", "Open Book" } },
    };
    for (const Case &c : cases) {
        shelfSearchText().setValue(QString::fromUtf8(c.text));
        EXPECT_EQ(titles(filtered.state()), c.expected) << c.text;
        EXPECT_EQ(filtered.state()->tags.size(), 2) << "the search never narrows the tags";
    }

    // A write re-runs the chain.
    shelfSearchText().setValue(std::nullopt);
    // Only the database is written here; the notifiers learn of it through the table update. The
    // descending order set earlier still holds.
    books().deleteBooks({ open });
    EXPECT_EQ(titles(filtered.state()), (QStringList { "Tagged", "Secret Diary" }));
    (void)secret;
}

// The search keeps lower-cased texts per book between searches: edits of a title, an author or a
// tag, and new books, are searched as they are now.
TEST_F(ShelfProvidersTest, SearchFollowsEditsOfTitlesAuthorsTagsAndNewBooks)
{
    const QString one = addBook("Alpine Walks", "Ann");
    const QString two = addBook("Beta", "Bob");
    const QString three = addBook("Gamma", "Cy");
    const QString tag = addTag("Rocks", false);
    books().addBooksToTag({ three }, tag);
    writeSetting(bookshelfSortTypeSetting(), BookSortType::title);
    writeSetting(bookshelfSortDescSetting(), false);
    ShelfDataNotifier shelf;
    VisibleShelfDataNotifier visible(shelf, PrivateBooks::instance());
    FilteredShelfNotifier filtered(visible, shelfSearchText());
    shelfSearchText().setValue(QStringLiteral("ALP"));
    ASSERT_EQ(titles(filtered.state()), QStringList { "Alpine Walks" });

    struct Step {
        const char *what;
        std::function<void()> edit;
        QStringList expected;
    };
    // The steps build on each other, so their order matters. "Walks" no longer matches by title
    // after the second step and returns in the third through its author, and "Gamma" matches only
    // while it carries the renamed tag. "Scalpel" shows that a match may lie inside a word. The
    // raw updates go through db() and not the DAO, and must still reach the search.
    const QList<Step> steps = {
        { "title edited to match", [&] { db().update(QStringLiteral("UPDATE book SET title = 'Alphabet' WHERE id = ?"), { two }); },
          { "Alphabet", "Alpine Walks" } },
        { "title edited away", [&] { db().update(QStringLiteral("UPDATE book SET title = 'Walks' WHERE id = ?"), { one }); }, { "Alphabet" } },
        { "author edited to match", [&] { db().update(QStringLiteral("UPDATE book SET author = 'Alpha Ann' WHERE id = ?"), { one }); },
          { "Alphabet", "Walks" } },
        { "tag renamed to match", [&] { db().update(QStringLiteral("UPDATE book_tag SET name = 'Alps' WHERE id = ?"), { tag }); },
          { "Alphabet", "Gamma", "Walks" } },
        { "book left the tag", [&] { books().removeBooksFromTag({ three }, tag); }, { "Alphabet", "Walks" } },
        { "book added", [&] { addBook("Scalpel", nullptr); }, { "Alphabet", "Scalpel", "Walks" } },
        { "search changed", [&] { shelfSearchText().setValue(QStringLiteral("walk")); }, { "Walks" } },
    };
    for (const Step &step : steps) {
        step.edit();
        EXPECT_EQ(titles(filtered.state()), step.expected) << step.what;
    }
    // A new order keeps the matches.
    writeSetting(bookshelfSortDescSetting(), true);
    // Goes back to the earlier search after both the order and the text have changed; "Walks" is
    // found through its author again.
    shelfSearchText().setValue(QStringLiteral("alp"));
    EXPECT_EQ(titles(filtered.state()), (QStringList { "Walks", "Scalpel", "Alphabet" }));
}

TEST_F(ShelfProvidersTest, LoadingOrFailedShelfGivesEmptyData)
{
    ShelfDataNotifier shelf;
    VisibleShelfDataNotifier visible(shelf, PrivateBooks::instance());
    ASSERT_EQ(shelf.state().kind, AsyncShelfData::Kind::Value);
    addBook("A", nullptr);
    EXPECT_EQ(visible.state()->books.size(), 1);
    addBook("B", nullptr);
    writeSetting(bookshelfSortTypeSetting(), BookSortType::title);
    writeSetting(bookshelfSortDescSetting(), true);
    // With the table gone a new sort still works (it reads nothing) ...
    db().customStatement(QStringLiteral("ALTER TABLE book RENAME TO book_gone"));
    // The sort is applied to the books already held. Had renaming the table caused a read, the
    // state would be an error by now.
    writeSetting(bookshelfSortDescSetting(), false);
    ASSERT_EQ(shelf.state().kind, AsyncShelfData::Kind::Value);
    EXPECT_EQ(titles(shelf.state().value), (QStringList { "A", "B" }));
    // ... while the next read fails and the visible data empties.
    db().notifyTablesUpdated({ QStringLiteral("book") });
    EXPECT_EQ(shelf.state().kind, AsyncShelfData::Kind::Error);
    ASSERT_TRUE(shelf.state().value) << "the error carries the previous value";
    EXPECT_TRUE(visible.state()->books.isEmpty());
}

TEST(ShelfRules, HideAndSearch)
{
    BookDetail d;
    d.book.title = QStringLiteral("Title");
    EXPECT_TRUE(bookShownWhileHidden(d));
    d.book.isPrivate = true;
    EXPECT_FALSE(bookShownWhileHidden(d));
    d.book.isPrivate = false;
    BookTag tag;
    tag.name = QStringLiteral("Ü-Tag");
    tag.isPrivate = true;
    d.tags << tag;
    EXPECT_FALSE(bookShownWhileHidden(d));
    // The search text is given in lower case and the tag is "Ü-Tag", so lower-casing has to cover
    // letters outside ASCII. The book has no author, which simply does not match.
    EXPECT_TRUE(bookMatchesSearch(d, QStringLiteral("ü-t")));
    EXPECT_FALSE(bookMatchesSearch(d, QStringLiteral("author")));
}
