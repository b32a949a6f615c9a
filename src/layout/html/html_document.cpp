/*
 * Builds a DomNode tree from HTML text. Text that looks like XHTML goes to the fast reader first;
 * when that gives null, or for other text, the source is repaired by SourcePrepass, parsed by
 * Gumbo and copied node by node into the document's own arena. The prepass scans the text once
 * from left to right and copies it only if something has to change. Tree walks here use explicit
 * stacks instead of recursion, so deep nesting cannot exhaust the call stack.
 */
#include "layout/html/html_document.h"

#include "app/core/app_error.h"

#include <QSet>

#include <gumbo.h>

#include <utility>

namespace {

// Start tags nested deeper than this (counted roughly, before parsing) are dropped.
constexpr int maxSourceNesting = 512;
// How far up the open-tag stack an end tag looks for its start tag.
constexpr int endTagSearchLimit = 1024;

bool isAsciiAlpha(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Just the ASCII white space of HTML; QChar::isSpace would also accept a no-break space and split
// names where HTML does not.
bool isTagSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// These elements have no content and no end tag, so counting them as open would make the depth
// grow with each one.
bool isVoidElement(const QString &name)
{
    static const QSet<QString> names{QStringLiteral("area"),  QStringLiteral("base"),   QStringLiteral("br"),
                                   QStringLiteral("col"),   QStringLiteral("embed"),  QStringLiteral("hr"),
                                   QStringLiteral("img"),   QStringLiteral("input"),  QStringLiteral("link"),
                                   QStringLiteral("meta"),  QStringLiteral("param"),  QStringLiteral("source"),
                                   QStringLiteral("track"), QStringLiteral("wbr"),    QStringLiteral("basefont"),
                                   QStringLiteral("bgsound"), QStringLiteral("frame"), QStringLiteral("keygen")};
    return names.contains(name);
}

// The content of these elements is text to the parser, so a "<" inside, as in a script's "a<b",
// must not be read as a tag.
bool isRawTextElement(const QString &name)
{
    return name == QLatin1String("script") || name == QLatin1String("style") || name == QLatin1String("textarea")
        || name == QLatin1String("title") || name == QLatin1String("xmp") || name == QLatin1String("iframe")
        || name == QLatin1String("noembed") || name == QLatin1String("noframes");
}

// Elements whose end tag HTML lets the parser imply; they do not nest in practice.
bool isImpliedEndElement(const QString &name)
{
    static const QSet<QString> names{
        QStringLiteral("p"),     QStringLiteral("li"),    QStringLiteral("dt"),       QStringLiteral("dd"),
        QStringLiteral("option"), QStringLiteral("optgroup"), QStringLiteral("tr"),   QStringLiteral("td"),
        QStringLiteral("th"),    QStringLiteral("rp"),    QStringLiteral("rt"),       QStringLiteral("rb"),
        QStringLiteral("rtc"),   QStringLiteral("thead"), QStringLiteral("tbody"),    QStringLiteral("tfoot"),
        QStringLiteral("colgroup"), QStringLiteral("caption"), QStringLiteral("html"), QStringLiteral("head"),
        QStringLiteral("body")};
    return names.contains(name);
}

// An open start tag awaiting its end tag. Dropped ones are kept on the stack too, so that their
// end tags can be recognised and removed as well.
struct OpenTag {
    QString name;
    bool dropped;
};

// Edits the source before parsing. It keeps only a rough stack of open elements, enough to limit
// nesting, and leaves real error recovery to the parser.
class SourcePrepass {
public:
    explicit SourcePrepass(const QString &html) : m_in(html), m_data(reinterpret_cast<const char16_t *>(html.constData())), m_n(html.size()) {}

    QString run()
    {
        m_xhtml = looksLikeXhtml(m_in);
        qsizetype i = 0;
        // Each call of tag returns a position beyond the "<" it was given, which is what makes
        // this loop end.
        while (i < m_n) {
            const qsizetype lt = m_in.indexOf(QLatin1Char('<'), i);
            if (lt < 0)
                break;
            i = tag(lt);
        }
        // Unchanged text is returned as the same implicitly shared string, without copying its
        // characters.
        if (!m_changed)
            return m_in;
        m_out += QStringView(m_data + m_copied, m_n - m_copied);
        return m_out;
    }

private:
    // Gives 0 past the end, which is no space, quote or tag character, so the scanning loops can
    // look ahead without a bounds test of their own.
    char16_t at(qsizetype i) const { return i < m_n ? m_data[i] : 0; }

    // Copies the untouched text since the last edit, then the new text. Edits must come in rising
    // order without overlap. For "<i/>x" the slash is at 2 and the tag ends at 4: the output gets
    // "<i" and "></i>", m_copied becomes 4, and run adds the "x".
    void replace(qsizetype from, qsizetype to, QStringView with)
    {
        if (!m_changed) {
            m_out.reserve(m_n + 1024);
            m_changed = true;
        }
        m_out += QStringView(m_data + m_copied, from - m_copied);
        m_out += with;
        m_copied = to;
    }

    // A missing end mark gives the end of the text, so an unclosed comment takes everything that
    // is left and the scan stops.
    qsizetype skipTo(qsizetype from, QLatin1String end) const
    {
        const qsizetype k = m_in.indexOf(end, from);
        return k < 0 ? m_n : k + end.size();
    }

    // Leaves p just behind the name. Lower case lets start and end tags pair up whatever their
    // spelling.
    QString readName(qsizetype &p) const
    {
        const qsizetype from = p;
        while (p < m_n && !isTagSpace(at(p)) && at(p) != '/' && at(p) != '>')
            ++p;
        return QStringView(m_data + from, p - from).toString().toLower();
    }

    // Position of the tag's closing ">", with the "/" before it when the tag closes itself.
    qsizetype tagEnd(qsizetype p, qsizetype &slash) const
    {
        // Stays -1 unless the tag ends in "/>"; an unclosed tag gives the end of the text and no
        // slash.
        slash = -1;
        while (p < m_n) {
            const char16_t c = at(p);
            if (c == '>')
                return p;
            if (c == '/') {
                if (at(p + 1) == '>') {
                    slash = p;
                    return p + 1;
                }
                // A slash not followed by ">" is skipped like white space between attributes.
                ++p;
                continue;
            }
            if (isTagSpace(c)) {
                ++p;
                continue;
            }
            // An attribute name, then an optional value.
            while (p < m_n && !isTagSpace(at(p)) && at(p) != '/' && at(p) != '>' && at(p) != '=')
                ++p;
            while (isTagSpace(at(p)))
                ++p;
            if (at(p) != '=')
                continue;
            ++p;
            while (isTagSpace(at(p)))
                ++p;
            // Quoted values are skipped whole, so the ">" in title="1>0" does not end the tag.
            const char16_t q = at(p);
            if (q == '"' || q == '\'') {
                const qsizetype close = m_in.indexOf(QChar(q), p + 1);
                p = close < 0 ? m_n : close + 1;
            } else {
                // A slash belongs to an unquoted value: in "<a href=x/>" the value is "x/" and the
                // tag does not close itself.
                while (p < m_n && !isTagSpace(at(p)) && at(p) != '>')
                    ++p;
            }
        }
        return m_n;
    }

    int openDepth() const { return m_depth; }

    // Handles the markup at lt and returns where the scan goes on. Comments, CDATA sections,
    // declarations and processing instructions are stepped over, so tags inside them are neither
    // counted nor changed.
    qsizetype tag(qsizetype lt)
    {
        const char16_t c = at(lt + 1);
        if (c == '!') {
            if (QStringView(m_in).mid(lt, 4) == QLatin1String("<!--"))
                return skipTo(lt + 4, QLatin1String("-->"));
            if (QStringView(m_in).mid(lt, 9) == QLatin1String("<![CDATA["))
                return skipTo(lt + 9, QLatin1String("]]>"));
            return skipTo(lt + 2, QLatin1String(">"));
        }
        if (c == '?')
            return skipTo(lt + 2, QLatin1String(">"));
        if (c == '/') {
            qsizetype p = lt + 2;
            const QString name = readName(p);
            const qsizetype gt = skipTo(p, QLatin1String(">"));
            endTag(name, lt, gt);
            return gt;
        }
        // A "<" without a letter after it, as in "a < b", is plain text.
        if (!isAsciiAlpha(c))
            return lt + 1;
        qsizetype p = lt + 1;
        const QString name = readName(p);
        qsizetype slash = -1;
        const qsizetype gtPos = tagEnd(p, slash);
        const qsizetype after = gtPos < m_n ? gtPos + 1 : m_n;
        const bool selfClosing = slash >= 0;
        // HTML ignores the slash on a non-void tag, so "<title/>" would take the text after it as
        // its title. This must come before the raw text test, which would search for an end tag
        // that the source does not have.
        if (selfClosing) {
            if (m_xhtml && !isVoidElement(name))
                replace(slash, after, QString(QStringLiteral("></") + name + QLatin1Char('>')));
            return after;
        }
        // End tags of these may be left out, so they are not counted: 600 paragraphs without end
        // tags would otherwise pass the limit of 512 though none is nested.
        if (isVoidElement(name) || isImpliedEndElement(name))
            return after;
        // Skips the content and returns the position of the end tag itself, which the next round
        // reads. Without one, the rest of the text belongs to the element.
        if (isRawTextElement(name)) {
            qsizetype k = after;
            while (true) {
                k = m_in.indexOf(QLatin1String("</"), k);
                if (k < 0)
                    return m_n;
                if (QStringView(m_in).mid(k + 2, name.size()).compare(name, Qt::CaseInsensitive) == 0)
                    return k;
                k += 2;
            }
        }
        // With 512 kept tags open, the next start tag is cut from the text and does not raise the
        // depth.
        const bool drop = m_depth >= maxSourceNesting;
        if (drop)
            replace(lt, after, QStringView());
        else
            ++m_depth;
        m_open.push_back(OpenTag{name, drop});
        return after;
    }

    // Closes the nearest open element of this name and whatever was opened inside it: with div and
    // span open, "</div>" removes both. An end tag without a match within the search limit changes
    // nothing, and the limit bounds the work such tags cost.
    void endTag(const QString &name, qsizetype lt, qsizetype after)
    {
        const qsizetype top = qsizetype(m_open.size());
        for (qsizetype k = top - 1; k >= 0 && k >= top - endTagSearchLimit; --k) {
            if (m_open[size_t(k)].name != name)
                continue;
            const bool dropped = m_open[size_t(k)].dropped;
            for (qsizetype j = top - 1; j >= k; --j) {
                if (!m_open[size_t(j)].dropped)
                    --m_depth;
                m_open.pop_back();
            }
            // The end tag must share the fate of its start tag; left in the text, it could close
            // an outer element of the same name.
            if (dropped)
                replace(lt, after, QStringView());
            return;
        }
    }

    // Held by reference, with m_data pointing into the same buffer, so the caller's string must
    // outlive the prepass and stay unchanged.
    const QString &m_in;
    const char16_t *m_data;
    qsizetype m_n;
    bool m_xhtml = false;
    bool m_changed = false;
    QString m_out;
    // Input before this position is already in m_out or was replaced there.
    qsizetype m_copied = 0;
    std::vector<OpenTag> m_open;
    // The number of entries in m_open that were not dropped; both must change together.
    int m_depth = 0;
};

// SVG names are case-sensitive and get their proper spelling back, such as "foreignObject"; other
// names come out in lower case.
QString elementName(const GumboNode *node)
{
    const GumboElement &e = node->v.element;
    if (e.tag != GUMBO_TAG_UNKNOWN) {
        // Elements the parser inserts itself have no source text to take a name from.
        if (e.tag_namespace == GUMBO_NAMESPACE_SVG && e.original_tag.length > 0) {
            GumboStringPiece piece = e.original_tag;
            gumbo_tag_from_original_text(&piece);
            if (const char *svgName = gumbo_normalize_svg_tagname(&piece))
                return QString::fromUtf8(svgName);
        }
        // One shared text per known tag instead of a new one per element.
        static const std::vector<QString> names = [] {
            std::vector<QString> v(GUMBO_TAG_UNKNOWN);
            for (int t = 0; t < GUMBO_TAG_UNKNOWN; ++t)
                v[size_t(t)] = QString::fromUtf8(gumbo_normalized_tagname(GumboTag(t)));
            return v;
        }();
        return names[size_t(e.tag)];
    }
    // The original text is the whole tag with its brackets and attributes; the Gumbo call narrows
    // the piece to the name.
    GumboStringPiece piece = e.original_tag;
    gumbo_tag_from_original_text(&piece);
    QString name = QString::fromUtf8(piece.data, qsizetype(piece.length));
    if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
        GumboStringPiece copy = piece;
        if (const char *svgName = gumbo_normalize_svg_tagname(&copy))
            return QString::fromUtf8(svgName);
    }
    return name.toLower();
}

// Gumbo splits the prefix off namespaced attributes in SVG and MathML, so it is put back here and
// lookups can use "xlink:href".
QString attributeName(const GumboAttribute *attr)
{
    const QString local = QString::fromUtf8(attr->name);
    switch (attr->attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
        return QStringLiteral("xlink:") + local;
    case GUMBO_ATTR_NAMESPACE_XML:
        return QStringLiteral("xml:") + local;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
        return local == QLatin1String("xmlns") ? local : QStringLiteral("xmlns:") + local;
    default:
        return local;
    }
}

} // namespace

