/*
 * Turns a parsed HTML document into a tree of styled elements that carry the default look of their
 * tags. buildStyledNode goes depth first: it builds the children, then offers the node to the
 * builders in a fixed order, and the first match takes over the finished children. Defaults come
 * from one table made on first use, with separate handling for tags that depend on attributes. The
 * buildStyledTree overloads end in the last one, which builds the tree, applies the style sheets
 * and then processes it, in that order.
 */
#include "layout/html/styled_tree_builder.h"

#include "layout/css/css_values.h"
#include "layout/html/styled_tree_styling.h"

#include <QHash>

#include <cmath>

namespace {

std::shared_ptr<ElementStyle> emptyStyle() { return ElementStyle::make(ElementStyle()); }

const QString *attr(const ElementBuildContext &c, QStringView name) { return c.node->attribute(name); }

// An image size attribute: a number in pixels, or in percent when the value holds "%".
std::optional<CssLength> imageSize(const QString *value)
{
    // An empty value counts as no size, as does one with a unit: "120" gives 120 pixels, "50%"
    // gives 50 percent, and "120px" fails the number test below.
    if (!value || value->isEmpty())
        return std::nullopt;
    QString text = *value;
    const bool percent = text.contains(QLatin1Char('%'));
    if (percent)
        text.remove(QLatin1Char('%'));
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return CssLength{v, percent ? CssUnit::percent : CssUnit::px};
}

CssBoxMargins margins(std::optional<CssLength> left, std::optional<CssLength> right, std::optional<CssLength> top,
                      std::optional<CssLength> bottom)
{
    // Fills the four physical sides in the order left, right, top, bottom, which differs from the
    // CSS shorthand order.
    CssBoxMargins m;
    m.left = left;
    m.right = right;
    m.top = top;
    m.bottom = bottom;
    return m;
}

CssLength px(double v) { return CssLength{v, CssUnit::px}; }
CssLength em(double v) { return CssLength{v, CssUnit::em}; }

ElementStyle heading(std::optional<double> size, double margin)
{
    ElementStyle s;
    s.display = Display::block;
    s.fontWeight = FontWeight::w700;
    // Without a size, as for h4, the font size stays unset; h1 asks for 2 em with margins of 0.67
    // em above and below.
    if (size)
        s.fontSize = em(*size);
    s.margin = margins(em(0), em(0), em(margin), em(margin));
    return s;
}

ElementStyle listStyle(ListStyleType type)
{
    ElementStyle s;
    s.display = Display::block;
    s.listStyleType = type;
    CssBoxPaddings p;
    // Logical sides are used instead of left and top, since in CSS these follow the writing
    // direction: in right-to-left text the 40 pixels belong on the right.
    p.inlineStart = px(40);
    s.padding = p;
    CssBoxMargins m;
    m.blockStart = em(1);
    m.blockEnd = em(1);
    s.margin = m;
    return s;
}

// Default styles of the tag table that do not depend on attributes.
const QHash<QString, ElementStyle> &tagDefaults()
{
    // Made once, on the first call; C++ lets one thread build a local static while others wait,
    // and the table is not changed afterwards.
    static const QHash<QString, ElementStyle> table = [] {
        QHash<QString, ElementStyle> t;
        auto add = [&t](std::initializer_list<const char *> names, const ElementStyle &s) {
            for (const char *n : names)
                t.insert(QString::fromLatin1(n), s);
        };
        ElementStyle s;
        s.textDecoration = TextDecorationLines{TextDecorationLines::Underline};
        s.textDecorationStyle = TextDecorationStyle::dotted;
        add({"abbr", "acronym"}, s);
        s = ElementStyle();
        s.fontStyle = FontStyle::italic;
        add({"address", "cite", "dfn", "em", "i", "var"}, s);
        s = ElementStyle();
        s.fontWeight = FontWeight::w700;
        add({"b", "strong"}, s);
        s = ElementStyle();
        s.fontSize = cssFontSizes::larger;
        add({"big"}, s);
        s = ElementStyle();
        s.fontSize = cssFontSizes::smaller;
        add({"small"}, s);
        // s is not reset after small, so sub and sup keep the smaller font and differ in their
        // vertical alignment.
        s.verticalAlign = VerticalAlign::sub;
        add({"sub"}, s);
        s.verticalAlign = VerticalAlign::sup;
        add({"sup"}, s);
        s = ElementStyle();
        s.fontFamily = QStringLiteral("Monospace");
        add({"code", "kbd", "samp", "tt"}, s);
        s = ElementStyle();
        s.textDecoration = TextDecorationLines{TextDecorationLines::LineThrough};
        add({"del", "s", "strike"}, s);
        s = ElementStyle();
        s.textDecoration = TextDecorationLines{TextDecorationLines::Underline};
        add({"ins", "u"}, s);
        s = ElementStyle();
        s.color = qRgb(0, 0, 0);
        s.backgroundColor = qRgb(0xFF, 0xEB, 0x3B);
        add({"mark"}, s);
        s = ElementStyle();
        s.before = QStringLiteral("\"");
        s.after = QStringLiteral("\"");
        add({"q"}, s);
        s = ElementStyle();
        s.display = Display::block;
        add({"article", "aside", "div", "dt", "figcaption", "footer", "header", "html", "main", "nav", "noscript",
             "section", "summary", "table", "caption", "thead", "tr", "th"},
            s);
        s = ElementStyle();
        s.display = Display::listItem;
        add({"li"}, s);
        s = ElementStyle();
        s.display = Display::block;
        s.margin = margins(px(8), px(8), px(8), px(8));
        add({"body"}, s);
        // From body down to p the block display stays in s and just the margins are replaced: a
        // blockquote gets 40 pixels left and right and 14 above and below, dd 40 on the left
        // alone.
        s.margin = margins(px(40), px(40), px(14), px(14));
        add({"blockquote"}, s);
        s.margin = margins(px(40), px(0), px(0), px(0));
        add({"dd"}, s);
        s.margin = margins(px(0), px(0), px(14), px(14));
        add({"dl"}, s);
        s.margin = margins(px(40), px(40), em(1), em(1));
        add({"figure"}, s);
        s.margin = margins(em(0), em(0), em(1), em(1));
        add({"p"}, s);
        s = ElementStyle();
        s.display = Display::block;
        s.alignment = CssAlignment{0, 0};
        add({"center"}, s);
        s = ElementStyle();
        s.display = Display::block;
        s.whiteSpace = WhiteSpace::pre;
        s.fontFamily = QStringLiteral("monospace");
        s.margin = margins(px(0), px(0), px(14), px(14));
        add({"pre"}, s);
        add({"h1"}, heading(2, 0.67));
        add({"h2"}, heading(1.5, 0.83));
        add({"h3"}, heading(1.17, 1));
        add({"h4"}, heading(std::nullopt, 1.33));
        add({"h5"}, heading(0.83, 1.67));
        add({"h6"}, heading(0.67, 2.33));
        s = ElementStyle();
        s.display = Display::block;
        CssBorderSide side;
        side.width = 1;
        side.style = CssBorderStyle::solid;
        s.border = CssBorder{side, side, side, side};
        s.margin = margins(CssLength{0, CssUnit::auto_}, CssLength{0, CssUnit::auto_}, em(0.5), em(0.5));
        add({"hr"}, s);
        add({"ol"}, listStyle(ListStyleType::decimal));
        add({"ul"}, listStyle(ListStyleType::disc));
        // These tags have no look of their own but must be in the table: a tag that no builder
        // knows becomes an empty element and loses its children. The entry for a serves anchors
        // without href.
        add({"a", "bdi", "data", "rt", "span", "time", "wbr", "svg", "tbody", "tfoot", "td"}, ElementStyle());
        return t;
    }();
    return table;
}

QSet<QString> tagTableNames()
{
    QSet<QString> names;
    for (auto it = tagDefaults().cbegin(); it != tagDefaults().cend(); ++it)
        names.insert(it.key());
    // These two have no table entry because their styles depend on attributes; TagStyleBuilder
    // must claim their names all the same.
    names.insert(QStringLiteral("bdo"));
    names.insert(QStringLiteral("font"));
    return names;
}

class ImageElementBuilder final : public ElementBuilder {
public:
    ImageElementBuilder() : ElementBuilder({QStringLiteral("img"), QStringLiteral("image")}) {}
    std::unique_ptr<StyledElement> prepare(const ElementBuildContext &c, StyledChildren children) const override
    {
        std::optional<QString> src;
        // src wins even when it is empty, since the test is for presence; xlink:href is the SVG
        // way of naming the picture.
        if (const QString *v = attr(c, u"src"))
            src = *v;
        else if (const QString *x = attr(c, u"xlink:href"))
            src = *x;
        ElementStyle s;
        // A size that cannot be read stays unset, and the flattening can then fall back to the
        // pixel size of the picture.
        s.width = imageSize(attr(c, u"width"));
        s.height = imageSize(attr(c, u"height"));
        return std::make_unique<StyledImageElement>(c.elementName(), c.node, ElementStyle::make(std::move(s)),
                                                    std::move(children), c.id(), std::move(src));
    }
};

class LinkElementBuilder final : public ElementBuilder {
public:
    LinkElementBuilder() : ElementBuilder({QStringLiteral("a")}) {}
    bool matches(const ElementBuildContext &c) const override
    {
        // The base test comes first: it fails for text nodes, so the attribute is looked up on an
        // element. An a without href goes on to TagStyleBuilder and gets no link look.
        return ElementBuilder::matches(c) && c.node->hasAttribute(u"href");
    }
    std::unique_ptr<StyledElement> prepare(const ElementBuildContext &c, StyledChildren children) const override
    {
        ElementStyle s;
        s.textDecoration = TextDecorationLines{TextDecorationLines::Underline};
        s.color = qRgb(0x21, 0x96, 0xF3);
        // matches has made sure that href is there, so the result of attr can be dereferenced.
        return std::make_unique<StyledLinkElement>(c.elementName(), c.node, ElementStyle::make(std::move(s)),
                                                   std::move(children), c.id(), *attr(c, u"href"));
    }
};

class RubyElementBuilder final : public ElementBuilder {
public:
    RubyElementBuilder() : ElementBuilder({QStringLiteral("rp"), QStringLiteral("rt"), QStringLiteral("ruby")}) {}
    std::unique_ptr<StyledElement> prepare(const ElementBuildContext &c, StyledChildren children) const override
    {
        // rp and rt become ordinary elements that keep id and classes; ruby alone gets its own
        // kind.
        if (c.elementName() == QLatin1String("ruby"))
            return std::make_unique<StyledRubyElement>(c.node, emptyStyle(), std::move(children), c.id());
        return std::make_unique<StyledElement>(StyledElement::Kind::Element, c.elementName(), c.node, emptyStyle(),
                                               std::move(children), c.id(), c.classes());
    }
};

class DetailsElementBuilder final : public ElementBuilder {
public:
    DetailsElementBuilder() : ElementBuilder({QStringLiteral("details")}) {}
    std::unique_ptr<StyledElement> prepare(const ElementBuildContext &c, StyledChildren children) const override
    {
        return std::make_unique<StyledElement>(StyledElement::Kind::Element, c.elementName(), c.node, emptyStyle(),
                                               std::move(children));
    }
};

class TagStyleBuilder final : public ElementBuilder {
public:
    TagStyleBuilder() : ElementBuilder(tagTableNames()) {}
    std::unique_ptr<StyledElement> prepare(const ElementBuildContext &c, StyledChildren children) const override
    {
        const QString name = c.elementName();
        ElementStyle s;
        if (name == QLatin1String("bdo")) {
            const QString *dir = attr(c, u"dir");
            // A missing dir or a value other than exactly rtl means left to right.
            s.direction = dir && *dir == QLatin1String("rtl") ? TextDirection::rtl : TextDirection::ltr;
        } else if (name == QLatin1String("font")) {
            if (const QString *color = attr(c, u"color"))
                s.color = color->startsWith(QLatin1Char('#')) ? cssHexToColor(*color) : cssNamedColorToColor(*color);
            // Takes the first family of a list: "Georgia, serif" gives Georgia.
            if (const QString *face = attr(c, u"face"))
                s.fontFamily = face->section(QLatin1Char(','), 0, 0);
            if (const QString *size = attr(c, u"size"))
                s.fontSize = fontTagSizeToFontSize(*size);
        } else {
            // value returns a copy, so the shared table stays as it is when the style is changed
            // later.
            s = tagDefaults().value(name);
        }
        return std::make_unique<StyledElement>(StyledElement::Kind::Element, name, c.node,
                                               ElementStyle::make(std::move(s)), std::move(children), c.id(),
                                               c.classes());
    }
};

class TextElementBuilder final : public ElementBuilder {
public:
    TextElementBuilder() : ElementBuilder({QStringLiteral("br")}) {}
    bool matches(const ElementBuildContext &c) const override
    {
        return c.node->kind == DomNode::Kind::Text || ElementBuilder::matches(c);
    }
    // Neither a text nor a br can hold children, so those handed in are dropped.
    std::unique_ptr<StyledElement> prepare(const ElementBuildContext &c, StyledChildren) const override
    {
        if (c.node->kind == DomNode::Kind::Text)
            return std::make_unique<StyledTextElement>(c.node->text, c.node, emptyStyle());
        ElementStyle s;
        s.whiteSpace = WhiteSpace::pre;
        return std::make_unique<StyledLineBreakElement>(c.node, ElementStyle::make(std::move(s)));
    }
};

} // namespace

