/*
 * Reads the book, read_record and book_notes tables and adds up the figures for the statistics
 * page, the home page and the seven-day chart. A period is first worked out as local dates;
 * reading records are matched to it by their date text, while finish and note times are parsed and
 * compared as instants. The two larger reads load the books first and then drop rows whose book is
 * not among them, which is also how the private rule reaches records and notes. Conditions are
 * built as pieces of SQL with their bound values beside them, and the two must stay in the same
 * order.
 */
#include "statistics/statistics_queries.h"

#include "data/database/app_database.h"
#include "data/database/timestamp.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// Year first and fixed width, so comparing these texts in SQL gives date order. Records are both
// matched and parsed in this form.
const QString kDateForm = QStringLiteral("yyyy-MM-dd");

QString dateText(const QDate &d) { return d.toString(kDateForm); }

// Built from a calendar date rather than by adding 24 hours, so days on which the clocks change
// keep their true length.
qint64 localMidnightMs(const QDate &d) { return QDateTime(d, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch(); }

// The WHERE conditions every read shares, with their bound values: the book joined as b, an
// optional book id on the given column, and the private rule.
struct Filter {
    // Either empty or starting with " AND", so it must follow an existing condition; the queries
    // supply "WHERE 1 = 1" for that.
    QString sql;
    sql::Values args;
};

Filter bookFilter(const StatisticsQuery &q, const QString &bookColumn)
{
    Filter f;
    if (q.bookId) {
        f.sql += QStringLiteral(" AND %1 = ?").arg(bookColumn);
        f.args.push_back(*q.bookId);
    }
    // Needs the query to name the book table b, whichever column the book id was matched on.
    if (q.hidePrivate)
        f.sql += QStringLiteral(" AND b.is_private = 0");
    return f;
}

Filter dateFilter(const StatisticsPeriod &p)
{
    Filter f;
    if (p.bounded()) {
        f.sql = QStringLiteral(" AND r.date BETWEEN ? AND ?");
        f.args = { dateText(p.first), dateText(p.last) };
    }
    return f;
}

// The result binds a's values before b's, so the SQL pieces must be put together in that same
// order.
sql::Values joined(sql::Values a, const sql::Values &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

qint64 intOrZero(const sql::Statement &s, int column) { return s.isNull(column) ? 0 : s.int64(column); }

// Stored times come in several forms (UTC, local with offset): a text prefilter with a day of
// margin on each side; the exact test is made on the parsed instant.
Filter timeFilter(const StatisticsPeriod &p, const QString &column)
{
    Filter f;
    if (p.bounded()) {
        // The upper bound is exclusive and two days on because a stored time sorts after its bare
        // date. For the single day 2024-05-10 the texts run from 2024-05-09 up to, but not
        // including, 2024-05-12, so times on the 11th still pass to the exact test.
        f.sql = QStringLiteral(" AND %1 >= ? AND %1 < ?").arg(column);
        f.args = { dateText(p.first.addDays(-1)), dateText(p.last.addDays(2)) };
    }
    return f;
}

// Gives the first day of the bar a day falls in: its month for a year, its year for the whole
// range, otherwise the day itself. It must agree with nextBucket(), or sums stored under one date
// would not be found when the bars are walked.
QDate bucketStart(DateRange range, const QDate &day)
{
    switch (range) {
    case DateRange::year: return QDate(day.year(), day.month(), 1);
    case DateRange::all: return QDate(day.year(), 1, 1);
    default: return day;
    }
}

QDate nextBucket(DateRange range, const QDate &start)
{
    switch (range) {
    case DateRange::year: return start.addMonths(1);
    case DateRange::all: return start.addYears(1);
    default: return start.addDays(1);
    }
}

} // namespace

StatisticsPeriod statisticsPeriod(DateRange range, const QDate &today)
{
    StatisticsPeriod p;
    p.range = range;
    switch (range) {
    case DateRange::day: p.first = p.last = today; break;
    case DateRange::week:
        // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so a Wednesday (3) goes back two
        // days and a Sunday six.
        p.first = today.addDays(1 - today.dayOfWeek());
        p.last = p.first.addDays(6);
        break;
    case DateRange::month:
        p.first = QDate(today.year(), today.month(), 1);
        // One day before the first of the next month, which gives the right length for each month,
        // leap Februaries included.
        p.last = p.first.addMonths(1).addDays(-1);
        break;
    case DateRange::year:
        p.first = QDate(today.year(), 1, 1);
        p.last = QDate(today.year(), 12, 31);
        break;
    // Both dates stay invalid, and that is what makes bounded() false.
    case DateRange::all: break;
    }
    return p;
}

qint64 wordsPerMinute(qint64 words, qint64 seconds)
{
    if (seconds <= 0 || words <= 0)
        return 0;
    // Adding half the divisor rounds to the nearest whole number: 100 words in 90 seconds are
    // (6000 + 45) / 90 = 67, where plain division would give 66.
    return (words * 60 + seconds / 2) / seconds;
}

StatisticsData queryStatistics(AppDatabase &db, const StatisticsQuery &query)
{
    StatisticsData out;
    out.query = query;
    const StatisticsPeriod &p = query.period;
    const qint64 from = p.bounded() ? localMidnightMs(p.first) : 0;
    // The midnight after the last day, used as an exclusive end, so the whole last day counts.
    // Without bounds both limits are unused, since inPeriod() then accepts every instant.
    const qint64 to = p.bounded() ? localMidnightMs(p.last.addDays(1)) : 0;
    auto inPeriod = [&](qint64 ms) { return !p.bounded() || (ms >= from && ms < to); };

    // The books that may count, read once; records are matched to them here rather than by a
    // join, which costs a key lookup per record row.
    QHash<QString, BookEntry> books;
    const Filter own = bookFilter(query, QStringLiteral("b.id"));
    // Must run before the record and note reads, which look their books up here. It takes in all
    // books that pass the filter, whether or not they were read in the period.
    db.selectEach(QStringLiteral("SELECT * FROM book b WHERE 1 = 1") + own.sql, own.args, [&](const sql::StatementRow &row) {
        BookEntry b = mapBookRow(row);
        // A finish counts by its own time, so a book can be finished in the period without having
        // any reading record there.
        if (b.readFinishTime && inPeriod(b.readFinishTime->millis()))
            ++out.totals.finishedBooks;
        books.insert(b.id, std::move(b));
    });

    struct Sums {
        qint64 seconds = 0, words = 0;
    };
    // Each record is added once under its day and once under its book, so both maps sum to the
    // same totals.
    QHash<QString, Sums> perDay, perBook;
    const Filter dates = dateFilter(p);
    // These records are read without the book table, so the filter names the record's own column.
    // The private rule is left to the lookup in books.
    const Filter oneBook = query.bookId ? Filter { QStringLiteral(" AND r.book_id = ?"), { *query.bookId } } : Filter {};
    db.selectEach(QStringLiteral("SELECT r.book_id, r.date, r.read_seconds, r.word_count FROM read_record r WHERE 1 = 1")
                      + dates.sql + oneBook.sql,
                  joined(dates.args, oneBook.args), [&](const sql::StatementRow &row) {
                      const sql::Statement &s = row.statement();
                      const QString book = s.text(0);
                      // Drops records of deleted books and, when they are hidden, of private ones.
                      if (!books.contains(book))
                          return;
                      const qint64 seconds = intOrZero(s, 2), words = intOrZero(s, 3);
                      Sums &d = perDay[s.text(1)];
                      d.seconds += seconds;
                      d.words += words;
                      Sums &b = perBook[book];
                      b.seconds += seconds;
                      b.words += words;
                  });
    QList<std::pair<QDate, qint64>> days;
    for (auto it = perDay.cbegin(); it != perDay.cend(); ++it) {
        // The totals are summed before the date is parsed, so a record whose date does not read
        // still counts in them but gets no bar.
        out.totals.readSeconds += it->seconds;
        out.totals.words += it->words;
        // A day that has records but no seconds is not a reading day, though its words still
        // count.
        if (it->seconds > 0)
            ++out.totals.readingDays;
        const QDate day = QDate::fromString(it.key(), kDateForm);
        if (day.isValid())
            days.append({ day, it->seconds });
    }
    // A hash has no order, and the bars of the whole range take their start and end from the first
    // and last entries.
    std::sort(days.begin(), days.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    out.totals.wordsPerMinute = wordsPerMinute(out.totals.words, out.totals.readSeconds);

    for (auto it = perBook.cbegin(); it != perBook.cend(); ++it)
        if (it->seconds > 0)
            out.ranking.append(BookReadTotals { books.value(it.key()), it->seconds, it->words });
    std::sort(out.ranking.begin(), out.ranking.end(), [](const BookReadTotals &a, const BookReadTotals &b) {
        // Equal times fall back to the title, so the order does not depend on the hash.
        return a.readSeconds != b.readSeconds ? a.readSeconds > b.readSeconds : a.book.title < b.book.title;
    });
    // Taken from the ranking, so it must follow the loop that leaves out books without reading
    // time.
    out.totals.booksRead = out.ranking.size();

    // Notes: the stored times differ in form, so the text prefilter keeps a margin and the exact
    // test is made on the parsed instant.
    const Filter created = timeFilter(p, QStringLiteral("n.create_at"));
    const Filter notesOfBook = query.bookId ? Filter { QStringLiteral(" AND n.book_id = ?"), { *query.bookId } } : Filter {};
    db.selectEach(QStringLiteral("SELECT n.book_id, n.create_at FROM book_notes n WHERE n.type <> 'bookmark'") + created.sql
                      + notesOfBook.sql,
                  joined(created.args, notesOfBook.args), [&](const sql::StatementRow &row) {
                      const sql::Statement &s = row.statement();
                      if (!books.contains(s.text(0)))
                          return;
                      try {
                          if (inPeriod(timestampFromSql(s.column(1).utf8()).millis()))
                              ++out.totals.notes;
                      } catch (const std::exception &) {
                          // A time that does not read counts nowhere.
                      }
                  });

    // The bars: every bucket of the period, empty ones too.
    if (p.range != DateRange::day && !days.isEmpty()) {
        QDate first, last;
        if (p.bounded()) {
            first = bucketStart(p.range, p.first);
            // The end needs no rounding to a bucket, because the loop below compares bucket starts
            // with it: a year ends on 31 December and its last bar starts on 1 December.
            last = p.last;
        } else {
            first = bucketStart(p.range, days.first().first);
            // Runs to today even if nothing was read lately, and further if a record is dated
            // after today.
            last = std::max(days.last().first, query.today);
        }
        QHash<QDate, qint64> sums;
        for (const auto &[day, seconds] : days)
            sums[bucketStart(p.range, day)] += seconds;
        // A bucket without an entry yields 0, so gaps show as empty bars. A year gives twelve
        // points this way and a week seven.
        for (QDate d = first; d <= last; d = nextBucket(p.range, d))
            out.series.append({ d, sums.value(d) });
    }
    return out;
}

HomeFigures queryHomeFigures(AppDatabase &db, const QDate &today, bool hidePrivate)
{
    HomeFigures out;
    const QString visible = hidePrivate ? QStringLiteral(" WHERE b.is_private = 0") : QString();
    // Stored times differ in form, so the latest reading and this year's finishes are found on
    // the parsed instants.
    const StatisticsPeriod year = statisticsPeriod(DateRange::year, today);
    const qint64 yearFrom = localMidnightMs(year.first), yearTo = localMidnightMs(year.last.addDays(1));
    qint64 latest = 0;
    QString latestId;
    QSet<QString> visibleIds;
    // Only three columns are needed for every book here; the full row is read later for the one
    // book that was read last.
    db.selectEach(QStringLiteral("SELECT b.id, b.last_read_time, b.read_finish_time FROM book b") + visible, {},
                  [&](const sql::StatementRow &row) {
                      const sql::Statement &s = row.statement();
                      visibleIds.insert(s.text(0));
                      try {
                          if (!s.isNull(1)) {
                              const qint64 ms = timestampFromSql(s.column(1).utf8()).millis();
                              // The empty id marks that nothing has been found yet, so the first
                              // time that parses is accepted whatever its value, and on equal
                              // times the earlier row stays.
                              if (latestId.isEmpty() || ms > latest) {
                                  latest = ms;
                                  latestId = s.text(0);
                              }
                          }
                          if (!s.isNull(2)) {
                              const qint64 ms = timestampFromSql(s.column(2).utf8()).millis();
                              if (ms >= yearFrom && ms < yearTo)
                                  ++out.finishedThisYear;
                          }
                      } catch (const std::exception &) {
                          // A time that does not read counts nowhere.
                      }
                  });
    // Sums over the visible books' records, matched here rather than by a join.
    const QString todayText = dateText(today);
    db.selectEach(QStringLiteral("SELECT r.book_id, r.date, r.read_seconds, r.word_count FROM read_record r"), {},
                  [&](const sql::StatementRow &row) {
                      const sql::Statement &s = row.statement();
                      if (!visibleIds.contains(s.text(0)))
                          return;
                      const qint64 seconds = intOrZero(s, 2);
                      out.totalSeconds += seconds;
                      // Compared as text, which works because today is written in the same form as
                      // the record dates.
                      if (s.text(1) == todayText) {
                          out.todaySeconds += seconds;
                          out.todayWords += intOrZero(s, 3);
                      }
                  });
    if (!latestId.isEmpty()) {
        const sql::ResultSet rows = db.select(QStringLiteral("SELECT * FROM book WHERE id = ?"), { latestId });
        // The row may have gone between the two reads; the field then stays empty.
        if (!rows.empty())
            out.continueReading = mapBookRow(rows.row(0));
    }
    return out;
}

QList<BookEntry> statisticsBookChoices(AppDatabase &db, bool hidePrivate)
{
    QList<BookEntry> out;
    db.selectEach(QStringLiteral("SELECT * FROM book b") + (hidePrivate ? QStringLiteral(" WHERE b.is_private = 0") : QString())
                      + QStringLiteral(" ORDER BY b.title"),
                  {}, [&](const sql::StatementRow &row) { out.append(mapBookRow(row)); });
    return out;
}

QStringList statisticsResetBookIds(AppDatabase &db, const std::optional<QString> &bookId, bool hidePrivate)
{
    // A chosen book is returned as it is, without checking that it has records or whether it is
    // private.
    if (bookId)
        return { *bookId };
    QStringList ids;
    // The left join keeps records whose book no longer exists. Their b.id is NULL, and the
    // condition has to let that through, since is_private is NULL as well and would not equal 0.
    db.selectEach(QStringLiteral("SELECT DISTINCT r.book_id FROM read_record r LEFT JOIN book b ON b.id = r.book_id")
                      + (hidePrivate ? QStringLiteral(" WHERE b.id IS NULL OR b.is_private = 0") : QString()),
                  {}, [&](const sql::StatementRow &row) { ids << row.statement().text(0); });
    return ids;
}

QList<SeriesPoint> lastSevenDays(AppDatabase &db, const QString &bookId, const QDate &today)
{
    // Six days back plus today makes seven, as BETWEEN includes both ends.
    const QDate first = today.addDays(-6);
    QHash<QDate, qint64> sums;
    db.selectEach(QStringLiteral("SELECT date, SUM(read_seconds) FROM read_record WHERE book_id = ? AND date BETWEEN ? AND ?"
                                 " GROUP BY date"),
                  { bookId, dateText(first), dateText(today) }, [&](const sql::StatementRow &row) {
                      sums[QDate::fromString(row.statement().text(0), kDateForm)] += intOrZero(row.statement(), 1);
                  });
    QList<SeriesPoint> out;
    // Walks the calendar rather than the rows, so the result has seven points, with 0 for days
    // without records.
    for (QDate d = first; d <= today; d = d.addDays(1))
        out.append({ d, sums.value(d) });
    return out;
}
