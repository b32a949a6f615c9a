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