const std::vector<std::unique_ptr<ElementBuilder>> &elementBuilders()
{
    static const std::vector<std::unique_ptr<ElementBuilder>> builders = [] {
        // The order matters where two builders know a tag. LinkElementBuilder must see a before
        // TagStyleBuilder does, or links would become plain elements; RubyElementBuilder likewise
        // takes rt ahead of the table.
        std::vector<std::unique_ptr<ElementBuilder>> b;
        b.push_back(std::make_unique<ImageElementBuilder>());
        b.push_back(std::make_unique<LinkElementBuilder>());
        b.push_back(std::make_unique<RubyElementBuilder>());
        b.push_back(std::make_unique<DetailsElementBuilder>());
        b.push_back(std::make_unique<TagStyleBuilder>());
        b.push_back(std::make_unique<TextElementBuilder>());
        return b;
    }();
    return builders;
}

std::unique_ptr<HtmlDocument> htmlElementOf(const QString &html) { return HtmlDocument::parse(html); }

std::unique_ptr<StyledElement> selectBuilderAndPrepare(const ElementBuildContext &context, StyledChildren children)
{
    for (const auto &builder : elementBuilders()) {
        if (builder->matches(context))
            return builder->prepare(context, std::move(children));
    }
    // The children are destroyed here, so the whole subtree of an unclaimed tag is left out. This
    // is how head disappears: it is in no builder's list.
    return std::make_unique<StyledEmptyElement>(context.node, emptyStyle());
}

