/*
 * Checks how HTML becomes a styled tree, from text preparation and node building to the cascade,
 * inheritance, whitespace, lengths, lists and removal of empty nodes. Tests of the build stage go
 * through buildFirst, which parses and builds one element without styling, so tag defaults show as
 * they were set. Tests of the styling stage go through tree, which runs the whole path with
 * optional sheets, and then look up nodes by name. Pointers found in a tree end with it, so they
 * must be looked up again after the tree variable is assigned anew.
 */
#include "html_test_util.h"

#include "layout/html/styled_tree_styling.h"

#include <QRegularExpression>

#include <random>

#include <gtest/gtest.h>

using htmltest::body;
using htmltest::find;
using htmltest::xhtml;

namespace {

// Builds one DOM element's styled subtree (no styling).
struct Built {
    // Kept beside the element built from its node. Members are destroyed in reverse order, so at
    // the end of a scope the element goes before the document.
    std::unique_ptr<HtmlDocument> doc;
    std::unique_ptr<StyledElement> element;
};

// The html must contain the named element, since the first match is taken without a check. The
// parser may wrap a fragment in html and body; picking by name steps past that.
Built buildFirst(const QString &html, const char *name)
{
    Built b;
    b.doc = HtmlDocument::parse(html);
    b.element = buildStyledNode(b.doc->elementsByName(QString::fromLatin1(name)).at(0));
    return b;
}

// Runs the full build with styling, unlike buildFirst. The sheets are passed as texts, in cascade
// order.
StyledTree tree(const QString &html, const QStringList &sheets = {}) { return buildStyledTree(html, sheets); }

// Follows first children down until a text node, so the path from the element must end in one. For
// "<p>a <span>b</span></p>" it gives the text before the span, not the b.
const StyledTextElement &textOf(const StyledElement &e)
{
    const StyledElement *t = &e;
    while (!t->isText())
        t = t->children.at(0).get();
    return static_cast<const StyledTextElement &>(*t);
}

// Counts levels, not edges: a node without children has depth 1. It recurses once per level, so it
// relies on the builder bounding the nesting.
int treeDepth(const StyledElement &e)
{
    int d = 0;
    for (const auto &c : e.children)
        d = std::max(d, treeDepth(*c));
    return d + 1;
}

// Joins the texts in document order by visiting a node before its children, with nothing put
// between them. Two paragraphs "Hello" and "World" give "HelloWorld".
QString allText(const StyledElement &e)
{
    QString out = e.isText() ? static_cast<const StyledTextElement &>(e).text : QString();
    for (const auto &c : e.children)
        out += allText(*c);
    return out;
}

} // namespace

// Pins the debug form: the name in brackets, the child count, classes and id, then one line per
// child with a dash for each level. Line ends inside a text are escaped, so a text stays on one
// line.
TEST(StyledTreeTextForm, Table)
{
    struct Case {
        const char *html;
        const char *element;
        const char *want;
    };
    // The details case gives an id and a class in the html but expects neither in the output, as
    // that element drops both.
    const Case cases[] = {
        {"<p>Hi</p>", "p", "[p] 1 \n-\"Hi\""},
        {"<p class=\"x y\" id=\"z\"></p>", "p", "[p] 0 C:[x, y]ID: z"},
        {"<details id=\"d\" class=\"c\"><p>a\nb</p></details>", "details", "[details] 1 ID: [[No ID]]\n-[p] 1 \n--\"a\\nb\""},
        {"<div><span>s<b>t</b></span><br></div>", "div",
         "[div] 2 \n-[span] 2 \n--\"s\"\n--[b] 1 \n---\"t\"\n-[br] 0 ID: [[No ID]]"},
    };
    for (const Case &c : cases) {
        const Built b = buildFirst(QString::fromUtf8(c.html), c.element);
        EXPECT_EQ(b.element->toString(), QString::fromUtf8(c.want)) << c.html;
    }
}

TEST(StyledTreeTextForm, WholeTreeAndLinkTest)
{
    StyledTree t = tree(QStringLiteral("<html><head><title>x</title></head><body><p>Hi</p></body></html>"));
    // One child under the root: neither the html element nor the head with its title leaves a
    // node.
    EXPECT_EQ(t.root->toString(), QStringLiteral("[[Tree Root]] 1 ID: [[No ID]]\n-[body] 1 \n--[p] 1 \n---\"Hi\""));
    const Built img = buildFirst(QStringLiteral("<img src=\"a.png\">"), "img");
    // isLink answers true for an image too, not just for an a element with a target.
    EXPECT_TRUE(img.element->isLink());
    EXPECT_FALSE(textOf(*t.root).isLink());
}

