#include "html_test_util.h"

#include "layout/css/css_parser.h"
#include "layout/css/css_selector.h"
#include "layout/css/css_tokenizer.h"
#include "layout/css/css_values.h"
#include "layout/html/html_document.h"

#include <QColor>

#include <gtest/gtest.h>

using htmltest::blockStyle;

namespace {

const QRgb red = qRgb(255, 0, 0);

std::optional<CssLength> len(double v, CssUnit u) { return CssLength{v, u}; }

} // namespace

TEST(CssParser, RulesKeepTheirSelectorTextAndSkipAtRules)
{
    const auto rules = parseCssRules(QStringLiteral("/* c */ h1, h2 { color: red } @media print { p { color: blue } }\n"
                                                    "@import url(x.css);\np{margin:0}"));
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].selectorText, QStringLiteral("h1, h2"));
    EXPECT_EQ(rules[1].selectorText, QStringLiteral("p"));
    ASSERT_EQ(rules[1].declarations.size(), 1u);
    EXPECT_EQ(rules[1].declarations[0].property, QStringLiteral("margin"));
}

TEST(CssParser, TermKinds)
{
    const auto rules = parseCssRules(QStringLiteral(
        "x { a: 1.5em 2rem 50% 12pt 3ex 7 url(a.png) url(\"b c.png\") #fff orange bold 'Times' "
        "rgb(255, 0, 0) calc(1px + 2px) var(--x) , / }"));
    ASSERT_EQ(rules.size(), 1u);
    const auto &t = rules[0].declarations.at(0).terms;
    struct Expected {
        CssTermKind kind;
        const char *text;
    };
    const Expected expected[] = {
        {CssTermKind::Em, "1.5"},       {CssTermKind::Rem, "2"},          {CssTermKind::Percentage, "50"},
        {CssTermKind::Length, "12"},    {CssTermKind::OtherUnit, "3"},    {CssTermKind::Number, "7"},
        {CssTermKind::Url, "a.png"},    {CssTermKind::Url, "b c.png"},    {CssTermKind::HexColor, "fff"},
        {CssTermKind::HexColor, "FFA500"}, {CssTermKind::Literal, "bold"}, {CssTermKind::Literal, "'Times'"},
        {CssTermKind::Function, "rgb"}, {CssTermKind::Calc, "calc"},      {CssTermKind::Variable, ""},
        {CssTermKind::Operator, ""},    {CssTermKind::Operator, ""},
    };
    ASSERT_EQ(t.size(), std::size(expected));
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].kind, expected[i].kind) << i;
        EXPECT_EQ(t[i].text, QString::fromUtf8(expected[i].text)) << i;
    }
    EXPECT_EQ(t[3].unit, QStringLiteral("pt"));
    EXPECT_EQ(t[12].arguments, QStringLiteral("255, 0, 0)"));
    EXPECT_TRUE(t[15].isComma());
    EXPECT_FALSE(t[14].isLiteral());
}

TEST(CssParser, ErrorsDropOnlyTheBrokenDeclaration)
{
    // A declaration without a colon, an unterminated string up to the line end, an empty value.
    const auto rules = parseCssRules(QStringLiteral(
        "p { color red; font-size: 2em; font-family: \"oops\n; width: ; *color: blue; margin: 1px !important }"));
    ASSERT_EQ(rules.size(), 1u);
    const auto &d = rules[0].declarations;
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].property, QStringLiteral("font-size"));
    EXPECT_EQ(d[1].property, QStringLiteral("*color"));
    EXPECT_EQ(d[2].property, QStringLiteral("margin"));
    EXPECT_EQ(d[2].terms.size(), 1u);
}

TEST(CssParser, UnclosedBlockAtTheEndStillCounts)
{
    const auto rules = parseCssRules(QStringLiteral("a{color:red} p { color: blue"));
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(blockStyle(QStringLiteral("color: blue")).color, declarationsToStyle(rules[1].declarations).color);
}

