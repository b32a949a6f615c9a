/*
 * Turns parsed CSS declarations into the fields of an ElementStyle. Inline text goes through
 * inlineStyleToStyle to declarationsToStyle, which hands the declarations in order to
 * applyDeclaration; applyOrThrow then picks the field by property name, and the cssTerm converters
 * turn the terms into values. Bad values take one of two paths: a strict read throws
 * CssValueError, which applyDeclaration turns into false, while a lenient read yields nothing and
 * the caller falls back to a default or leaves the field alone. Shorthands copy the existing
 * record, change the copy and store it back, so sides they don't name keep their earlier values.
 */
#include "layout/css/css_declarations.h"

#include "layout/css/css_values.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

using Terms = std::vector<CssTerm>;

// Cuts out each decimal number that has whitespace on both sides, with that whitespace: "12 3.5 "
// becomes "12". Text without such a number comes back unchanged.
QString afterPattern(const QString &text)
{
    // The pattern needs whitespace to match, so text without it can skip the regular expression.
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); }))
        return text;
    static const QRegularExpression pattern(QStringLiteral("\\s+(\\d+\\.\\d+)\\s+"));
    QString out = text;
    out.remove(pattern);
    return out;
}

// Reads a whole text as a number, ignoring outer whitespace; trailing letters make it fail, so
// "12px" gives nothing.
std::optional<double> lenient(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// For values without a sensible fallback. The throw ends the whole declaration when it comes
// through applyDeclaration; a direct caller of a converter has to catch it itself.
double strict(const QString &text)
{
    if (const std::optional<double> v = lenient(text))
        return *v;
    throw CssValueError{};
}

// Like the helpers below that take a pointer, this accepts null and answers false, so callers can
// pass first(terms) unchecked.
bool isKind(const CssTerm *t, CssTermKind k) { return t && t->kind == k; }
bool isLiteralText(const CssTerm *t, QLatin1String text) { return t && t->isLiteral() && t->text == text; }
// Compares the term with each given keyword, stopping at the first match. The comparison is
// case-sensitive, so the keywords here match lower-case text only.
template <class... S>
bool isLiteralOneOf(const CssTerm *t, S... texts)
{
    return t && t->isLiteral() && ((t->text == QLatin1String(texts)) || ...);
}

const CssTerm *first(const Terms &terms) { return terms.empty() ? nullptr : &terms.front(); }

// Decides which terms of a border shorthand are widths. It shares no keyword with isStyleTerm, so
// one literal can't fill both roles.
bool isWidthTerm(const CssTerm &t)
{
    if (!t.isLiteral())
        return false;
    switch (t.kind) {
    case CssTermKind::Number:
    case CssTermKind::Em:
    case CssTermKind::Percentage:
    case CssTermKind::Rem:
    case CssTermKind::Length:
        return true;
    default:
        return isLiteralOneOf(&t, "thin", "medium", "thick");
    }
}

bool isStyleTerm(const CssTerm &t)
{
    return isLiteralOneOf(&t, "dotted", "dashed", "solid", "double", "groove", "ridge", "inset", "outset", "none",
                          "hidden");
}

// Filters the terms of the margin and padding shorthands before they are counted. "auto" passes
// only with allowAuto, which the margin callers set; in a padding shorthand it is dropped and
// doesn't take up a position.
bool isBoxLengthTerm(const CssTerm &t, bool allowAuto)
{
    switch (t.kind) {
    case CssTermKind::Number:
    case CssTermKind::Em:
    case CssTermKind::Rem:
    case CssTermKind::Length:
        return true;
    default:
        return allowAuto && isLiteralText(&t, QLatin1String("auto"));
    }
}

// Spreads up to four entries over top, right, bottom, left as the box shorthands do; with five
// or more only the top takes the first.
template <class T, class F>
void spreadOverSides(const std::vector<T> &entries, F assign)
{
    // Side numbers are 0 top, 1 right, 2 bottom, 3 left; the assign callbacks rely on this order.
    // With no entries assign is not called, so the target keeps what it had.
    switch (entries.size()) {
    case 0:
        return;
    case 1:
        assign(0, entries[0]), assign(1, entries[0]), assign(2, entries[0]), assign(3, entries[0]);
        return;
    // The first entry goes to top and bottom, the second to right and left: 10 and 20 give 10, 20,
    // 10, 20 in side order.
    case 2:
        assign(0, entries[0]), assign(2, entries[0]), assign(1, entries[1]), assign(3, entries[1]);
        return;
    // The middle entry serves both right and left: 1, 2, 3 give top 1, right 2, bottom 3, left 2.
    case 3:
        assign(0, entries[0]), assign(1, entries[1]), assign(3, entries[1]), assign(2, entries[2]);
        return;
    case 4:
        assign(0, entries[0]), assign(1, entries[1]), assign(2, entries[2]), assign(3, entries[3]);
        return;
    default:
        assign(0, entries[0]);
        return;
    }
}

// Builds the new box record for the margin or padding shorthand from a copy of the existing one.
// The inline and block sides are not touched, and neither is a physical side that the spread
// leaves out. If no term qualifies, the result equals the existing record, or an empty one if
// there was none.
CssBoxSides boxShorthand(const Terms &terms, const std::optional<CssBoxSides> &existing, bool margins)
{
    std::vector<const CssTerm *> kept;
    for (const CssTerm &t : terms) {
        if (isBoxLengthTerm(t, margins))
            kept.push_back(&t);
    }
    // Read everything first, so that a failing number leaves the record as it was.
    std::vector<CssLength> values;
    for (const CssTerm *t : kept)
        values.push_back(margins ? cssTermToMargin(t) : cssTermToPadding(t));
    CssBoxSides out = existing.value_or(CssBoxSides());
    spreadOverSides(values, [&out](int side, const CssLength &v) {
        (side == 0 ? out.top : side == 1 ? out.right : side == 2 ? out.bottom : out.left) = v;
    });
    return out;
}

// Handles the inline and block pairs: the first usable term sets the start and the last sets the
// end. A single term therefore fills both, and of three terms the middle one is ignored.
bool twoValueForm(const Terms &terms, std::optional<CssBoxSides> &box, bool margins,
                  std::optional<CssLength> CssBoxSides::*start, std::optional<CssLength> CssBoxSides::*end)
{
    std::vector<const CssTerm *> kept;
    for (const CssTerm &t : terms) {
        if (isBoxLengthTerm(t, margins))
            kept.push_back(&t);
    }
    // Without a usable term the box stays as it is, and an absent box is not created.
    if (kept.empty())
        return true;
    // Both ends are converted before the box changes, so a throw from either leaves it whole.
    const CssLength a = margins ? cssTermToMargin(kept.front()) : cssTermToPadding(kept.front());
    const CssLength b = margins ? cssTermToMargin(kept.back()) : cssTermToPadding(kept.back());
    CssBoxSides out = box.value_or(CssBoxSides());
    out.*start = a;
    out.*end = b;
    box = out;
    return true;
}

// Changes one side and keeps the others, creating the box if there is none yet. Callers convert
// the value while building the argument, so a failed conversion never gets here.
void setSide(std::optional<CssBoxSides> &box, std::optional<CssLength> CssBoxSides::*side, const CssLength &value)
{
    CssBoxSides out = box.value_or(CssBoxSides());
    out.*side = value;
    box = out;
}

// Sets one side of the border from terms in any order; the first width, first style and first
// colour win. The other three sides are kept, or default-built when the style had no border.
void borderSide(ElementStyle &style, const Terms &terms, CssBorderSide CssBorder::*side)
{
    const CssTerm *width = nullptr;
    const CssTerm *styleTerm = nullptr;
    std::optional<QRgb> color;
    for (const CssTerm &t : terms) {
        if (!width && isWidthTerm(t))
            width = &t;
        if (!styleTerm && isStyleTerm(t))
            styleTerm = &t;
        if (!color)
            color = cssTermToColor(&t);
    }
    CssBorderSide s;
    // Null is passed on purpose when a part is absent: the converters then give width 4 and style
    // none. So "solid" alone makes a side of width 4.
    s.width = cssTermToBorderWidth(width);
    s.style = cssTermToBorderStyle(styleTerm);
    // Unlike width and style, a missing colour is inherited from the side's earlier value, and is
    // black only when no border existed.
    s.color = color ? *color : (style.border ? ((*style.border).*side).color : qRgb(0, 0, 0));
    CssBorder border = style.border.value_or(CssBorder());
    border.*side = s;
    style.border = border;
}

// Applies position, image and type from one shorthand. Nothing is written to the style until all
// terms are read, so an unknown type keyword rejects the position as well.
void listStyle(ElementStyle &style, const Terms &terms)
{
    std::optional<ListStylePosition> position;
    for (const CssTerm &t : terms) {
        if (isLiteralOneOf(&t, "outside", "inside")) {
            position = t.text == QLatin1String("inside") ? ListStylePosition::inside : ListStylePosition::outside;
            break;
        }
    }
    // A URL anywhere among the terms takes precedence over the type, so the type keyword is then
    // neither read nor checked.
    bool hasUrl = false;
    for (const CssTerm &t : terms)
        hasUrl = hasUrl || t.kind == CssTermKind::Url;
    std::optional<ListStyleType> type;
    if (!hasUrl) {
        for (const CssTerm &t : terms) {
            // Only the first literal that isn't a position is taken as the type; it must be a
            // known keyword.
            if (t.isLiteral() && !isLiteralOneOf(&t, "outside", "inside")) {
                type = cssTermToListStyleType(&t);
                if (!type)
                    throw CssValueError{};
                break;
            }
        }
    }
    // Parts that were not given keep the value of an earlier declaration.
    if (position)
        style.listStylePosition = position;
    if (hasUrl)
        style.listStyleImage = ListStyleImage();
    else if (type)
        style.listStyleType = type;
}

// Sets lines, colour and line style. The lines are replaced every time, even by an empty set when
// no line keyword is present, while colour and line style change only if a term supplies them.
void textDecoration(ElementStyle &style, const Terms &terms)
{
    std::vector<const CssTerm *> lines;
    for (const CssTerm &t : terms) {
        if (isLiteralOneOf(&t, "none", "overline", "underline", "line-through"))
            lines.push_back(&t);
    }
    style.textDecoration = cssTermsToDecorationLines(lines);
    for (const CssTerm &t : terms) {
        // Only the first hex or function term is tried; the search ends there even if it yields no
        // colour.
        if (t.kind == CssTermKind::HexColor || t.kind == CssTermKind::Function) {
            if (const std::optional<QRgb> c = cssTermToColor(&t))
                style.textDecorationColor = c;
            break;
        }
    }
    // Searching from the end lets the last style keyword win: "solid wavy" gives wavy.
    for (auto it = terms.rbegin(); it != terms.rend(); ++it) {
        if (isLiteralOneOf(&*it, "solid", "double", "dashed", "dotted", "wavy")) {
            const QString &s = it->text;
            style.textDecorationStyle = s == QLatin1String("wavy") ? TextDecorationStyle::wavy
                : s == QLatin1String("dotted")                     ? TextDecorationStyle::dotted
                : s == QLatin1String("dashed")                     ? TextDecorationStyle::dashed
                : s == QLatin1String("double")                     ? TextDecorationStyle::double_
                                                                   : TextDecorationStyle::solid;
            break;
        }
    }
}

// Needs at least one term, because several branches read t without a null check; applyDeclaration
// ensures this. Property names are compared exactly, and a name without a branch changes nothing
// and raises no error.
void applyOrThrow(ElementStyle &style, const QString &p, const Terms &terms)
{
    const CssTerm *t = first(terms);
    auto is = [&p](const char *name) { return p == QLatin1String(name); };
    if (is("background-color")) {
        if (const std::optional<QRgb> c = cssTermToColor(t))
            style.backgroundColor = c;
    } else if (is("background-image")) {
        if (isKind(t, CssTermKind::Url))
            style.backgroundImage = t->text;
    } else if (is("background")) {
        // Walks backwards so that the last URL wins when there are several.
        for (auto it = terms.rbegin(); it != terms.rend(); ++it) {
            if (it->kind == CssTermKind::Url) {
                style.background = it->text;
                break;
            }
        }
    } else if (is("text-indent")) {
        // Only em indents are taken, stored as the bare number: an em term with text "2" gives 2.
        // Other units leave the earlier indent in place.
        if (isKind(t, CssTermKind::Em)) {
            if (const std::optional<double> v = lenient(t->text))
                style.textIndent = v;
        }
    } else if (is("border")) {
        // Replaces all four sides, whereas the single-side properties below keep the others. A
        // "border-left" must therefore come after "border" to have an effect.
        style.border = cssTermsToBorder(terms);
    } else if (is("border-left")) {
        borderSide(style, terms, &CssBorder::left);
    } else if (is("border-right")) {
        borderSide(style, terms, &CssBorder::right);
    } else if (is("border-top")) {
        borderSide(style, terms, &CssBorder::top);
    } else if (is("border-bottom")) {
        borderSide(style, terms, &CssBorder::bottom);
    } else if (is("border-radius")) {
        if (const std::optional<CssBorderRadius> r = cssTermToBorderRadius(t))
            style.borderRadius = r;
    } else if (is("color")) {
        if (const std::optional<QRgb> c = cssTermToColor(t))
            style.color = c;
    } else if (is("direction")) {
        style.direction = isLiteralText(t, QLatin1String("rtl")) ? TextDirection::rtl : TextDirection::ltr;
    } else if (is("display")) {
        style.display = cssTermToDisplay(t);
    } else if (is("line-height")) {
        style.lineHeight = cssTermToLineHeight(t);
    } else if (is("font-family")) {
        if (t->isLiteral())
            style.fontFamily = t->text;
    } else if (is("font-feature-settings")) {
        style.fontFeatureSettings = cssTermsToFontFeatures(terms);
    } else if (is("font-size")) {
        // A keyword that gives no size leaves the earlier font size, unlike font-weight below,
        // which falls back to w400 and overwrites it.
        if (const std::optional<CssFontSize> s = cssTermToFontSize(t))
            style.fontSize = s;
    } else if (is("font-style")) {
        style.fontStyle = isLiteralOneOf(t, "italic", "oblique") ? FontStyle::italic : FontStyle::normal;
    } else if (is("font-weight")) {
        style.fontWeight = cssTermToFontWeight(t);
    } else if (is("list-style")) {
        listStyle(style, terms);
    } else if (is("list-style-image")) {
        if (isKind(t, CssTermKind::Url))
            style.listStyleImage = ListStyleImage();
    } else if (is("list-style-position")) {
        if (isLiteralOneOf(t, "outside", "inside"))
            style.listStylePosition = t->text == QLatin1String("inside") ? ListStylePosition::inside
                                                                          : ListStylePosition::outside;
    } else if (is("list-style-type")) {
        // A term that isn't a literal is skipped quietly, but a literal that is no known type
        // fails the declaration.
        if (t->isLiteral()) {
            const std::optional<ListStyleType> type = cssTermToListStyleType(t);
            if (!type)
                throw CssValueError{};
            style.listStyleType = type;
        }
    } else if (is("height")) {
        style.height = cssTermToHeight(t);
    } else if (is("width")) {
        style.width = cssTermToWidth(t);
    } else if (is("margin")) {
        // The current margin is passed in so that sides the shorthand doesn't set, such as
        // inlineStart, survive.
        style.margin = cssTermsToBoxMargins(terms, style.margin);
    } else if (is("margin-left")) {
        setSide(style.margin, &CssBoxSides::left, cssTermToMargin(t));
    } else if (is("margin-right")) {
        setSide(style.margin, &CssBoxSides::right, cssTermToMargin(t));
    } else if (is("margin-top")) {
        setSide(style.margin, &CssBoxSides::top, cssTermToMargin(t));
    } else if (is("margin-bottom")) {
        setSide(style.margin, &CssBoxSides::bottom, cssTermToMargin(t));
    } else if (is("margin-inline-start")) {
        setSide(style.margin, &CssBoxSides::inlineStart, cssTermToMargin(t));
    } else if (is("margin-inline-end")) {
        setSide(style.margin, &CssBoxSides::inlineEnd, cssTermToMargin(t));
    } else if (is("margin-block-start")) {
        setSide(style.margin, &CssBoxSides::blockStart, cssTermToMargin(t));
    } else if (is("margin-block-end")) {
        setSide(style.margin, &CssBoxSides::blockEnd, cssTermToMargin(t));
    } else if (is("margin-inline")) {
        twoValueForm(terms, style.margin, true, &CssBoxSides::inlineStart, &CssBoxSides::inlineEnd);
    } else if (is("margin-block")) {
        twoValueForm(terms, style.margin, true, &CssBoxSides::blockStart, &CssBoxSides::blockEnd);
    } else if (is("padding")) {
        style.padding = cssTermsToBoxPaddings(terms, style.padding);
    } else if (is("padding-left")) {
        setSide(style.padding, &CssBoxSides::left, cssTermToPadding(t));
    } else if (is("padding-right")) {
        setSide(style.padding, &CssBoxSides::right, cssTermToPadding(t));
    } else if (is("padding-top")) {
        setSide(style.padding, &CssBoxSides::top, cssTermToPadding(t));
    } else if (is("padding-bottom")) {
        setSide(style.padding, &CssBoxSides::bottom, cssTermToPadding(t));
    } else if (is("padding-inline-start")) {
        setSide(style.padding, &CssBoxSides::inlineStart, cssTermToPadding(t));
    } else if (is("padding-inline-end")) {
        setSide(style.padding, &CssBoxSides::inlineEnd, cssTermToPadding(t));
    } else if (is("padding-block-start")) {
        setSide(style.padding, &CssBoxSides::blockStart, cssTermToPadding(t));
    } else if (is("padding-block-end")) {
        setSide(style.padding, &CssBoxSides::blockEnd, cssTermToPadding(t));
    } else if (is("padding-inline")) {
        twoValueForm(terms, style.padding, false, &CssBoxSides::inlineStart, &CssBoxSides::inlineEnd);
    } else if (is("padding-block")) {
        twoValueForm(terms, style.padding, false, &CssBoxSides::blockStart, &CssBoxSides::blockEnd);
    } else if (is("text-align")) {
        style.textAlign = cssTermToTextAlign(t);
    } else if (is("text-decoration")) {
        textDecoration(style, terms);
    } else if (is("text-decoration-color")) {
        if (const std::optional<QRgb> c = cssTermToColor(t))
            style.textDecorationColor = c;
    } else if (is("text-decoration-line")) {
        // All literals are passed on, not just line keywords as in text-decoration. One unknown
        // word therefore makes the result none, because the converter counts it as such.
        std::vector<const CssTerm *> literals;
        for (const CssTerm &term : terms) {
            if (term.isLiteral())
                literals.push_back(&term);
        }
        style.textDecoration = cssTermsToDecorationLines(literals);
    } else if (is("text-decoration-style")) {
        // A non-literal fails the declaration, while an unknown literal counts as solid.
        if (!t->isLiteral())
            throw CssValueError{};
        const QString &s = t->text;
        style.textDecorationStyle = s == QLatin1String("wavy") ? TextDecorationStyle::wavy
            : s == QLatin1String("dotted")                     ? TextDecorationStyle::dotted
            : s == QLatin1String("dashed")                     ? TextDecorationStyle::dashed
            : s == QLatin1String("double")                     ? TextDecorationStyle::double_
                                                               : TextDecorationStyle::solid;
    } else if (is("text-shadow")) {
        style.textShadow = cssTermsToTextShadows(terms);
    } else if (is("text-transform")) {
        if (!t->isLiteral())
            throw CssValueError{};
        const QString &s = t->text;
        style.textTransform = s == QLatin1String("uppercase") ? TextTransform::uppercase
            : s == QLatin1String("lowercase")                 ? TextTransform::lowercase
            : s == QLatin1String("capitalize")                ? TextTransform::capitalize
                                                              : TextTransform::none;
    } else if (is("vertical-align")) {
        style.verticalAlign = cssTermToVerticalAlign(t);
    } else if (is("duokan-bleed")) {
        if (t->isLiteral())
            style.duokanBleed = t->text;
    } else if (is("page-break-after")) {
        if (t->isLiteral())
            style.pageBreakAfter = t->text;
    }
}

} // namespace