std::unique_ptr<StyledElement> buildStyledNode(const DomNode *node)
{
    // Recursion is bounded: the document is never deeper than HtmlDocument::maxDepth.
    StyledChildren children;
    children.reserve(node->children.size());
    for (const DomNode *child : node->children)
        children.push_back(buildStyledNode(child));
    return selectBuilderAndPrepare(ElementBuildContext{node, nullptr}, std::move(children));
}

std::unique_ptr<StyledElement> buildTreeFromDocument(const DomNode *htmlElement)
{
    // The root stands for the html element but has a name of its own, so checks for the name html
    // do not hit it, and the html entry of the tag table is not used for it.
    auto root = std::make_unique<StyledElement>(StyledElement::Kind::Element, QStringLiteral("[Tree Root]"), htmlElement,
                                                emptyStyle());
    for (const DomNode *child : htmlElement->children)
        root->children.push_back(buildStyledNode(child));
    return root;
}

StyledTree buildStyledTree(const QString &html, const QStringList &styleSheets)
{
    return buildStyledTree(htmlElementOf(html), styleSheets);
}

StyledTree buildStyledTree(std::unique_ptr<HtmlDocument> document, const QStringList &styleSheets)
{
    std::vector<PreparedStyleSheet> sheets;
    // Reads the sheets anew on every call; for many sections it is cheaper to prepare them once
    // and call the overload below.
    for (const QString &text : styleSheets)
        sheets.push_back(prepareStyleSheet(text));
    return buildStyledTree(std::move(document), sheets);
}

StyledTree buildStyledTree(std::unique_ptr<HtmlDocument> document, const std::vector<PreparedStyleSheet> &styleSheets)
{
    StyledTree tree;
    // The document is stored first since the nodes point into it. StyledTree declares it before
    // root, so root is destroyed before it.
    tree.document = std::move(document);
    tree.root = buildTreeFromDocument(tree.document->htmlElement());
    applyStyleSheets(*tree.root, *tree.document, styleSheets);
    processStyledTree(*tree.root);
    return tree;
}
