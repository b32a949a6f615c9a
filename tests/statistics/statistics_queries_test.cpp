// The statistics reads on a small library: range edges, one book against all, the private rule,
// a deleted book's records, speed without time, the home figures and the reset.
#include "app/core/service_locator.h"
#include "data/database/app_database.h"
#include "data/database/change_logs.h"
#include "data/database/dao/notes_dao.h"
#include "data/database/timestamp.h"
#include "statistics/statistics_queries.h"

#include "data/time_zone_guard.h"
#include "support/test_env.h"


#include <gtest/gtest.h>

namespace {

// Checks the statistics reads on a small library that is built afresh for each fixture test, with
// a fixed time zone and a fixed today. SetUp writes books, reading records and notes by plain
// INSERTs, query() turns a range, a book and the private rule into one StatisticsQuery, and the
// tests compare the answer with figures worked out by hand from those rows. Many rows sit just
// inside or just outside a range edge, so changing one moves expected numbers in several tests.
// The tests without the fixture cover the period and speed arithmetic alone.
const QString A = QStringLiteral("aaaa"), B = QStringLiteral("bbbb"), C = QStringLiteral("cccc"), P = QStringLiteral("pppp"),
              Gone = QStringLiteral("gone");
// A Wednesday: its week runs from Monday the 13th to Sunday the 19th.
const QDate kToday(2024, 5, 15);

// The figures are taken in the process's local zone, so the result depends on m_zone being in
// force at the call.
QString localTime(int y, int mo, int d, int h, int mi)
{
    return timestampToSql(Timestamp::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime)));
}
// The same wall-clock instant written in UTC, as another device may store it.
QString utcTime(int y, int mo, int d, int h, int mi)
{
    // The arguments are UTC clock figures: 2:00 passed here is 10:00 in Shanghai, an hour later
    // than a localTime of 9:00.
    return timestampToSql(Timestamp::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC)));
}

// Holds four books, and records and a note for a further id, Gone, that has no book row.
class StatisticsQueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This comes first because db() takes the database from the service locator on each
        // insert.
        testenv::useFreshDatabase();
        // Local midnight is eight hours after UTC midnight here.
        addBook(A, "Alpha", false, utcTime(2024, 5, 31, 15, 30) /* 23:30 local, in May */, localTime(2024, 5, 15, 9, 0));
        // By local time the finish counts for the year but not for May; taking the UTC date would
        // put it in May.
        addBook(B, "Beta", false, utcTime(2024, 5, 31, 16, 10) /* 00:10 local on June 1st */, utcTime(2024, 5, 15, 2, 0));
        addBook(C, "Gamma", false, {}, {});
        // Finished in May and read at noon, later than the other books, so letting private books
        // in changes the figures visibly.
        addBook(P, "Private", true, localTime(2024, 5, 20, 8, 0), localTime(2024, 5, 15, 12, 0));
        record(A, "2024-05-12", 100, 1000); // the Sunday before the week
        record(A, "2024-05-13", 60, 600);   // the week's Monday
        record(A, "2024-05-15", 120, 300);
        // Time without words: it makes a reading day and lowers the week's speed.
        record(B, "2024-05-19", 30, 0);     // the week's Sunday
        record(B, "2024-04-30", 50, 100);   // the day before the month
        record(A, "2024-05-31", 10, 10);    // the month's last day
        record(A, "2023-12-31", 40, 40);    // the day before the year
        record(C, "2024-05-15", 0, 50);     // words without time
        record(P, "2024-05-15", 600, 6000);
        // If this were counted, the visible total of the day would be 1119 seconds instead of 120.
        record(Gone, "2024-05-15", 999, 999);
        note(A, "underline", localTime(2024, 5, 15, 10, 0));
        // The day's expected note count is 1, so a bookmark must not count as a note.
        note(A, "bookmark", localTime(2024, 5, 15, 10, 5));
        note(B, "underline", utcTime(2024, 5, 11, 16, 30)); // 00:30 local on the 12th: in the month, not the week
        note(P, "underline", localTime(2024, 5, 14, 10, 0));
        note(Gone, "underline", localTime(2024, 5, 14, 10, 0));
    }
    void TearDown() override { ServiceLocator::instance().reset(); }

    AppDatabase &db() { return ServiceLocator::instance().get<AppDatabase>(); }

    void addBook(const QString &id, const char *title, bool isPrivate, const std::optional<QString> &finished,
                 const std::optional<QString> &lastRead)
    {
        // A missing time is bound as SQL NULL, not as empty text.
        auto opt = [](const std::optional<QString> &v) { return v ? sql::Value(*v) : sql::Value(sql::Null {}); };
        db().insert(QStringLiteral("INSERT INTO book (id, title, url, is_local, is_private, section_num, sort_index, word_count,"
                                   " read_finish_time, last_read_time) VALUES (?, ?, ?, 1, ?, 0, 0, 0, ?, ?)"),
                    { id, QString::fromUtf8(title), QStringLiteral("books/") + id, qint64(isPrivate), opt(finished), opt(lastRead) });
    }
    void record(const QString &book, const char *date, qint64 seconds, qint64 words)
    {
        // The id is the book id and the date joined, so a book can have one record per day here;
        // the reset test looks for a deletion by this form.
        db().insert(QStringLiteral("INSERT INTO read_record (id, book_id, read_seconds, word_count, date) VALUES (?, ?, ?, ?, ?)"),
                    { book + QString::fromLatin1(date), book, seconds, words, QString::fromLatin1(date) });
    }
    void note(const QString &book, const char *type, const QString &createAt)
    {
        // Time and type are both in the id, which keeps the notes of one book apart.
        db().insert(QStringLiteral("INSERT INTO book_notes (id, book_id, section_index, paragraph_index, start_index, type,"
                                   " style_type, create_at) VALUES (?, ?, 0, 0, 0, ?, 'solid', ?)"),
                    { book + createAt + QString::fromLatin1(type), book, QString::fromLatin1(type), createAt });
    }
    // Private books are hidden unless the caller passes false. Today is fixed to kToday, so the
    // result does not depend on the day the tests run.
    StatisticsData query(DateRange range, std::optional<QString> book = std::nullopt, bool hide = true)
    {
        StatisticsQuery q;
        q.period = statisticsPeriod(range, kToday);
        q.bookId = std::move(book);
        q.hidePrivate = hide;
        q.today = kToday;
        return queryStatistics(db(), q);
    }
    static QStringList rankedIds(const StatisticsData &d)
    {
        // The ranking's order is kept, so a comparison checks the sorting too.
        QStringList out;
        for (const BookReadTotals &t : d.ranking)
            out << t.book.id;
        return out;
    }

    // Members are built before SetUp runs, so the zone is set before the first local time is
    // written.
    TimeZoneGuard m_zone { "Asia/Shanghai" };
};

} // namespace