std::vector<CssRule> parseStyleSheetDeclarations(const QString &text)
{
    if (text.isEmpty())
        return {};
    return parseCssRules(text);
}

// Parses the text of a style attribute and applies its declarations to a fresh style.
ElementStyle inlineStyleToStyle(const QString &value) { return declarationsToStyle(parseInlineDeclarations(value)); }

// Applies the declarations in order, so a later one overrides an earlier one for the same field.
// The result of applyDeclaration is ignored: a bad declaration is skipped and the rest still
// apply.
ElementStyle declarationsToStyle(const CssDeclarations &declarations)
{
    ElementStyle style = ElementStyle::build(ElementStyle());
    for (const CssDeclaration &d : declarations)
        applyDeclaration(style, d.property, d.terms);
    return style;
}

// Returns false only when a value was rejected with CssValueError; other exceptions pass through.
// An empty term list and an unknown property both count as success and leave the style unchanged.
bool applyDeclaration(ElementStyle &style, const QString &property, const std::vector<CssTerm> &terms)
{
    if (terms.empty())
        return true;
    try {
        applyOrThrow(style, property, terms);
        return true;
    } catch (const CssValueError &) {
        return false;
    }
}

// Numbers and lengths both become px. A missing term or one of an unlisted kind gives 0 px, but a
// listed kind whose text is no number throws.
CssLength cssTermToLength(const CssTerm *t)
{
    if (!t)
        return CssLength{0, CssUnit::px};
    switch (t->kind) {
    case CssTermKind::Number:
        return CssLength{strict(t->text), CssUnit::px};
    case CssTermKind::Length:
        return CssLength{strict(afterPattern(t->text)), CssUnit::px};
    case CssTermKind::Em:
        return CssLength{strict(t->text), CssUnit::em};
    case CssTermKind::Percentage:
        return CssLength{strict(t->text), CssUnit::percent};
    case CssTermKind::Rem:
        return CssLength{strict(t->text), CssUnit::rem};
    default:
        return CssLength{0, CssUnit::px};
    }
}

