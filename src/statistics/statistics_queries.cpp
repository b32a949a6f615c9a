#include "statistics/statistics_queries.h"

#include "data/database/app_database.h"
#include "data/database/timestamp.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>

namespace {

const QString kDateForm = QStringLiteral("yyyy-MM-dd");

QString dateText(const QDate &d) { return d.toString(kDateForm); }

qint64 localMidnightMs(const QDate &d) { return QDateTime(d, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch(); }

// The WHERE conditions every read shares, with their bound values: the book joined as b, an
// optional book id on the given column, and the private rule.
struct Filter {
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

sql::Values joined(sql::Values a, const sql::Values &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

qint64 intOrZero(const sql::Statement &s, int column) { return s.isNull(column) ? 0 : s.int64(column); }

// Stored times come in several forms (UTC, local with offset); the text prefilter keeps a day
// of margin on each side and the exact test is made on the parsed instant.
Filter timeFilter(const StatisticsPeriod &p, const QString &column)
{
    Filter f;
    if (p.bounded()) {
        f.sql = QStringLiteral(" AND %1 >= ? AND %1 < ?").arg(column);
        f.args = { dateText(p.first.addDays(-1)), dateText(p.last.addDays(2)) };
    }
    return f;
}

// How many of the selected times (first column) fall inside the period.
qint64 countTimesIn(AppDatabase &db, const QString &sqlText, const sql::Values &args, const StatisticsPeriod &p)
{
    const qint64 from = p.bounded() ? localMidnightMs(p.first) : 0;
    const qint64 to = p.bounded() ? localMidnightMs(p.last.addDays(1)) : 0;
    qint64 n = 0;
    db.selectEach(sqlText, args, [&](const sql::StatementRow &row) {
        const sql::Column c = row.statement().column(0);
        if (c.isNull())
            return;
        if (!p.bounded()) {
            ++n;
            return;
        }
        try {
            const qint64 ms = timestampFromSql(c.utf8()).millis();
            if (ms >= from && ms < to)
                ++n;
        } catch (const std::exception &) {
            // A time that does not read counts nowhere.
        }
    });
    return n;
}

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
        p.first = today.addDays(1 - today.dayOfWeek());
        p.last = p.first.addDays(6);
        break;
    case DateRange::month:
        p.first = QDate(today.year(), today.month(), 1);
        p.last = p.first.addMonths(1).addDays(-1);
        break;
    case DateRange::year:
        p.first = QDate(today.year(), 1, 1);
        p.last = QDate(today.year(), 12, 31);
        break;
    case DateRange::all: break;
    }
    return p;
}

qint64 wordsPerMinute(qint64 words, qint64 seconds)
{
    if (seconds <= 0 || words <= 0)
        return 0;
    return (words * 60 + seconds / 2) / seconds;
}

StatisticsData queryStatistics(AppDatabase &db, const StatisticsQuery &query)
{
    StatisticsData out;
    out.query = query;
    const StatisticsPeriod &p = query.period;
    const Filter books = bookFilter(query, QStringLiteral("r.book_id"));
    const Filter dates = dateFilter(p);
    const QString fromRecords = QStringLiteral(" FROM read_record r JOIN book b ON b.id = r.book_id WHERE 1 = 1");
    const sql::Values recordArgs = joined(dates.args, books.args);

    // Per day: the series, the reading days and the totals of time and words.
    QList<std::pair<QDate, qint64>> days;
    db.selectEach(QStringLiteral("SELECT r.date, SUM(r.read_seconds), SUM(r.word_count)") + fromRecords + dates.sql + books.sql
                      + QStringLiteral(" GROUP BY r.date ORDER BY r.date"),
                  recordArgs, [&](const sql::StatementRow &row) {
                      const sql::Statement &s = row.statement();
                      const qint64 seconds = intOrZero(s, 1);
                      out.totals.readSeconds += seconds;
                      out.totals.words += intOrZero(s, 2);
                      if (seconds > 0)
                          ++out.totals.readingDays;
                      const QDate day = QDate::fromString(s.text(0), kDateForm);
                      if (day.isValid())
                          days.append({ day, seconds });
                  });
    out.totals.wordsPerMinute = wordsPerMinute(out.totals.words, out.totals.readSeconds);

    // The ranking, with the whole book rows.
    db.selectEach(QStringLiteral("SELECT b.*, SUM(r.read_seconds) AS statistics_seconds, SUM(r.word_count) AS statistics_words")
                      + fromRecords + dates.sql + books.sql
                      + QStringLiteral(" GROUP BY r.book_id HAVING SUM(r.read_seconds) > 0"
                                       " ORDER BY statistics_seconds DESC, b.title ASC"),
                  recordArgs, [&](const sql::StatementRow &row) {
                      const sql::Statement &s = row.statement();
                      const int n = s.columnCount();
                      out.ranking.append(BookReadTotals { mapBookRow(row), intOrZero(s, n - 2), intOrZero(s, n - 1) });
                  });
    out.totals.booksRead = out.ranking.size();

    const Filter finished = timeFilter(p, QStringLiteral("b.read_finish_time"));
    out.totals.finishedBooks = countTimesIn(db,
        QStringLiteral("SELECT b.read_finish_time FROM book b WHERE b.read_finish_time IS NOT NULL") + finished.sql
            + bookFilter(query, QStringLiteral("b.id")).sql,
        joined(finished.args, bookFilter(query, QStringLiteral("b.id")).args), p);

    const Filter created = timeFilter(p, QStringLiteral("n.create_at"));
    out.totals.notes = countTimesIn(db,
        QStringLiteral("SELECT n.create_at FROM book_notes n JOIN book b ON b.id = n.book_id WHERE n.type <> 'bookmark'")
            + created.sql + bookFilter(query, QStringLiteral("n.book_id")).sql,
        joined(created.args, bookFilter(query, QStringLiteral("n.book_id")).args), p);

    // The bars: every bucket of the period, empty ones too.
    if (p.range != DateRange::day && !days.isEmpty()) {
        QDate first, last;
        if (p.bounded()) {
            first = bucketStart(p.range, p.first);
            last = p.last;
        } else {
            first = bucketStart(p.range, days.first().first);
            last = std::max(days.last().first, query.today);
        }
        QHash<QDate, qint64> sums;
        for (const auto &[day, seconds] : days)
            sums[bucketStart(p.range, day)] += seconds;
        for (QDate d = first; d <= last; d = nextBucket(p.range, d))
            out.series.append({ d, sums.value(d) });
    }
    return out;
}

HomeFigures queryHomeFigures(AppDatabase &db, const QDate &today, bool hidePrivate)
{
    HomeFigures out;
    const QString privacy = hidePrivate ? QStringLiteral(" AND b.is_private = 0") : QString();
    const sql::ResultSet sums = db.select(
        QStringLiteral("SELECT SUM(r.read_seconds), SUM(CASE WHEN r.date = ? THEN r.read_seconds ELSE 0 END),"
                       " SUM(CASE WHEN r.date = ? THEN r.word_count ELSE 0 END)"
                       " FROM read_record r JOIN book b ON b.id = r.book_id WHERE 1 = 1")
            + privacy,
        { dateText(today), dateText(today) });
    auto asInt = [](const sql::Value &v) { return sql::isNull(v) ? qint64(0) : std::get<qint64>(v); };
    out.totalSeconds = asInt(sums.row(0).at(0));
    out.todaySeconds = asInt(sums.row(0).at(1));
    out.todayWords = asInt(sums.row(0).at(2));

    const StatisticsPeriod year = statisticsPeriod(DateRange::year, today);
    const Filter finished = timeFilter(year, QStringLiteral("b.read_finish_time"));
    out.finishedThisYear = countTimesIn(
        db, QStringLiteral("SELECT b.read_finish_time FROM book b WHERE b.read_finish_time IS NOT NULL") + finished.sql + privacy,
        finished.args, year);

    // Stored times differ in form, so the latest is found on the parsed instants.
    qint64 latest = 0;
    QString latestId;
    db.selectEach(QStringLiteral("SELECT b.id, b.last_read_time FROM book b WHERE b.last_read_time IS NOT NULL") + privacy, {},
                  [&](const sql::StatementRow &row) {
                      try {
                          const qint64 ms = timestampFromSql(row.statement().column(1).utf8()).millis();
                          if (latestId.isEmpty() || ms > latest) {
                              latest = ms;
                              latestId = row.statement().text(0);
                          }
                      } catch (const std::exception &) {
                      }
                  });
    if (!latestId.isEmpty()) {
        const sql::ResultSet rows = db.select(QStringLiteral("SELECT * FROM book WHERE id = ?"), { latestId });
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
    if (bookId)
        return { *bookId };
    QStringList ids;
    db.selectEach(QStringLiteral("SELECT DISTINCT r.book_id FROM read_record r LEFT JOIN book b ON b.id = r.book_id")
                      + (hidePrivate ? QStringLiteral(" WHERE b.id IS NULL OR b.is_private = 0") : QString()),
                  {}, [&](const sql::StatementRow &row) { ids << row.statement().text(0); });
    return ids;
}

QList<SeriesPoint> lastSevenDays(AppDatabase &db, const QString &bookId, const QDate &today)
{
    const QDate first = today.addDays(-6);
    QHash<QDate, qint64> sums;
    db.selectEach(QStringLiteral("SELECT date, SUM(read_seconds) FROM read_record WHERE book_id = ? AND date BETWEEN ? AND ?"
                                 " GROUP BY date"),
                  { bookId, dateText(first), dateText(today) }, [&](const sql::StatementRow &row) {
                      sums[QDate::fromString(row.statement().text(0), kDateForm)] += intOrZero(row.statement(), 1);
                  });
    QList<SeriesPoint> out;
    for (QDate d = first; d <= today; d = d.addDays(1))
        out.append({ d, sums.value(d) });
    return out;
}
