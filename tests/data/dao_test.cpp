/*
 * Tests the data access objects against a real database, reached through the service locator as
 * the program does. The fixture registers a fresh database before each test and drops all services
 * after it; helpers add books and tags, and the tests then look at query results, at watched
 * queries that emit again after a write, and at the logs of created and deleted ids that are kept
 * in boxes beside the database. The shelf query is also held against a plain SQL join. Tests near
 * the end cover worker threads with their own database, trimming, and the start-up steps: seeding,
 * the integrity check and clearing unfinished book folders.
 */
#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "app/core/ids.h"
#include "app/core/service_locator.h"
#include "book/store/book_store.h"
#include "data/database/change_logs.h"
#include "data/database/dao/book_dao.h"
#include "data/database/dao/notes_dao.h"
#include "data/database/dao/other_daos.h"
#include "data/database/library_check.h"
#include "data/database/register_database.h"
#include "data/database/table_ops.h"
#include "settings/app_settings.h"
#include "settings/box_store.h"
#include "settings/key_file.h"

#include "support/log_capture.h"
#include "support/test_env.h"
#include "time_zone_guard.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class DaoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
    }
    void TearDown() override { ServiceLocator::instance().reset(); }

    // The services are looked up on each call and not stored, because every test registers new
    // ones.
    AppDatabase &db() { return ServiceLocator::instance().get<AppDatabase>(); }
    BookDao &books() { return ServiceLocator::instance().get<BookDao>(); }
    TagDao &tags() { return ServiceLocator::instance().get<TagDao>(); }
    NotesDao &notes() { return ServiceLocator::instance().get<NotesDao>(); }
    ReadRecordDao &records() { return ServiceLocator::instance().get<ReadRecordDao>(); }

    // Meant for designated initializers, which must keep the order of the fields. A null text or
    // an empty optional leaves the column NULL, so pin can be NULL, false or true.
    struct BookSpec {
        const char *title;
        const char *author = nullptr;
        const char *createAt = "2024-01-01 00:00:00";
        const char *lastRead = nullptr;
        std::optional<bool> pin = std::nullopt;
        bool isLocal = true;
        std::optional<qint64> rating = std::nullopt;
    };
    QString addBook(const BookSpec &spec)
    {
        // The id follows from the title: tests can work it out again with md5Hex(), and two books
        // with the same title in one test would collide.
        const QString id = md5Hex(QString::fromUtf8(spec.title));
        // The sort index is one above the highest so far, so books number from 1 in the order they
        // are added.
        auto c = BookTableCompanion::insert(QString::fromUtf8(spec.title), QStringLiteral("books/%1/%1").arg(id), spec.isLocal, false,
                                            books().readMaxSortIndex() + 1, -1);
        c.id = id;
        c.createAt = timestampFromSql(QString::fromUtf8(spec.createAt));
        if (spec.author)
            c.author = std::optional<QString>(QString::fromUtf8(spec.author));
        if (spec.lastRead)
            c.lastReadTime = std::optional<Timestamp>(timestampFromSql(QString::fromUtf8(spec.lastRead)));
        c.pin = spec.pin;
        c.rating = spec.rating;
        return books().insertBook(c);
    }
    QString addTag(const char *name, qint64 sortIndex, bool isPrivate = false)
    {
        auto c = BookTagTableCompanion::insert(QString::fromUtf8(name), isPrivate);
        c.id = newRowId();
        // Written straight to the table, with the id chosen here so that it can be returned to the
        // test for linking books to the tag.
        c.sortIndex = std::optional<qint64>(sortIndex);
        insertColumns(db(), BookTag::table(), c.toColumns());
        return c.id.value();
    }
    static QStringList titles(const QList<BookDetail> &details)
    {
        QStringList out;
        for (const auto &d : details)
            out << d.book.title;
        return out;
    }
    static qint64 count(AppDatabase &d, const char *table)
    {
        // A table name cannot be a bound parameter, so it is pasted into the text; the callers
        // pass literals.
        return fieldcodec::Codec<qint64>::fromSql(d.select(QStringLiteral("SELECT count(*) FROM ") + QLatin1String(table)).row(0).at(0));
    }
};

} // namespace