// "auto" has to be tested first, since cssTermToLength knows nothing of it. The 0 stored with
// auto_ is only a filler; the unit carries the meaning.
CssMargin cssTermToMargin(const CssTerm *t)
{
    if (isLiteralText(t, QLatin1String("auto")))
        return CssLength{0, CssUnit::auto_};
    return cssTermToLength(t);
}

CssWidth cssTermToWidth(const CssTerm *t) { return cssTermToMargin(t); }
CssHeight cssTermToHeight(const CssTerm *t) { return cssTermToMargin(t); }
// Padding has no automatic size, so it skips the "auto" test that margins, widths and heights
// share.
CssPadding cssTermToPadding(const CssTerm *t) { return cssTermToLength(t); }

// Reads numbers leniently: an unreadable one becomes 14 px, 100 percent, 1 em or 16 px depending
// on its kind, and never throws. Null or a non-literal gives no size.
std::optional<CssFontSize> cssTermToFontSize(const CssTerm *t)
{
    if (!t || !t->isLiteral())
        return std::nullopt;
    switch (t->kind) {
    case CssTermKind::Number:
        return CssFontSize{lenient(t->text).value_or(14), CssUnit::px};
    case CssTermKind::Percentage:
        return CssFontSize{lenient(t->text).value_or(100), CssUnit::percent};
    case CssTermKind::Em:
        return CssFontSize{lenient(t->text).value_or(1), CssUnit::em};
    case CssTermKind::Length:
        return CssFontSize{lenient(afterPattern(t->text)).value_or(16), CssUnit::px};
    default:
        return cssFontSizes::fromKeyword(t->text);
    }
}