TEST(StyledTreeBuild, Builders)
{
    // An a element with an href becomes a link node and gets the link colour and underline at
    // build time, before any sheet is read.
    Built b = buildFirst(QStringLiteral("<a href=\"#note1\">1</a>"), "a");
    ASSERT_EQ(b.element->kind(), StyledElement::Kind::Link);
    EXPECT_EQ(static_cast<StyledLinkElement &>(*b.element).href, QStringLiteral("#note1"));
    EXPECT_EQ(b.element->style->color, qRgb(0x21, 0x96, 0xF3));
    EXPECT_EQ(b.element->style->textDecoration, TextDecorationLines{TextDecorationLines::Underline});
    ASSERT_EQ(b.element->children.size(), 1u);

    // Without an href the same tag is a plain element, so an anchor that only marks a place must
    // not look like a link.
    b = buildFirst(QStringLiteral("<a id=\"x\">1</a>"), "a");
    EXPECT_EQ(b.element->kind(), StyledElement::Kind::Element);
    EXPECT_FALSE(b.element->style->color);
    EXPECT_FALSE(b.element->style->textDecoration);

    // The picture's address comes from xlink:href here rather than src, and the node keeps the tag
    // name image.
    b = buildFirst(QStringLiteral("<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><image xlink:href=\"cover.jpg\"/></svg>"),
                   "svg");
    EXPECT_EQ(b.element->name, QStringLiteral("svg"));
    ASSERT_EQ(b.element->children.size(), 1u);
    ASSERT_TRUE(b.element->children[0]->isImage());
    EXPECT_EQ(static_cast<StyledImageElement &>(*b.element->children[0]).src, QStringLiteral("cover.jpg"));
    EXPECT_EQ(b.element->children[0]->name, QStringLiteral("image"));

    // The label turns into an empty element and its content is dropped. It still takes a place
    // among the children, which is why the br is at index 1 and the text at index 2. The trailing
    // space and line end survive because no whitespace pass has run.
    b = buildFirst(QStringLiteral("<div><label><span>lost</span></label><br>kept \n</div>"), "div");
    ASSERT_EQ(b.element->children.size(), 3u);
    EXPECT_TRUE(b.element->children[0]->isEmptyElement());
    EXPECT_TRUE(b.element->children[0]->children.empty());
    EXPECT_TRUE(b.element->children[1]->isLineBreak());
    EXPECT_EQ(b.element->children[1]->style->whiteSpace, WhiteSpace::pre);
    EXPECT_EQ(textOf(*b.element->children[2]).text, QStringLiteral("kept \n"));

    // Children of the ruby are the base text, the rp and the rt, so the rt with its own id and
    // class is at index 2.
    b = buildFirst(QStringLiteral("<ruby id=\"r\">漢<rp>(</rp><rt id=\"t\" class=\"c\">kan</rt></ruby>"), "ruby");
    EXPECT_EQ(b.element->kind(), StyledElement::Kind::Ruby);
    EXPECT_EQ(b.element->elementId, QStringLiteral("r"));
    EXPECT_EQ(b.element->children[2]->elementId, QStringLiteral("t"));
    EXPECT_EQ(b.element->children[2]->elementClasses, QStringList{QStringLiteral("c")});

    b = buildFirst(QStringLiteral("<details id=\"d\" class=\"c\"><summary>s</summary></details>"), "details");
    EXPECT_EQ(b.element->elementId, noElementId);
    EXPECT_TRUE(b.element->elementClasses.isEmpty());
    EXPECT_EQ(b.element->children[0]->style->display, Display::block);
}

// A width attribute counts when it is a percentage or a bare number, read as px. "300px", "auto"
// and an empty value leave the width unset rather than zero. Both width and declaredWidth get the
// value, since no later stage has resolved it.
TEST(StyledTreeBuild, ImageSizes)
{
    struct Case {
        const char *attrs;
        std::optional<CssLength> width;
    };
    const Case cases[] = {
        {"width=\"50%\"", CssLength{50, CssUnit::percent}},
        {"width=\"300\"", CssLength{300, CssUnit::px}},
        {"width=\"300px\"", std::nullopt},
        {"width=\"auto\"", std::nullopt},
        {"width=\"\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        const Built b = buildFirst(QStringLiteral("<img src=\"a.png\" ") + QLatin1String(c.attrs) + QLatin1Char('>'), "img");
        EXPECT_EQ(b.element->style->width, c.width) << c.attrs;
        EXPECT_EQ(b.element->style->declaredWidth, c.width) << c.attrs;
    }
}

