/*
 * Feeds a reading session tracker a hand-moved clock and reads back the seconds and words it
 * stores for a book. Tests start a tracker, advance `now`, count pages or flush, and compare the
 * database row. The tracker reaches the database through the service locator, which lets one test
 * take it away and bring it back.
 */
#include "statistics/reading_session_tracker.h"

#include "app/core/service_locator.h"
#include "data/database/app_database.h"
#include "data/database/register_database.h"

#include "support/test_env.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

const QString kBook = QStringLiteral("0123456789abcdef0123456789abcdef");

class ReadingSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
    }
    void TearDown() override { ServiceLocator::instance().reset(); }

    ReadingSessionTracker::Clock clock()
    {
        // The lambda reads `now` through the fixture at each call, so changing the field moves
        // time for trackers already created.
        return [this] { return now; };
    }
    // (seconds, words) of today's row of the book; (-1, -1) without one.
    std::pair<qint64, qint64> todaysRow()
    {
        // The query filters by book and not by day. That is enough here, as no test moves the
        // clock by more than about 67 seconds.
        auto rows = ServiceLocator::instance().get<AppDatabase>().select(
            QStringLiteral("SELECT read_seconds, word_count FROM read_record WHERE book_id = ?"), { kBook });
        if (rows.empty())
            return { -1, -1 };
        return { std::get<qint64>(rows.row(0).at(0)), std::get<qint64>(rows.row(0).at(1)) };
    }

    qint64 now = 1'700'000'000'000;
};

TEST_F(ReadingSessionTest, TimeIsAddedInWholeSecondsAndTheRestCountsLater)
{
    ReadingSessionTracker tracker(clock());
    tracker.start(kBook);
    // One millisecond short of a second: nothing is written, and the 999 ms stay with the tracker.
    // With the next 1501 they make 2500, so 2 seconds are stored and 500 ms remain.
    now += 999;
    tracker.flushReadingTime();
    EXPECT_EQ(todaysRow().first, -1);
    now += 1501; // 2.5 s since the mark
    tracker.flushReadingTime();
    EXPECT_EQ(todaysRow(), std::make_pair(qint64(2), qint64(0)));
    now += 500; // the half second left over and this one make a whole second
    tracker.flushReadingTime();
    EXPECT_EQ(todaysRow().first, 3);
}

TEST_F(ReadingSessionTest, APageCountsItsWordsOncePerBookAcrossOpenings)
{
    const QString page = QStringLiteral("Hello, 世界!\n  second line");
    // Counts characters other than white space, punctuation included: "Hello," 6, "世界!" 3,
    // "second" 6, "line" 4, together 19.
    EXPECT_EQ(pageWordCount(page), 19);
    {
        ReadingSessionTracker tracker(clock());
        tracker.start(kBook);
        now += 1000;
        tracker.countPageWords(page);
        now += 1000;
        tracker.countPageWords(page);
        tracker.dispose();
    }
    EXPECT_EQ(todaysRow(), std::make_pair(qint64(2), qint64(19)));
    // A new tracker has no memory of the first one, so the record of counted pages must outlast
    // the tracker.
    ReadingSessionTracker reopened(clock());
    reopened.start(kBook);
    now += 1000;
    // The known page adds no words, but the elapsed second is stored, giving 3. The new page's
    // three characters wait, as no further whole second has passed; the later flush writes them:
    // 19 + 3 = 22.
    reopened.countPageWords(page);
    reopened.countPageWords(QStringLiteral("另一页"));
    EXPECT_EQ(todaysRow(), std::make_pair(qint64(3), qint64(19)));
    now += 1000;
    reopened.flushReadingTime();
    EXPECT_EQ(todaysRow(), std::make_pair(qint64(4), qint64(22)));
}

TEST_F(ReadingSessionTest, WordsOfPagesCountedInTheLastSecondAreWrittenWhenTheBookCloses)
{
    {
        ReadingSessionTracker tracker(clock());
        tracker.start(kBook);
        now += 1000;
        tracker.countPageWords(QStringLiteral("一二三"));
        now += 400;
        tracker.countPageWords(QStringLiteral("四五"));
        // Only 400 ms have passed since the last whole second, so closing adds no time, yet it
        // must still write the waiting words: 3 + 2 = 5.
        tracker.dispose();
    }
    EXPECT_EQ(todaysRow(), std::make_pair(qint64(1), qint64(5)));
    // The page is marked counted, so no later opening could add its words again.
    ReadingSessionTracker reopened(clock());
    reopened.start(kBook);
    now += 1000;
    reopened.countPageWords(QStringLiteral("四五"));
    EXPECT_EQ(todaysRow(), std::make_pair(qint64(2), qint64(5)));
}

TEST_F(ReadingSessionTest, TimeAwayDoesNotCountAndNothingIsWrittenWithoutABook)
{
    // This tracker was not started with a book, so its five seconds belong to none.
    ReadingSessionTracker idle(clock());
    now += 5000;
    idle.flushReadingTime();
    EXPECT_EQ(todaysRow().first, -1);

    ReadingSessionTracker tracker(clock());
    tracker.start(kBook);
    now += 1200;
    // Pausing stores the whole second out of 1200 ms. Resuming sets a new mark, so the 60 seconds
    // between are left out and the next 1000 ms bring the total to 2.
    tracker.onAppPaused();
    EXPECT_EQ(todaysRow().first, 1);
    now += 60000; // in the background
    tracker.onAppResumed();
    now += 1000;
    tracker.flushReadingTime();
    EXPECT_EQ(todaysRow().first, 2);
}

TEST_F(ReadingSessionTest, AFailedWriteKeepsTheTimeAndWordsForTheNextTry)
{
    ReadingSessionTracker tracker(clock());
    tracker.start(kBook);
    now += 2000;
    // The tracker stays alive while the services go, so the write attempted by countPageWords
    // fails and both values must stay in memory.
    ServiceLocator::instance().reset(); // no database
    tracker.countPageWords(QStringLiteral("abc"));
    EXPECT_EQ(tracker.pendingWords(), 3);
    // With a database registered again, one flush stores the 2 seconds and 3 words together.
    registerDatabase();
    tracker.flushReadingTime();
    EXPECT_EQ(todaysRow(), std::make_pair(qint64(2), qint64(3)));
}

} // namespace