TEST_F(DaoTest, ShelfOrderForEverySortTypeWithPinnedFirst)
{
    // For the recent order, Cherry counts by its creation on March 1 because its reading in
    // January is older, Apple by its reading on February 1, Banana by its creation on January 3.
    // Pinned is the oldest book and still leads in both directions. A pin of false ranks like no
    // pin at all, and a missing rating ranks below 1.
    addBook({ .title = "Banana", .author = "Zed", .createAt = "2024-01-03 00:00:00", .rating = 3 });
    addBook({ .title = "Apple", .author = "Amy", .createAt = "2024-01-01 00:00:00", .lastRead = "2024-02-01T09:00:00.000 +08:00", .rating = 5 });
    addBook({ .title = "Cherry", .author = "Max", .createAt = "2024-03-01 00:00:00", .lastRead = "2024-01-02T00:00:00.000Z", .rating = 1 });
    addBook({ .title = "Pinned", .author = "Bob", .createAt = "2023-01-01 00:00:00", .pin = true });
    addBook({ .title = "Unpinned", .author = "Cid", .createAt = "2023-06-01 00:00:00", .pin = false });
    struct Case {
        BookSortType sort;
        bool descending;
        QStringList expected;
    } cases[] = {
        // recent: the later of creation and last reading (a book read before it was added counts by creation)
        { BookSortType::recent, true, { "Pinned", "Cherry", "Apple", "Banana", "Unpinned" } },
        { BookSortType::recent, false, { "Pinned", "Unpinned", "Banana", "Apple", "Cherry" } },
        { BookSortType::author, false, { "Pinned", "Apple", "Unpinned", "Cherry", "Banana" } },
        { BookSortType::title, true, { "Pinned", "Unpinned", "Cherry", "Banana", "Apple" } },
        { BookSortType::created, false, { "Pinned", "Unpinned", "Apple", "Banana", "Cherry" } },
        { BookSortType::rating, true, { "Pinned", "Apple", "Banana", "Cherry", "Unpinned" } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(titles(books().selectShelfBooks(c.descending, c.sort)), c.expected) << enumName(c.sort).toStdString() << c.descending;
}

namespace {

// The shelf as the two left outer joins give it, ordered in SQL: pinned first, the sort key, then
// ties in the books' row order and each book's tags in tag id order. Rows map with the copied-row
// mappers; a book row that cannot be mapped is left out.
QList<BookDetail> joinedShelf(AppDatabase &db, bool descending, BookSortType sort)
{
    // Both tables have an id column, so every column is renamed with its table as prefix, such as
    // "book.id"; the mappers are given the prefix to find their own columns.
    QStringList columns;
    for (const QString &c : BookEntry::table().columnNames())
        columns << QStringLiteral("book.\"%1\" AS \"book.%1\"").arg(c);
    for (const QString &c : BookTag::table().columnNames())
        columns << QStringLiteral("book_tag.\"%1\" AS \"book_tag.%1\"").arg(c);
    const char *key = "";
    switch (sort) {
    case BookSortType::recent:
        // datetime() turns every stored form into UTC at whole seconds, so texts with an offset
        // compare by instant. The CASE takes the later of the two times and falls back to creation
        // for a book that was not read.
        key = "CASE WHEN book.last_read_time IS NULL THEN datetime(book.create_at) WHEN datetime(book.create_at) > "
              "datetime(book.last_read_time) THEN datetime(book.create_at) ELSE datetime(book.last_read_time) END";
        break;
    case BookSortType::author: key = "book.author"; break;
    case BookSortType::title: key = "book.title"; break;
    case BookSortType::created: key = "datetime(book.create_at)"; break;
    case BookSortType::rating: key = "book.rating"; break;
    }
    const auto rows = db.select(QStringLiteral("SELECT %1 FROM book LEFT OUTER JOIN book_tag_relation ON book.id = book_tag_relation.book_id "
                                               "LEFT OUTER JOIN book_tag ON book_tag_relation.tag_id = book_tag.id "
                                               "ORDER BY COALESCE(book.pin, 0) DESC, %2 %3, book.rowid, book_tag_relation.tag_id")
                                    .arg(columns.join(QStringLiteral(", ")), QLatin1String(key),
                                         descending ? QStringLiteral("DESC") : QStringLiteral("ASC")));
    QList<BookDetail> out;
    // The join repeats a book once for each of its tags. This map holds the place of each book in
    // out, so later rows add their tag to the entry that is already there.
    QHash<QString, qsizetype> at;
    for (int i = 0; i < rows.size(); ++i) {
        BookEntry book;
        try {
            book = mapBookRow(rows.row(i), QStringLiteral("book"));
        } catch (const AppError &) {
            continue;
        }
        if (!at.contains(book.id)) {
            at.insert(book.id, out.size());
            out.push_back({ book, {} });
        }
        // The tag columns are NULL for a book without links and also for a link whose tag is gone;
        // neither gives a tag.
        if (!sql::isNull(rows.row(i).value(QStringLiteral("book_tag.id"))))
            out[at.value(book.id)].tags.push_back(mapBookTagRow(rows.row(i), QStringLiteral("book_tag")));
    }
    return out;
}

} // namespace

TEST_F(DaoTest, ShelfMatchesTheOrderedJoinForEverySortAndDirection)
{
    // Sets the local zone to the +08:00 that the stored offset texts use.
    TimeZoneGuard tz("Asia/Shanghai");
    struct Spec {
        const char *id;
        const char *title;
        const char *author;
        const char *createAt; // stored as written here
        const char *lastRead;
        std::optional<bool> pin;
        std::optional<qint64> rating;
    } specs[] = {
        // Ties on every key; texts whose UTF-16 order differs from their UTF-8 order (U+1F600 after
        // U+FF71); times in all three stored forms, equal to the second; reads before creation.
        { "b1", "Same", "Zed", "2024-01-01 00:00:00", nullptr, std::nullopt, 3 },
        { "b2", "\xF0\x9F\x98\x80 smile", nullptr, "2024-01-01T08:00:00.500 +08:00", "2024-03-01T00:00:00.000Z", std::nullopt, std::nullopt },
        { "b3", "Same", "Zed", "2024-02-01T00:00:00.000Z", "2024-01-15 10:00:00", false, 3 },
        { "b4", "\xEF\xBD\xB1 wide", "\xC3\x89mile", "2023-12-31T23:59:59.999Z", "2024-02-01T08:00:00.000 +08:00", std::nullopt, 5 },
        { "b5", "apple", nullptr, "2024-02-01 00:00:00", nullptr, std::nullopt, std::nullopt },
        { "b6", "Apple", "zed", "2024-01-10T00:00:00.000Z", "2024-01-10T08:00:00.250 +08:00", true, 0 },
        { "b7", "Bad", "Zed", "not a time", nullptr, std::nullopt, 1 },
        { "b8", "Plain", "Amy", "2024-01-01 00:00:00", "2024-03-01T00:00:00.000Z", true, 3 },
    };
    for (const Spec &spec : specs) {
        const QString id = md5Hex(QString::fromLatin1(spec.id));
        // addBook() does not fit here: it derives the id from the title, and two of these books
        // are both called "Same".
        auto c = BookTableCompanion::insert(QString::fromUtf8(spec.title), QStringLiteral("books/%1/%1").arg(id), true, false, 1, 1);
        c.id = id;
        if (spec.author)
            c.author = std::optional<QString>(QString::fromUtf8(spec.author));
        c.pin = spec.pin;
        c.rating = spec.rating;
        insertColumns(db(), BookEntry::table(), c.toColumns());
        // The times go in as raw text afterwards, because the companion takes a Timestamp and
        // could hold neither the three different spellings nor "not a time".
        db().update(QStringLiteral("UPDATE book SET create_at = ?, last_read_time = ? WHERE id = ?"),
                    { QString::fromLatin1(spec.createAt), spec.lastRead ? sql::Value(QString::fromLatin1(spec.lastRead)) : sql::Value(sql::Null {}), id });
    }
    auto bookId = [](const char *spec) { return md5Hex(QString::fromLatin1(spec)); };
    const QString t1 = addTag("one", 1), t2 = addTag("two", 2), t3 = addTag("three", 3, true);
    // The book b1 is linked to t3, then t1, then t2, so its tags come out right only if they are
    // sorted by tag id and not left in the order of linking.
    books().addBooksToTag({ bookId("b1") }, t3);
    books().addBooksToTag({ bookId("b1"), bookId("b3"), bookId("b7") }, t1);
    books().addBooksToTag({ bookId("b1"), bookId("b3") }, t2);
    // Links to a tag and to a book that are gone.
    db().insert(QStringLiteral("INSERT INTO book_tag_relation (id, book_id, tag_id) VALUES (?, ?, ?)"), { newRowId(), bookId("b5"), newRowId() });
    db().insert(QStringLiteral("INSERT INTO book_tag_relation (id, book_id, tag_id) VALUES (?, ?, ?)"), { newRowId(), bookId("gone"), t1 });

    testenv::LogCapture log;
    for (BookSortType sort : enumValues<BookSortType>()) {
        for (bool descending : { false, true }) {
            const QList<BookDetail> expected = joinedShelf(db(), descending, sort);
            // Eight books were stored; b7 drops out because its creation time cannot be parsed.
            // Its link to t1 goes with it.
            ASSERT_EQ(expected.size(), 7);
            // Twice: consecutive whole-shelf reads go through the tables in opposite directions.
            for (int run = 0; run < 2; ++run) {
                const QList<BookDetail> shelf = books().selectShelfBooks(descending, sort);
                // Titles are compared first since they make a readable failure message; the next
                // line compares every field and the tags.
                EXPECT_EQ(titles(shelf), titles(expected)) << enumName(sort).toStdString() << " descending " << descending << " run " << run;
                EXPECT_TRUE(shelf == expected) << enumName(sort).toStdString() << " descending " << descending << " run " << run;
            }
        }
    }
    EXPECT_TRUE(log.contains(QStringLiteral("skipped a row"), LogLevel::Warning));
    for (const BookDetail &detail : joinedShelf(db(), false, BookSortType::title)) {
        // A single book must agree with its shelf entry, including the order of its tags.
        const std::optional<BookDetail> one = firstValue(books().getBookById(detail.book.id));
        ASSERT_TRUE(one);
        EXPECT_TRUE(*one == detail) << detail.book.title.toStdString();
    }
}

TEST_F(DaoTest, ShelfBooksCarryTheirTagsAndFollowWrites)
{
    const QString a = addBook({ .title = "A" });
    const QString b = addBook({ .title = "B" });
    const QString t1 = addTag("one", 1), t2 = addTag("two", 2), t3 = addTag("three", 3);
    books().addBooksToTag({ a }, t1);
    books().addBooksToTag({ a }, t2);
    books().addBooksToTag({ a }, t3);

    QList<BookShelfData> seen;
    // listen() delivers the first value before it returns, so seen already has one entry on the
    // next line.
    Subscription sub = books().watchBookshelf(false, BookSortType::title).listen([&](const BookShelfData &d) { seen << d; });
    ASSERT_EQ(seen.size(), 1);
    ASSERT_EQ(seen[0].books.size(), 2);
    EXPECT_EQ(seen[0].books[0].tags.size(), 3);
    EXPECT_TRUE(seen[0].books[1].tags.isEmpty());
    EXPECT_EQ(seen[0].tags.size(), 3);
    EXPECT_FALSE(seen[0].query);

    // A is in this tag already, so only the link for B is new; two books in the call still make
    // one emission.
    books().addBooksToTag({ b, a }, t1);
    ASSERT_EQ(seen.size(), 2) << "one batch, one emission";
    EXPECT_EQ(seen[1].books[1].tags.size(), 1);

    // Two layers: the outer optional tells whether the listener has run, the inner one whether the
    // book exists. An unknown id emits an empty inner value.
    std::optional<std::optional<BookDetail>> detail;
    Subscription one = books().getBookById(a).listen([&](const std::optional<BookDetail> &d) { detail = d; });
    ASSERT_TRUE(detail && *detail);
    EXPECT_EQ((*detail)->tags.size(), 3);
    Subscription none = books().getBookById(md5Hex("nothing")).listen([&](const std::optional<BookDetail> &d) { detail = d; });
    EXPECT_FALSE(*detail);
}

TEST_F(DaoTest, AddAndRemoveBooksInTagWriteTheChangeLogs)
{
    const QString a = addBook({ .title = "A" });
    const QString b = addBook({ .title = "B" });
    const QString tag = addTag("t", 1);
    books().addBooksToTag({ a }, tag);
    // The created ids are noted after the first link, so that an id logged for a link that was not
    // inserted would show as a difference.
    const QStringList before = createdIds();
    books().addBooksToTag({ a }, tag);
    EXPECT_EQ(createdIds(), before) << "a book already in the tag adds nothing";
    EXPECT_EQ(count(db(), "book_tag_relation"), 1);

    books().addBooksToTag({ a, b }, tag);
    // A was linked before and B is new, so there are two relations in all, and both ids must be in
    // the create log.
    const QStringList relationIds = selectIds(db(), QStringLiteral("SELECT id FROM book_tag_relation"), {});
    ASSERT_EQ(relationIds.size(), 2);
    for (const QString &id : relationIds)
        EXPECT_TRUE(createdIds().contains(id));

    books().removeBooksFromTag({ a, b }, tag);
    EXPECT_EQ(count(db(), "book_tag_relation"), 0);
    for (const QString &id : relationIds) {
        // Removing a relation moves its id from the create log to the deletion log; it must not
        // stand in both.
        EXPECT_FALSE(createdIds().contains(id));
        EXPECT_TRUE(deletionLog().contains(id));
    }
}

TEST_F(DaoTest, DeleteBooksRemovesEverythingThatHangsOnThem)
{
    const QString local = addBook({ .title = "Local" });
    const QString remote = addBook({ .title = "Remote", .isLocal = false });
    const QString keep = addBook({ .title = "Keep" });
    const QString tag = addTag("t", 1);
    books().addBooksToTag({ local, remote, keep }, tag);
    // The dependents are spread over the two doomed books: the note and the rule belong to the
    // local one, the read record to the remote one. The third book checks that nothing beyond the
    // given ids is touched.
    auto note = BookNotesTableCompanion::insert(local, 0, 0, 0, NoteType::underline, NoteStyleType::solid);
    const QString noteId = notes().upsertNote(note);
    records().recordReading(remote, 10, 20);
    auto rule = PurifyRuleTableCompanion::insert(QStringLiteral("x"));
    rule.id = newRowId();
    rule.bookId = std::optional<QString>(local);
    insertColumns(db(), PurifyRule::table(), rule.toColumns());

    const BookFolder folder(local);
    folder.create();
    // The cache folder is addressed by the book folder's relative path, so it has to go separately
    // from the folder with the book itself.
    CacheFolder cache(folder.relativePath());
    cache.create();
    const BookFolder keepFolder(keep);
    keepFolder.create();

    books().deleteBooks({ local, remote });
    EXPECT_EQ(titles(books().selectShelfBooks(true, BookSortType::title)), QStringList { "Keep" });
    // The relation left is the one of the book that was kept.
    EXPECT_EQ(count(db(), "book_tag_relation"), 1);
    EXPECT_EQ(count(db(), "book_notes"), 0);
    EXPECT_EQ(count(db(), "read_record"), 0);
    EXPECT_EQ(count(db(), "purify_rule"), 0);
    EXPECT_FALSE(folder.exists());
    EXPECT_FALSE(cache.exists());
    EXPECT_TRUE(keepFolder.exists());
    const auto deleted = deletionLog();
    for (const QString &id : { local, remote, noteId, rule.id.value() })
        EXPECT_TRUE(deleted.contains(id)) << id.toStdString();
    // The exact total, 7, catches ids logged twice or logged for the book that stays.
    EXPECT_EQ(deleted.size(), 2 + 2 + 1 + 1 + 1) << "books, relations, note, rule, record";
}

TEST_F(DaoTest, LogLinesNameAPrivateBookByItsIdOnly)
{
    const QString secret = addBook({ .title = "My Secret Diary" });
    const QString open = addBook({ .title = "Open Book" });
    books().setBooksPrivate({ secret }, true);
    // Capturing starts after the books are set up, so what is looked at are the lines written by
    // the deletion.
    testenv::LogCapture log;
    books().deleteBooks({ secret, open });
    bool namedById = false;
    for (const LogRecord &r : log.records()) {
        EXPECT_FALSE(r.message.contains(QStringLiteral("Secret Diary"))) << r.message.toStdString();
        EXPECT_FALSE(r.error.contains(QStringLiteral("Secret Diary"))) << r.error.toStdString();
        namedById = namedById || r.message.contains(secret);
    }
    // Without this, a deletion that logged nothing at all would pass the loop above.
    EXPECT_TRUE(namedById);
    EXPECT_TRUE(log.contains(QStringLiteral("Open Book")));
}

TEST_F(DaoTest, DeleteBooksIsOneTransaction)
{
    const QString a = addBook({ .title = "A" });
    // The trigger fires on a deleted read record, so without this row there would be nothing to
    // refuse and the deletion would go through.
    records().recordReading(a, 1, 1);
    // A trigger that refuses the last of the deletes shows whether the earlier ones stay.
    db().customStatement(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON read_record BEGIN SELECT RAISE(ABORT, 'no'); END"));
    EXPECT_THROW(books().deleteBooks({ a }), sql::SqlError);
    EXPECT_EQ(count(db(), "book"), 1);
    EXPECT_FALSE(deletionLog().contains(a)) << "nothing is logged for a failed delete";
}

TEST_F(DaoTest, SaveReadingPositionAndPrivacy)
{
    const QString a = addBook({ .title = "A" });
    // The result is the number of rows changed: 1 for the book, 0 for an id without a row, which
    // is not an error.
    EXPECT_EQ(books().saveReadingPosition(a, 3, 4, 5, 10000), 1);
    EXPECT_EQ(books().saveReadingPosition(md5Hex("none"), 3, 4, 5, 10), 0);
    const BookEntry book = books().selectShelfBooks(true, BookSortType::recent).first().book;
    EXPECT_EQ(book.lastReadSectionIndex, 3);
    EXPECT_EQ(book.lastReadParaIndex, 4);
    EXPECT_EQ(book.lastReadElementIndex, 5);
    EXPECT_EQ(book.readProgress, 10000);
    ASSERT_TRUE(book.lastReadTime);
    // The time of reading is kept as local time, unlike the UTC timestamps many tests here build.
    EXPECT_FALSE(book.lastReadTime->isUtc());

    int emissions = 0;
    Subscription sub = books().watchShelfBooks(true, BookSortType::title).listen([&](const QList<BookDetail> &) { ++emissions; });
    books().setBooksPrivate({ a }, true);
    EXPECT_TRUE(books().selectShelfBooks(true, BookSortType::title).first().book.isPrivate);
    // One emission comes from listen() and at least one from the change; the exact number is the
    // subject of the next test.
    EXPECT_GE(emissions, 2);
    // An empty list has to be accepted without an error.
    books().setBooksPrivate({}, false);
}

// Marking books private is one change: however many id chunks it takes, the shelf query runs
// once more, not once per chunk and once again for the explicit notice.
TEST_F(DaoTest, MarkingManyBooksPrivateRerunsTheShelfOnce)
{
    const QString a = addBook({ .title = "A" });
    QStringList ids { a };
    // The list grows to 1001 ids, of which the first alone has a row; that row is enough to see
    // that the change took hold.
    for (int i = 0; i < 1000; ++i)
        ids << md5Hex(QStringLiteral("missing %1").arg(i));
    int emissions = 0;
    Subscription sub = books().watchShelfBooks(true, BookSortType::title).listen([&](const QList<BookDetail> &) { ++emissions; });
    ASSERT_EQ(emissions, 1);
    books().setBooksPrivate(ids, true);
    EXPECT_EQ(emissions, 2);
    EXPECT_TRUE(books().selectShelfBooks(true, BookSortType::title).first().book.isPrivate);
}

TEST_F(DaoTest, ReadMaxSortIndexAndToolSearch)
{
    // An empty table gives 0 and not NULL, so the first book added gets sort index 1.
    EXPECT_EQ(books().readMaxSortIndex(), 0);
    addBook({ .title = "100% Pure", .author = "A_B" });
    addBook({ .title = "1000 Nights", .author = "AxB" });
    EXPECT_EQ(books().readMaxSortIndex(), 2);
    // The percent sign is searched for as a character. Taken as a wildcard, "0%" would find "1000
    // Nights" as well, and "A_" below would also match the author "AxB".
    auto found = books().searchBooksForTool(QStringLiteral("0%"), std::nullopt, std::nullopt);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0]["title"], "100% Pure");
    EXPECT_EQ(books().searchBooksForTool(std::nullopt, QStringLiteral("A_"), std::nullopt).size(), 1);
    // The third argument limits the result: both books match, and one is returned.
    EXPECT_EQ(books().searchBooksForTool(std::nullopt, std::nullopt, 1).size(), 1);
    std::vector<std::string> keys;
    for (auto it = found[0].begin(); it != found[0].end(); ++it)
        keys.push_back(it.key());
    // The order of the keys is checked too, and it is not alphabetical, so the object has to keep
    // the order in which its keys were added.
    EXPECT_EQ(keys, (std::vector<std::string> { "title", "author", "description", "id", "lastReadTime" }));
    EXPECT_TRUE(found[0]["lastReadTime"].is_null());
}

TEST_F(DaoTest, NotesNewestFirstUpsertAndDelete)
{
    const QString a = addBook({ .title = "A" });
    auto first = BookNotesTableCompanion::insert(a, 0, 0, 0, NoteType::underline, NoteStyleType::wavy);
    // The argument is in microseconds, so the two notes are created one and two seconds after the
    // start of 1970, and the second one is the newer.
    first.createAt = Timestamp::utc(1000000);
    const QString firstId = notes().upsertNote(first);
    auto second = BookNotesTableCompanion::insert(a, 1, 0, 0, NoteType::bookmark, NoteStyleType::solid);
    second.createAt = Timestamp::utc(2000000);
    const QString secondId = notes().upsertNote(second);

    QList<BookNotes> seen;
    Subscription sub = notes().watchNotesOfBook(a).listen([&](const QList<BookNotes> &list) { seen = list; });
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].id, secondId);

    BookNotes edited = seen[1].copyWith({ .comment = std::optional<QString>(QStringLiteral("c")) });
    notes().replaceNote(edited);
    EXPECT_EQ(seen[1].comment, QStringLiteral("c"));
    // An empty optional handed to copyWith is a value in its own right that clears the comment; it
    // is not the same as leaving the field out.
    notes().replaceNote(edited.copyWith({ .comment = std::optional<QString>() }));
    EXPECT_EQ(seen[1].comment, std::nullopt) << "a cleared field is stored as NULL";

    // The same id twice in one call must do no harm.
    notes().deleteNotes({ firstId, firstId });
    EXPECT_EQ(seen.size(), 1);
    EXPECT_TRUE(deletionLog().contains(firstId));
    EXPECT_FALSE(createdIds().contains(firstId));

    // Created again with the same id: only in create_log.
    first.id = firstId;
    notes().upsertNote(first);
    EXPECT_TRUE(createdIds().contains(firstId));
    EXPECT_FALSE(deletionLog().contains(firstId));
}

