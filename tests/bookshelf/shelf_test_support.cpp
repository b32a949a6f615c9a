/*
 * Implements the fixture and helpers of the shelf tests. SetUp gives each test its own database,
 * and addBook and addTag fill it, while detailOf makes a book without a database. titlesOf and
 * waitUntil help the checks: one turns a list into comparable titles, the other runs the event
 * loop until background work has landed.
 */
#include "bookshelf/shelf_test_support.h"

#include "app/core/ids.h"
#include "app/core/service_locator.h"
#include "data/database/register_database.h"
#include "data/database/table_ops.h"
#include "settings/private_books.h"
#include "view/page/bookshelf/bookshelf_settings.h"

#include "support/test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

void ShelfDbTest::SetUp()
{
    testenv::useFreshDatabase();
    // Needs the fresh database in place, as it writes the starting rows into it.
    seedDatabaseDefaults();
    // The search text and the lock live outside the database, so a new one does not reset them.
    shelfSearchText().setValue(std::nullopt);
    PrivateBooks::instance().setLocked(true);
}

void ShelfDbTest::TearDown()
{
    shelfSearchText().setValue(std::nullopt);
    ServiceLocator::instance().reset();
}

// Both accessors ask the locator at each call, because TearDown resets it after every test.
BookDao &ShelfDbTest::books() { return ServiceLocator::instance().get<BookDao>(); }
AppDatabase &ShelfDbTest::db() { return ServiceLocator::instance().get<AppDatabase>(); }

QString ShelfDbTest::addBook(const NewBook &b)
{
    // The sort index is one past the highest so far, so books follow one another in the order they
    // are added.
    auto c = BookTableCompanion::insert(b.title, QStringLiteral("u"), true, b.isPrivate, books().readMaxSortIndex() + 1, 1);
    // The title fixes the id, so two books of one test need different titles.
    c.id = md5Hex(b.title).toUpper();
    c.author = b.author;
    c.type = b.type;
    // Timestamp takes microseconds: 100 seconds become 100'000'000.
    c.createAt = Timestamp::utc(b.createdSecs * 1'000'000);
    if (b.lastReadSecs)
        c.lastReadTime = std::optional<Timestamp>(Timestamp::utc(*b.lastReadSecs * 1'000'000));
    c.rating = b.rating;
    c.pin = b.pin;
    c.coverUrl = b.coverUrl;
    c.coverThumb = b.coverThumb;
    // A finished book gets its creation time as the finish time.
    if (b.finished)
        c.readFinishTime = std::optional<Timestamp>(Timestamp::utc(b.createdSecs * 1'000'000));
    return books().insertBook(c);
}

QString ShelfDbTest::addTag(const QString &name, bool isPrivate, std::optional<qint64> sortIndex)
{
    auto c = BookTagTableCompanion::insert(name, isPrivate);
    // Chosen here and not by the insert, so it can be returned to the caller.
    c.id = newRowId();
    c.sortIndex = sortIndex;
    insertColumns(db(), BookTag::table(), c.toColumns());
    return c.id.value();
}

BookDetail detailOf(const QString &title, const std::optional<QString> &author, const std::optional<QString> &type,
                    const QStringList &tagIds)
{
    BookDetail d;
    // Same rule as in addBook: a detail and a row of one title share their id.
    d.book.id = md5Hex(title).toUpper();
    d.book.title = title;
    d.book.author = author;
    d.book.type = type;
    for (const QString &id : tagIds) {
        BookTag tag;
        tag.id = id;
        tag.name = id;
        d.tags << tag;
    }
    return d;
}

QStringList titlesOf(const ShelfBookList &books)
{
    QStringList out;
    for (const BookDetail &d : books)
        out << d.book.title;
    return out;
}

bool waitUntil(const std::function<bool()> &done, int maxMs)
{
    QElapsedTimer timer;
    timer.start();
    // The predicate is tried before the clock is read, so a condition that already holds returns
    // without running events, and one met in the last round still counts.
    while (!done()) {
        if (timer.elapsed() > maxMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // A short sleep keeps the wait from taking a whole core while other threads work.
        QThread::msleep(2);
    }
    return true;
}