// Always yields a weight, with w400 for whatever isn't recognised. "bolder" and "lighter" map to
// fixed weights, since no parent weight is available here.
FontWeight cssTermToFontWeight(const CssTerm *t)
{
    if (!t || !t->isLiteral())
        return FontWeight::w400;
    if (t->kind == CssTermKind::Number) {
        // The position in this table is the enum index: "700" is at 6, which is w700. The text
        // must match exactly, so "450" ends up as w400.
        static const char *const weights[] = {"100", "200", "300", "400", "500", "600", "700", "800", "900"};
        for (int i = 0; i < 9; ++i) {
            if (t->text == QLatin1String(weights[i]))
                return FontWeight(i);
        }
        return FontWeight::w400;
    }
    if (t->text == QLatin1String("bold"))
        return FontWeight::w700;
    if (t->text == QLatin1String("bolder"))
        return FontWeight::w900;
    if (t->text == QLatin1String("lighter"))
        return FontWeight::w200;
    return FontWeight::w400;
}

// Relative heights are scaled by 1.2, so the number 1.5 and the percentage 150 both give 1.8. The
// second member records which kind of term the value came from.
CssLineHeight cssTermToLineHeight(const CssTerm *t)
{
    if (!t)
        return CssLineHeight::normal();
    switch (t->kind) {
    case CssTermKind::Number:
        return CssLineHeight{strict(t->text) * 1.2, QStringLiteral("number")};
    case CssTermKind::Em:
        return CssLineHeight{strict(t->text) * 1.2, QStringLiteral("em")};
    case CssTermKind::Percentage:
        return CssLineHeight{strict(t->text) / 100 * 1.2, QStringLiteral("%")};
    case CssTermKind::Rem:
        return CssLineHeight{strict(t->text) * 1.2, QStringLiteral("rem")};
    case CssTermKind::Length:
        // A length is not scaled, and an unreadable one leaves the value empty instead of throwing
        // as the relative kinds do.
        return CssLineHeight{lenient(afterPattern(t->text)), QStringLiteral("length")};
    default:
        return CssLineHeight::normal();
    }
}