TEST_F(DaoTest, AMergeWhoseChangeLogCannotBeWrittenKeepsTheOldRows)
{
    const QString a = addBook({ .title = "A" });
    const QString old = notes().upsertNote(BookNotesTableCompanion::insert(a, 0, 0, 0, NoteType::underline, NoteStyleType::wavy));
    // The change-log boxes cannot be opened (their folder is a file): the logs of the merge
    // fail, and with them the merge, or sync would bring the old row back and never send the new.
    const QString home = boxes::home();
    const QString blocked = testenv::makeTempDir(QStringLiteral("blocked")) + QStringLiteral("/file");
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    boxes::setHome(blocked);
    EXPECT_ANY_THROW(notes().replaceNotesWith({ old }, BookNotesTableCompanion::insert(a, 0, 0, 5, NoteType::underline,
                                                                                      NoteStyleType::solid)));
    // Put back before the checks, because an ASSERT that fails below would leave the test with the
    // blocked folder still set.
    boxes::setHome(home);
    QList<BookNotes> seen;
    Subscription sub = notes().watchNotesOfBook(a).listen([&](const QList<BookNotes> &list) { seen = list; });
    ASSERT_EQ(seen.size(), 1);
    // The old note is still the only one: the merge took back its deletion as well as the new note
    // at start index 5.
    EXPECT_EQ(seen.front().id, old);
}