QStringList splitClassAttribute(const QString &value)
{
    QStringList out;
    qsizetype start = -1;
    // Runs one step past the end, which counts as a space, so that a last name without a space
    // behind it is added too. For " a bc" this gives "a" and "bc".
    for (qsizetype i = 0; i <= value.size(); ++i) {
        const bool space = i == value.size() || isTagSpace(value.at(i).unicode());
        if (space && start >= 0) {
            out << value.mid(start, i - start);
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return out;
}

// The pointer leads into the attributes vector and does not survive a change to it.
const QString *DomNode::attribute(QStringView qualifiedName) const
{
    for (const DomAttribute &a : attributes) {
        if (a.name == qualifiedName)
            return &a.value;
    }
    return nullptr;
}

const DomNode *DomNode::previousElementSibling() const
{
    if (!parent)
        return nullptr;
    // Relies on indexInParent being the node's place in the parent's children; moving a child
    // means updating it.
    for (int i = indexInParent - 1; i >= 0; --i) {
        const DomNode *sibling = parent->children[size_t(i)];
        if (sibling->isElement())
            return sibling;
    }
    return nullptr;
}

QString DomNode::textContent() const
{
    QString out;
    std::vector<const DomNode *> stack{this};
    while (!stack.empty()) {
        const DomNode *n = stack.back();
        stack.pop_back();
        if (n->kind == Kind::Text)
            out += n->text;
        // Pushed in reverse so that the first child is popped first, which keeps document order.
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            stack.push_back(*it);
    }
    return out;
}

bool looksLikeXhtml(const QString &html)
{
    // A byte order mark or white space may come before the XML declaration.
    qsizetype i = 0;
    while (i < html.size() && (html.at(i) == QChar(0xFEFF) || html.at(i).isSpace()))
        ++i;
    return html.mid(i, 5).compare(QLatin1String("<?xml"), Qt::CaseInsensitive) == 0
        || html.contains(QLatin1String("xmlns"), Qt::CaseInsensitive);
}

QString prepareHtmlForParser(const QString &html) { return SourcePrepass(html).run(); }

// A deque does not move its elements when it grows at the end, so the parent and child pointers
// between nodes stay valid; a vector would break them.
DomNode *HtmlDocument::newNode()
{
    m_nodes.emplace_back();
    return &m_nodes.back();
}

std::unique_ptr<HtmlDocument> HtmlDocument::parse(const QString &html)
{
    if (html.size() > maxHtmlLength)
        throw AppError(QStringLiteral("HTML section too large: %1 characters").arg(html.size()));
    if (looksLikeXhtml(html)) {
        if (std::unique_ptr<HtmlDocument> doc = parseWellFormed(html))
            return doc;
    }
    return parseAsHtml(html);
}

std::unique_ptr<HtmlDocument> HtmlDocument::parseAsHtml(const QString &html)
{
    if (html.size() > maxHtmlLength)
        throw AppError(QStringLiteral("HTML section too large: %1 characters").arg(html.size()));
    // Gumbo's nodes point into this buffer for their original tag text, so it must live until the
    // tree is copied.
    const QByteArray utf8 = prepareHtmlForParser(html).toUtf8();
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0; // error records copy the open-element stack; nobody reads them
    GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    if (!output)
        throw AppError("HTML parser failed");

    auto doc = std::unique_ptr<HtmlDocument>(new HtmlDocument);
    // The root must be the first node made, because document() and elementsByName take the front
    // of the arena as the root.
    DomNode *root = doc->newNode();
    root->kind = DomNode::Kind::Document;

    struct Frame {
        const GumboNode *node;
        DomNode *parent;
        int depth;
    };
    std::vector<Frame> stack;
    // Children go on the stack last to first, so frames are popped in document order and each node
    // can simply be appended to its parent.
    auto pushChildren = [&stack](const GumboVector &children, DomNode *parent, int depth) {
        for (unsigned k = children.length; k > 0; --k)
            stack.push_back(Frame{static_cast<const GumboNode *>(children.data[k - 1]), parent, depth});
    };
    pushChildren(output->document->v.document.children, root, 1);
    while (!stack.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        const GumboNode *g = f.node;
        const bool element = g->type == GUMBO_NODE_ELEMENT || g->type == GUMBO_NODE_TEMPLATE;
        // The children keep the parent and depth of the removed element, so they take its place
        // among the siblings and are unwrapped in turn if needed. An element with children at
        // depth 257 gives them to its parent at 256; one without children, such as an image,
        // stays.
        if (element && f.depth > maxDepth && g->v.element.children.length > 0) {
            pushChildren(g->v.element.children, f.parent, f.depth); // unwrap: keep the content
            continue;
        }
        DomNode *n = doc->newNode();
        n->parent = f.parent;
        // Must be read before the node is appended, when the size is still its own index.
        n->indexInParent = int(f.parent->children.size());
        f.parent->children.push_back(n);
        switch (g->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            n->kind = DomNode::Kind::Element;
            n->name = elementName(g);
            const GumboVector &attrs = g->v.element.attributes;
            n->attributes.reserve(attrs.length);
            for (unsigned k = 0; k < attrs.length; ++k) {
                const auto *a = static_cast<const GumboAttribute *>(attrs.data[k]);
                n->attributes.push_back(DomAttribute{attributeName(a), QString::fromUtf8(a->value)});
            }
            if (const QString *id = n->attribute(u"id"))
                n->id = *id;
            if (const QString *cls = n->attribute(u"class"))
                n->classes = splitClassAttribute(*cls);
            if (!doc->m_html && f.parent == root && n->name == QLatin1String("html"))
                doc->m_html = n;
            n->children.reserve(g->v.element.children.length);
            pushChildren(g->v.element.children, n, f.depth + 1);
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            n->kind = DomNode::Kind::Text;
            n->text = QString::fromUtf8(g->v.text.text);
            break;
        case GUMBO_NODE_COMMENT:
            n->kind = DomNode::Kind::Comment;
            n->text = QString::fromUtf8(g->v.text.text);
            break;
        default:
            n->kind = DomNode::Kind::Other;
            break;
        }
    }
    // Names, values and texts were copied into QStrings above, so nothing in the tree refers to
    // Gumbo's memory. It is released before the check below can throw.
    gumbo_destroy_output(&options, output);
    if (!doc->m_html)
        throw AppError("HTML parser gave no html element");
    return doc;
}

// Names are compared exactly, so HTML elements must be asked for in lower case.
std::vector<DomNode *> HtmlDocument::elementsByName(QStringView name) const
{
    std::vector<DomNode *> out;
    std::vector<DomNode *> stack{const_cast<DomNode *>(&m_nodes.front())};
    while (!stack.empty()) {
        DomNode *n = stack.back();
        stack.pop_back();
        if (n->isElement() && n->name == name)
            out.push_back(n);
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            stack.push_back(*it);
    }
    return out;
}
