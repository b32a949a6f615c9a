/*
 * Parses a comma-separated selector list and tests whether an element satisfies at least one of
 * its selectors. A selector becomes a chain of compounds in source order with the combinators
 * between them; one that cannot be read is left out while the others stay. Matching starts at the
 * last compound, which must fit the element itself, and works leftwards through parents, ancestors
 * or earlier siblings. The index keys come from that same last compound, so a caller can narrow
 * down candidates before running the full match.
 */
#include "layout/css/css_selector.h"

#include "layout/css/css_tokenizer.h"
#include "layout/html/html_document.h"

#include <QRegularExpression>

#include <optional>

namespace {

using Complex = CssSelectorList::Complex;
using Compound = CssSelectorList::Compound;
using Attribute = CssSelectorList::Attribute;
using Combinator = CssSelectorList::Combinator;

bool isDelim(const CssToken &t, char c) { return t.type == CssTokenType::Delim && t.delim == QLatin1Char(c); }

// Reads one selector from the tokens in [begin, end). The token list is held by reference and must
// outlive the parser.
class SelectorParser {
public:
    SelectorParser(const CssTokens &tokens, size_t begin, size_t end)
        : m_t(tokens), m_i(begin), m_end(end)
    {
    }

    // On success there is at least one compound and exactly one combinator fewer, with
    // combinators[k] joining compounds[k] and compounds[k + 1]; the matcher relies on both. "ul >
    // li.a" gives the compounds "ul" and "li.a" and the single combinator Child.
    std::optional<Complex> complex()
    {
        Complex out;
        Compound current;
        bool started = false;
        bool pendingSpace = false;
        bool hasPending = false;
        Combinator pendingKind = Combinator::Descendant;
        // Closes the open compound, if there is one. The reset is needed because current has been
        // moved from and is reused for the next compound.
        auto finish = [&]() -> bool {
            if (!started)
                return false;
            out.compounds.push_back(std::move(current));
            current = Compound();
            started = false;
            return true;
        };
        // Opens a compound on its first part and records the combinator that joins it to the
        // previous one. Calling it again within the same compound changes nothing.
        auto begin = [&]() -> bool {
            if (started)
                return true;
            if (!out.compounds.empty()) {
                out.combinators.push_back(hasPending ? pendingKind : Combinator::Descendant);
            } else if (hasPending) {
                return false; // a combinator with nothing on its left
            }
            hasPending = false;
            pendingSpace = false;
            started = true;
            return true;
        };
        while (m_i < m_end) {
            const CssToken &t = m_t[m_i];
            if (t.type == CssTokenType::Whitespace) {
                // Whitespace is only noted here, since its meaning depends on what follows.
                // Treated as a combinator at once, it would make "a > b" fail as two combinators
                // in a row and "a " fail as a dangling one.
                if (started)
                    finish(), pendingSpace = true;
                ++m_i;
                continue;
            }
            if (isDelim(t, '>') || isDelim(t, '+') || isDelim(t, '~')) {
                if (started)
                    finish();
                // Rejects a leading combinator, as in "> a", and a doubled one, as in "a > + b".
                if (out.compounds.empty() || hasPending)
                    return std::nullopt;
                hasPending = true;
                pendingKind = isDelim(t, '>') ? Combinator::Child : isDelim(t, '+') ? Combinator::Adjacent : Combinator::Sibling;
                ++m_i;
                continue;
            }
            if (!started && pendingSpace && !hasPending) {
                hasPending = true;
                pendingKind = Combinator::Descendant;
            }
            if (t.type == CssTokenType::Ident || isDelim(t, '*')) {
                // A type or "*" may only open a compound, so ".a*" is rejected. "*" leaves the
                // type empty, which the matcher reads as no restriction.
                if (started || !begin())
                    return std::nullopt;
                if (m_i + 1 < m_end && isDelim(m_t[m_i + 1], '|'))
                    return std::nullopt; // namespaced type selectors are not supported
                if (t.type == CssTokenType::Ident)
                    current.type = t.value.toLower();
                ++m_i;
                continue;
            }
            if (!begin())
                return std::nullopt;
            if (t.type == CssTokenType::Hash) {
                // A hash whose name is not a valid identifier, such as "#1a", is a legal token but
                // not an id selector.
                if (!t.hashIsId)
                    return std::nullopt;
                if (!current.id.isEmpty() && current.id != t.value)
                    current.classes << QString(); // two different ids can never both hold
                current.id = t.value;
                ++m_i;
            } else if (isDelim(t, '.')) {
                if (m_i + 1 >= m_end || m_t.type(m_i + 1) != CssTokenType::Ident)
                    return std::nullopt;
                current.classes << m_t[m_i + 1].value;
                m_i += 2;
            } else if (t.type == CssTokenType::LeftBracket) {
                ++m_i;
                Attribute a;
                if (!attribute(a))
                    return std::nullopt;
                current.attributes.push_back(std::move(a));
            } else if (t.type == CssTokenType::Colon) {
                // The only pseudo-class accepted is first-child. Others, and "::" forms, where a
                // second colon follows, make the whole selector unreadable.
                if (m_i + 1 >= m_end || m_t.type(m_i + 1) != CssTokenType::Ident
                    || m_t[m_i + 1].value.compare(QLatin1String("first-child"), Qt::CaseInsensitive) != 0)
                    return std::nullopt;
                current.firstChild = true;
                m_i += 2;
            } else {
                return std::nullopt;
            }
        }
        if (started)
            finish();
        // Catches a combinator with nothing on its right, as in "a >", and an empty piece, as
        // between the commas of "a,,b".
        if (hasPending || out.compounds.empty())
            return std::nullopt;
        return out;
    }

private:
    void skipSpace()
    {
        while (m_i < m_end && m_t.type(m_i) == CssTokenType::Whitespace)
            ++m_i;
    }