// Display values without a case here, such as "flex", are treated as inline.
Display cssTermToDisplay(const CssTerm *t)
{
    if (!t || !t->isLiteral())
        return Display::inline_;
    if (t->text == QLatin1String("block"))
        return Display::block;
    if (t->text == QLatin1String("inline-block"))
        return Display::inlineBlock;
    if (t->text == QLatin1String("list-item"))
        return Display::listItem;
    if (t->text == QLatin1String("none"))
        return Display::none;
    return Display::inline_;
}

TextAlignment cssTermToTextAlign(const CssTerm *t)
{
    if (!t || !t->isLiteral())
        return TextAlignment::start;
    if (t->text == QLatin1String("center"))
        return TextAlignment::center;
    if (t->text == QLatin1String("left"))
        return TextAlignment::left;
    if (t->text == QLatin1String("right"))
        return TextAlignment::right;
    if (t->text == QLatin1String("justify"))
        return TextAlignment::justify;
    if (t->text == QLatin1String("end"))
        return TextAlignment::end;
    return TextAlignment::start;
}

VerticalAlign cssTermToVerticalAlign(const CssTerm *t)
{
    if (!t || !t->isLiteral())
        return VerticalAlign::baseline;
    if (t->text == QLatin1String("sub"))
        return VerticalAlign::sub;
    if (t->text == QLatin1String("super"))
        return VerticalAlign::sup;
    if (t->text == QLatin1String("bottom"))
        return VerticalAlign::bottom;
    if (t->text == QLatin1String("top"))
        return VerticalAlign::top;
    if (t->text == QLatin1String("middle"))
        return VerticalAlign::middle;
    return VerticalAlign::baseline;
}

