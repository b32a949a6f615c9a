#pragma once

#include <QString>

#include <vector>

// Tokens of CSS text as the CSS syntax module defines them. Comments are dropped; every token
// keeps its source range so that callers can cut out selector and argument texts.
enum class CssTokenType {
    Ident,
    Function,
    AtKeyword,
    Hash,
    String,
    BadString,
    Url,
    BadUrl,
    Delim,
    Number,
    Percentage,
    Dimension,
    Whitespace,
    Cdo,
    Cdc,
    Colon,
    Semicolon,
    Comma,
    LeftBracket,
    RightBracket,
    LeftParen,
    RightParen,
    LeftBrace,
    RightBrace,
};

struct CssToken {
    CssTokenType type = CssTokenType::Delim;
    // Ident, Function and AtKeyword: the name; Hash: the name after "#"; String and Url: the
    // value with escapes resolved; Number, Percentage, Dimension: the number as written.
    QString value;
    QString unit; // Dimension only, as written
    double number = 0;
    QChar delim;       // Delim only
    bool hashIsId = false;
    qsizetype start = 0; // source range [start, end)
    qsizetype end = 0;
};

// Tokenizes the whole text. Never throws: malformed input gives bad-string, bad-url or delim
// tokens as the syntax module says.
std::vector<CssToken> tokenizeCss(const QString &text);

// The tokens of a text kept as kind and source range only (12 bytes a token, whatever the
// input); names and values are read again from the source when asked for. The text must
// outlive the list; a text of 4 G characters or more gives no tokens.
class CssTokens {
public:
    explicit CssTokens(const QString &text);

    size_t size() const { return m_marks.size(); }
    CssTokenType type(size_t i) const { return CssTokenType(m_marks[i].type); }
    qsizetype start(size_t i) const { return m_marks[i].start; }
    qsizetype end(size_t i) const { return m_marks[i].end; }
    bool isDelim(size_t i, char c) const { return type(i) == CssTokenType::Delim && m_marks[i].delim == c; }
    // The whole token, values included.
    CssToken operator[](size_t i) const;

private:
    struct Mark {
        quint32 start;
        quint32 end;
        char16_t delim;
        quint8 type; // a CssTokenType
    };
    const QString &m_text;
    std::vector<Mark> m_marks;
};
