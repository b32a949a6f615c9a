#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <cstddef>

// A point in time with microsecond precision and a UTC-or-local flag: the value of every time
// column. QDateTime stops at milliseconds, and stored texts of other devices carry microseconds.
class Timestamp {
public:
    Timestamp() = default; // the epoch, UTC
    static Timestamp utc(qint64 microsSinceEpoch) { return Timestamp(microsSinceEpoch, true); }
    static Timestamp local(qint64 microsSinceEpoch) { return Timestamp(microsSinceEpoch, false); }
    static Timestamp nowLocal();
    static Timestamp nowUtc();
    // Keeps the instant; a UTC QDateTime gives a UTC timestamp, any other a local one.
    static Timestamp fromDateTime(const QDateTime &dateTime);

    qint64 micros() const { return m_micros; }
    // Floor division, so 1 ms before the epoch is -1 and 999 µs after it is 0.
    qint64 millis() const;
    bool isUtc() const { return m_utc; }
    Timestamp toUtc() const { return Timestamp(m_micros, true); }
    Timestamp toLocal() const { return Timestamp(m_micros, false); }
    QDateTime toDateTime() const;

    // Same instant to the microsecond and the same flag.
    bool operator==(const Timestamp &other) const = default;
    bool isBefore(const Timestamp &other) const { return m_micros < other.m_micros; }

    // "2025-01-02 03:04:05.678Z" (UTC) or "2025-01-02 11:04:05.678901" (local).
    QString toString() const;

private:
    Timestamp(qint64 micros, bool utc) : m_micros(micros), m_utc(utc) {}
    qint64 m_micros = 0;
    bool m_utc = true;
};

size_t qHash(const Timestamp &t, size_t seed = 0);

// Stored forms of times. A UTC time: ISO text with milliseconds, microseconds when not zero, and
// "Z"; a local time: the same without "Z", a blank and the signed offset "+08:00". Throws AppError
// "Cannot be mapped to SQL: Invalid UTC offset ..." when the offset is not whole minutes.
QString timestampToSql(const Timestamp &time);
// Reads any stored form: an offset suffix gives a local time, anything else (the engine's
// CURRENT_TIMESTAMP included) a UTC time. Throws AppError on a text that is no time.
Timestamp timestampFromSql(const QString &text);
// The same from the UTF-8 bytes of a stored text.
Timestamp timestampFromSql(QByteArrayView utf8);
// A date-time text as a JSON form carries it: "Z" or an offset give that instant, no zone a local
// wall-clock time. Throws AppError when the text is no date-time.
Timestamp parseDateTimeText(const QString &text);
// The local wall-clock ISO text without zone, e.g. "2024-05-01T08:30:00.000".
QString localIsoText(const Timestamp &time);
