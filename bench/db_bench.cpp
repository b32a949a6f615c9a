// folimo-bench db --books N [--root DIR] [--runs R]: fills a fresh library database with N books
// (each with tags and notes), then times the shelf query for every sort type and a tag filter.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/ids.h"
#include "app/core/service_locator.h"
#include "book/store/book_type.h"
#include "data/database/dao/book_dao.h"
#include "data/database/register_database.h"
#include "data/database/table_ops.h"
#include "settings/setting_entry.h"

#include <QElapsedTimer>
#include <QFile>

// N books (titles, authors, formats, times, ratings, pins), 20 tags of which two are private,
// two tags and two notes per book; answers the tag ids in their order.
QStringList benchFillLibrary(AppDatabase &db, int books)
{
    // The tags go in with a batch of their own before any book, so the relations written later
    // refer to rows that exist.
    const QStringList tagIds = [&] {
        QStringList ids;
        Batch batch;
        for (int t = 0; t < 20; ++t) {
            // Tags 9 and 19 get true here. The sort index follows the loop, so the returned ids
            // are in the order that a query sorted by sort_index gives.
            auto c = BookTagTableCompanion::insert(QStringLiteral("Tag %1").arg(t), t % 10 == 9);
            c.id = newRowId();
            c.sortIndex = std::optional<qint64>(t);
            ids << c.id.value();
            addInsert(batch, BookTag::table(), c.toColumns());
        }
        db.runBatch(batch);
        return ids;
    }();
    // A fixed start in microseconds, so the generated times do not depend on the day of the run.
    const Timestamp base = Timestamp::utc(1700000000LL * 1000000);
    Batch batch;
    for (int i = 0; i < books; ++i) {
        // Derived from the book's number, so every fill makes the same ids; a second fill of the
        // same database would insert them again.
        const QString id = md5Hex(QStringLiteral("book %1").arg(i));
        // Multiplying by 7919 scatters the titles so that insertion order is not title order: with
        // 10,000 books, book 1 is "Book 7919" and book 2 is "Book 5838".
        auto c = BookTableCompanion::insert(QStringLiteral("Book %1").arg((i * 7919) % books), QStringLiteral("books/%1/%1").arg(id),
                                            true, i % 50 == 0, i + 1, 1000 + i);
        c.id = id;
        c.author = std::optional<QString>(QStringLiteral("Author %1").arg(i % 997));
        c.type = std::optional<QString>(bookTypeNames()[i % bookTypeNames().size()]);
        c.createAt = Timestamp::utc(base.micros() + qint64(i) * 60000000);
        // Every third book keeps no last read time. The others are spread in 90-second steps in a
        // shuffled order: book 1 of 10,000 lies 31 steps, or 46.5 minutes, after the base.
        if (i % 3)
            c.lastReadTime = std::optional<Timestamp>(Timestamp::local(base.micros() + qint64((i * 31) % books) * 90000000));
        // One book in five is rated: books 0, 5, 10, 15, 20 and 25 get 0, 5, 4, 3, 2 and 1, and
        // then the cycle repeats.
        if (i % 5 == 0)
            c.rating = std::optional<qint64>(i % 6);
        if (i % 100 == 0)
            c.pin = std::optional<bool>(true);
        addInsert(batch, BookEntry::table(), c.toColumns());
        // Two tags per book, and two notes.
        for (int k = 0; k < 2; ++k) {
            // The two tags are 7 places apart in a ring of 20 and so never the same: book 15 gets
            // tags 15 and 2. With 10,000 books each tag ends up on 1,000.
            auto r = BookTagRelationTableCompanion::insert(id, tagIds[(i + k * 7) % tagIds.size()]);
            r.id = newRowId();
            addInsert(batch, BookTagRelation::table(), r.toColumns());
            auto n = BookNotesTableCompanion::insert(id, k, 3, 10, NoteType::underline, NoteStyleType::solid);
            n.id = newRowId();
            n.comment = std::optional<QString>(QStringLiteral("note %1").arg(k));
            addInsert(batch, BookNotes::table(), n.toColumns());
        }
        // A book makes five inserts, so this runs every 1,000 books. It is checked between books
        // only, which keeps a book and its tags and notes in one batch.
        if (batch.size() >= 5000) {
            db.runBatch(batch);
            batch = Batch();
        }
    }
    // Writes what is left after the last full batch.
    db.runBatch(batch);
    return tagIds;
}

namespace {

// Milliseconds of the first emission of a watched query (run, map, group), once per run.
template <class T>
double timeFirst(const Stream<T> &stream, qsizetype &size)
{
    QElapsedTimer timer;
    timer.start();
    // The time covers everything up to the first value; the size goes back to the caller, which
    // checks that the query gave the whole library.
    size = firstValue(stream).size();
    return double(timer.nsecsElapsed()) / 1e6;
}

int runDbBench(const QStringList &args)
{
    const int books = benchOption(args, QStringLiteral("--books"), QStringLiteral("10000")).toInt();
    const int runs = benchOption(args, QStringLiteral("--runs"), QStringLiteral("9")).toInt();
    // toInt gives 0 for text that is not a number, so a mistyped value is refused here as well.
    if (books <= 0 || runs <= 0)
        throw AppError(QStringLiteral("--books and --runs take positive numbers"));
    benchUseRoot(args);
    // The check on the shelf size below needs a database that holds the generated books and no
    // others.
    benchOpenFreshDatabase();
    AppDatabase &db = ServiceLocator::instance().get<AppDatabase>();
    BookDao &dao = ServiceLocator::instance().get<BookDao>();

    QElapsedTimer timer;
    timer.start();
    benchFillLibrary(db, books);
    benchPrint(QStringLiteral("books"), QString::number(books));
    benchPrint(QStringLiteral("fill ms"), QString::number(timer.elapsed()));

    for (BookSortType sort : enumValues<BookSortType>()) {
        QList<double> times;
        qsizetype size = 0;
        for (int r = 0; r < runs; ++r)
            times << timeFirst(dao.watchShelfBooks(true, sort), size);
        // An incomplete result would make the median meaningless, so it fails the command.
        if (size != books)
            throw AppError(QStringLiteral("shelf query gave %1 books").arg(size));
        benchPrint(QStringLiteral("shelf %1 median ms").arg(enumName(sort)), QString::number(median(times), 'f', 2));
    }

    // The shelf narrowed to one tag, as the bookshelf narrows the provider's books.
    const QString tagId = sql::valueText(db.select(QStringLiteral("SELECT id FROM book_tag ORDER BY sort_index LIMIT 1")).row(0).at(0));
    QList<double> times;
    qsizetype inTag = 0;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        // Loads the whole shelf each time and narrows it in memory, so the median contains the
        // full query plus the scan over the tags.
        const QList<BookDetail> all = firstValue(dao.watchShelfBooks(true, BookSortType::recent));
        // Starts over in each run, so the printed count is that of one pass and not the sum of
        // all.
        inTag = 0;
        for (const BookDetail &d : all) {
            for (const BookTag &tag : d.tags) {
                if (tag.id == tagId) {
                    ++inTag;
                    break;
                }
            }
        }
        times << double(t.nsecsElapsed()) / 1e6;
    }
    benchPrint(QStringLiteral("tag filter books"), QString::number(inTag));
    benchPrint(QStringLiteral("shelf tag filter median ms"), QString::number(median(times), 'f', 2));
    // db and dao come from the locator, so this has to follow their last use.
    ServiceLocator::instance().reset();
    return 0;
}

const BenchRegistration registration({ "db", "--books N [--root DIR] [--runs R]", runDbBench });

} // namespace