// Looks at the text only and doesn't check for a literal; the callers above do that first.
std::optional<ListStyleType> cssTermToListStyleType(const CssTerm *t)
{
    if (!t)
        return std::nullopt;
    return listStyleTypeFromKeyword(t->text);
}

// Returns a bare number whatever the unit: em text "0.5" gives 0.5, and percentage text "50" also
// gives 0.5 through the division. The keywords thin, medium and thick give 2, 4 and 6, and a
// missing term counts as medium.
double cssTermToBorderWidth(const CssTerm *t)
{
    if (!t || !t->isLiteral())
        return 4;
    switch (t->kind) {
    case CssTermKind::Number:
    case CssTermKind::Em:
    case CssTermKind::Rem:
        return lenient(t->text).value_or(1);
    case CssTermKind::Percentage:
        if (const std::optional<double> v = lenient(t->text))
            return *v / 100;
        return 4;
    case CssTermKind::Length:
        return lenient(afterPattern(t->text)).value_or(1);
    default:
        if (t->text == QLatin1String("thin"))
            return 2;
        if (t->text == QLatin1String("thick"))
            return 6;
        return 4;
    }
}

// Reduces the keywords to drawn or not drawn: "dotted", "double" and the rest all become solid.
CssBorderStyle cssTermToBorderStyle(const CssTerm *t)
{
    if (!t || isLiteralOneOf(t, "none", "hidden"))
        return CssBorderStyle::none;
    return CssBorderStyle::solid;
}