TEST_F(DaoTest, ABadRowIsSkippedNotFatal)
{
    const QString a = addBook({ .title = "A" });
    notes().upsertNote(BookNotesTableCompanion::insert(a, 0, 0, 0, NoteType::underline, NoteStyleType::wavy));
    // Written as SQL because the companion takes a NoteType and cannot express a type name this
    // program does not know.
    db().insert(QStringLiteral("INSERT INTO book_notes (id, book_id, section_index, paragraph_index, start_index, type, style_type) "
                               "VALUES ('bad', ?, 0, 0, 0, 'futureType', 'solid')"),
                { a });
    testenv::LogCapture log;
    QList<BookNotes> seen;
    Subscription sub = notes().watchNotesOfBook(a).listen([&](const QList<BookNotes> &list) { seen = list; });
    EXPECT_EQ(seen.size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("skipped a row"), LogLevel::Warning));
}

TEST_F(DaoTest, RecordReadingAddsUpAndTotalsFollow)
{
    const QString a = addBook({ .title = "A" });
    // As with a watched book, the outer optional tells that a value has arrived and the inner one
    // that the book exists. A book without any reading gives totals of 0, not an empty value.
    std::optional<std::optional<BookReadTotals>> totals;
    Subscription sub = records().watchBookReadTotals(a).listen([&](const std::optional<BookReadTotals> &t) { totals = t; });
    ASSERT_TRUE(totals && *totals);
    EXPECT_EQ((*totals)->readSeconds, 0);
    EXPECT_EQ((*totals)->wordCount, 0);

    records().recordReading(a, 100, 30);
    records().recordReading(a, 50, 15);
    // Both calls end up in one row, with 100 + 50 words and 30 + 15 seconds.
    EXPECT_EQ(count(db(), "read_record"), 1);
    EXPECT_EQ((*totals)->readSeconds, 45);
    EXPECT_EQ((*totals)->wordCount, 150);
    const QStringList ids = selectIds(db(), QStringLiteral("SELECT id FROM read_record"), {});
    EXPECT_TRUE(createdIds().contains(ids.first()));

    books().deleteBooks({ a });
    ASSERT_TRUE(totals);
    EXPECT_FALSE(*totals) << "a deleted book gives no book, not an error";
}