TEST(StyledTreeBuild, TagDefaults)
{
    const auto &builders = elementBuilders();
    // The order of the builders matters here: the tag count is read from index 4, and this assert
    // keeps that index in range. Adding a tag or a builder means changing these numbers.
    ASSERT_EQ(builders.size(), 6u);
    EXPECT_EQ(builders[4]->supportedTags.size(), 74);

    // The dir value is compared with its case, so "RTL" falls back to ltr and only the lower-case
    // form turns the direction.
    Built b = buildFirst(QStringLiteral("<bdo dir=\"RTL\">x</bdo>"), "bdo");
    EXPECT_EQ(b.element->style->direction, TextDirection::ltr);
    b = buildFirst(QStringLiteral("<bdo dir=\"rtl\">x</bdo>"), "bdo");
    EXPECT_EQ(b.element->style->direction, TextDirection::rtl);
    // h4 gets bold but no font size, so it keeps the size it inherits, while h1 below sets 2em.
    b = buildFirst(QStringLiteral("<h4>x</h4>"), "h4");
    EXPECT_FALSE(b.element->style->fontSize);
    EXPECT_EQ(b.element->style->fontWeight, FontWeight::w700);
    b = buildFirst(QStringLiteral("<h1>x</h1>"), "h1");
    EXPECT_EQ(b.element->style->fontSize, (CssFontSize{2, CssUnit::em}));
    EXPECT_EQ(b.element->style->margin->top, (CssLength{0.67, CssUnit::em}));
    EXPECT_EQ(b.element->style->alignment, (CssAlignment{-1, 0}));
    // The first number of the alignment is horizontal: -1 for the h1 above, 0 for centred text.
    b = buildFirst(QStringLiteral("<center>x</center>"), "center");
    EXPECT_EQ(b.element->style->alignment, (CssAlignment{0, 0}));
    b = buildFirst(QStringLiteral("<pre>x</pre>"), "pre");
    EXPECT_EQ(b.element->style->fontFamily, QStringLiteral("monospace"));
    EXPECT_EQ(b.element->style->whiteSpace, WhiteSpace::pre);
    b = buildFirst(QStringLiteral("<code>x</code>"), "code");
    EXPECT_EQ(b.element->style->fontFamily, QStringLiteral("Monospace"));
    b = buildFirst(QStringLiteral("<ul><li>x</li></ul>"), "ul");
    EXPECT_EQ(b.element->style->listStyleType, ListStyleType::disc);
    EXPECT_EQ(b.element->style->padding->inlineStart, (CssLength{40, CssUnit::px}));
    EXPECT_EQ(b.element->children[0]->style->display, Display::listItem);
    // Of the face list the first family is taken, without the rest. The tag sets no display, which
    // leaves that to the sheets.
    b = buildFirst(QStringLiteral("<font color=\"#f00\" face=\"Arial, sans\" size=\"+1\">x</font>"), "font");
    EXPECT_EQ(b.element->style->color, qRgb(255, 0, 0));
    EXPECT_EQ(b.element->style->fontFamily, QStringLiteral("Arial"));
    EXPECT_EQ(b.element->style->fontSize, (CssFontSize{14, CssUnit::px}));
    EXPECT_FALSE(b.element->style->display);
    // A colour name in the attribute is not read, unlike the hex form above, and leaves the colour
    // unset.
    b = buildFirst(QStringLiteral("<font color=\"orange\">x</font>"), "font");
    EXPECT_FALSE(b.element->style->color);
    b = buildFirst(QStringLiteral("<hr>"), "hr");
    EXPECT_EQ(b.element->style->border->top, (CssBorderSide{qRgb(0, 0, 0), 1, CssBorderStyle::solid}));
    EXPECT_EQ(b.element->style->margin->left, (CssLength{0, CssUnit::auto_}));
}