// One radius serves all four corners. A percentage keeps its plain number, so 50 percent is stored
// as 50, and an unreadable number gives 0. Other kinds return nothing, and the caller then keeps
// the earlier radius.
std::optional<CssBorderRadius> cssTermToBorderRadius(const CssTerm *t)
{
    if (!isKind(t, CssTermKind::Percentage) && !isKind(t, CssTermKind::Length))
        return std::nullopt;
    const double r = lenient(t->kind == CssTermKind::Length ? afterPattern(t->text) : t->text).value_or(0);
    return CssBorderRadius{r, r, r, r};
}

// Combines the line flags, so "underline overline" sets both. Any word that isn't one of the three
// lines counts as none.
TextDecorationLines cssTermsToDecorationLines(const std::vector<const CssTerm *> &terms)
{
    TextDecorationLines out;
    bool noneAdded = false;
    for (const CssTerm *t : terms) {
        if (t->text == QLatin1String("overline"))
            out.lines |= TextDecorationLines::Overline;
        else if (t->text == QLatin1String("underline"))
            out.lines |= TextDecorationLines::Underline;
        else if (t->text == QLatin1String("line-through"))
            out.lines |= TextDecorationLines::LineThrough;
        else
            noneAdded = true;
    }
    // "none" joined with any line is none.
    return noneAdded ? TextDecorationLines() : out;
}