    // After "["; consumes through "]".
    bool attribute(Attribute &a)
    {
        skipSpace();
        if (m_i >= m_end)
            return false;
        if (isDelim(m_t[m_i], '|')) {
            ++m_i;
        } else if (m_t.type(m_i) == CssTokenType::Ident) {
            const QString first = m_t[m_i].value;
            ++m_i;
            // Requiring an identifier after "|" separates a prefix from an operator: "[xml|lang]"
            // gives the name "xml:lang", while in "[lang|=en]" an "=" follows, so the name is
            // "lang" and "|" is left for the operator.
            if (m_i + 1 < m_end && isDelim(m_t[m_i], '|') && m_t.type(m_i + 1) == CssTokenType::Ident) {
                a.name = (first + QLatin1Char(':') + m_t[m_i + 1].value).toLower();
                m_i += 2;
            } else {
                a.name = first.toLower();
            }
        } else {
            return false;
        }
        // Still empty only after a leading "|", as in "[|name]"; the name itself comes next.
        if (a.name.isEmpty()) {
            if (m_i >= m_end || m_t.type(m_i) != CssTokenType::Ident)
                return false;
            a.name = m_t[m_i].value.toLower();
            ++m_i;
        }
        skipSpace();
        if (m_i >= m_end)
            return false;
        if (m_t.type(m_i) == CssTokenType::RightBracket) {
            ++m_i;
            return true;
        }
        const CssToken &op = m_t[m_i];
        if (isDelim(op, '=')) {
            a.op = Attribute::Op::Equals;
            // Two-character operators arrive as two delimiters and must touch: "~ =" has a
            // whitespace token between them and is rejected.
            ++m_i;
        } else if (op.type == CssTokenType::Delim && m_i + 1 < m_end && isDelim(m_t[m_i + 1], '=')) {
            switch (op.delim.unicode()) {
            case '~':
                a.op = Attribute::Op::Includes;
                break;
            case '|':
                a.op = Attribute::Op::DashMatch;
                break;
            case '^':
                a.op = Attribute::Op::Prefix;
                break;
            case '$':
                a.op = Attribute::Op::Suffix;
                break;
            case '*':
                a.op = Attribute::Op::Substring;
                break;
            default:
                return false;
            }
            m_i += 2;
        } else {
            return false;
        }
        skipSpace();
        // An unquoted value must be an identifier, so "[a=1]" is rejected while the quoted form is
        // read.
        if (m_i >= m_end || (m_t.type(m_i) != CssTokenType::Ident && m_t.type(m_i) != CssTokenType::String))
            return false;
        a.value = m_t[m_i].value;
        ++m_i;
        skipSpace();
        // An optional flag before the bracket: "i" ignores case in the value, "s" keeps the
        // case-sensitive comparison, and other words are an error.
        if (m_i < m_end && m_t.type(m_i) == CssTokenType::Ident) {
            const QString flag = m_t[m_i].value.toLower();
            if (flag == QLatin1String("i"))
                a.ignoreCase = true;
            else if (flag != QLatin1String("s"))
                return false;
            ++m_i;
            skipSpace();
        }
        if (m_i >= m_end || m_t.type(m_i) != CssTokenType::RightBracket)
            return false;
        ++m_i;
        return true;
    }

