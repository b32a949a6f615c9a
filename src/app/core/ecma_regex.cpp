/*
 * Runs ECMAScript regular expressions on ICU's engine by first rewriting the pattern into ICU
 * syntax. The translator reads the pattern once, left to right, by code point; where the two
 * dialects differ it writes explicit sets or lookarounds, and punctuation that stands for itself
 * is escaped. EcmaRegex translates, compiles and sets limits when constructed, then binds the text
 * anew for a search and reports offsets in UTF-16 units. The bound text and match state live in
 * the compiled object, so one object serves one search at a time.
 */
#include "app/core/ecma_regex.h"

#include <unicode/uregex.h>

namespace {

// Has no brackets, so it fits inside a larger set. ICU's own \w also takes letters beyond ASCII.
const QString kAsciiWord = QStringLiteral("A-Za-z0-9_");
// ECMAScript's white space and line terminators, as set members.
const QString kEcmaSpace = QStringLiteral("\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}"
                                          "\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");

[[noreturn]] void fail(const QString &what, qsizetype at)
{
    throw EcmaRegexError(QStringLiteral("invalid regular expression: %1 at %2").arg(what).arg(at));
}

QString hexEscape(char32_t cp) { return QStringLiteral("\\x{%1}").arg(quint32(cp), 0, 16); }

bool isAsciiAlnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t hexValue(char32_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// A code-point view of the pattern with a cursor.
struct Reader {
    QList<char32_t> cps;
    qsizetype pos = 0;

    explicit Reader(const QString &text)
    {
        const QList<uint> ucs4 = text.toUcs4();
        for (uint c : ucs4)
            cps.append(char32_t(c));
    }
    bool atEnd() const { return pos >= cps.size(); }
    // Past the end gives 0, the same as a NUL in the pattern; has() tells the two apart.
    char32_t peek(qsizetype ahead = 0) const { return pos + ahead < cps.size() ? cps[pos + ahead] : 0; }
    bool has(qsizetype ahead) const { return pos + ahead < cps.size(); }
    char32_t next() { return cps[pos++]; }
};

// A literal code point in ICU syntax, inside or outside a class: letters, digits and
// non-space characters beyond ASCII as they are, everything else as \x{...}.
QString literal(char32_t c)
{
    // Inside a class ICU can read characters such as - and & as operators; as \x{2d} and \x{26}
    // they are plain members.
    if (isAsciiAlnum(c) || (c > 0x7F && !QChar::isSpace(c)))
        return QString::fromUcs4(&c, 1);
    return hexEscape(c);
}

// \xHH, \uHHHH and \cX: the code point they stand for, or nothing when malformed (then the
// letter is an identity escape, as in ECMAScript).
std::optional<char32_t> numericEscape(Reader &r, char32_t letter)
{
    auto hexRun = [&](int n) -> std::optional<char32_t> {
        // All digits are checked before one is consumed, so a failed escape leaves the cursor
        // after its letter: \x4g becomes the literals x4g, while \x41 gives 4 * 16 + 1 = 65, the
        // letter A.
        for (int i = 0; i < n; ++i)
            if (!r.has(i) || !isHex(r.peek(i)))
                return std::nullopt;
        char32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v * 16 + hexValue(r.next());
        return v;
    };
    if (letter == 'x')
        return hexRun(2);
    if (letter == 'u')
        return hexRun(4);
    if (letter == 'c') {
        const char32_t c = r.peek();
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            r.next();
            // Keeps the letter's low five bits: J is 74 and j is 106, and both give 10, the line
            // feed.
            return c % 32;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// A character escape (after the backslash) that stands for one code point.
std::optional<char32_t> characterEscape(Reader &r, char32_t c, bool inClass)
{
    switch (c) {
    case 'f': return 0x0C;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 't': return 0x09;
    case 'v': return 0x0B;
    case 'b':
        if (inClass)
            return 0x08;
        return std::nullopt;
    case '0':
        if (!(r.peek() >= '0' && r.peek() <= '9'))
            return 0;
        return std::nullopt;
    case 'x':
    case 'u':
    case 'c':
        if (auto v = numericEscape(r, c))
            return v;
        return c;
    default: break;
    }
    return std::nullopt;
}

// Class escapes as set members (for use inside [...]).
std::optional<QString> classEscapeMembers(char32_t c)
{
    // The positive sets come as bare members and need brackets around them; the negated ones are
    // complete sets, which ICU lets nest inside another.
    switch (c) {
    case 'd': return QStringLiteral("0-9");
    case 'D': return QStringLiteral("[^0-9]");
    case 'w': return kAsciiWord;
    case 'W': return QStringLiteral("[^") + kAsciiWord + QLatin1Char(']');
    case 's': return kEcmaSpace;
    case 'S': return QStringLiteral("[^") + kEcmaSpace + QLatin1Char(']');
    default: return std::nullopt;
    }
}

void translateClass(Reader &r, QString &out, qsizetype classStart)
{
    // r is just past '['.
    bool negated = false;
    if (r.peek() == '^' && r.has(0)) {
        negated = true;
        r.next();
    }
    // ECMAScript allows both empty forms: [] matches nothing, hence a lookahead that fails
    // everywhere, and [^] matches one character of any kind, line breaks included.
    if (r.peek() == ']' && r.has(0)) {
        r.next();
        out += negated ? QStringLiteral("[\\x{0}-\\x{10FFFF}]") : QStringLiteral("(?!)");
        return;
    }
    out += negated ? QStringLiteral("[^") : QStringLiteral("[");
    // One member: a code point, or a set (class escape) that cannot end a range.
    struct Member {
        std::optional<char32_t> cp;
        QString set;
    };
    auto readMember = [&]() -> Member {
        const char32_t c = r.next();
        if (c != '\\')
            return {c, {}};
        if (r.atEnd())
            fail(QStringLiteral("\\ at end of pattern"), r.pos);
        const char32_t e = r.next();
        if (auto set = classEscapeMembers(e))
            return {std::nullopt, *set};
        if (auto cp = characterEscape(r, e, true))
            return {*cp, {}};
        return {e, {}}; // identity escape: \-, \], \\, letters ICU would read otherwise
    };
    auto put = [&](const Member &m) { out += m.cp ? literal(*m.cp) : m.set; };
    while (true) {
        if (r.atEnd())
            fail(QStringLiteral("unterminated character class"), classStart);
        if (r.peek() == ']') {
            r.next();
            break;
        }
        const Member first = readMember();
        // A dash before ] makes no range: in [a-] it is read on the next turn as a member of its
        // own.
        if (r.peek() == '-' && r.has(1) && r.peek(1) != ']') {
            r.next(); // '-'
            const Member last = readMember();
            // [a-c] stays a range, and [z-a] fails because 0x7a > 0x61. [\w-z] has a set at one
            // end and becomes [A-Za-z0-9_\x{2d}z].
            if (first.cp && last.cp) {
                if (*first.cp > *last.cp)
                    fail(QStringLiteral("range out of order in character class"), r.pos);
                put(first);
                out += QLatin1Char('-');
                put(last);
            } else {
                // A class escape at either end makes the dash a literal.
                put(first);
                out += hexEscape('-');
                put(last);
            }
            continue;
        }
        put(first);
    }
    out += QLatin1Char(']');
}

// Looks ahead without moving the cursor. {2}, {2,} and {2,5} count as quantifiers; {,5} does not,
// since a lower bound is required.
bool bracedQuantifierAt(const Reader &r)
{
    // r.peek() == '{': {n}, {n,} or {n,m}
    qsizetype i = 1;
    qsizetype digits = 0;
    while (r.has(i) && r.peek(i) >= '0' && r.peek(i) <= '9') {
        ++i;
        ++digits;
    }
    if (digits == 0)
        return false;
    if (r.peek(i) == '}' && r.has(i))
        return true;
    if (r.peek(i) != ',' || !r.has(i))
        return false;
    ++i;
    while (r.has(i) && r.peek(i) >= '0' && r.peek(i) <= '9')
        ++i;
    return r.has(i) && r.peek(i) == '}';
}

} // namespace

QString ecmaPatternToIcu(const QString &pattern)
{
    Reader r(pattern);
    QString out;
    out.reserve(pattern.size() * 2);
    while (!r.atEnd()) {
        const qsizetype at = r.pos;
        const char32_t c = r.next();
        switch (c) {
        case '\\': {
            if (r.atEnd())
                fail(QStringLiteral("\\ at end of pattern"), at);
            const char32_t e = r.next();
            if (auto set = classEscapeMembers(e)) {
                if (e == 'd' || e == 'w' || e == 's')
                    out += QLatin1Char('[') + *set + QLatin1Char(']');
                else
                    out += *set;
            } else if (e == 'b') {
                // Spelled out with lookarounds, because ICU's \b does not go by the ASCII set:
                // between a and é there is a boundary here, since é is outside it.
                out += QStringLiteral("(?:(?<=[%1])(?![%1])|(?<![%1])(?=[%1]))").arg(kAsciiWord);
            } else if (e == 'B') {
                out += QStringLiteral("(?:(?<=[%1])(?=[%1])|(?<![%1])(?![%1]))").arg(kAsciiWord);
            } else if (e >= '1' && e <= '9') {
                out += QLatin1Char('\\') + QChar(char16_t(e));
                while (r.peek() >= '0' && r.peek() <= '9' && r.has(0))
                    out += QChar(char16_t(r.next()));
            } else if (e == 'k' && r.peek() == '<') {
                out += QStringLiteral("\\k");
                while (!r.atEnd() && r.peek() != '>')
                    out += QChar(char16_t(r.next()));
                if (r.atEnd())
                    fail(QStringLiteral("unterminated group name"), at);
                out += QChar(char16_t(r.next()));
            } else if (auto cp = characterEscape(r, e, false)) {
                out += literal(*cp);
            } else {
                out += literal(e); // identity escape
            }
            break;
        }
        case '[':
            translateClass(r, out, at);
            break;
        case '.':
            // ECMAScript's dot leaves out just these four line ends; ICU's own leaves out others
            // as well, such as U+0085.
            out += QStringLiteral("[^\\x{A}\\x{D}\\x{2028}\\x{2029}]");
            break;
        case '$':
            // ICU's $ also matches before a line end that closes the text. With \z, a$ does not
            // match an a followed by a final line feed.
            out += QStringLiteral("\\z");
            break;
        case '{':
            {
                // The helper expects the cursor on the brace, which next() has already passed, so
                // a copy is set back. a{2,3} is copied as it stands, while a{,5} comes out as
                // a\{\x{2c}5\}.
                Reader probe = r;
                probe.pos = at;
                if (bracedQuantifierAt(probe)) {
                    out += QLatin1Char('{');
                    while (r.peek() != '}')
                        out += QChar(char16_t(r.next()));
                    out += QChar(char16_t(r.next()));
                } else {
                    out += QStringLiteral("\\{");
                }
            }
            break;
        case '}':
            out += QStringLiteral("\\}");
            break;
        case ']':
            out += QStringLiteral("\\]");
            break;
        case '(':
            out += QLatin1Char('(');
            if (r.peek() == '?' && r.has(0)) {
                r.next();
                const char32_t k = r.peek();
                if (k == ':' || k == '=' || k == '!') {
                    out += QLatin1Char('?') + QChar(char16_t(r.next()));
                } else if (k == '<' && (r.peek(1) == '=' || r.peek(1) == '!')) {
                    out += QStringLiteral("?<") + QChar(char16_t(r.peek(1)));
                    r.pos += 2;
                } else if (k == '<') {
                    r.next();
                    out += QStringLiteral("?<");
                    while (!r.atEnd() && r.peek() != '>') {
                        const char32_t n = r.next();
                        // ICU takes only ASCII letters and digits in group names, so a_b is
                        // refused here with a position.
                        if (!isAsciiAlnum(n))
                            fail(QStringLiteral("invalid group name"), at);
                        out += QChar(char16_t(n));
                    }
                    if (r.atEnd())
                        fail(QStringLiteral("unterminated group name"), at);
                    out += QChar(char16_t(r.next()));
                } else {
                    // Refuses group forms that ICU knows beyond those above, such as (?i), which
                    // would otherwise pass as valid.
                    fail(QStringLiteral("invalid group"), at);
                }
            }
            break;
        default:
            // These operators pass unchanged. A lone ) is among them, and ICU reports it when it
            // compiles the pattern.
            if (c == '|' || c == ')' || c == '*' || c == '+' || c == '?' || c == '^')
                out += QChar(char16_t(c));
            else
                out += literal(c);
            break;
        }
    }
    return out;
}

void EcmaRegex::Closer::operator()(URegularExpression *regex) const { uregex_close(regex); }

// Translation runs in the initialiser list, so a syntax error it finds is thrown before ICU is
// called. No multi-line flag is set, which keeps ^ at the start of the whole text.
EcmaRegex::EcmaRegex(const QString &pattern, bool caseInsensitive) : m_pattern(pattern), m_icuPattern(ecmaPatternToIcu(pattern))
{
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    m_regex.reset(uregex_open(reinterpret_cast<const UChar *>(m_icuPattern.utf16()), int32_t(m_icuPattern.size()),
                              caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0,
                              &parseError, &status));
    if (U_FAILURE(status)) {
        m_regex.reset();
        throw EcmaRegexError(QStringLiteral("invalid regular expression /%1/: %2")
                                 .arg(pattern, QString::fromLatin1(u_errorName(status))));
    }
    applyLimits();
}

// The clone shares the compiled pattern but has match state of its own, so copy and original can
// search different texts. The limits are set again on the clone.
EcmaRegex::EcmaRegex(const EcmaRegex &other) : m_pattern(other.m_pattern), m_icuPattern(other.m_icuPattern)
{
    UErrorCode status = U_ZERO_ERROR;
    m_regex.reset(uregex_clone(other.m_regex.get(), &status));
    if (U_FAILURE(status))
        throw EcmaRegexError(QStringLiteral("cannot copy regular expression: ") + QString::fromLatin1(u_errorName(status)));
    applyLimits();
}

EcmaRegex &EcmaRegex::operator=(const EcmaRegex &other)
{
    // The copy is complete before it is moved in, so a failed clone leaves this object unchanged.
    if (this != &other)
        *this = EcmaRegex(other);
    return *this;
}

EcmaRegex::EcmaRegex(EcmaRegex &&) noexcept = default;
EcmaRegex &EcmaRegex::operator=(EcmaRegex &&) noexcept = default;
EcmaRegex::~EcmaRegex() = default;

void EcmaRegex::applyLimits()
{
    UErrorCode status = U_ZERO_ERROR;
    // Patterns such as (a+)+$ can backtrack exponentially; the limits turn that into an error that
    // find reports. ICU calls do nothing once status holds a failure, so one check covers both.
    uregex_setTimeLimit(m_regex.get(), kTimeLimitSteps, &status);
    uregex_setStackLimit(m_regex.get(), kStackLimitBytes, &status);
    if (U_FAILURE(status))
        throw EcmaRegexError(QStringLiteral("cannot limit regular expression: ") + QString::fromLatin1(u_errorName(status)));
}

void EcmaRegex::setText(QStringView text)
{
    UErrorCode status = U_ZERO_ERROR;
    static const UChar kEmpty[1] = {0};
    // ICU keeps the pointer and copies nothing, so the text must stay alive during the search. An
    // empty view may hold a null pointer, which ICU refuses; it gets a valid one with length 0.
    const UChar *data = text.isEmpty() ? kEmpty : reinterpret_cast<const UChar *>(text.utf16());
    uregex_setText(m_regex.get(), data, int32_t(text.size()), &status);
    if (U_FAILURE(status))
        throw EcmaRegexError(QStringLiteral("cannot match: ") + QString::fromLatin1(u_errorName(status)));
}

bool EcmaRegex::search(QStringView text) { return find(text).has_value(); }

std::optional<EcmaMatch> EcmaRegex::find(QStringView text, qsizetype from)
{
    // The start may equal the size: an empty match, as of a*, is still possible at the end.
    if (from < 0 || from > text.size())
        return std::nullopt;
    setText(text);
    UErrorCode status = U_ZERO_ERROR;
    // The whole text stays in view when the start is not 0: lookbehind can see what comes before
    // it, and ^ still matches only at offset 0.
    const UBool found = uregex_find(m_regex.get(), int32_t(from), &status);
    if (U_FAILURE(status)) {
        const QString reason = status == U_REGEX_TIME_OUT        ? QStringLiteral("took too long")
                               : status == U_REGEX_STACK_OVERFLOW ? QStringLiteral("ran out of stack")
                                                                  : QString::fromLatin1(u_errorName(status));
        throw EcmaRegexError(QStringLiteral("regular expression /%1/ %2").arg(m_pattern, reason));
    }
    if (!found)
        return std::nullopt;
    EcmaMatch match;
    match.start = uregex_start(m_regex.get(), 0, &status);
    match.end = uregex_end(m_regex.get(), 0, &status);
    const int32_t groups = uregex_groupCount(m_regex.get(), &status);
    // A group that took no part gives -1 for both ends: (a)|(b) on "b" yields {-1, -1} and {0, 1}.
    // Group 0, the whole match, is already in start and end.
    for (int32_t g = 1; g <= groups; ++g)
        match.groups.append({uregex_start(m_regex.get(), g, &status), uregex_end(m_regex.get(), g, &status)});
    return match;
}

bool isValidRegex(const QString &pattern)
{
    try {
        // Compiling is the test and nothing is searched, so a pattern that ECMAScript allows but
        // ICU cannot take also counts as invalid.
        EcmaRegex regex(pattern);
        return true;
    } catch (const EcmaRegexError &) {
        return false;
    }
}
