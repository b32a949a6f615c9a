#pragma once

#include <QString>

#include <vector>

// One value term of a declaration, reduced to the kinds the style readers tell apart.
enum class CssTermKind {
    Number,     // text: the number as written
    Length,     // px, cm, mm, in, pt, pc; text: the number, unit: the unit
    Em,         // text: the number
    Percentage, // text: the number
    Rem,        // text: the number
    OtherUnit,  // ex, ch, vw, deg, ...; text: the number, unit: the unit
    Url,        // text: the address
    HexColor,   // text: the hexadecimal digits; the extended colour keywords arrive as this kind
    Function,   // text: the name; arguments: the source text after "(" through ")"
    Calc,       // calc, -webkit-calc, -moz-calc, min, max, clamp; text: the name
    Literal,    // identifiers, and strings (text keeps the quotes)
    Operator,   // ",", "/" and other delimiters; not a literal
    Variable,   // var(...); not a literal
};

struct CssTerm {
    CssTermKind kind = CssTermKind::Literal;
    QString text;
    QString unit;
    QString arguments;
    QChar op; // Operator only

    bool isLiteral() const { return kind != CssTermKind::Operator && kind != CssTermKind::Variable; }
    bool isComma() const { return kind == CssTermKind::Operator && op == QLatin1Char(','); }
};

struct CssDeclaration {
    // The declared name; "*" in front when written with a leading asterisk.
    QString property;
    std::vector<CssTerm> terms;
};

// A block's declarations in source order; a later one of the same property wins when applied.
using CssDeclarations = std::vector<CssDeclaration>;

struct CssRule {
    QString selectorText; // the prelude's source text, trimmed
    CssDeclarations declarations;
};

// Bounds on what one sheet may cost: rules past the cap are dropped, and so is a declaration
// with more value terms than the cap.
inline constexpr size_t kMaxCssRules = 20000;
inline constexpr size_t kMaxCssDeclarationTerms = 4096;

// The style rules of a style sheet in source order. At-rules and everything inside them are
// skipped; syntax errors drop the smallest enclosing declaration or rule, as CSS recovers.
std::vector<CssRule> parseCssRules(const QString &text);

// The declarations of a style attribute value.
CssDeclarations parseInlineDeclarations(const QString &value);

// Hexadecimal digits of a colour keyword of the extended colour table (147 names, any case),
// or an empty text.
QString cssColorKeywordHex(const QString &name);
