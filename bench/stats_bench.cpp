// folimo-bench stats [--root DIR] [--books N] [--records N] [--notes N] [--runs R]: fills a fresh
// library database with three years of reading (300 books, about 20,000 read_record rows, 5,000
// notes by default), then times each range of the statistics page for all books and for one
// book (the read on the database and the page's model: tiles, bars, ranking texts) and the home
// page's figures.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/ids.h"
#include "app/core/service_locator.h"
#include "data/database/app_database.h"
#include "data/database/table_ops.h"
#include "i18n/locale_settings.h"
#include "settings/setting_entry.h"
#include "statistics/statistics_format.h"
#include "statistics/statistics_queries.h"
#include "statistics/statistics_settings.h"
#include "statistics/ui/reading_time_chart.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

// Fills three tables through one row writer: books first, then reading records walking back from
// today, then notes that reuse the ids gathered in the first loop. Values come from the loop
// counters, so the same arguments and date repeat the same figures apart from the new row ids.
// Needs books above 0, since the records and notes pick their book by a remainder of books.
void fill(AppDatabase &db, int books, int records, int notes, const QDate &today)
{
    const int days = 3 * 365;
    // Noon local time in microseconds; the offsets below are seconds times 1000000 for the same
    // unit.
    const qint64 nowMicros = QDateTime(today, QTime(12, 0)).toMSecsSinceEpoch() * 1000;
    QStringList ids;
    BenchRowWriter rows(db);
    for (int i = 0; i < books; ++i) {
        // Hashing a fixed text gives book i the same id in every run.
        const QString id = md5Hex(QStringLiteral("stats book %1").arg(i));
        ids << id;
        auto c = BookTableCompanion::insert(QStringLiteral("Book %1").arg(i), QStringLiteral("books/%1/%1").arg(id), true,
                                            i % 30 == 0, i + 1, 100000 + i);
        c.id = id;
        c.lastReadTime = std::optional<Timestamp>(Timestamp::local(nowMicros - qint64(i) * 3600 * 1000000));
        // Every fourth book is finished, i days back. With 300 books the last one is number 296,
        // finished 296 days ago; the remainder keeps larger libraries within the three years.
        if (i % 4 == 0)
            c.readFinishTime = std::optional<Timestamp>(Timestamp::local(nowMicros - qint64(i % days) * 86400 * 1000000));
        rows.insert(BookEntry::table(), c.toColumns());
    }
    // Each day a few books, spread so that every book has days of its own.
    const int perDay = std::max(1, std::min(books, (records + days - 1) / days));
    // The defaults give (20000 + 1094) / 1095 = 19 records a day, so this count ends the fill on
    // day 1052, after 12 records. With few books the daily number is capped at books: 10 books
    // yield at most 10950 records, whatever was asked for.
    int written = 0;
    for (int d = 0; d < days && written < records; ++d) {
        // Day 0 is today, so the shortest ranges and today's figures have data too.
        const QString date = today.addDays(-d).toString(QStringLiteral("yyyy-MM-dd"));
        for (int k = 0; k < perDay && written < records; ++k, ++written) {
            // With 300 books, day 0 takes 0, 13, 26 and so on, and day 1 starts at 7. As 13 shares
            // no factor with 300, no book comes twice on one day.
            const QString book = ids[(d * 7 + k * 13) % books];
            // The remainders keep both amounts above zero: 60 to 3659 and 200 to 20199.
            auto r = ReadRecordTableCompanion::insert(book, 60 + (d * 31 + k * 17) % 3600, 200 + (d * 53 + k) % 20000, date);
            r.id = newRowId();
            rows.insert(ReadRecord::table(), r.toColumns());
        }
    }
    for (int n = 0; n < notes; ++n) {
        // Every tenth note is a bookmark, so 5000 notes hold 500 of them.
        auto c = BookNotesTableCompanion::insert(ids[n % books], n % 20, n % 50, 0, n % 10 ? NoteType::underline : NoteType::bookmark,
                                                 NoteStyleType::solid);
        c.id = newRowId();
        c.createAt = Timestamp::local(nowMicros - qint64(n % days) * 86400 * 1000000);
        rows.insert(BookNotes::table(), c.toColumns());
    }
    rows.finish();
}

// What the page builds on the UI thread from one read.
void buildModel(const StatisticsData &data, ReadingTimeChart &chart)
{
    // Collects every formatted text so that the work has a result, which is checked at the end.
    QString sink;
    const StatisticsTotals &t = data.totals;
    for (const FormattedQuantity &q : { formatDuration(t.readSeconds), formatWordCount(t.words) })
        sink += quantityRichText(q, 22, Qt::black);
    // At most ten ranking rows are formatted, however many books the read returned.
    for (int i = 0; i < std::min<int>(10, int(data.ranking.size())); ++i)
        sink += formatDurationText(data.ranking[i].readSeconds, true) + formatWordCountText(data.ranking[i].wordCount);
    chart.setSeries(data.query.period.range, data.series, data.query.period.range == DateRange::week);
    if (sink.isEmpty())
        throw AppError(QStringLiteral("the model is empty"));
}