TEST_F(DaoTest, ConcurrentRecordReadingLosesNoTime)
{
    const QString a = addBook({ .title = "A" });
    // The row exists before the threads start, so they compete in updating it and not in creating
    // it.
    records().recordReading(a, 1, 1);
    installDatabaseRegistrar();
    // The job looks its object up inside the thread, so each worker writes through a database of
    // its own and the two meet in the file.
    auto job = [a] {
        for (int i = 0; i < 25; ++i)
            ServiceLocator::instance().get<ReadRecordDao>().recordReading(a, 1, 1);
    };
    auto f1 = runInBackground(job, true);
    auto f2 = runInBackground(job, true);
    waitFor(f1);
    waitFor(f2);
    const auto rows = db().select(QStringLiteral("SELECT read_seconds, word_count FROM read_record"));
    ASSERT_EQ(rows.size(), 1);
    // 1 from the first call and 25 from each worker make 51; an update computed from a value that
    // has since changed would leave less.
    EXPECT_EQ(std::get<qint64>(rows.row(0).at(0)), 51);
    EXPECT_EQ(std::get<qint64>(rows.row(0).at(1)), 51);
}

TEST_F(DaoTest, WorkerJobsOpenAndCloseTheirOwnDatabase)
{
    installDatabaseRegistrar();
    addBook({ .title = "A" });
    // The second run shows that the first one left nothing behind that keeps a worker from opening
    // its database again.
    for (int run = 0; run < 2; ++run) {
        const qint64 n = waitFor(runInBackground([] {
            AppDatabase &workerDb = ServiceLocator::instance().get<AppDatabase>();
            return count(workerDb, "book");
        }, true));
        EXPECT_EQ(n, 1);
    }
    // Without the second argument of runInBackground, the job finds no database registered in its
    // thread.
    EXPECT_FALSE(waitFor(runInBackground([] { return ServiceLocator::instance().isRegistered<AppDatabase>(); })));
    // A write through a worker's connection wakes nothing on this thread.
    int emissions = 0;
    Subscription sub = books().watchShelfBooks(true, BookSortType::title).listen([&](const QList<BookDetail> &) { ++emissions; });
    waitFor(runInBackground([] { ServiceLocator::instance().get<BookDao>().setBooksPrivate({ md5Hex("A") }, true); }, true));
    EXPECT_EQ(emissions, 1);
    // This is how watchers here learn of a worker's writes: the notice reruns the query on this
    // thread.
    ServiceLocator::instance().get<SyncDao>().notifyAllTablesChanged();
    EXPECT_EQ(emissions, 2);
}