    const CssTokens &m_t;
    size_t m_i;
    size_t m_end;
};

// Null at the top of the tree and also when the parent is not an element, so upward searches end
// there.
const DomNode *parentElement(const DomNode *n)
{
    return n->parent && n->parent->isElement() ? n->parent : nullptr;
}

// The first attribute of that name wins. The pointer refers into the node's own list, and null
// means absent, which differs from present but empty.
const QString *findAttribute(const DomNode &n, const QString &lowerName)
{
    for (const DomAttribute &a : n.attributes) {
        if (a.name.compare(lowerName, Qt::CaseInsensitive) == 0)
            return &a.value;
    }
    return nullptr;
}

bool attributeMatches(const Attribute &a, const DomNode &n)
{
    const QString *value = findAttribute(n, a.name);
    if (!value)
        return false;
    const Qt::CaseSensitivity cs = a.ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    switch (a.op) {
    case Attribute::Op::Exists:
        return true;
    case Attribute::Op::Equals:
        return value->compare(a.value, cs) == 0;
    case Attribute::Op::Includes: {
        if (a.value.isEmpty())
            return false;
        // The attribute is split into words at whitespace, so a wanted value that contains
        // whitespace could not equal one of them.
        for (const QChar c : a.value) {
            if (c.isSpace())
                return false;
        }
        static const QRegularExpression spaces(QStringLiteral("[ \\t\\n\\r\\f]+"));
        const QStringList words = value->split(spaces, Qt::SkipEmptyParts);
        for (const QString &w : words) {
            if (w.compare(a.value, cs) == 0)
                return true;
        }
        return false;
    }
    case Attribute::Op::DashMatch:
        // "en" matches "en" and "en-US" but not "english", because the hyphen is part of the
        // prefix tested.
        return value->compare(a.value, cs) == 0 || value->startsWith(a.value + QLatin1Char('-'), cs);
    case Attribute::Op::Prefix:
        // Every string starts with the empty string, so without the emptiness test an empty wanted
        // value would match each element that has the attribute. The next two cases need it for
        // the same reason.
        return !a.value.isEmpty() && value->startsWith(a.value, cs);
    case Attribute::Op::Suffix:
        return !a.value.isEmpty() && value->endsWith(a.value, cs);
    case Attribute::Op::Substring:
        return !a.value.isEmpty() && value->contains(a.value, cs);
    }
    return false;
}

// Parts left empty in the compound impose no condition. The type is compared without regard to
// case, the id exactly.
bool compoundMatches(const Compound &c, const DomNode &n)
{
    if (!c.type.isEmpty() && n.name.compare(c.type, Qt::CaseInsensitive) != 0)
        return false;
    if (!c.id.isEmpty() && n.id != c.id)
        return false;
    for (const QString &cls : c.classes) {
        if (!n.classes.contains(cls))
            return false;
    }
    for (const Attribute &a : c.attributes) {
        if (!attributeMatches(a, n))
            return false;
    }
    if (c.firstChild && n.previousElementSibling())
        return false;
    return true;
}

// The pruning results let a failed descendant or sibling search stop early instead of trying
// every ancestor again for every compound to the left.
enum class Match { Matches, FailsLocally, FailsAllSiblings, FailsCompletely };

// Tests compounds[idx] against n, then the compounds to its left. FailsLocally means another
// candidate may still work, FailsAllSiblings that no earlier sibling can, and FailsCompletely that
// no higher ancestor can either.
Match matchFrom(const Complex &cx, size_t idx, const DomNode *n)
{
    if (!compoundMatches(cx.compounds[idx], *n))
        return Match::FailsLocally;
    if (idx == 0)
        return Match::Matches;
    switch (cx.combinators[idx - 1]) {
    case Combinator::Child: {
        const DomNode *p = parentElement(n);
        return p ? matchFrom(cx, idx - 1, p) : Match::FailsCompletely;
    }
    case Combinator::Descendant:
        // The nearest fitting ancestor is not final. For "a > b c", a "b" whose parent is not "a"
        // fails locally, and the search goes on to a "b" further up.
        for (const DomNode *p = parentElement(n); p; p = parentElement(p)) {
            const Match m = matchFrom(cx, idx - 1, p);
            if (m == Match::Matches || m == Match::FailsCompletely)
                return m;
        }
        // A higher starting point has only some of these same ancestors, so outer searches can
        // stop too. For "a b c" with no "a" above the nearest "b", no higher "b" is tried.
        return Match::FailsCompletely;
    case Combinator::Adjacent: {
        const DomNode *s = n->previousElementSibling();
        // Without a previous sibling there is no earlier one to try, but an outer ancestor search
        // may still succeed elsewhere.
        return s ? matchFrom(cx, idx - 1, s) : Match::FailsAllSiblings;
    }
    case Combinator::Sibling:
        for (const DomNode *s = n->previousElementSibling(); s; s = s->previousElementSibling()) {
            const Match m = matchFrom(cx, idx - 1, s);
            // Only a local failure justifies trying an earlier sibling; the other results already
            // settle the question for all of them.
            if (m != Match::FailsLocally)
                return m;
        }
        return Match::FailsAllSiblings;
    }
    return Match::FailsCompletely;
}

} // namespace

