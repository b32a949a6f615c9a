// folimo-bench notes [--root DIR] [--books N] [--notes M] [--book-notes K] [--runs R]: fills a
// fresh library with N books (10,000) and M notes (50,000) spread over them, plus one book with K
// notes (5,000), then times what the notes page does: the books-with-notes summary from its
// watched query with and without a search, relisting one book's notes after a filter or search
// change (filter and order as the list does), and rendering a quote poster to its PNG.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/ids.h"
#include "app/core/service_locator.h"
#include "data/database/app_database.h"
#include "data/database/dao/notes_dao.h"
#include "data/database/table_ops.h"
#include "view/page/notes/notes_list_model.h"
#include "view/page/notes/ui/posters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>

namespace {

// Indexed by n % 5, so one note in five is blue, the colour the filter run asks for.
const NoteStyleColor kColours[] = { NoteStyleColor::red, NoteStyleColor::green, NoteStyleColor::blue, NoteStyleColor::purple,
                                     NoteStyleColor::orange };

// Everything follows from n, so the share of notes each filter finds is known: every tenth is a
// bookmark, every third wavy, every fourth has a comment. Note 12 is a wavy blue underline with a
// comment, dated 12 minutes before now.
BookNotesTableCompanion note(const QString &bookId, int n, qint64 nowMicros)
{
    auto c = BookNotesTableCompanion::insert(bookId, n % 40, n % 60, n % 30, n % 10 ? NoteType::underline : NoteType::bookmark,
                                             n % 3 ? NoteStyleType::solid : NoteStyleType::wavy);
    c.id = newRowId();
    // The summary search "words number 12" is aimed at this text, which contains it for n = 12,
    // 120 or 1234.
    c.description = QStringLiteral("第%1段的划线，quoted words number %2 of the book").arg(n % 60).arg(n);
    if (n % 4 == 0)
        c.comment = QStringLiteral("a comment on note %1").arg(n);
    c.styleColorType = kColours[n % 5];
    // One minute further back per note, in microseconds. The qint64 cast comes first because the
    // product would overflow an int from n = 36.
    c.createAt = Timestamp::local(nowMicros - qint64(n) * 60 * 1000000);
    return c;
}

// Writes the books with one reading record each, then the spread notes, then the extra notes of
// the first book, and returns that book's id. Ids are hashes of the book number, so they are the
// same on each run.
QString fill(AppDatabase &db, int books, int notes, int bookNotes)
{
    const qint64 nowMicros = QDateTime::currentMSecsSinceEpoch() * 1000;
    QStringList ids;
    BenchRowWriter rows(db);
    for (int i = 0; i < books; ++i) {
        const QString id = md5Hex(QStringLiteral("notes book %1").arg(i));
        ids << id;
        auto c = BookTableCompanion::insert(QStringLiteral("Book %1").arg(i), QStringLiteral("books/%1/%1").arg(id), true, false,
                                            i + 1, 100000 + i);
        c.id = id;
        rows.insert(BookEntry::table(), c.toColumns());
        auto r = ReadRecordTableCompanion::insert(id, 600 + i % 3600, 2000 + i, QStringLiteral("2026-12-01"));
        r.id = newRowId();
        rows.insert(ReadRecord::table(), r.toColumns());
    }
    for (int n = 0; n < notes; ++n) {
        // Steps through the books by seven: note 3 goes to book 21. With 10,000 books and 50,000
        // notes each book gets five; a book count divisible by 7 leaves most books without any.
        rows.insert(BookNotes::table(), note(ids[(n * 7) % books], n, nowMicros).toColumns());
    }
    // The book with many notes: the first one.
    for (int n = 0; n < bookNotes; ++n) {
        // Numbering goes on after the spread notes, so no text or time repeats. With the defaults
        // the first book ends up with 5005 notes, five of them from the loop above.
        rows.insert(BookNotes::table(), note(ids.first(), notes + n, nowMicros).toColumns());
    }
    // Writes the last, partly filled batch; without it those rows would be missing from the
    // database.
    rows.finish();
    return ids.first();
}

// The first value the watched query gives a new listener.
QList<BookNotesSummary> firstValue(const Stream<QList<BookNotesSummary>> &stream)
{
    std::optional<QList<BookNotesSummary>> value;
    std::exception_ptr error;
    // Declared after the variables its callbacks write to, so it is destroyed before them. An
    // error is only stored here and rethrown below, outside the callback.
    Subscription s = stream.listen([&](const QList<BookNotesSummary> &v) { value = v; }, [&](std::exception_ptr e) { error = e; });
    while (!value && !error)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    if (error)
        std::rethrow_exception(error);
    return *value;
}

// Waits in the same way as firstValue above, for one book's full, unfiltered list. It is called
// once, outside the timed parts.
QList<BookNotes> bookNotes(AppDatabase &db, const QString &bookId)
{
    std::optional<QList<BookNotes>> value;
    std::exception_ptr error;
    Subscription s = NotesDao(db).watchNotesOfBook(bookId).listen([&](const QList<BookNotes> &v) { value = v; },
                                                                  [&](std::exception_ptr e) { error = e; });
    while (!value && !error)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    if (error)
        std::rethrow_exception(error);
    return *value;
}

int runNotesBench(const QStringList &args)
{
    const int books = benchOption(args, QStringLiteral("--books"), QStringLiteral("10000")).toInt();
    const int notes = benchOption(args, QStringLiteral("--notes"), QStringLiteral("50000")).toInt();
    const int oneBookNotes = benchOption(args, QStringLiteral("--book-notes"), QStringLiteral("5000")).toInt();
    const int runs = benchOption(args, QStringLiteral("--runs"), QStringLiteral("5")).toInt();
    // toInt gives 0 for text that is no number, so this catches that too. It stands before the
    // database is touched, so a mistyped option deletes nothing.
    if (books <= 0 || notes <= 0 || oneBookNotes <= 0 || runs <= 0)
        throw AppError(QStringLiteral("--books, --notes, --book-notes and --runs take positive numbers"));
    benchUseRoot(args);
    // Deletes the database under the chosen root, so --root must not name a library that is to be
    // kept.
    benchOpenFreshDatabase();
    AppDatabase &db = ServiceLocator::instance().get<AppDatabase>();

    QElapsedTimer timer;
    timer.start();
    const QString bigBook = fill(db, books, notes, oneBookNotes);
    benchPrint(QStringLiteral("books"), QString::number(books));
    // Counted from the table, not from the options: 55,000 with the defaults.
    benchPrint(QStringLiteral("notes"), sql::valueText(db.select(QStringLiteral("SELECT COUNT(*) FROM book_notes")).row(0).at(0)));
    benchPrint(QStringLiteral("fill ms"), QString::number(timer.elapsed()));

    double worst = 0;
    // Prints the median of the runs and keeps the largest median for the closing "worst ms" line.
    auto report = [&](const QString &name, QList<double> times) {
        const double ms = median(std::move(times));
        worst = std::max(worst, ms);
        benchPrint(name + QStringLiteral(" ms"), QString::number(ms, 'f', 2));
    };

    // The summary, as the notes page lists its books.
    for (const std::optional<QString> &search : { std::optional<QString>(), std::optional<QString>(QStringLiteral("words number 12")) }) {
        QList<double> times;
        qsizetype shown = 0;
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer t;
            t.start();
            // Each run listens anew, so the time goes from subscribing to the first value.
            shown = firstValue(watchNotesSummaries(db, search)).size();
            times << double(t.nsecsElapsed()) / 1e6;
        }
        // An empty result would be quick to produce and its time meaningless, so it ends the run.
        if (shown == 0)
            throw AppError(QStringLiteral("the summary lists no book"));
        report(search ? QStringLiteral("summaries search") : QStringLiteral("summaries"), times);
    }