// GoogleTest finds this by argument-dependent lookup, hence its place outside the unnamed
// namespace. The figures print in the order of the expected table below.
void PrintTo(const StatisticsTotals &t, std::ostream *os)
{
    *os << "{" << t.readSeconds << ", " << t.readingDays << ", " << t.words << ", " << t.booksRead << ", " << t.finishedBooks
        << ", " << t.notes << ", " << t.wordsPerMinute << "}";
}

// A Monday, a Wednesday and a Sunday of one week must give the same edges, and the week of January
// 1st 2025 begins in the old year. February 2024 has 29 days, so a fixed month length would fail.
TEST(StatisticsPeriod, RangeEdges)
{
    struct Case {
        DateRange range;
        QDate today, first, last;
    };
    const Case cases[] = {
        { DateRange::day, QDate(2024, 5, 15), QDate(2024, 5, 15), QDate(2024, 5, 15) },
        { DateRange::week, QDate(2024, 5, 15), QDate(2024, 5, 13), QDate(2024, 5, 19) },
        { DateRange::week, QDate(2024, 5, 13), QDate(2024, 5, 13), QDate(2024, 5, 19) },
        { DateRange::week, QDate(2024, 5, 19), QDate(2024, 5, 13), QDate(2024, 5, 19) },
        { DateRange::week, QDate(2025, 1, 1), QDate(2024, 12, 30), QDate(2025, 1, 5) },
        { DateRange::month, QDate(2024, 2, 10), QDate(2024, 2, 1), QDate(2024, 2, 29) },
        { DateRange::month, QDate(2024, 12, 31), QDate(2024, 12, 1), QDate(2024, 12, 31) },
        { DateRange::year, QDate(2024, 5, 15), QDate(2024, 1, 1), QDate(2024, 12, 31) },
    };
    for (const Case &c : cases) {
        const StatisticsPeriod p = statisticsPeriod(c.range, c.today);
        EXPECT_EQ(p.first, c.first) << enumName(c.range).toStdString() << " " << c.today.toString().toStdString();
        EXPECT_EQ(p.last, c.last) << enumName(c.range).toStdString() << " " << c.today.toString().toStdString();
    }
    EXPECT_FALSE(statisticsPeriod(DateRange::all, QDate(2024, 5, 15)).bounded());
}