int runStatsBench(const QStringList &args)
{
    const int books = benchOption(args, QStringLiteral("--books"), QStringLiteral("300")).toInt();
    const int records = benchOption(args, QStringLiteral("--records"), QStringLiteral("20000")).toInt();
    const int notes = benchOption(args, QStringLiteral("--notes"), QStringLiteral("5000")).toInt();
    const int runs = benchOption(args, QStringLiteral("--runs"), QStringLiteral("5")).toInt();
    // toInt() gives 0 for text that is no number, so "--runs abc" stops here. Zero books would
    // divide by zero in fill(), and zero runs would leave median() no times.
    if (books <= 0 || records <= 0 || notes < 0 || runs <= 0)
        throw AppError(QStringLiteral("--books, --records and --runs take positive numbers, --notes a number from 0"));
    benchUseRoot(args);
    // As the app does at start: the Chinese plural rule, so unit words need no fallback.
    LocaleSettings::instance().setPluralResolver(QStringLiteral("zh"), chinesePluralResolver, chinesePluralResolver);
    benchOpenFreshDatabase();
    AppDatabase &db = ServiceLocator::instance().get<AppDatabase>();
    // Read once and passed on, so the rows and all queries agree on the day even if the run passes
    // midnight.
    const QDate today = QDate::currentDate();

    QElapsedTimer timer;
    timer.start();
    fill(db, books, records, notes, today);
    benchPrint(QStringLiteral("books"), QString::number(books));
    // Counted in the table because fill() can write fewer records than requested.
    benchPrint(QStringLiteral("records"), sql::valueText(db.select(QStringLiteral("SELECT COUNT(*) FROM read_record")).row(0).at(0)));
    benchPrint(QStringLiteral("notes"), sql::valueText(db.select(QStringLiteral("SELECT COUNT(*) FROM book_notes")).row(0).at(0)));
    benchPrint(QStringLiteral("fill ms"), QString::number(timer.elapsed()));

    const bool hide = true;
    const HomeFigures home = queryHomeFigures(db, today, hide);
    // Stops before any timing if the queries would only measure an empty library.
    if (home.totalSeconds <= 0 || !home.continueReading)
        throw AppError(QStringLiteral("the filled library shows no reading"));
    // The book ranked first over all time.
    StatisticsQuery allTime;
    allTime.period = statisticsPeriod(DateRange::all, today);
    allTime.hidePrivate = hide;
    allTime.today = today;
    const StatisticsData whole = queryStatistics(db, allTime);
    if (whole.ranking.isEmpty() || whole.series.isEmpty())
        throw AppError(QStringLiteral("the all range measured nothing"));
    // Taking the top of the ranking ensures that the one-book pass has reading to load; first()
    // relies on the check above.
    const QString topBook = whole.ranking.first().book.id;

    ReadingTimeChart chart;
    chart.resize(800, 300);
    double worst = 0;
    for (const bool oneBook : { false, true }) {
        for (DateRange range : enumValues<DateRange>()) {
            StatisticsQuery q;
            q.period = statisticsPeriod(range, today);
            q.hidePrivate = hide;
            q.today = today;
            // Left unset in the first pass, which covers all books.
            if (oneBook)
                q.bookId = topBook;
            QList<double> times;
            for (int r = 0; r < runs; ++r) {
                QElapsedTimer t;
                t.start();
                const StatisticsData data = queryStatistics(db, q);
                buildModel(data, chart);
                // Taken while data still exists, so releasing it is not counted.
                times << double(t.nsecsElapsed()) / 1e6;
            }
            const double ms = median(times);
            // Compares medians, so one slow run does not set the worst figure.
            worst = std::max(worst, ms);
            benchPrint((oneBook ? QStringLiteral("book ") : QString()) + enumName(range) + QStringLiteral(" ms"),
                       QString::number(ms, 'f', 2));
        }
    }

    // Only the default goal's book count is used, as the divisor of a whole percentage: 12
    // finished of 50 would give 24. The lower bound of 1 prevents division by zero.
    const ReadGoal goal;
    QList<double> homeTimes;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        const HomeFigures f = queryHomeFigures(db, today, hide);
        const QString text = formatDurationText(f.totalSeconds, true) + formatDurationText(f.todaySeconds, true)
            + formatWordCountText(f.todayWords) + QString::number(f.finishedThisYear * 100 / std::max<qint64>(1, goal.books));
        homeTimes << double(t.nsecsElapsed()) / 1e6;
        if (text.isEmpty())
            throw AppError(QStringLiteral("the home figures are empty"));
    }
    const double homeMs = median(homeTimes);
    worst = std::max(worst, homeMs);
    benchPrint(QStringLiteral("home ms"), QString::number(homeMs, 'f', 2));
    benchPrint(QStringLiteral("worst ms"), QString::number(worst, 'f', 2));
    // Comes after the last query because db is a reference obtained from this locator.
    ServiceLocator::instance().reset();
    return 0;
}

// Constructing this object ties the subcommand's name and usage text to runStatsBench.
const BenchRegistration registration({ "stats", "[--root DIR] [--books N] [--records N] [--notes N] [--runs R]", runStatsBench });

} // namespace
