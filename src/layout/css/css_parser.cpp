/*
 * Turns CSS text into rules and declarations made of simple typed terms. The text is tokenized
 * once, and the steps then work on token indexes: each takes a start and an exclusive end, and
 * those that consume input return the index to continue from. Rules are found first, then the
 * declarations of each block, then the terms of each value. Nested brackets are crossed by one
 * shared skipping routine, so a semicolon inside parentheses does not end the declaration around
 * it. A style attribute value takes the same path after being wrapped as a rule.
 */
#include "layout/css/css_parser.h"

#include "layout/css/css_tokenizer.h"

#include <QColor>

namespace {

// "fff" and "12" pass, "main" does not. The number of digits is not checked, so readers of a
// HexColor term must expect any length from one up.
bool isAllHex(const QString &s)
{
    if (s.isEmpty())
        return false;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// A Function token already includes its opening parenthesis, so it needs a closer just as a bare
// one does.
bool isOpener(CssTokenType t)
{
    return t == CssTokenType::LeftParen || t == CssTokenType::Function || t == CssTokenType::LeftBracket
        || t == CssTokenType::LeftBrace;
}

CssTokenType closerOf(CssTokenType t)
{
    switch (t) {
    case CssTokenType::LeftBracket:
        return CssTokenType::RightBracket;
    case CssTokenType::LeftBrace:
        return CssTokenType::RightBrace;
    default:
        return CssTokenType::RightParen;
    }
}

// Holds a reference to the text, because selectors, strings and function arguments are cut out of
// the source by token position. The text must outlive the parser.
class Parser {
public:
    Parser(const QString &text) : m_text(text), m_tokens(text) {}

    std::vector<CssRule> stylesheet()
    {
        std::vector<CssRule> rules;
        const size_t n = m_tokens.size();
        size_t i = 0;
        // Each branch moves i forward by at least one token, so the loop ends even on stray
        // closers, which fall into the next prelude. At the cap, the rules collected so far are
        // returned.
        while (i < n && rules.size() < kMaxCssRules) {
            const CssTokenType t = m_tokens.type(i);
            if (t == CssTokenType::Whitespace || t == CssTokenType::Cdo || t == CssTokenType::Cdc) {
                ++i;
            } else if (t == CssTokenType::AtKeyword) {
                i = skipAtRule(i, n);
            } else {
                i = qualifiedRule(i, n, rules);
            }
        }
        return rules;
    }

    // Index just past the component value that starts at i (a block up to its closer, or the
    // end of the range when the closer is missing).
    size_t skipComponent(size_t i, size_t end) const
    {
        if (!isOpener(m_tokens.type(i)))
            return i + 1;
        // The closers still owed, innermost last. A closer other than the one on top is stepped
        // over: in "( ] )" the bracket changes nothing and the parenthesis ends the block.
        std::vector<CssTokenType> expected{closerOf(m_tokens.type(i))};
        ++i;
        while (i < end && !expected.empty()) {
            const CssTokenType t = m_tokens.type(i);
            if (isOpener(t))
                expected.push_back(closerOf(t));
            else if (t == expected.back())
                expected.pop_back();
            ++i;
        }
        return i;
    }

    // Ends after the first semicolon outside brackets, as in "@import x;", or after the first
    // brace block, as in "@media print { p { } }", whichever comes first. With neither, the rest
    // of the range is consumed.
    size_t skipAtRule(size_t i, size_t end) const
    {
        ++i;
        while (i < end) {
            const CssTokenType t = m_tokens.type(i);
            if (t == CssTokenType::Semicolon)
                return i + 1;
            if (t == CssTokenType::LeftBrace)
                return skipComponent(i, end);
            i = skipComponent(i, end);
        }
        return i;
    }

    // Appends at most one rule and returns where the next construct starts. The prelude is crossed
    // component by component, so a brace inside parentheses is not taken for the block.
    size_t qualifiedRule(size_t i, size_t end, std::vector<CssRule> &rules)
    {
        const qsizetype preludeStart = m_tokens.start(i);
        while (i < end && m_tokens.type(i) != CssTokenType::LeftBrace)
            i = skipComponent(i, end);
        if (i >= end)
            return end; // a prelude without a block is dropped
        const qsizetype preludeEnd = m_tokens.start(i);
        const size_t blockEnd = skipComponent(i, end);
        // Leaves the closing brace out of the content. In "p{}" the tokens are 0, 1 and 2, so
        // blockEnd is 3, contentEnd is 2 and the declaration range is empty. A block cut off by
        // the end of the text has no such brace, and its declarations are still read.
        const size_t contentEnd = (blockEnd > i + 1 && m_tokens.type(blockEnd - 1) == CssTokenType::RightBrace)
            ? blockEnd - 1
            : blockEnd;
        CssRule rule;
        rule.selectorText = m_text.mid(preludeStart, preludeEnd - preludeStart).trimmed();
        rule.declarations = declarationList(i + 1, contentEnd);
        rules.push_back(std::move(rule));
        return blockEnd;
    }

    CssDeclarations declarationList(size_t i, size_t end) const
    {
        CssDeclarations out;
        while (i < end) {
            const CssTokenType type = m_tokens.type(i);
            if (type == CssTokenType::Whitespace || type == CssTokenType::Semicolon) {
                ++i;
                continue;
            }
            if (type == CssTokenType::AtKeyword) {
                i = skipAtRule(i, end);
                continue;
            }
            // The extent is settled before the content is examined, so reading resumes at the
            // semicolon whatever is wrong before it: in "color red; width: 1px" the first is lost
            // and the second kept.
            size_t stop = i;
            while (stop < end && m_tokens.type(stop) != CssTokenType::Semicolon)
                stop = skipComponent(stop, end);
            if (type == CssTokenType::Ident
                || (m_tokens.isDelim(i, '*') && i + 1 < stop
                    && m_tokens.type(i + 1) == CssTokenType::Ident))
                declaration(i, stop, out);
            i = stop;
        }
        return out;
    }

    // Expects i at an identifier, or at an asterisk directly followed by one. The result is
    // appended only at the very end, so an early return drops just this declaration.
    void declaration(size_t i, size_t end, CssDeclarations &out) const
    {
        CssDeclaration decl;
        if (m_tokens.type(i) == CssTokenType::Delim) {
            decl.property = QStringLiteral("*");
            ++i;
        }
        decl.property += m_tokens[i].value;
        ++i;
        while (i < end && m_tokens.type(i) == CssTokenType::Whitespace)
            ++i;
        if (i >= end || m_tokens.type(i) != CssTokenType::Colon)
            return;
        ++i;
        size_t valueEnd = end;
        while (valueEnd > i && m_tokens.type(valueEnd - 1) == CssTokenType::Whitespace)
            --valueEnd;
        // "!important" has no effect here; drop it from the value.
        if (valueEnd > i && m_tokens.type(valueEnd - 1) == CssTokenType::Ident
            && m_tokens[valueEnd - 1].value.compare(QLatin1String("important"), Qt::CaseInsensitive) == 0) {
            // Whitespace may stand between the mark and the word: for "red ! important" bang steps
            // back to just after "!", and valueEnd then moves onto "!", leaving "red ". Without a
            // "!" the word stays an ordinary term.
            size_t bang = valueEnd - 1;
            while (bang > i && m_tokens.type(bang - 1) == CssTokenType::Whitespace)
                --bang;
            if (bang > i && m_tokens.isDelim(bang - 1, '!'))
                valueEnd = bang - 1;
        }
        // Counts tokens, including those inside functions, so it is never less than the number of
        // terms that would be built.
        size_t count = 0;
        for (size_t k = i; k < valueEnd; ++k) {
            const CssTokenType t = m_tokens.type(k);
            if (t == CssTokenType::BadString || t == CssTokenType::BadUrl)
                return; // an invalid declaration drops only itself
            count += t != CssTokenType::Whitespace;
        }
        // No property reads this many terms; the value would only cost memory.
        if (count > kMaxCssDeclarationTerms)
            return;
        decl.terms = terms(i, valueEnd);
        if (!decl.terms.empty())
            out.push_back(std::move(decl));
    }

    // Simple tokens leave the switch for the shared push at the bottom. Functions and blocks push
    // their own term and continue past their closer, so their content never yields separate terms.
    std::vector<CssTerm> terms(size_t i, size_t end) const
    {
        std::vector<CssTerm> out;
        while (i < end) {
            const CssToken &tok = m_tokens[i];
            CssTerm term;
            switch (tok.type) {
            case CssTokenType::Whitespace:
            case CssTokenType::Cdo:
            case CssTokenType::Cdc:
                ++i;
                continue;
            case CssTokenType::Number:
                term.kind = CssTermKind::Number;
                term.text = tok.value;
                break;
            case CssTokenType::Percentage:
                term.kind = CssTermKind::Percentage;
                term.text = tok.value;
                break;
            case CssTokenType::Dimension: {
                // Units are compared and stored in lower case, so "2EM" gives kind Em with unit
                // "em".
                const QString unit = tok.unit.toLower();
                term.text = tok.value;
                term.unit = unit;
                if (unit == QLatin1String("em"))
                    term.kind = CssTermKind::Em;
                else if (unit == QLatin1String("rem"))
                    term.kind = CssTermKind::Rem;
                else if (unit == QLatin1String("px") || unit == QLatin1String("cm") || unit == QLatin1String("mm")
                         || unit == QLatin1String("in") || unit == QLatin1String("pt") || unit == QLatin1String("pc"))
                    term.kind = CssTermKind::Length;
                else
                    term.kind = CssTermKind::OtherUnit;
                break;
            }
            case CssTokenType::Ident: {
                // Keywords are replaced whatever the property is: "red" arrives as a HexColor with
                // text "FF0000", and its spelling is gone.
                const QString hex = cssColorKeywordHex(tok.value);
                if (!hex.isEmpty()) {
                    term.kind = CssTermKind::HexColor;
                    term.text = hex;
                } else {
                    term.kind = CssTermKind::Literal;
                    term.text = tok.value;
                }
                break;
            }
            case CssTokenType::String:
                term.kind = CssTermKind::Literal;
                // Cut from the source rather than taken from tok.value, so that the quotes survive
                // and a quoted word stays distinct from an identifier.
                term.text = m_text.mid(tok.start, tok.end - tok.start);
                break;
            case CssTokenType::Url:
                term.kind = CssTermKind::Url;
                term.text = tok.value;
                break;
            case CssTokenType::Hash:
                if (isAllHex(tok.value)) {
                    term.kind = CssTermKind::HexColor;
                    term.text = tok.value;
                } else {
                    term.kind = CssTermKind::Literal;
                    term.text = QLatin1Char('#') + tok.value;
                }
                break;
            case CssTokenType::Function: {
                const size_t after = skipComponent(i, end);
                functionTerm(i, after, term);
                out.push_back(std::move(term));
                i = after;
                continue;
            }
            case CssTokenType::LeftParen:
            case CssTokenType::LeftBracket:
            case CssTokenType::LeftBrace:
                term.kind = CssTermKind::Operator;
                term.op = m_text.at(tok.start);
                out.push_back(std::move(term));
                i = skipComponent(i, end);
                continue;
            case CssTokenType::Comma:
                term.kind = CssTermKind::Operator;
                term.op = QLatin1Char(',');
                break;
            case CssTokenType::Delim:
                term.kind = CssTermKind::Operator;
                term.op = tok.delim;
                break;
            default:
                term.kind = CssTermKind::Operator;
                // Remaining tokens, such as colons and stray closers, are represented by their
                // first source character. A token starting at the end of the text gets a null
                // character instead of an out-of-range read.
                term.op = tok.start < m_text.size() ? m_text.at(tok.start) : QChar();
                break;
            }
            out.push_back(std::move(term));
            ++i;
        }
        return out;
    }

    // Fills the term from the Function token at i; after is the index just past its closer. A url
    // takes its first string and has an empty text without one, var keeps only its kind, and the
    // calc group keeps only the name.
    void functionTerm(size_t i, size_t after, CssTerm &term) const
    {
        const CssToken &tok = m_tokens[i];
        const QString lower = tok.value.toLower();
        if (lower == QLatin1String("url")) {
            term.kind = CssTermKind::Url;
            for (size_t k = i + 1; k < after; ++k) {
                if (m_tokens.type(k) == CssTokenType::String) {
                    term.text = m_tokens[k].value;
                    return;
                }
            }
            return;
        }
        if (lower == QLatin1String("var")) {
            term.kind = CssTermKind::Variable;
            return;
        }
        term.text = tok.value;
        if (lower == QLatin1String("calc") || lower == QLatin1String("-webkit-calc") || lower == QLatin1String("-moz-calc")
            || lower == QLatin1String("min") || lower == QLatin1String("max") || lower == QLatin1String("clamp")) {
            term.kind = CssTermKind::Calc;
            return;
        }
        term.kind = CssTermKind::Function;
        const qsizetype from = tok.end;
        // Runs through the last token, closer included: "rgb(1, 2, 3)" gives arguments "1, 2, 3)".
        // If nothing follows the opening token, both ends are equal and the arguments are empty.
        const qsizetype to = after > i + 1 ? m_tokens.end(after - 1) : tok.end;
        term.arguments = m_text.mid(from, to - from);
    }

private:
    const QString &m_text;
    CssTokens m_tokens;
};

} // namespace

std::vector<CssRule> parseCssRules(const QString &text)
{
    if (text.isEmpty())
        return {};
    return Parser(text).stylesheet();
}

CssDeclarations parseInlineDeclarations(const QString &value)
{
    // Parsed as the block of a rule, so that braces inside the value end it as they would there.
    const QString text = QStringLiteral("*{") + value + QLatin1Char('}');
    // For "color:red} p{margin:0" the wrapped text holds two rules, and only the first, with
    // selector "*", is returned. An empty value gives that rule without declarations.
    std::vector<CssRule> rules = parseCssRules(text);
    for (CssRule &rule : rules) {
        if (rule.selectorText == QLatin1String("*"))
            return std::move(rule.declarations);
    }
    return {};
}

// The longest keyword, "lightgoldenrodyellow", has 20 letters, hence the limit. "transparent" is
// refused because six digits cannot express its zero alpha; it stays a literal term.
QString cssColorKeywordHex(const QString &name)
{
    // Qt's colour-name table is the SVG/CSS extended keyword list plus "transparent".
    if (name.isEmpty() || name.size() > 20 || name.compare(QLatin1String("transparent"), Qt::CaseInsensitive) == 0)
        return {};
    // QColor also reads forms such as "#f00", which are not keywords, so anything but letters is
    // refused first.
    for (const QChar c : name) {
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
            return {};
    }
    const QColor color = QColor::fromString(name);
    if (!color.isValid())
        return {};
    // For red, name() gives "#ff0000", which becomes "FF0000".
    return color.name(QColor::HexRgb).mid(1).toUpper();
}