// Pairs each feature name with the switch that may follow it; without one the value is 1. For
// example, liga, off, kern give liga 0 and kern 1.
std::vector<CssFontFeature> cssTermsToFontFeatures(const Terms &terms)
{
    std::vector<CssFontFeature> out;
    for (size_t i = 0; i < terms.size(); ++i) {
        const CssTerm &t = terms[i];
        // Switch words were already read by the look-ahead of the preceding name, so they must not
        // start a feature of their own.
        if (!t.isLiteral() || isLiteralOneOf(&t, "on", "off", "1", "0"))
            continue;
        CssFontFeature f{t.text, 1};
        if (i + 1 < terms.size() && isLiteralOneOf(&terms[i + 1], "on", "off", "1", "0"))
            f.value = isLiteralOneOf(&terms[i + 1], "on", "1") ? 1 : 0;
        if (std::find(out.begin(), out.end(), f) == out.end())
            out.push_back(f);
    }
    return out;
}

// Builds one shadow for each comma-separated group. An unreadable offset or blur throws and so
// rejects the whole list, not just its group.
std::vector<CssShadow> cssTermsToTextShadows(const Terms &terms)
{
    // Starts with one group so that back() is valid before any comma. A trailing comma leaves an
    // empty group, which is skipped below.
    std::vector<std::vector<const CssTerm *>> groups(1);
    for (const CssTerm &t : terms) {
        if (t.isComma())
            groups.emplace_back();
        else
            groups.back().push_back(&t);
    }
    std::vector<CssShadow> out;
    for (const auto &group : groups) {
        const CssTerm *color = nullptr;
        const CssTerm *x = nullptr;
        const CssTerm *y = nullptr;
        const CssTerm *blur = nullptr;
        for (const CssTerm *t : group) {
            // The colour is recognised by kind and may stand anywhere; the other terms are taken
            // by position as x, y and blur.
            if (t->kind == CssTermKind::HexColor || t->kind == CssTermKind::Function)
                color = t;
            else if (!x)
                x = t;
            else if (!y)
                y = t;
            else
                blur = t;
        }
        // Both offsets are required; a group without them is dropped and the other groups still
        // count.
        if (!x || !y || !x->isLiteral() || !y->isLiteral())
            continue;
        CssShadow s;
        s.offsetX = strict(afterPattern(x->text));
        s.offsetY = strict(afterPattern(y->text));
        s.blurRadius = blur && blur->isLiteral() ? strict(afterPattern(blur->text)) : 0;
        const std::optional<QRgb> c = cssTermToColor(color);
        s.color = c ? *c : qRgb(0, 0, 0);
        // A shadow equal to an earlier one is left out, keeping the first position.
        if (std::find(out.begin(), out.end(), s) == out.end())
            out.push_back(s);
    }
    return out;
}

CssBoxMargins cssTermsToBoxMargins(const Terms &terms, const std::optional<CssBoxMargins> &existing)
{
    return boxShorthand(terms, existing, true);
}

CssBoxPaddings cssTermsToBoxPaddings(const Terms &terms, const std::optional<CssBoxPaddings> &existing)
{
    return boxShorthand(terms, existing, false);
}

// Builds a complete border from nothing, without looking at an earlier one. Widths, styles and
// colours are gathered separately and each list is spread on its own: widths 1 and 2 with one
// "solid" give top and bottom 1, right and left 2, and all four sides solid.
CssBorder cssTermsToBorder(const Terms &terms)
{
    std::vector<double> widths;
    std::vector<CssBorderStyle> styles;
    std::vector<QRgb> colors;
    for (const CssTerm &t : terms) {
        if (isWidthTerm(t))
            widths.push_back(cssTermToBorderWidth(&t));
        if (isStyleTerm(t))
            styles.push_back(cssTermToBorderStyle(&t));
        if (const std::optional<QRgb> c = cssTermToColor(&t))
            colors.push_back(*c);
    }
    // Sides without a given width get 1 here, whereas borderSide gives 4 when the width is
    // missing.
    CssBorderSide blank;
    blank.width = 1;
    CssBorder border{blank, blank, blank, blank};
    // Maps the side numbers of spreadOverSides to the members, so both must keep the same order.
    auto side = [&border](int i) -> CssBorderSide & {
        return i == 0 ? border.top : i == 1 ? border.right : i == 2 ? border.bottom : border.left;
    };
    spreadOverSides(widths, [&](int i, double w) { side(i).width = w; });
    spreadOverSides(styles, [&](int i, CssBorderStyle s) { side(i).style = s; });
    spreadOverSides(colors, [&](int i, QRgb c) { side(i).color = c; });
    return border;
}