TEST(CssColors, ExtendedKeywordTableHas147Names)
{
    int known = 0;
    for (const QString &name : QColor::colorNames()) {
        if (!cssColorKeywordHex(name).isEmpty())
            ++known;
    }
    EXPECT_EQ(known, 147);
    EXPECT_EQ(cssColorKeywordHex(QStringLiteral("LightGoldenRodYellow")), QStringLiteral("FAFAD2"));
    EXPECT_EQ(cssColorKeywordHex(QStringLiteral("grey")), QStringLiteral("808080"));
    EXPECT_TRUE(cssColorKeywordHex(QStringLiteral("transparent")).isEmpty());
    EXPECT_TRUE(cssColorKeywordHex(QStringLiteral("notacolour")).isEmpty());
}

TEST(CssValues, ColourTexts)
{
    struct Case {
        const char *what;
        std::optional<QRgb> got;
        std::optional<QRgb> want;
    };
    const Case cases[] = {
        {"#abc", cssHexToColor(QStringLiteral("#abc")), qRgb(0xAA, 0xBB, 0xCC)},
        {"#ABC", cssHexToColor(QStringLiteral("#ABC")), qRgb(0xAA, 0xBB, 0xCC)},
        {"#RRGGBBAA", cssHexToColor(QStringLiteral("#80FF0000")), qRgba(0x80, 0xFF, 0x00, 0x00)},
        {"#RGBA", cssHexToColor(QStringLiteral("#1234")), qRgba(0x11, 0x22, 0x33, 0x44)},
        {"#RRGGBB", cssHexToColor(QStringLiteral("#FF0000")), red},
        {"hash alone", cssHexToColor(QStringLiteral("#")), std::nullopt},
        {"five digits", cssHexToColor(QStringLiteral("#12345")), std::nullopt},
        {"not hex", cssHexToColor(QStringLiteral("#ggg")), std::nullopt},
        {"rgba half", cssRgbToColor(QStringLiteral("255, 0, 0, 0.5)")), qRgba(255, 0, 0, 128)},
        {"rgb two numbers", cssRgbToColor(QStringLiteral("255, 0)")), std::nullopt},
        {"rgb channel clamped", cssRgbToColor(QStringLiteral("300, 0, 0)")), red},
        {"rgb negative clamped", cssRgbToColor(QStringLiteral("-20, 255, 0)")), qRgb(0, 255, 0)},
        {"rgba alpha clamped high", cssRgbToColor(QStringLiteral("255, 0, 0, 7)")), red},
        {"rgba alpha clamped low", cssRgbToColor(QStringLiteral("255, 0, 0, -1)")), qRgba(255, 0, 0, 0)},
        {"rgb percent", cssRgbToColor(QStringLiteral("100%, 0, 0)")), std::nullopt},
        {"hsl green", cssHslToColor(QStringLiteral("120, 100%, 50%)")), qRgb(0, 255, 0)},
        {"hsl without percents", cssHslToColor(QStringLiteral("120, 100, 50)")), qRgb(0, 0, 0)},
        {"hsla", cssHslToColor(QStringLiteral("0, 100%, 50%, 0.5)")), qRgba(255, 0, 0, 128)},
        {"name lower", cssNamedColorToColor(QStringLiteral("red")), red},
        {"name upper", cssNamedColorToColor(QStringLiteral("RED")), red},
        {"name not basic", cssNamedColorToColor(QStringLiteral("orange")), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(CssValues, ColourDeclarations)
{
    struct Case {
        const char *css;
        std::optional<QRgb> want;
    };
    const Case cases[] = {
        {"color: orange", qRgb(0xFF, 0xA5, 0x00)},
        {"color: DarkSlateGray", qRgb(0x2F, 0x4F, 0x4F)},
        {"color: rgba(255,0,0,.5)", qRgba(255, 0, 0, 128)},
        {"color: hsl(120, 100%, 50%)", qRgb(0, 255, 0)},
        {"color: #1234", qRgba(0x11, 0x22, 0x33, 0x44)},
        {"color: transparent", std::nullopt},
        {"color: foo(1)", std::nullopt},
        {"color: red; color: blue", qRgb(0, 0, 255)},
        {"color: red; color: nonsense", red},
    };
    for (const Case &c : cases)
        EXPECT_EQ(blockStyle(QString::fromUtf8(c.css)).color, c.want) << c.css;
}

TEST(CssValues, FontTagSizes)
{
    struct Case {
        const char *text;
        double px;
    };
    const Case cases[] = {{"1", 7.875}, {"7", 28},  {"+1", 14},   {"+2", 15.75}, {"-1", 8.75},
                          {"+9", 14},   {"-3", 14}, {"+a", 11.375}, {"big", 14},  {"+0.5", 14}};
    for (const Case &c : cases) {
        const CssFontSize s = fontTagSizeToFontSize(QString::fromUtf8(c.text));
        EXPECT_EQ(s, (CssFontSize{c.px, CssUnit::px})) << c.text;
    }
}

TEST(CssDeclarations, MarginsAndPaddings)
{
    ElementStyle s = blockStyle(QStringLiteral("margin: 1em 2em"));
    EXPECT_EQ(s.margin->top, len(1, CssUnit::em));
    EXPECT_EQ(s.margin->bottom, len(1, CssUnit::em));
    EXPECT_EQ(s.margin->left, len(2, CssUnit::em));
    EXPECT_EQ(s.margin->right, len(2, CssUnit::em));
    EXPECT_EQ(blockStyle(QStringLiteral("margin: 1em 2em 3em")).margin->bottom, len(3, CssUnit::em));
    EXPECT_EQ(blockStyle(QStringLiteral("margin: 1px 2px 3px 4px")).margin->left, len(4, CssUnit::px));
    EXPECT_EQ(blockStyle(QStringLiteral("margin: 1px 2px 3px 4px 5px")).margin,
              (CssBoxMargins{std::nullopt, std::nullopt, std::nullopt, std::nullopt, len(1, CssUnit::px), std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_FALSE(blockStyle(QStringLiteral("margin: 10%")).margin->top);
    EXPECT_EQ(blockStyle(QStringLiteral("margin-left: 10%")).margin->left, len(10, CssUnit::percent));
    s = blockStyle(QStringLiteral("margin: auto"));
    for (auto side : {s.margin->left, s.margin->right, s.margin->top, s.margin->bottom})
        EXPECT_EQ(side, len(0, CssUnit::auto_));
    s = blockStyle(QStringLiteral("padding-inline-start: 1em; padding: 5px"));
    EXPECT_EQ(s.padding->inlineStart, len(1, CssUnit::em));
    EXPECT_EQ(s.padding->top, len(5, CssUnit::px));
    s = blockStyle(QStringLiteral("margin-block: 1em 2em; padding-inline: 3px"));
    EXPECT_EQ(s.margin->blockStart, len(1, CssUnit::em));
    EXPECT_EQ(s.margin->blockEnd, len(2, CssUnit::em));
    EXPECT_EQ(s.padding->inlineStart, len(3, CssUnit::px));
    EXPECT_EQ(s.padding->inlineEnd, len(3, CssUnit::px));
    // The later declaration wins, as CSS says.
    EXPECT_EQ(blockStyle(QStringLiteral("margin-left: 1em; margin: 0; margin-left: 2em")).margin->left,
              len(2, CssUnit::em));
    EXPECT_EQ(blockStyle(QStringLiteral("margin-left: 2em; margin: 0")).margin->left, len(0, CssUnit::px));
}

TEST(CssDeclarations, FontsAndText)
{
    EXPECT_EQ(blockStyle(QStringLiteral("font-size: 12pt")).fontSize, len(12, CssUnit::px));
    EXPECT_FALSE(blockStyle(QStringLiteral("font-size: 2rem")).fontSize);
    EXPECT_FALSE(blockStyle(QStringLiteral("font-size: larger")).fontSize);
    EXPECT_EQ(blockStyle(QStringLiteral("font-size: small")).fontSize, len(11.375, CssUnit::px));
    EXPECT_EQ(blockStyle(QStringLiteral("font-size: 150%")).fontSize, len(150, CssUnit::percent));
    for (const char *w : {"400", "normal", "450"})
        EXPECT_EQ(blockStyle(QStringLiteral("font-weight: ") + QLatin1String(w)).fontWeight, FontWeight::w400) << w;
    EXPECT_EQ(blockStyle(QStringLiteral("font-weight: bolder")).fontWeight, FontWeight::w900);
    EXPECT_EQ(blockStyle(QStringLiteral("font-weight: 600")).fontWeight, FontWeight::w600);
    EXPECT_EQ(blockStyle(QStringLiteral("line-height: 1.5")).lineHeight, (CssLineHeight{1.5 * 1.2, QStringLiteral("number")}));
    EXPECT_EQ(blockStyle(QStringLiteral("line-height: normal")).lineHeight, CssLineHeight::normal());
    EXPECT_EQ(blockStyle(QStringLiteral("line-height: 150%")).lineHeight, (CssLineHeight{150.0 / 100 * 1.2, QStringLiteral("%")}));
    EXPECT_EQ(blockStyle(QStringLiteral("text-indent: 2em")).textIndent, 2.0);
    EXPECT_FALSE(blockStyle(QStringLiteral("text-indent: 24px")).textIndent);
    EXPECT_EQ(blockStyle(QStringLiteral("display: flex")).display, Display::inline_);
    EXPECT_EQ(blockStyle(QStringLiteral("display: inline-block")).display, Display::inlineBlock);
    EXPECT_EQ(blockStyle(QStringLiteral("text-align: inherit")).textAlign, TextAlignment::start);
    EXPECT_EQ(blockStyle(QStringLiteral("text-align: center")).textAlign, TextAlignment::center);
    EXPECT_EQ(blockStyle(QStringLiteral("vertical-align: super")).verticalAlign, VerticalAlign::sup);
    EXPECT_EQ(blockStyle(QStringLiteral("font-style: oblique")).fontStyle, FontStyle::italic);
    EXPECT_EQ(blockStyle(QStringLiteral("font-family: 'Noto Serif', serif")).fontFamily, QStringLiteral("'Noto Serif'"));
    EXPECT_EQ(blockStyle(QStringLiteral("text-transform: uppercase")).textTransform, TextTransform::uppercase);
    EXPECT_EQ(blockStyle(QStringLiteral("duokan-bleed: lefttopright")).duokanBleed, QStringLiteral("lefttopright"));
    EXPECT_EQ(blockStyle(QStringLiteral("page-break-after: always")).pageBreakAfter, QStringLiteral("always"));
    EXPECT_EQ(blockStyle(QStringLiteral("background-image: url(bg.png)")).backgroundImage, QStringLiteral("bg.png"));
    EXPECT_EQ(blockStyle(QStringLiteral("background: url(a.png) url(b.png) no-repeat")).background, QStringLiteral("b.png"));
}

TEST(CssDeclarations, Borders)
{
    CssBorder b = *blockStyle(QStringLiteral("border: 1px solid red")).border;
    for (const CssBorderSide &s : {b.top, b.right, b.bottom, b.left})
        EXPECT_EQ(s, (CssBorderSide{red, 1, CssBorderStyle::solid}));
    b = *blockStyle(QStringLiteral("border: none")).border;
    for (const CssBorderSide &s : {b.top, b.right, b.bottom, b.left})
        EXPECT_EQ(s, (CssBorderSide{qRgb(0, 0, 0), 1, CssBorderStyle::none}));
    EXPECT_EQ(blockStyle(QStringLiteral("border: dashed")).border->left.style, CssBorderStyle::solid);
    b = *blockStyle(QStringLiteral("border-left: 2px")).border;
    EXPECT_EQ(b.left, (CssBorderSide{qRgb(0, 0, 0), 2, CssBorderStyle::none}));
    EXPECT_EQ(b.top, CssBorderSide());
    EXPECT_EQ(blockStyle(QStringLiteral("border-radius: 50%")).borderRadius, (CssBorderRadius{50, 50, 50, 50}));
    EXPECT_FALSE(blockStyle(QStringLiteral("border-radius: 1em")).borderRadius);
}

TEST(CssDeclarations, DecorationsShadowsFeaturesLists)
{
    ElementStyle s = blockStyle(QStringLiteral("text-decoration: underline red wavy"));
    EXPECT_EQ(s.textDecoration, TextDecorationLines{TextDecorationLines::Underline});
    EXPECT_EQ(s.textDecorationColor, red);
    EXPECT_EQ(s.textDecorationStyle, TextDecorationStyle::wavy);
    EXPECT_EQ(blockStyle(QStringLiteral("text-decoration-line: underline blink")).textDecoration, TextDecorationLines());
    EXPECT_EQ(blockStyle(QStringLiteral("text-decoration-line: underline overline")).textDecoration,
              TextDecorationLines{TextDecorationLines::Underline | TextDecorationLines::Overline});

    const auto shadows = *blockStyle(QStringLiteral("text-shadow: 1px 2px 3px #000, 2px 2px")).textShadow;
    ASSERT_EQ(shadows.size(), 2u);
    EXPECT_EQ(shadows[0], (CssShadow{qRgb(0, 0, 0), 1, 2, 3}));
    EXPECT_EQ(shadows[1], (CssShadow{qRgb(0, 0, 0), 2, 2, 0}));
    EXPECT_TRUE(blockStyle(QStringLiteral("text-shadow: none")).textShadow->empty());

    const auto features = *blockStyle(QStringLiteral("font-feature-settings: liga 0, kern")).fontFeatureSettings;
    EXPECT_EQ(features, (std::vector<CssFontFeature>{{QStringLiteral("liga"), 0}, {QStringLiteral("kern"), 1}}));

    s = blockStyle(QStringLiteral("list-style: square inside"));
    EXPECT_EQ(s.listStylePosition, ListStylePosition::inside);
    EXPECT_EQ(s.listStyleType, ListStyleType::square);
    s = blockStyle(QStringLiteral("list-style: url(a.png) square"));
    EXPECT_TRUE(s.listStyleImage);
    EXPECT_FALSE(s.listStyleType);
    EXPECT_EQ(blockStyle(QStringLiteral("list-style-type: lower-roman")).listStyleType, ListStyleType::lowerRoman);
}

TEST(CssDeclarations, UnreadableValuesDropOnlyTheirDeclaration)
{
    struct Case {
        const char *css;
    };
    for (const char *css : {"color: red; list-style-type: inherit; margin-top: 2em",
                            "color: red; text-shadow: foo 2px; margin-top: 2em",
                            "color: red; list-style: 'x' inside; margin-top: 2em",
                            "color: red; text-transform: var(--t); margin-top: 2em",
                            "color: red; text-decoration-style: var(--t); margin-top: 2em"}) {
        const ElementStyle s = blockStyle(QString::fromUtf8(css));
        EXPECT_EQ(s.color, red) << css;
        EXPECT_EQ(s.margin->top, len(2, CssUnit::em)) << css;
        EXPECT_FALSE(s.listStyleType) << css;
        EXPECT_FALSE(s.listStylePosition) << css;
        EXPECT_FALSE(s.textShadow) << css;
        EXPECT_EQ(s.textTransform, TextTransform::none) << css;
        EXPECT_FALSE(s.textDecorationStyle) << css;
    }
}

TEST(CssDeclarations, InlineStyleIgnoresTheStarHack)
{
    EXPECT_EQ(inlineStyleToStyle(QStringLiteral("color: green; *color: red")).color, qRgb(0, 0x80, 0));
    // A brace in the value ends the block as it would in a sheet; what follows is ignored.
    EXPECT_EQ(inlineStyleToStyle(QStringLiteral("color: red} p {color: blue")).color, red);
}

TEST(ElementStyleRecord, Construction)
{
    ElementStyle s;
    s.display = Display::block;
    EXPECT_EQ(ElementStyle::build(s).alignment, (CssAlignment{-1, 0}));
    s.display = Display::inline_;
    EXPECT_FALSE(ElementStyle::build(s).alignment);
    s.display = Display::block;
    s.alignment = CssAlignment{0, 0};
    EXPECT_EQ(ElementStyle::build(s).alignment, (CssAlignment{0, 0}));
    s.fontSize = CssLength{1.5, CssUnit::em};
    s.listLevel = 2;
    const ElementStyle built = ElementStyle::build(s);
    EXPECT_EQ(built.declaredFontSize, built.fontSize);
    EXPECT_FALSE(built.listLevel);
    const ElementStyle empty = ElementStyle::build(ElementStyle());
    EXPECT_EQ(empty.verticalAlign, VerticalAlign::baseline);
    EXPECT_EQ(empty.textTransform, TextTransform::none);
    EXPECT_EQ(listStyleTypeKeyword(ListStyleType::decimalLeadingZero), QStringLiteral("decimal-leading-zero"));
    EXPECT_EQ(listStyleTypeFromKeyword(QStringLiteral("arabic-indic")), ListStyleType::arabicIndic);
    EXPECT_EQ(listStyleTypeFromKeyword(QStringLiteral("upper-roman")), ListStyleType::upperRoman);
}

TEST(ElementStyleRecord, MarginEqualityTreatsZeroAsMissing)
{
    CssBoxMargins zero;
    zero.left = CssLength{0, CssUnit::px};
    const CssBoxMargins none;
    EXPECT_TRUE(boxMarginsEqual(zero, none));
    EXPECT_FALSE(boxMarginsEqual(none, zero));
    CssBoxMargins autoZero;
    autoZero.left = CssLength{0, CssUnit::auto_};
    EXPECT_FALSE(boxMarginsEqual(autoZero, none));
}

TEST(CssSelectors, MatchingTable)
{
    const auto doc = HtmlDocument::parse(QStringLiteral(
        "<html><body><div id=\"main\" class=\"a b\"><p class=\"first\">one</p>"
        "<p lang=\"en-US\" data-x=\"hello world\">two</p><span>s</span><p>three</p></div>"
        "<section><p>four</p><aside epub:type=\"footnote\">n</aside></section></body></html>"));
    const auto ps = doc->elementsByName(u"p");
    ASSERT_EQ(ps.size(), 4u);
    const DomNode *aside = doc->elementsByName(u"aside").at(0);
    struct Case {
        const char *selector;
        const DomNode *node;
        bool want;
    };
    const Case cases[] = {
        {"p", ps[0], true},
        {"P", ps[0], true},
        {"*", ps[0], true},
        {"div p", ps[0], true},
        {"div > p", ps[3], false},
        {"body > div > p", ps[0], true},
        {"#main .first", ps[0], true},
        {".a.b > p", ps[0], true},
        {".a.c p", ps[0], false},
        {"div p.first", ps[0], true},
        {"section p.first", ps[0], false},
        {"html body section p", ps[3], true},
        {"p + p", ps[1], true},
        {"p + p", ps[0], false},
        {"span + p", ps[2], true},
        {"p ~ p", ps[2], true},
        {".first ~ span ~ p", ps[2], true},
        {"p:first-child", ps[0], true},
        {"p:first-child", ps[1], false},
        {"[lang|=en]", ps[1], true},
        {"[lang=en]", ps[1], false},
        {"[data-x~=world]", ps[1], true},
        {"[data-x^=hel]", ps[1], true},
        {"[data-x$=rld]", ps[1], true},
        {"[data-x*=\"o w\"]", ps[1], true},
        {"[DATA-X]", ps[1], true},
        {"[data-x=\"HELLO WORLD\" i]", ps[1], true},
        {"[data-x=\"HELLO WORLD\"]", ps[1], false},
        {"aside[epub|type~=footnote]", aside, true},
        {"h1, p", ps[0], true},
        {"p:hover, div p", ps[0], true},
        {"p:last-child", ps[2], false},
        {"p::before", ps[0], false},
        {"p:not(.x)", ps[0], false},
        {"svg|p", ps[0], false},
        {"> p", ps[0], false},
        {"p >", ps[0], false},
        {"", ps[0], false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CssSelectorList::parse(QString::fromUtf8(c.selector)).matches(*c.node), c.want) << c.selector;
}

TEST(CssSelectors, LongDescendantChainsStayFast)
{
    // Thirty nested divs and a selector that can only fail: without pruning this is exponential.
    QString html = QStringLiteral("<html><body>");
    for (int i = 0; i < 30; ++i)
        html += QStringLiteral("<div>");
    html += QStringLiteral("<p>x</p></body></html>");
    const auto doc = HtmlDocument::parse(html);
    const DomNode *p = doc->elementsByName(u"p").at(0);
    EXPECT_FALSE(CssSelectorList::parse(QStringLiteral("section div div div div div div div div div div p")).matches(*p));
    EXPECT_TRUE(CssSelectorList::parse(QStringLiteral("body div div div div div div div div div div p")).matches(*p));
}

TEST(CssParser, CompactTokensReadBackTheSameTokens)
{
    const QString text = QStringLiteral("/* c */ a#id.c > b[x=\"y\\\"z\"]:first-child { w: 1.5em -2px 30% url( a.png ) "
                                        "f(1, 2) u+ \\41 bc; } @m x; <!-- --> \"bad\n'");
    const std::vector<CssToken> full = tokenizeCss(text);
    const CssTokens compact(text);
    ASSERT_EQ(compact.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i) {
        const CssToken t = compact[i];
        EXPECT_EQ(compact.type(i), full[i].type) << i;
        EXPECT_EQ(t.type, full[i].type) << i;
        EXPECT_EQ(t.value, full[i].value) << i;
        EXPECT_EQ(t.unit, full[i].unit) << i;
        EXPECT_EQ(t.delim, full[i].delim) << i;
        EXPECT_EQ(t.hashIsId, full[i].hashIsId) << i;
        EXPECT_EQ(t.start, full[i].start) << i;
        EXPECT_EQ(t.end, full[i].end) << i;
    }
}

TEST(CssParser, RuleAndTermCapsBoundWhatOneSheetCosts)
{
    QString many;
    for (size_t i = 0; i < kMaxCssRules + 10; ++i)
        many += QStringLiteral("p{margin:0}");
    EXPECT_EQ(parseCssRules(many).size(), kMaxCssRules);

    // A declaration with more terms than any property reads is dropped; its neighbours stay.
    const QString terms = QStringLiteral("x ").repeated(qsizetype(kMaxCssDeclarationTerms) + 1);
    const auto rules = parseCssRules(QStringLiteral("p{color:red; font-family:") + terms + QStringLiteral("; margin:0}"));
    ASSERT_EQ(rules.size(), 1u);
    ASSERT_EQ(rules[0].declarations.size(), 2u);
    EXPECT_EQ(rules[0].declarations[0].property, QStringLiteral("color"));
    EXPECT_EQ(rules[0].declarations[1].property, QStringLiteral("margin"));
}

TEST(CssParser, HostileSheetsEndWithoutRulesOrErrors)
{
    struct Case {
        const char *name;
        QString text;
    };
    const qsizetype n = 200000;
    const Case cases[] = {
        {"nul", QString(n, QChar(0))},
        {"controls", QString(n, QChar(0x01))},
        {"open braces", QString(n, QLatin1Char('{'))},
        {"open brackets", QString(n, QLatin1Char('['))},
        {"close braces", QString(n, QLatin1Char('}'))},
        {"unclosed comment", QStringLiteral("/*") + QString(n, QLatin1Char('*'))},
    };
    for (const Case &c : cases) {
        const auto rules = parseCssRules(c.text);
        for (const CssRule &rule : rules)
            EXPECT_TRUE(rule.declarations.empty()) << c.name;
    }
}
