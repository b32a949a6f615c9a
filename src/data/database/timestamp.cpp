/*
 * Converts between instants counted in microseconds since the epoch and the ISO-like texts that
 * stored columns, JSON forms and displays use. Writing adds the system's offset to the instant
 * when the time is local, then wallText splits the sum into calendar and clock fields. Reading
 * runs through parseIso, which returns a wall-clock count with its offset kept apart; its callers
 * subtract the offset and choose the UTC or local flag. The calendar arithmetic is done here on
 * integers, while QDateTime supplies the local zone's rules. Days and milliseconds are split off
 * with floorDiv, so times before 1970 work like later ones.
 */
#include "data/database/timestamp.h"

#include "app/core/app_error.h"

#include <QHashFunctions>

#include <algorithm>
#include <chrono>

namespace {

constexpr qint64 kMicrosPerSecond = 1000000;
constexpr qint64 kMicrosPerDay = 86400 * kMicrosPerSecond;

// Rounds the quotient down where C++ rounds toward zero: -1 by 1000 gives -1, not 0. The remainder
// a - q * b then stays in 0..b-1 for a positive b, which the date and time splitting relies on.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, int m, int d)
{
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls at its end. For 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306 and doe
    // 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil. Day 0 gives era 4, doe 135080, yoe 369 and doy 306; mp is then 10, the
// month counted from March, so m is 1, d is 1 and y moves on from 1969 to 1970.
void civilFromDays(qint64 z, qint64 &y, int &m, int &d)
{
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    // The inner divisions take out the leap days before dividing by 365; the last one keeps the
    // final day of a 400-year era in year 399 rather than 400.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y += m <= 2;
}

// Offset of the system's local time from UTC at an instant, in seconds.
int localOffsetSeconds(qint64 micros)
{
    // The offset belongs to the instant, not to the zone alone, so daylight saving and historical
    // changes count.
    return QDateTime::fromMSecsSinceEpoch(floorDiv(micros, 1000), Qt::LocalTime).offsetFromUtc();
}

// "yyyy-MM-ddTHH:mm:ss.mmm[uuu]" of a wall-clock reading given as micros since the epoch.
QString wallText(qint64 wallMicros, QChar separator)
{
    const qint64 days = floorDiv(wallMicros, kMicrosPerDay);
    // With floored days the rest is never negative: -1 gives day -1 and a rest of 86399999999,
    // hence 1969-12-31 23:59:59.999999.
    qint64 rest = wallMicros - days * kMicrosPerDay;
    qint64 y;
    int m, d;
    civilFromDays(days, y, m, d);
    const int hh = int(rest / (3600 * kMicrosPerSecond));
    rest -= hh * 3600 * kMicrosPerSecond;
    const int mm = int(rest / (60 * kMicrosPerSecond));
    rest -= mm * 60 * kMicrosPerSecond;
    const int ss = int(rest / kMicrosPerSecond);
    rest -= ss * kMicrosPerSecond;
    const int ms = int(rest / 1000);
    const int us = int(rest % 1000);
    QString out = QStringLiteral("%1-%2-%3%4%5:%6:%7.%8")
                      .arg(y, 4, 10, QLatin1Char('0'))
                      .arg(m, 2, 10, QLatin1Char('0'))
                      .arg(d, 2, 10, QLatin1Char('0'))
                      .arg(separator)
                      .arg(hh, 2, 10, QLatin1Char('0'))
                      .arg(mm, 2, 10, QLatin1Char('0'))
                      .arg(ss, 2, 10, QLatin1Char('0'))
                      .arg(ms, 3, 10, QLatin1Char('0'));
    // A fraction of 678901 gives .678901, one of 678000 just .678.
    if (us != 0)
        out += QStringLiteral("%1").arg(us, 3, 10, QLatin1Char('0'));
    return out;
}

// wallMicros is the reading as written, without the offset taken off. offsetSeconds stays 0 for
// None and Utc, so callers can subtract it whatever the zone.
struct ParsedText {
    qint64 wallMicros = 0;
    enum Zone { None, Utc, Offset } zone = None;
    qint64 offsetSeconds = 0;
};

[[noreturn]] void formatError(const QString &text)
{
    throw AppError(QStringLiteral("Invalid date format: ") + text);
}

// The parser reads UTF-16 texts and the engine's bytes alike; bytes reach it only when ASCII.
inline char16_t unitOf(QChar c) { return c.unicode(); }
// The uchar step keeps a byte above 0x7F from being widened as a negative number.
inline char16_t unitOf(char c) { return char16_t(uchar(c)); }
inline bool isAsciiDigit(char16_t u) { return u >= '0' && u <= '9'; }
// QChar::isSpace of the ASCII range.
inline bool isAsciiSpace(char16_t u) { return u == ' ' || (u >= 9 && u <= 13); }
inline bool isSpaceUnit(QChar c) { return c.isSpace(); }
inline bool isSpaceUnit(char c) { return isAsciiSpace(unitOf(c)); }
inline QString textOf(const QChar *p, qsizetype n) { return QString(p, n); }
inline QString textOf(const char *p, qsizetype n) { return QString::fromLatin1(p, n); }

// Date, "T" or a blank, time with or without seconds and fraction, then "Z", an offset or nothing.
// Hand-written: shelf queries read tens of thousands of times. Blanks around the text are ignored.
template <class Ch>
ParsedText parseIso(const Ch *input, qsizetype inputSize)
{
    const Ch *p = input;
    qsizetype n = inputSize;
    while (n > 0 && isSpaceUnit(*p)) {
        ++p;
        --n;
    }
    while (n > 0 && isSpaceUnit(p[n - 1]))
        --n;
    qsizetype i = 0;
    auto fail = [&]() { formatError(textOf(input, inputSize)); };
    // Reads exactly count digits. On failure out keeps its old value, but i stays after the digits
    // already taken, so a caller that wants to go back must restore i itself.
    auto digits = [&](int count, int &out) {
        int v = 0;
        for (int k = 0; k < count; ++k) {
            if (i >= n || !isAsciiDigit(unitOf(p[i])))
                return false;
            v = v * 10 + (unitOf(p[i]) - '0');
            ++i;
        }
        out = v;
        return true;
    };
    auto at = [&](char c) { return i < n && unitOf(p[i]) == char16_t(c); };
    ParsedText r;
    int sign = 1;
    if (at('+') || at('-')) {
        sign = at('-') ? -1 : 1;
        ++i;
    }
    int y = 0;
    const qsizetype yearStart = i;
    // The cap of six digits keeps y far inside the range of int.
    while (i < n && isAsciiDigit(unitOf(p[i])) && i - yearStart < 6)
        y = y * 10 + (unitOf(p[i++]) - '0');
    if (i - yearStart < 4)
        fail();
    int mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (at('-'))
        ++i;
    if (!digits(2, mo))
        fail();
    if (at('-'))
        ++i;
    if (!digits(2, d))
        fail();
    qint64 micros = 0;
    if (at('T') || at(' ')) {
        // In "2024-05-01 +08:00" the blank is followed by a sign, so i returns to the blank and
        // the zone part below skips it.
        const qsizetype save = i;
        ++i;
        if (!digits(2, h)) {
            i = save; // a blank before an offset, not a time
        } else {
            if (at(':'))
                ++i;
            if (digits(2, mi)) {
                if (at(':'))
                    ++i;
                if (digits(2, sec) && (at('.') || at(','))) {
                    ++i;
                    int count = 0;
                    while (i < n && isAsciiDigit(unitOf(p[i]))) {
                        // Digits past the sixth are skipped, not rounded: .1234567 gives 123456.
                        if (count < 6) {
                            micros = micros * 10 + (unitOf(p[i]) - '0');
                            ++count;
                        }
                        ++i;
                    }
                    if (count == 0)
                        fail();
                    // Scales a short fraction to microseconds: .5 becomes 500000.
                    for (; count < 6; ++count)
                        micros *= 10;
                }
            }
        }
    }
    // Hour 24 passes and rolls over in the sum at the end, as does day 31 in a shorter month:
    // 2024-02-31 counts as 2 March.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 24 || mi > 59 || sec > 59)
        fail();
    if (at(' '))
        ++i;
    if (i == n) {
        r.zone = ParsedText::None;
    } else if ((at('Z') || at('z')) && i + 1 == n) {
        r.zone = ParsedText::Utc;
    } else if (at('+') || at('-')) {
        const int offSign = at('-') ? -1 : 1;
        ++i;
        int oh = 0, om = 0;
        if (!digits(2, oh))
            fail();
        // The minutes may be missing: +08, +0800 and +08:00 all give 28800.
        if (i < n) {
            if (at(':'))
                ++i;
            if (!digits(2, om))
                fail();
        }
        if (i != n)
            fail();
        r.zone = ParsedText::Offset;
        r.offsetSeconds = offSign * (oh * 3600 + om * 60);
    } else {
        fail();
    }
    // 1970-01-01T08:00:00+08:00 gives wallMicros 28800000000 and offsetSeconds 28800, which the
    // callers turn into instant 0.
    r.wallMicros = daysFromCivil(sign * qint64(y), mo, d) * kMicrosPerDay + (h * 3600LL + mi * 60LL + sec) * kMicrosPerSecond + micros;
    return r;
}

ParsedText parseIso(const QString &text) { return parseIso(text.constData(), text.size()); }

// The text ends with an offset: an optional blank, a sign, two digits, optionally ":" and two.
template <class Ch>
bool endsWithOffset(const Ch *text, qsizetype n)
{
    auto digit = [&](qsizetype k) { return k >= 0 && k < n && isAsciiDigit(unitOf(text[k])); };
    auto sign = [&](qsizetype k) { return k >= 0 && (unitOf(text[k]) == u'+' || unitOf(text[k]) == u'-'); };
    if (n >= 3 && sign(n - 3) && digit(n - 2) && digit(n - 1))
        return true; // ±HH
    if (n >= 5 && sign(n - 5) && digit(n - 4) && digit(n - 3) && digit(n - 2) && digit(n - 1))
        return true; // ±HHMM
    if (n >= 6 && sign(n - 6) && digit(n - 5) && digit(n - 4) && unitOf(text[n - 3]) == u':' && digit(n - 2) && digit(n - 1))
        return true; // ±HH:MM
    return false;
}

// The reading rule of stored times: an offset gives a local time; anything else is read as UTC,
// with "Z" appended unless it is there already (into buffer, which has room for n + 1).
template <class Ch>
Timestamp readStoredTime(const Ch *text, qsizetype n, Ch *buffer)
{
    // The offset fixes the instant but is not kept; written again, the time carries this system's
    // own offset.
    if (endsWithOffset(text, n)) {
        const ParsedText p = parseIso(text, n);
        return Timestamp::local(p.wallMicros - p.offsetSeconds * kMicrosPerSecond);
    }
    const Ch *utcText = text;
    qsizetype size = n;
    // The n == 0 test guards the read of text[n - 1]; an empty text becomes a lone Z, which
    // parseIso rejects with AppError.
    if (n == 0 || unitOf(text[n - 1]) != u'Z') {
        std::copy(text, text + n, buffer);
        buffer[size++] = Ch(u'Z');
        utcText = buffer;
    }
    const ParsedText p = parseIso(utcText, size);
    return Timestamp::utc(p.wallMicros - p.offsetSeconds * kMicrosPerSecond);
}

// Stored times are short; longer texts take a heap buffer.
constexpr qsizetype kShortTime = 63;

// QDateTime looks up the offset that the zone's rules give for a wall-clock reading. It holds
// milliseconds only, so the microseconds are split off first and added back after.
qint64 localWallToInstant(qint64 wallMicros)
{
    const qint64 ms = floorDiv(wallMicros, 1000);
    const qint64 micro = wallMicros - ms * 1000;
    const qint64 days = floorDiv(ms, 86400000);
    qint64 y;
    int m, d;
    civilFromDays(days, y, m, d);
    const QDateTime wall(QDate(int(y), m, d), QTime::fromMSecsSinceStartOfDay(int(ms - days * 86400000)), Qt::LocalTime);
    return wall.toMSecsSinceEpoch() * 1000 + micro;
}

} // namespace

Timestamp Timestamp::nowLocal()
{
    using namespace std::chrono;
    return local(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

Timestamp Timestamp::nowUtc() { return nowLocal().toUtc(); }

Timestamp Timestamp::fromDateTime(const QDateTime &dateTime)
{
    // The last three digits are always 0, since QDateTime has no microseconds.
    const qint64 micros = dateTime.toMSecsSinceEpoch() * 1000;
    return dateTime.timeSpec() == Qt::UTC ? utc(micros) : local(micros);
}

qint64 Timestamp::millis() const { return floorDiv(m_micros, 1000); }

QDateTime Timestamp::toDateTime() const
{
    // The part below a millisecond is dropped, rounding down, so a round trip through fromDateTime
    // can give an earlier instant.
    return QDateTime::fromMSecsSinceEpoch(millis(), m_utc ? Qt::UTC : Qt::LocalTime);
}

QString Timestamp::toString() const
{
    if (m_utc)
        return wallText(m_micros, QLatin1Char(' ')) + QLatin1Char('Z');
    return wallText(m_micros + qint64(localOffsetSeconds(m_micros)) * kMicrosPerSecond, QLatin1Char(' '));
}

// Mixes in the flag because operator== compares it too: the same instant in UTC and in local time
// makes two distinct keys.
size_t qHash(const Timestamp &t, size_t seed) { return qHashMulti(seed, t.micros(), t.isUtc()); }

QString timestampToSql(const Timestamp &time)
{
    if (time.isUtc())
        return wallText(time.micros(), QLatin1Char('T')) + QLatin1Char('Z');
    const int offset = localOffsetSeconds(time.micros());
    // The stored suffix has hours and minutes only. An offset of 29143 seconds is refused with
    // 8:05:43 in the message.
    if (offset % 60 != 0) {
        const int a = offset < 0 ? -offset : offset;
        throw AppError(QStringLiteral("Cannot be mapped to SQL: Invalid UTC offset %1%2:%3:%4")
                           .arg(offset < 0 ? QStringLiteral("-") : QString())
                           .arg(a / 3600)
                           .arg((a / 60) % 60, 2, 10, QLatin1Char('0'))
                           .arg(a % 60, 2, 10, QLatin1Char('0')));
    }
    // The sign is written apart from the absolute value, so -12600 gives -03:30; dividing the
    // negative number would put signs inside the fields.
    const int a = offset < 0 ? -offset : offset;
    return wallText(time.micros() + qint64(offset) * kMicrosPerSecond, QLatin1Char('T'))
        + QStringLiteral(" %1%2:%3")
              .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
              .arg(a / 3600, 2, 10, QLatin1Char('0'))
              .arg((a / 60) % 60, 2, 10, QLatin1Char('0'));
}

Timestamp timestampFromSql(const QString &text)
{
    if (text.size() <= kShortTime) {
        // One unit more than the longest short text, for the Z that readStoredTime may append.
        QChar buffer[kShortTime + 1];
        return readStoredTime(text.constData(), text.size(), buffer);
    }
    QString buffer(text.size() + 1, Qt::Uninitialized);
    return readStoredTime(text.constData(), text.size(), buffer.data());
}

Timestamp timestampFromSql(QByteArrayView utf8)
{
    // ASCII bytes read as they are; anything else goes through the text form.
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return uchar(c) < 0x80; });
    // Long texts go this way too, since the stack buffer below holds just kShortTime bytes and the
    // Z.
    if (!ascii || utf8.size() > kShortTime)
        return timestampFromSql(QString::fromUtf8(utf8));
    char buffer[kShortTime + 1];
    return readStoredTime(utf8.data(), utf8.size(), buffer);
}

Timestamp parseDateTimeText(const QString &text)
{
    const ParsedText p = parseIso(text);
    // Without a zone the reading is taken in the system's local time. With one the result is
    // flagged UTC even for a nonzero offset, unlike timestampFromSql, which flags it local.
    if (p.zone == ParsedText::None)
        return Timestamp::local(localWallToInstant(p.wallMicros));
    return Timestamp::utc(p.wallMicros - p.offsetSeconds * kMicrosPerSecond);
}

QString localIsoText(const Timestamp &time)
{
    // The text names an instant only together with this system's zone; parseDateTimeText reads it
    // that way.
    return wallText(time.micros() + qint64(localOffsetSeconds(time.micros())) * kMicrosPerSecond, QLatin1Char('T'));
}