TEST(StatisticsSpeed, ZeroTimeGivesZero)
{
    // The second argument is seconds; with none the result is 0, not a division by zero.
    EXPECT_EQ(wordsPerMinute(0, 0), 0);
    EXPECT_EQ(wordsPerMinute(500, 0), 0);
    EXPECT_EQ(wordsPerMinute(300, 60), 300);
    EXPECT_EQ(wordsPerMinute(350, 120), 175);
    EXPECT_EQ(wordsPerMinute(10, 7), 86); // 85.7 rounds up
}

// The month as an example: 100 + 60 + 120 + 30 + 10 = 320 seconds on five days, 1000 + 600 + 300 +
// 0 + 10 + 50 = 1960 words, and 1960 * 60 / 320 = 367.5 rounds to 368. Gamma's 50 words are in the
// totals, but without time it is neither a book read nor ranked.
TEST_F(StatisticsQueriesTest, TotalsPerRangeForAllVisibleBooks)
{
    struct Case {
        DateRange range;
        StatisticsTotals totals;
        QStringList ranking;
    };
    // {seconds, days, words, books read, finished, notes, speed}
    const Case cases[] = {
        { DateRange::day, { 120, 1, 350, 1, 0, 1, 175 }, { A } },
        { DateRange::week, { 210, 3, 950, 2, 0, 1, 271 }, { A, B } },
        { DateRange::month, { 320, 5, 1960, 2, 1, 2, 368 }, { A, B } },
        { DateRange::year, { 370, 6, 2060, 2, 2, 2, 334 }, { A, B } },
        { DateRange::all, { 410, 7, 2100, 2, 2, 2, 307 }, { A, B } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(enumName(c.range).toStdString());
        const StatisticsData d = query(c.range);
        EXPECT_EQ(d.totals, c.totals);
        EXPECT_EQ(rankedIds(d), c.ranking);
    }
}

TEST_F(StatisticsQueriesTest, SeriesHasEveryBucketOfThePeriod)
{
    EXPECT_TRUE(query(DateRange::day).series.isEmpty());

    const QList<SeriesPoint> week = query(DateRange::week).series;
    ASSERT_EQ(week.size(), 7);
    EXPECT_EQ(week.first(), (SeriesPoint { QDate(2024, 5, 13), 60 }));
    EXPECT_EQ(week[2], (SeriesPoint { QDate(2024, 5, 15), 120 }));
    EXPECT_EQ(week.last(), (SeriesPoint { QDate(2024, 5, 19), 30 }));

    const QList<SeriesPoint> month = query(DateRange::month).series;
    ASSERT_EQ(month.size(), 31);
    // A day without records still gets a point, with 0 seconds.
    EXPECT_EQ(month.first(), (SeriesPoint { QDate(2024, 5, 1), 0 }));
    EXPECT_EQ(month.last(), (SeriesPoint { QDate(2024, 5, 31), 10 }));

    const QList<SeriesPoint> year = query(DateRange::year).series;
    ASSERT_EQ(year.size(), 12);
    // A year has one point per month, dated on the 1st: April holds Beta's 50 seconds.
    EXPECT_EQ(year[3], (SeriesPoint { QDate(2024, 4, 1), 50 }));
    EXPECT_EQ(year[4], (SeriesPoint { QDate(2024, 5, 1), 320 }));

    const QList<SeriesPoint> all = query(DateRange::all).series;
    // Without bounds each point is a year, dated January 1st.
    EXPECT_EQ(all, (QList<SeriesPoint> { { QDate(2023, 1, 1), 40 }, { QDate(2024, 1, 1), 370 } }));
}

TEST_F(StatisticsQueriesTest, OneBookAgainstAllAndThePrivateRule)
{
    const StatisticsData beta = query(DateRange::month, B);
    // 30 seconds on the 19th and no words, hence speed 0. The finish is in June by local time,
    // while the note of the 12th counts.
    EXPECT_EQ(beta.totals, (StatisticsTotals { 30, 1, 0, 1, 0, 1, 0 }));
    EXPECT_EQ(rankedIds(beta), QStringList { B });

    // Words read without time: no speed, no reading day, no place in the ranking.
    const StatisticsData gamma = query(DateRange::day, C);
    EXPECT_EQ(gamma.totals, (StatisticsTotals { 0, 0, 50, 0, 0, 0, 0 }));

    const StatisticsData hidden = query(DateRange::month, P);
    // Asking for the private book by its id does not lift the rule.
    EXPECT_EQ(hidden.totals, StatisticsTotals {});
    EXPECT_TRUE(hidden.ranking.isEmpty());

    const StatisticsData shown = query(DateRange::day, std::nullopt, false);
    // Alpha's 120 seconds plus the private book's 600, which also put it first in the ranking.
    EXPECT_EQ(shown.totals.readSeconds, 720);
    EXPECT_EQ(rankedIds(shown), (QStringList { P, A }));
    EXPECT_EQ(query(DateRange::month, std::nullopt, false).totals.finishedBooks, 2);
    EXPECT_EQ(query(DateRange::week, std::nullopt, false).totals.notes, 2);
}

TEST_F(StatisticsQueriesTest, ADeletedBooksRecordsCountNowhere)
{
    // Private books are let in, so it is the absent book row alone that keeps these records out.
    const StatisticsData d = query(DateRange::day, std::nullopt, false);
    EXPECT_FALSE(rankedIds(d).contains(Gone));
    EXPECT_EQ(d.totals.readSeconds, 720);
    EXPECT_EQ(query(DateRange::day, Gone, false).totals, StatisticsTotals {});
}

TEST_F(StatisticsQueriesTest, HomeFigures)
{
    const HomeFigures hidden = queryHomeFigures(db(), kToday, true);
    EXPECT_EQ(hidden.totalSeconds, 410);
    EXPECT_EQ(hidden.todaySeconds, 120);
    EXPECT_EQ(hidden.todayWords, 350);
    EXPECT_EQ(hidden.finishedThisYear, 2);
    // Beta's time is stored in UTC: as text it sorts before Alpha's, as an instant it is later.
    ASSERT_TRUE(hidden.continueReading);
    EXPECT_EQ(hidden.continueReading->id, B);

    const HomeFigures shown = queryHomeFigures(db(), kToday, false);
    // The 410 visible seconds plus the private 600.
    EXPECT_EQ(shown.totalSeconds, 1010);
    EXPECT_EQ(shown.todaySeconds, 720);
    EXPECT_EQ(shown.finishedThisYear, 3);
    ASSERT_TRUE(shown.continueReading);
    EXPECT_EQ(shown.continueReading->id, P);

    const QStringList visible = [&] {
        QStringList ids;
        for (const BookEntry &b : statisticsBookChoices(db(), true))
            ids << b.id;
        return ids;
    }();
    // Gamma can be chosen although it has no reading time.
    EXPECT_EQ(visible, (QStringList { A, B, C }));
}

TEST_F(StatisticsQueriesTest, ResetDeletesTheRowsAndRecordsTheDeletions)
{
    // A reset takes two steps: statisticsResetBookIds picks the ids, then the DAO deletes their
    // records.
    ReadRecordDao dao(db());
    dao.deleteRowsByBookIds(statisticsResetBookIds(db(), A, true));
    // The reset clears reading records only: notes and finish times are the book's own.
    EXPECT_EQ(query(DateRange::all, A).totals, (StatisticsTotals { 0, 0, 0, 0, 1, 1, 0 }));
    EXPECT_EQ(query(DateRange::all, B).totals.readSeconds, 80);
    EXPECT_TRUE(deletionLog().contains(A + QStringLiteral("2024-05-15")));

    // All books while private ones are hidden: the private book keeps its records.
    const QStringList all = statisticsResetBookIds(db(), std::nullopt, true);
    EXPECT_FALSE(all.contains(P));
    // An id without a book row is included too, so its leftover records go with the rest.
    EXPECT_TRUE(all.contains(Gone));
    dao.deleteRowsByBookIds(all);
    EXPECT_EQ(query(DateRange::all).totals, (StatisticsTotals { 0, 0, 0, 0, 2, 2, 0 }));
    EXPECT_TRUE(query(DateRange::all).series.isEmpty());
    EXPECT_TRUE(query(DateRange::all).ranking.isEmpty());
    EXPECT_EQ(query(DateRange::all, P, false).totals.readSeconds, 600);
    // Of the ten records written in SetUp, the private book's is the one left.
    EXPECT_EQ(std::get<qint64>(db().select(QStringLiteral("SELECT COUNT(*) FROM read_record")).row(0).at(0)), 1);
}