CssSelectorList CssSelectorList::parse(const QString &text)
{
    CssSelectorList list;
    const CssTokens tokens(text);
    size_t begin = 0;
    // Runs one step past the last token so that the final selector, which has no comma after it,
    // is handled like the rest. An empty text gives an empty list, which matches nothing.
    for (size_t i = 0; i <= tokens.size(); ++i) {
        if (i < tokens.size() && tokens.type(i) != CssTokenType::Comma)
            continue;
        if (std::optional<Complex> cx = SelectorParser(tokens, begin, i).complex())
            list.m_selectors.push_back(std::move(*cx));
        begin = i + 1;
    }
    return list;
}

bool CssSelectorList::matches(const DomNode &element) const
{
    if (!element.isElement())
        return false;
    for (const Complex &cx : m_selectors) {
        // The subtraction cannot wrap, since parsing stores no selector without a compound.
        if (matchFrom(cx, cx.compounds.size() - 1, &element) == Match::Matches)
            return true;
    }
    return false;
}

// Gives one key per selector, in order and without removing duplicates: "li, ol li" yields Type
// "li" twice. A key is only a necessary condition, so matches() must still decide.
std::vector<CssSelectorList::IndexKey> CssSelectorList::indexKeys() const
{
    std::vector<IndexKey> out;
    for (const Complex &cx : m_selectors) {
        // The last compound describes the element itself. Its id is preferred, then its first
        // class, then its type: "ul li.item" is filed under Class "item", and "[href]" under Any,
        // which has to be tried for every element.
        const Compound &c = cx.compounds.back();
        if (!c.id.isEmpty())
            out.push_back(IndexKey{IndexKey::Kind::Id, c.id});
        else if (!c.classes.isEmpty())
            out.push_back(IndexKey{IndexKey::Kind::Class, c.classes.front()});
        else if (!c.type.isEmpty())
            out.push_back(IndexKey{IndexKey::Kind::Type, c.type});
        else
            out.push_back(IndexKey{IndexKey::Kind::Any, QString()});
    }
    return out;
}