TEST_F(DaoTest, TrimSyncHistoryKeepsTheNewest200ByInstant)
{
    TimeZoneGuard tz("Asia/Shanghai"); // local texts read 8 hours ahead of their UTC neighbours
    auto fill = [&](int n) {
        db().customStatement(QStringLiteral("DELETE FROM sync_history"));
        Batch batch;
        for (int i = 0; i < n; ++i) {
            auto c = SyncHistoryTableCompanion::insert("r", "book", "push", "n");
            // Alternate UTC and offset forms: text order and time order differ.
            const Timestamp t = Timestamp::utc((1700000000LL + i * 60) * 1000000LL);
            c.createAt = std::optional<Timestamp>(i % 2 ? t : t.toLocal());
            addInsert(batch, SyncHistory::table(), c.toColumns());
        }
        db().runBatch(batch);
    };
    auto &history = ServiceLocator::instance().get<SyncHistoryDao>();
    // Exactly 200 rows are at the limit, and nothing is removed.
    fill(200);
    history.trimSyncHistory();
    EXPECT_EQ(count(db(), "sync_history"), 200);
    fill(201);
    // Rows go in oldest first, so the smallest id marks the oldest row, and it rises by one if
    // just that row is deleted.
    auto minId = [&] { return fieldcodec::Codec<qint64>::fromSql(db().select(QStringLiteral("SELECT min(id) FROM sync_history")).row(0).at(0)); };
    const qint64 oldest = minId();
    history.trimSyncHistory();
    EXPECT_EQ(count(db(), "sync_history"), 200);
    EXPECT_EQ(minId(), oldest + 1) << "exactly the oldest goes";

    // Rows sharing the 200th newest time all stay.
    db().customStatement(QStringLiteral("DELETE FROM sync_history"));
    for (int i = 0; i < 205; ++i)
        history.insertSyncHistory(SyncHistoryTableCompanion::insert("r", "book", "push", "n").copyWith([] {
            SyncHistoryTableCompanion p;
            p.createAt = std::optional<Timestamp>(Timestamp::utc(1700000000000000LL));
            return p;
        }()));
    history.trimSyncHistory();
    // The cut is made by time and not by number of rows, so all 205 rows with the same instant
    // stay.
    EXPECT_EQ(count(db(), "sync_history"), 205);
}