// Self-closing tags are opened out only in texts that show themselves as XHTML, by an xmlns on the
// root or an XML declaration; the last case has neither and passes unchanged. Void tags such as br
// and img stay as they are. A "/>" inside a quoted value, a comment or a CDATA block is not the
// end of a tag.
TEST(HtmlPreparation, XhtmlSelfClosingTagsAreExpanded)
{
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"<html xmlns=\"x\"><a id=\"x\"/>t<br/><img src=\"a\" /></html>",
         "<html xmlns=\"x\"><a id=\"x\"></a>t<br/><img src=\"a\" /></html>"},
        {"<?xml version=\"1.0\"?><p/><title/><a title=\"x/>y\"/>", "<?xml version=\"1.0\"?><p></p><title></title><a title=\"x/>y\"></a>"},
        {"<?xml version=\"1.0\"?><!-- <p/> --><![CDATA[<q/>]]>", "<?xml version=\"1.0\"?><!-- <p/> --><![CDATA[<q/>]]>"},
        {"<p/>plain html", "<p/>plain html"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(prepareHtmlForParser(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(HtmlPreparation, SelfClosingHeadTagsDoNotSwallowTheChapter)
{
    // An HTML parser ignores the slash in these tags, so an unexpanded script or style would take
    // the rest of the page as its raw text, and the a would go on to wrap "Hello".
    StyledTree t = tree(xhtml(QStringLiteral("<p><a id=\"x\"/>Hello</p><p>World</p>"),
                              QStringLiteral("<title/><script src=\"a.js\"/><style/>")));
    StyledElement *b = body(t);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->children.size(), 2u);
    StyledElement &p = *b->children[0];
    ASSERT_EQ(p.children.size(), 2u);
    EXPECT_EQ(p.children[0]->name, QStringLiteral("a"));
    EXPECT_TRUE(p.children[0]->children.empty());
    EXPECT_EQ(textOf(*p.children[1]).text, QStringLiteral("Hello"));
    EXPECT_EQ(allText(*b), QStringLiteral("HelloWorld"));
}

// Opens 100000 nested tags, far past the depth limit. The tree must stay within maxDepth plus two
// levels, yet the text and the image at the bottom, and the paragraph after the closing tags, must
// all still be there. The b case matters by itself because HTML parsers reopen formatting tags.
TEST(HtmlPreparation, HugeNestingIsBoundedAndKeepsTheText)
{
    for (const char *tag : {"div", "span", "b"}) {
        QString html = QStringLiteral("<html><body>");
        for (int i = 0; i < 100000; ++i)
            html += QStringLiteral("<%1>").arg(QLatin1String(tag));
        html += QStringLiteral("deep<img src=\"x.png\">");
        for (int i = 0; i < 100000; ++i)
            html += QStringLiteral("</%1>").arg(QLatin1String(tag));
        html += QStringLiteral("<p>after</p></body></html>");
        StyledTree t = tree(html);
        EXPECT_LE(treeDepth(*t.root), HtmlDocument::maxDepth + 2) << tag;
        EXPECT_EQ(allText(*t.root), QStringLiteral("deepafter")) << tag;
        EXPECT_TRUE(find(*t.root, QStringLiteral("img"))) << tag;
    }
}

TEST(StyledTreeStyling, SheetsComeAfterStyleElementsAndLaterRulesWin)
{
    StyledTree t = tree(xhtml(QStringLiteral("<p class=\"x\">a</p>"), QStringLiteral("<style>p { color: red }</style>")),
                        {QStringLiteral("p { color: blue }")});
    EXPECT_EQ(textOf(*find(*t.root, QStringLiteral("p"))).style->color, qRgb(0, 0, 255));
    // The class rule stands between two p rules and the last one still wins, so order decides here
    // and not the weight of the selector.
    t = tree(xhtml(QStringLiteral("<p class=\"x\">a</p>")),
             {QStringLiteral("p { color: red } .x { color: green } p { color: blue }")});
    EXPECT_EQ(find(*t.root, QStringLiteral("p"))->style->color, qRgb(0, 0, 255));
    t = tree(xhtml(QStringLiteral("<p class=\"x\">a</p>")), {QStringLiteral("p { color: red } p { color: blue }")});
    EXPECT_EQ(find(*t.root, QStringLiteral("p"))->style->color, qRgb(0, 0, 255));
}

TEST(StyledTreeStyling, InheritanceAndInlineStyles)
{
    StyledTree t = tree(xhtml(QStringLiteral("<p>a <span style=\"font-weight: bold\">b</span></p>")),
                        {QStringLiteral("body { color: #00ff00 } p { margin-top: 3em; font-weight: normal }")});
    // The colour set on body reaches the text through p, the margin of p does not pass on, and the
    // inline bold of the span beats the normal weight it would inherit.
    StyledElement *p = find(*t.root, QStringLiteral("p"));
    const StyledTextElement &a = textOf(*p);
    EXPECT_EQ(a.style->color, qRgb(0, 255, 0));
    EXPECT_FALSE(a.style->margin);
    EXPECT_EQ(a.style->fontWeight, FontWeight::w400);
    EXPECT_EQ(textOf(*find(*p, QStringLiteral("span"))).style->fontWeight, FontWeight::w700);

    // From here inheritStyle is called directly. The same parent and child are used throughout, so
    // a field set for one check stays set for the next.
    ElementStyle parent;
    parent.backgroundColor = qRgb(1, 2, 3);
    ElementStyle child;
    EXPECT_FALSE(inheritStyle(parent, child).backgroundColor);
    // A background of 0 is fully transparent and lets the parent's colour through, whereas an
    // unset one in the check above stays unset.
    child.backgroundColor = 0;
    EXPECT_EQ(inheritStyle(parent, child).backgroundColor, qRgb(1, 2, 3));
    // A hidden parent hides its child even when the child states a display of its own.
    parent.display = Display::none;
    child.display = Display::block;
    EXPECT_EQ(inheritStyle(parent, child).display, Display::none);
    // A line height given as a length turns into a factor of the parent's font size: 24 / 20 is
    // 1.2, and times 1.2 that makes 1.44.
    parent.fontSize = CssLength{20, CssUnit::px};
    child.lineHeight = CssLineHeight{24, QStringLiteral("length")};
    EXPECT_EQ(inheritStyle(parent, child).lineHeight, (CssLineHeight{24.0 / 20 * 1.2, QString()}));
}

// Texts of spaces, line breaks, tabs and letters collapse as the rules say, each rule applied
// over the whole text in turn.
TEST(StyledTreeStyling, CollapsedWhitespaceFollowsTheRulesOnRandomTexts)
{
    // A slow but plain model of the collapse. Spaces around a line end must go before line ends
    // turn into spaces, and runs are merged last: "a  \n  b" becomes "a\nb", then "a b".
    auto byRules = [](QString t) {
        t.replace(QRegularExpression(QStringLiteral(" +(?=\n)|(?<=\n) +")), QString());
        t.replace(QRegularExpression(QStringLiteral("[\n\t]")), QStringLiteral(" "));
        t.replace(QRegularExpression(QStringLiteral(" {2,}")), QStringLiteral(" "));
        return t;
    };
    // The space is listed twice to make runs of spaces more frequent. The carriage return and the
    // Chinese character are there to pass through unchanged.
    const char16_t alphabet[] = { u' ', u' ', u'\n', u'\t', u'\r', u'a', u'\u4E2D' };
    // With a fixed seed and plain remainders instead of a distribution, the same texts come up on
    // each run and platform. Lengths go from 0 to 11, so the empty text is tried as well.
    std::mt19937 random(41);
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int length = int(random() % 12);
        for (int i = 0; i < length; ++i)
            text += QChar(alphabet[random() % std::size(alphabet)]);
        ASSERT_EQ(collapseWhitespaceText(text), byRules(text)) << text.toStdString();
    }
}

TEST(StyledTreeStyling, WhitespacePasses)
{
    EXPECT_EQ(collapseWhitespaceText(QStringLiteral("a  \n  b")), QStringLiteral("a b"));
    // The line end drops the space after it and then becomes a space itself, while the carriage
    // return stays.
    EXPECT_EQ(collapseWhitespaceText(QStringLiteral("a\t\tb\r\n c")), QStringLiteral("a b\r c"));

    StyledTree t = tree(xhtml(QStringLiteral("<pre>a  \n  b</pre>")));
    EXPECT_EQ(textOf(*find(*t.root, QStringLiteral("pre"))).text, QStringLiteral("a  \n  b"));

    t = tree(xhtml(QStringLiteral("<p>x <b>y</b> z</p>")));
    StyledElement *p = find(*t.root, QStringLiteral("p"));
    EXPECT_EQ(allText(*p), QStringLiteral("x y z"));

    t = tree(xhtml(QStringLiteral("<p> lead</p>")));
    EXPECT_EQ(allText(*find(*t.root, QStringLiteral("p"))), QStringLiteral("lead"));

    // Whitespace between two blocks vanishes, leaving three children in body, but between two
    // inline spans it shrinks to one space.
    t = tree(xhtml(QStringLiteral("<div>a</div>\n   <div>b</div><p><span>c</span>\n  <span>d</span></p>")));
    StyledElement *b = body(t);
    ASSERT_EQ(b->children.size(), 3u);
    EXPECT_EQ(allText(*b->children[2]), QStringLiteral("c d"));
}

TEST(StyledTreeStyling, RelativeLengths)
{
    StyledTree t = tree(xhtml(QStringLiteral("<h1>T</h1>")));
    StyledElement *h1 = find(*t.root, QStringLiteral("h1"));
    // The base size is 14 px, so 2em gives 28. The declared value keeps its em form, and the text
    // inherits the resolved 28 px; inheriting 2em would double the size again at each level.
    EXPECT_EQ(h1->style->fontSize, (CssFontSize{28, CssUnit::px}));
    EXPECT_EQ(h1->style->declaredFontSize, (CssFontSize{2, CssUnit::em}));
    EXPECT_EQ(textOf(*h1).style->fontSize, (CssFontSize{28, CssUnit::px}));
    // An em margin is measured against the element's own resolved size, 28, and not against the
    // base of 14.
    EXPECT_EQ(h1->style->margin->top->value, 0.67 * 28);

    // The CSS stage never reads a rem font size, so the root gets one only by hand here.
    t = tree(xhtml(QStringLiteral("<p>x</p>")), {QStringLiteral("p { margin-left: 2rem; margin-right: 1em }")});
    EXPECT_EQ(find(*t.root, QStringLiteral("p"))->style->margin->left, (CssLength{28, CssUnit::px}));
    t.root->style->fontSize = CssFontSize{1.5, CssUnit::rem};
    StyledElement *p = find(*t.root, QStringLiteral("p"));
    p->style->margin->left = CssLength{2, CssUnit::rem};
    p->style->fontSize.reset();
    resolveRelativeLengths(*t.root);
    EXPECT_EQ(t.root->style->fontSize, (CssFontSize{21, CssUnit::px}));
    EXPECT_EQ(p->style->margin->left, (CssLength{3, CssUnit::px}));
}

TEST(StyledTreeStyling, ListsAndQuotes)
{
    StyledTree t = tree(xhtml(QStringLiteral("<ul><li>a<ol><li>b</li><li>c</li></ol></li></ul><p><q>q</q></p>")));
    StyledElement *ol = find(*t.root, QStringLiteral("ol"));
    // Levels count from the enclosing lists: the outer ul has none, the ol inside its item is at 1
    // and the items of that ol are at 2.
    EXPECT_EQ(ol->style->listLevel, 1);
    EXPECT_EQ(ol->children[0]->style->listLevel, 2);
    EXPECT_EQ(find(*t.root, QStringLiteral("ul"))->style->listLevel, std::nullopt);
    ASSERT_TRUE(ol->children[1]->style->marker);
    EXPECT_EQ(ol->children[1]->style->marker->content, QStringLiteral("2. "));
    EXPECT_EQ(find(*t.root, QStringLiteral("ul"))->children[0]->style->marker->content, QStringLiteral("\u2022 "));
    StyledElement *q = find(*t.root, QStringLiteral("q"));
    // The quotation marks become child nodes on both sides of the text. They are inline and carry
    // no before content, so they do not generate marks of their own.
    ASSERT_EQ(q->children.size(), 3u);
    EXPECT_EQ(allText(*q), QStringLiteral("\"q\""));
    EXPECT_EQ(q->children[0]->style->display, Display::inline_);
    EXPECT_FALSE(q->children[0]->style->before);

    // 14 is X plus IV. For letters 28 is one full round of 26 plus 2, hence "ab". The hebrew type
    // is written in plain decimal.
    EXPECT_EQ(counterMarkerText(ListStyleType::upperRoman, 14), QStringLiteral("XIV. "));
    EXPECT_EQ(counterMarkerText(ListStyleType::lowerAlpha, 28), QStringLiteral("ab. "));
    EXPECT_EQ(counterMarkerText(ListStyleType::hebrew, 3), QStringLiteral("3. "));
}

TEST(StyledTreeStyling, EmptyAndHiddenNodesAreRemoved)
{
    // The comment, the hidden div and the blank texts around the li must all be gone: body reads
    // "ax" and the ul keeps a single child.
    StyledTree t = tree(xhtml(QStringLiteral("<!-- c --><p>a</p><div style=\"display:none\">gone</div> <ul> <li>x</li> </ul>")));
    StyledElement *b = body(t);
    for (const auto &c : b->children)
        EXPECT_NE(c->name, QStringLiteral("empty"));
    EXPECT_EQ(allText(*b), QStringLiteral("ax"));
    EXPECT_EQ(find(*t.root, QStringLiteral("ul"))->children.size(), 1u);
}