    // One book's list relisted after a filter or search change.
    const QList<BookNotes> all = bookNotes(db, bigBook);
    if (all.size() < oneBookNotes)
        throw AppError(QStringLiteral("the book with many notes lists %1 notes").arg(all.size()));
    benchPrint(QStringLiteral("book notes"), QString::number(all.size()));
    ReaderNotesFilter filter([](const QStringList &) {}, [](const BookNotes &) {});
    // Each change resets the filter first. Otherwise conditions would pile up across the changes,
    // and a second toggle of the same colour or style would undo the first.
    const QList<std::pair<QString, std::function<void()>>> changes = {
        { QStringLiteral("filter colour"), [&] { filter.reset(); filter.toggleColour(NoteStyleColor::blue); } },
        { QStringLiteral("filter type"), [&] { filter.reset(); filter.setType(NoteType::bookmark); } },
        { QStringLiteral("filter style"), [&] { filter.reset(); filter.toggleStyle(NoteStyleType::wavy); } },
        { QStringLiteral("search"), [&] { filter.reset(); filter.setSearchText(QStringLiteral("comment on note")); } },
    };
    for (const auto &[name, change] : changes) {
        QList<double> times;
        qsizetype shown = 0;
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer t;
            t.start();
            change();
            QList<BookNotes> listed = filterNotes(filter, all);
            // Even runs sort by time and odd ones by chapter, so with five runs the median is
            // taken over three of one and two of the other.
            sortNotes(listed, r % 2 ? SortType::chapter : SortType::time);
            shown = listed.size();
            times << double(t.nsecsElapsed()) / 1e6;
        }
        if (shown == 0)
            throw AppError(QStringLiteral("the %1 change lists nothing").arg(name));
        report(QStringLiteral("relist ") + name, times);
    }

    // A quote poster rendered to its PNG.
    QList<double> times;
    for (int r = 0; r < runs; ++r) {
        NotePoster poster;
        poster.title = QStringLiteral("Book 0");
        poster.author = QStringLiteral("佚名");
        poster.chapter = QStringLiteral("第一章");
        poster.quote = all.first().description.value_or(QStringLiteral("quote"));
        poster.comment = QStringLiteral("a comment");
        PosterSheet sheet(buildNotePosterContent(poster), 360);
        sheet.adjustSize();
        // Started after the sheet is built and sized, so only the capture to a file is measured.
        QElapsedTimer t;
        t.start();
        const QString path = capturePosterPng(sheet.card());
        times << double(t.nsecsElapsed()) / 1e6;
        // The size is also 0 when the file does not exist, so a capture that wrote nothing is
        // caught as well.
        if (QFile(path).size() <= 0)
            throw AppError(QStringLiteral("the poster PNG is empty"));
    }
    report(QStringLiteral("poster png"), times);

    benchPrint(QStringLiteral("worst ms"), QString::number(worst, 'f', 2));
    // db refers to an object obtained from the locator, so this stays after its last use.
    ServiceLocator::instance().reset();
    return 0;
}

const BenchRegistration registration({ "notes", "[--root DIR] [--books N] [--notes M] [--book-notes K] [--runs R]", runNotesBench });

} // namespace
