/*
 * Splits CSS text into tokens in one forward pass over UTF-16 units. The loop in each() skips
 * comments, then lets consumeToken() choose a reader by the first unit; the readers share m_pos
 * and leave it just past what they took, which becomes the token's end. tokenizeCss() keeps
 * complete tokens, while CssTokens keeps offsets, kind and delimiter, and runs the same reader
 * again from a stored start when a token is asked for. That second read agrees with the first
 * because a token depends on nothing but the text from its start onward, so the text must stay
 * unchanged.
 */
#include "layout/css/css_tokenizer.h"

#include <limits>

namespace {

// Everything from 0x80 up counts as a name character, both halves of a surrogate pair included, so
// characters beyond U+FFFF stay whole inside names. A leading "-" is left to startsIdent(), which
// has to look further ahead.
bool isNameStart(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char16_t c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isName(char16_t c) { return isNameStart(c) || isDigit(c) || c == '-'; }
bool isNewline(char16_t c) { return c == '\n' || c == '\r' || c == '\f'; }
bool isSpace(char16_t c) { return isNewline(c) || c == '\t' || c == ' '; }
bool isNonPrintable(char16_t c) { return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F; }

class Tokenizer {
public:
    // Holds a reference to the text and a pointer into its buffer, not a copy, so the string must
    // outlive the tokenizer and keep its contents.
    explicit Tokenizer(const QString &text) : m_text(text), m_data(reinterpret_cast<const char16_t *>(text.constData())), m_size(text.size()) {}

    // The token at a position where tokenizing once stopped (comments before it skipped).
    CssToken tokenAt(qsizetype pos)
    {
        m_pos = pos;
        CssToken t;
        t.start = pos;
        consumeToken(t);
        t.end = m_pos;
        return t;
    }

    template <class Sink>
    void each(Sink &&sink)
    {
        while (true) {
            skipComments();
            if (m_pos >= m_size)
                break;
            CssToken t;
            t.start = m_pos;
            consumeToken(t);
            t.end = m_pos;
            sink(t);
        }
    }

    std::vector<CssToken> run()
    {
        std::vector<CssToken> out;
        each([&out](CssToken &t) { out.push_back(std::move(t)); });
        return out;
    }

private:
    // Reading past the end gives 0, so lookahead needs no bounds checks. A real U+0000 in the text
    // looks the same, which is why loops that must tell the two apart also compare m_pos with
    // m_size.
    char16_t at(qsizetype i) const { return i < m_size ? m_data[i] : 0; }
    char16_t cur() const { return at(m_pos); }

    void skipComments()
    {
        while (at(m_pos) == '/' && at(m_pos + 1) == '*') {
            const qsizetype close = m_text.indexOf(QStringLiteral("*/"), m_pos + 2);
            m_pos = close < 0 ? m_size : close + 2;
        }
    }

    // A backslash before a newline or at the very end is no escape here; consumeString() treats
    // both cases by its own rules.
    bool validEscape(qsizetype i) const { return at(i) == '\\' && i + 1 < m_size && !isNewline(at(i + 1)); }

    // Looks ahead without moving. "-a", "--" and "-" before an escape start a name, while "-"
    // alone and "-1" do not.
    bool startsIdent(qsizetype i) const
    {
        const char16_t c = at(i);
        if (c == '-')
            return isNameStart(at(i + 1)) || at(i + 1) == '-' || validEscape(i + 1);
        if (isNameStart(c))
            return i < m_size;
        return validEscape(i);
    }

    // Looks ahead without moving. A sign or point needs a digit behind it: "+.5" and ".5" start a
    // number, "+." and "." do not.
    bool startsNumber(qsizetype i) const
    {
        const char16_t c = at(i);
        if (c == '+' || c == '-')
            return isDigit(at(i + 1)) || (at(i + 1) == '.' && isDigit(at(i + 2)));
        if (c == '.')
            return isDigit(at(i + 1));
        return isDigit(c);
    }

    // After the backslash.
    void consumeEscape(QString &out)
    {
        if (m_pos >= m_size) {
            out += QChar(0xFFFD);
            return;
        }
        // Takes up to six hex digits and then one white space character, which only ends the
        // escape: "\26 B" gives "&B", whereas "\26B" is the single character U+026B. CR LF counts
        // as one such character.
        if (isHexDigit(cur())) {
            uint code = 0;
            int n = 0;
            while (n < 6 && isHexDigit(cur())) {
                code = code * 16 + uint(isDigit(cur()) ? cur() - '0' : (cur() | 0x20) - 'a' + 10);
                ++m_pos;
                ++n;
            }
            if (isSpace(cur())) {
                if (cur() == '\r' && at(m_pos + 1) == '\n')
                    ++m_pos;
                ++m_pos;
            }
            // Zero, surrogates and values above 0x10FFFF are not usable characters, so U+FFFD
            // takes their place.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                code = 0xFFFD;
            out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
            return;
        }
        // For a character beyond U+FFFF this takes the first surrogate only; the caller's loop
        // then appends the second as an ordinary unit.
        out += QChar(cur());
        ++m_pos;
    }

    // Does not check that a name may start here; callers do that first. Plain runs are appended in
    // one piece and escapes are resolved one by one, so the result can differ from the source
    // text.
    QString consumeName()
    {
        QString out;
        while (m_pos < m_size) {
            const char16_t c = cur();
            if (isName(c)) {
                const qsizetype from = m_pos;
                while (m_pos < m_size && isName(cur()))
                    ++m_pos;
                out += QStringView(m_data + from, m_pos - from);
            } else if (validEscape(m_pos)) {
                ++m_pos;
                consumeEscape(out);
            } else {
                break;
            }
        }
        return out;
    }

    // A point or exponent is taken only when digits follow it. "1.x" therefore stops before the
    // point, "1e3" is 1000, and "1em" stops after "1" so that consumeNumeric() can read "em" as
    // the unit.
    void consumeNumber(CssToken &t)
    {
        const qsizetype from = m_pos;
        if (cur() == '+' || cur() == '-')
            ++m_pos;
        while (isDigit(cur()))
            ++m_pos;
        if (cur() == '.' && isDigit(at(m_pos + 1))) {
            m_pos += 2;
            while (isDigit(cur()))
                ++m_pos;
        }
        if ((cur() == 'e' || cur() == 'E')
            && (isDigit(at(m_pos + 1)) || ((at(m_pos + 1) == '+' || at(m_pos + 1) == '-') && isDigit(at(m_pos + 2))))) {
            m_pos += 2;
            while (isDigit(cur()))
                ++m_pos;
        }
        t.value = QStringView(m_data + from, m_pos - from).toString();
        t.number = t.value.toDouble();
    }

    void consumeNumeric(CssToken &t)
    {
        consumeNumber(t);
        // A unit may begin with "-": "1-a" is one Dimension with unit "-a", but "1-2" is the
        // Number 1 followed by the Number -2.
        if (startsIdent(m_pos)) {
            t.type = CssTokenType::Dimension;
            t.unit = consumeName();
        } else if (cur() == '%') {
            ++m_pos;
            t.type = CssTokenType::Percentage;
        } else {
            t.type = CssTokenType::Number;
        }
    }

    // Expects m_pos on the opening quote. A string still open at the end of the text is accepted
    // with what was collected.
    void consumeString(CssToken &t, char16_t quote)
    {
        ++m_pos;
        t.type = CssTokenType::String;
        QString out;
        while (m_pos < m_size) {
            const char16_t c = cur();
            if (c == quote) {
                ++m_pos;
                t.value = out;
                return;
            }
            if (isNewline(c)) {
                // The value stays empty, and the newline becomes the next Whitespace token, so
                // tokenizing resumes on the following line.
                t.type = CssTokenType::BadString; // the newline is not consumed
                return;
            }
            if (c == '\\') {
                // A backslash that ends the text is dropped. Before a newline it continues the
                // string on the next line and adds nothing; CR LF is one newline, hence three
                // units to skip instead of two.
                if (m_pos + 1 >= m_size) {
                    ++m_pos;
                } else if (isNewline(at(m_pos + 1))) {
                    m_pos += (at(m_pos + 1) == '\r' && at(m_pos + 2) == '\n') ? 3 : 2;
                } else {
                    ++m_pos;
                    consumeEscape(out);
                }
                continue;
            }
            out += QChar(c);
            ++m_pos;
        }
        t.value = out;
    }

    // Skips to the closing ")" so that the rest of a broken url does not turn into tokens of its
    // own. Escapes are stepped over as a unit, otherwise "\)" would end it too early.
    void consumeBadUrlRemnants()
    {
        while (m_pos < m_size) {
            if (cur() == ')') {
                ++m_pos;
                return;
            }
            if (validEscape(m_pos)) {
                ++m_pos;
                QString ignored;
                consumeEscape(ignored);
            } else {
                ++m_pos;
            }
        }
    }

    // After "url(" with the white space behind it consumed.
    void consumeUrl(CssToken &t)
    {
        t.type = CssTokenType::Url;
        QString out;
        while (m_pos < m_size) {
            const char16_t c = cur();
            if (c == ')') {
                ++m_pos;
                t.value = out;
                return;
            }
            // White space may only trail the value: "url(a )" gives "a", while "url(a b)" is a
            // BadUrl.
            if (isSpace(c)) {
                while (isSpace(cur()))
                    ++m_pos;
                if (cur() == ')' || m_pos >= m_size) {
                    if (m_pos < m_size)
                        ++m_pos;
                    t.value = out;
                    return;
                }
                t.type = CssTokenType::BadUrl;
                consumeBadUrlRemnants();
                return;
            }
            if (c == '"' || c == '\'' || c == '(' || isNonPrintable(c)) {
                t.type = CssTokenType::BadUrl;
                consumeBadUrlRemnants();
                return;
            }
            if (c == '\\') {
                if (validEscape(m_pos)) {
                    ++m_pos;
                    consumeEscape(out);
                    continue;
                }
                t.type = CssTokenType::BadUrl;
                consumeBadUrlRemnants();
                return;
            }
            out += QChar(c);
            ++m_pos;
        }
        t.value = out;
    }

    // The "(" must follow the name directly. The name is compared after its escapes are resolved,
    // so an escaped spelling of "url" is recognized too.
    void consumeIdentLike(CssToken &t)
    {
        const QString name = consumeName();
        if (cur() == '(') {
            ++m_pos;
            if (name.compare(QLatin1String("url"), Qt::CaseInsensitive) == 0) {
                qsizetype p = m_pos;
                while (isSpace(at(p)))
                    ++p;
                // A quoted argument makes this an ordinary Function token. m_pos then stays right
                // behind "(", and the blanks and the String come out as separate tokens.
                if (at(p) != '"' && at(p) != '\'') {
                    m_pos = p;
                    consumeUrl(t);
                    return;
                }
            }
            t.type = CssTokenType::Function;
            t.value = name;
            return;
        }
        t.type = CssTokenType::Ident;
        t.value = name;
    }

    // Cases that leave the switch by break found no longer token, and the single unit becomes a
    // Delim at the bottom.
    void consumeToken(CssToken &t)
    {
        const char16_t c = cur();
        if (isSpace(c)) {
            while (isSpace(cur()))
                ++m_pos;
            t.type = CssTokenType::Whitespace;
            return;
        }
        switch (c) {
        case '"':
        case '\'':
            consumeString(t, c);
            return;
        case '#':
            if (isName(at(m_pos + 1)) || validEscape(m_pos + 1)) {
                ++m_pos;
                t.type = CssTokenType::Hash;
                // Must be asked before consumeName() moves m_pos. "#a1" can serve as an id, "#1a"
                // is a Hash that cannot.
                t.hashIsId = startsIdent(m_pos);
                t.value = consumeName();
                return;
            }
            break;
        case '(':
            ++m_pos;
            t.type = CssTokenType::LeftParen;
            return;
        case ')':
            ++m_pos;
            t.type = CssTokenType::RightParen;
            return;
        case '[':
            ++m_pos;
            t.type = CssTokenType::LeftBracket;
            return;
        case ']':
            ++m_pos;
            t.type = CssTokenType::RightBracket;
            return;
        case '{':
            ++m_pos;
            t.type = CssTokenType::LeftBrace;
            return;
        case '}':
            ++m_pos;
            t.type = CssTokenType::RightBrace;
            return;
        case ',':
            ++m_pos;
            t.type = CssTokenType::Comma;
            return;
        case ':':
            ++m_pos;
            t.type = CssTokenType::Colon;
            return;
        case ';':
            ++m_pos;
            t.type = CssTokenType::Semicolon;
            return;
        case '+':
        case '.':
            if (startsNumber(m_pos)) {
                consumeNumeric(t);
                return;
            }
            break;
        case '-':
            if (startsNumber(m_pos)) {
                consumeNumeric(t);
                return;
            }
            // Has to come before the name test, because "--" also starts a name and "-->" would
            // otherwise split into the Ident "--" and a Delim.
            if (at(m_pos + 1) == '-' && at(m_pos + 2) == '>') {
                m_pos += 3;
                t.type = CssTokenType::Cdc;
                return;
            }
            if (startsIdent(m_pos)) {
                consumeIdentLike(t);
                return;
            }
            break;
        case '<':
            if (at(m_pos + 1) == '!' && at(m_pos + 2) == '-' && at(m_pos + 3) == '-') {
                m_pos += 4;
                t.type = CssTokenType::Cdo;
                return;
            }
            break;
        case '@':
            if (startsIdent(m_pos + 1)) {
                ++m_pos;
                t.type = CssTokenType::AtKeyword;
                t.value = consumeName();
                return;
            }
            break;
        case '\\':
            if (validEscape(m_pos)) {
                consumeIdentLike(t);
                return;
            }
            break;
        default:
            if (isDigit(c)) {
                consumeNumeric(t);
                return;
            }
            if (isNameStart(c)) {
                consumeIdentLike(t);
                return;
            }
            break;
        }
        ++m_pos;
        t.type = CssTokenType::Delim;
        t.delim = QChar(c);
    }

    const QString &m_text;
    const char16_t *m_data;
    qsizetype m_size;
    // The next unit to read.
    qsizetype m_pos = 0;
};

} // namespace

std::vector<CssToken> tokenizeCss(const QString &text) { return Tokenizer(text).run(); }

CssTokens::CssTokens(const QString &text) : m_text(text)
{
    // Offsets fit in 32 bits: no text the readers hand over comes near 4 G characters.
    if (quint64(text.size()) > std::numeric_limits<quint32>::max())
        return;
    // The names and values built during this pass are thrown away; the marks alone remain.
    Tokenizer(text).each([this](const CssToken &t) {
        m_marks.push_back(Mark{quint32(t.start), quint32(t.end), t.delim.unicode(), quint8(t.type)});
    });
    m_marks.shrink_to_fit();
}

// Stored starts already lie behind any comment, so none is skipped here. Each call scans the token
// and builds its strings anew, so keep the result when several fields are needed. The index is not
// checked.
CssToken CssTokens::operator[](size_t i) const { return Tokenizer(m_text).tokenAt(m_marks[i].start); }