TEST_F(DaoTest, VoicesFontsAndNotifications)
{
    auto &voices = ServiceLocator::instance().get<TtsVoiceDao>();
    QList<TTSVoice> seen;
    Subscription sub = voices.watchAllVoices().listen([&](const QList<TTSVoice> &list) { seen = list; });
    // An empty list is accepted and stores nothing.
    voices.upsertVoices({});
    EXPECT_TRUE(seen.isEmpty());
    TTSVoice v;
    v.id = QStringLiteral("v1");
    v.name = QStringLiteral("A");
    v.updateAt = Timestamp::utc(1000000000);
    v.createAt = Timestamp::utc(1000000000);
    voices.upsertVoices({ v });
    ASSERT_EQ(seen.size(), 1);
    v.name = QStringLiteral("B");
    v.updateAt = Timestamp::utc(2000000000);
    voices.upsertVoices({ v });
    ASSERT_EQ(seen.size(), 1);
    // The update trigger would stamp the current time on a changed row. Equality shows that the
    // given updateAt has survived the second write.
    EXPECT_EQ(seen[0], v) << "replaced with its timestamps";

    auto &fonts = ServiceLocator::instance().get<FontDao>();
    int fontEmissions = 0, historyEmissions = 0;
    Subscription f = fonts.watchAllFonts().listen([&](const QList<CustomFonts> &) { ++fontEmissions; });
    // The query returns a constant, as what matters is how often it runs.
    Subscription h = db().watch<int>({ QStringLiteral("sync_history") }, [] { return 0; }).listen([&](int) { ++historyEmissions; });
    ServiceLocator::instance().get<SyncDao>().notifyAllTablesChanged();
    EXPECT_EQ(fontEmissions, 2);
    // Still the emission from listen(): the notice for all tables leaves sync_history out.
    EXPECT_EQ(historyEmissions, 1);
    EXPECT_TRUE(fonts.getAllFonts().isEmpty());
}

TEST_F(DaoTest, PurifyRulesOfABook)
{
    auto &rules = ServiceLocator::instance().get<PurifyRuleDao>();
    const QString a = addBook({ .title = "A" });
    EXPECT_TRUE(rules.selectPurifyRules(a).isEmpty());
    auto withBook = PurifyRuleTableCompanion::insert(QStringLiteral("x"));
    withBook.id = QStringLiteral("r1");
    withBook.bookId = std::optional<QString>(a);
    insertColumns(db(), PurifyRule::table(), withBook.toColumns());
    auto global = PurifyRuleTableCompanion::insert(QStringLiteral("y"));
    // No bookId is set, so this rule belongs to no book and must not turn up among the rules of A,
    // nor go when r1 is deleted.
    global.id = QStringLiteral("r2");
    insertColumns(db(), PurifyRule::table(), global.toColumns());
    ASSERT_EQ(rules.selectPurifyRules(a).size(), 1);
    EXPECT_FALSE(rules.selectPurifyRules(a)[0].isRegex);
    rules.deletePurifyRules({ QStringLiteral("r1") });
    EXPECT_TRUE(deletionLog().contains(QStringLiteral("r1")));
    EXPECT_EQ(count(db(), "purify_rule"), 1);
}

