#pragma once

#include "app/core/app_enums.h"
#include "data/database/dao/notes_dao.h"
#include "data/database/rows.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

class AppDatabase;

// The local days a range covers: day is today, week runs Monday to Sunday, month and year are
// the calendar ones. all has no bounds.
struct StatisticsPeriod {
    DateRange range = DateRange::month;
    QDate first; // invalid for all
    QDate last;  // inclusive; invalid for all

    bool bounded() const { return first.isValid(); }
    bool operator==(const StatisticsPeriod &other) const = default;
};
StatisticsPeriod statisticsPeriod(DateRange range, const QDate &today);

// What one statistics read covers: a period, all books or one, and whether private books are
// left out (they are while the private-book lock hides them).
struct StatisticsQuery {
    StatisticsPeriod period;
    std::optional<QString> bookId;
    bool hidePrivate = false;
    // The all range's bars run up to this day's year.
    QDate today = QDate::currentDate();
};

struct StatisticsTotals {
    qint64 readSeconds = 0;
    qint64 readingDays = 0; // days with reading time
    qint64 words = 0;
    qint64 booksRead = 0;      // books with reading time
    qint64 finishedBooks = 0;  // books whose finish time lies in the period
    qint64 notes = 0;          // notes and highlights made in the period (bookmarks are not notes)
    qint64 wordsPerMinute = 0; // 0 without reading time
    bool operator==(const StatisticsTotals &other) const = default;
};

// Reading time of one bar: a day (week, month), a month (year) or a year (all).
struct SeriesPoint {
    QDate start;
    qint64 readSeconds = 0;
    bool operator==(const SeriesPoint &other) const = default;
};

struct StatisticsData {
    StatisticsQuery query;
    StatisticsTotals totals;
    // Every bar of the period in order, empty ones too; none for a day, and none at all when
    // nothing was read (all: from the first year with records to this one).
    QList<SeriesPoint> series;
    // The books read in the period, the longest reading time first.
    QList<BookReadTotals> ranking;
};

// The rounded words a minute; 0 when no time was read.
qint64 wordsPerMinute(qint64 words, qint64 seconds);

// One read of the statistics page. Only records of books that exist count, so a deleted book's
// records (left behind by a sync, say) are in no figure. Runs on any thread's database.
StatisticsData queryStatistics(AppDatabase &db, const StatisticsQuery &query);

// The home page's figures.
struct HomeFigures {
    qint64 totalSeconds = 0;
    qint64 todaySeconds = 0;
    qint64 todayWords = 0;
    qint64 finishedThisYear = 0;
    // The book read last (latest last_read_time), none before any reading.
    std::optional<BookEntry> continueReading;
};
HomeFigures queryHomeFigures(AppDatabase &db, const QDate &today, bool hidePrivate);

// The books the statistics page can be narrowed to, by title.
QList<BookEntry> statisticsBookChoices(AppDatabase &db, bool hidePrivate);

// The books a reset clears: the one book, or every book with records (those of a deleted book
// too) except private ones while they are hidden.
QStringList statisticsResetBookIds(AppDatabase &db, const std::optional<QString> &bookId, bool hidePrivate);

// The open book's reading time per day over the last seven days, today last.
QList<SeriesPoint> lastSevenDays(AppDatabase &db, const QString &bookId, const QDate &today);