TEST_F(DaoTest, StartUpSeedsTagsOnceAndTrims)
{
    seedDatabaseDefaults();
    QStringList names;
    for (const BookTag &t : tags().selectTagsInOrder())
        names << t.id + QLatin1Char('=') + t.name;
    EXPECT_EQ(names, (QStringList { "all=all", "to_be_read=toReadList", "read_finished=readFinished", "no_tag=noTag" }));
    EXPECT_EQ(readSetting(bookTagVersionSetting()), 2);
    // Taking away a seeded tag makes a second seeding visible: it would bring the count back to 4.
    db().remove(QStringLiteral("DELETE FROM book_tag WHERE id = 'no_tag'"));
    seedDatabaseDefaults();
    EXPECT_EQ(count(db(), "book_tag"), 3) << "the seed runs once per version";

    // The key comes from the key file: a new library gets a random one.
    EXPECT_NE(databaseKey(), QByteArray("mavotu.plrcab.wmn"));
    // Reading the version through a raw connection shows that the file really is locked with the
    // key that databaseKey() returns.
    auto raw = sql::Connection::open(db().path(), databaseKey());
    EXPECT_EQ(raw->queryInt("PRAGMA user_version"), 14);
}

TEST_F(DaoTest, TagsWithoutSortIndexComeFirst)
{
    addTag("second", 5);
    // No sort index is set, so the column stays NULL, which SQLite puts first in ascending order.
    auto c = BookTagTableCompanion::insert(QStringLiteral("first"), false);
    c.id = QStringLiteral("n");
    insertColumns(db(), BookTag::table(), c.toColumns());
    const auto list = tags().selectTagsInOrder();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].name, QStringLiteral("first"));
}

TEST_F(DaoTest, TheStartUpCheckLetsTheLibraryReadAtOnceAndWriteAfterItsVerdict)
{
    addBook({ .title = "Checked" });
    // Closed first, so that the check starts as it does at program start, with the library not yet
    // open.
    db().close();
    checkLibraryDatabase();
    // The check runs beside the start: the library's own connection reads meanwhile.
    EXPECT_EQ(db().select(QStringLiteral("SELECT id FROM book")).size(), 1);
    EXPECT_TRUE(db().isOpen());
    // An empty text is the verdict for a sound file.
    EXPECT_EQ(librarycheck::awaitVerdict(), QString());
    addBook({ .title = "After" });
    // The insert was this connection's first write after the verdict, and from then on it no
    // longer asks.
    EXPECT_FALSE(db().awaitsIntegrityVerdict());
    EXPECT_EQ(db().select(QStringLiteral("SELECT id FROM book")).size(), 2);
    librarycheck::reset();
}

TEST_F(DaoTest, UnfinishedBookFoldersGoAtStartUpAndEverythingElseStays)
{
    const QString withRow = addBook({ .title = "Kept" }).toUpper();
    checkLibraryDatabase(); // a database is there: folders without a row may go
    const QString root = AppFolders::current().root() + QStringLiteral("/books/");
    // Of the four folders this is the one to go: a name of 32 hex digits like a book id, no row
    // and no mark. The others each differ in one point: one has a row, one is marked complete, and
    // one has a name that is not an id.
    const QString stray = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    const QString marked = QStringLiteral("FEDCBA9876543210FEDCBA9876543210");
    const QString other = QStringLiteral("not-a-book");
    for (const QString &name : { withRow, stray, marked, other })
        ASSERT_TRUE(QDir().mkpath(root + name));
    // A half-written file inside makes sure that a folder with content is removed too.
    QFile partial(root + stray + QStringLiteral("/half.txt"));
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.close();
    markBookComplete(marked);

    EXPECT_EQ(removeStrayBookFolders(), 1);
    EXPECT_FALSE(QFileInfo::exists(root + stray));
    for (const QString &name : { withRow, marked, other })
        EXPECT_TRUE(QFileInfo::exists(root + name)) << name.toStdString();
}

TEST_F(DaoTest, UpdatingTheOutlineRuleChangesOnlyTheRuleAndTheSectionCount)
{
    const QString a = addBook({ .title = "A", .author = "W", .createAt = "2024-01-02 03:04:05" });
    // Gives the reading fields values other than their defaults, so an update that wrote the whole
    // row anew would be noticed.
    books().saveReadingPosition(a, 3, 4, 5, 1234);
    const BookEntry before = books().selectShelfBooks(true, BookSortType::recent).first().book;
    EXPECT_EQ(books().updateBookOutlineRule(a, QStringLiteral("^第.+章"), 42), 1);
    EXPECT_EQ(books().updateBookOutlineRule(md5Hex("none"), QStringLiteral("x"), 1), 0);
    BookEntry after = books().selectShelfBooks(true, BookSortType::recent).first().book;
    EXPECT_EQ(after.outlineRule, QStringLiteral("^第.+章"));
    EXPECT_EQ(after.sectionNum, 42);
    // Everything else, the creation time and the reading position included, keeps its value.
    after.outlineRule = before.outlineRule;
    after.sectionNum = before.sectionNum;
    // Every update of a book is stamped by the trigger, so this field may differ; with it and the
    // two intended changes levelled out, the rest is compared as a whole.
    after.updateAt = before.updateAt;
    EXPECT_EQ(after, before);
}
