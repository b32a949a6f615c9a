/*
 * Turns HTML text into a tree of HtmlNode objects by way of gumbo, and such a tree back into
 * markup. parseHtml copies gumbo's result into nodes that no longer depend on it; parseLenientHtml
 * cuts out stray attribute fragments before doing the same. A parent owns its children, while
 * appendChild, elementsByTagName and documentBody hand out raw pointers that are valid only as
 * long as the node stays in its tree. Names are compared exactly, so callers search with the
 * spelling that elementName produces.
 */
#include "book/mobi/html_dom.h"

#include <QRegularExpression>

#include <gumbo.h>

namespace {

// These elements are written as a start tag alone, without children or an end tag.
bool isVoidElement(const QString &name)
{
    static const QStringList names = {
        QStringLiteral("area"),  QStringLiteral("base"),   QStringLiteral("br"),      QStringLiteral("col"),
        QStringLiteral("embed"), QStringLiteral("hr"),     QStringLiteral("img"),     QStringLiteral("input"),
        QStringLiteral("link"),  QStringLiteral("meta"),   QStringLiteral("param"),   QStringLiteral("source"),
        QStringLiteral("track"), QStringLiteral("wbr"),    QStringLiteral("basefont"), QStringLiteral("bgsound"),
        QStringLiteral("frame"), QStringLiteral("keygen"),
    };
    return names.contains(name);
}

// The text directly inside these elements is written unescaped: an HTML parser does not decode
// entities there, so an escaped "a &lt; b" in a script would read back changed.
bool isRawTextElement(const QString &name)
{
    static const QStringList names = {QStringLiteral("style"),   QStringLiteral("script"),   QStringLiteral("xmp"),
                                      QStringLiteral("iframe"),  QStringLiteral("noembed"),  QStringLiteral("noframes"),
                                      QStringLiteral("plaintext")};
    return names.contains(name);
}

// Quotes matter only inside attribute values and angle brackets only in text. For example, a<b &
// "c" becomes a&lt;b &amp; "c" as text, but a<b &amp; &quot;c&quot; as an attribute value.
QString escapeText(const QString &s, bool attribute)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        switch (c.unicode()) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case 0xA0:
            out += QStringLiteral("&nbsp;");
            break;
        case '"':
            out += attribute ? QStringLiteral("&quot;") : QStringLiteral("\"");
            break;
        case '<':
            out += attribute ? QStringLiteral("<") : QStringLiteral("&lt;");
            break;
        case '>':
            out += attribute ? QStringLiteral(">") : QStringLiteral("&gt;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Known tags take gumbo's normalised name, except that SVG names get their mixed case back, as in
// foreignObject. Unknown tags are read from the source: <MyTag x="1"> is cut down to MyTag and
// lowercased to mytag, while an unknown SVG name keeps its case.
QString elementName(const GumboElement &e)
{
    if (e.tag != GUMBO_TAG_UNKNOWN) {
        if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
            // A copy, because gumbo_tag_from_original_text narrows the piece in place from the
            // whole tag to its name.
            GumboStringPiece piece = e.original_tag;
            gumbo_tag_from_original_text(&piece);
            if (const char *fixed = gumbo_normalize_svg_tagname(&piece))
                return QString::fromUtf8(fixed);
        }
        return QString::fromUtf8(gumbo_normalized_tagname(e.tag));
    }
    GumboStringPiece piece = e.original_tag;
    gumbo_tag_from_original_text(&piece);
    QString name = QString::fromUtf8(piece.data, qsizetype(piece.length));
    if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
        if (const char *fixed = gumbo_normalize_svg_tagname(&piece))
            return QString::fromUtf8(fixed);
        return name;
    }
    return name.toLower();
}

// The parser keeps the namespace apart from the name, so the prefix is put back: href in the XLink
// namespace becomes xlink:href. A plain xmlns lies in its own namespace too and must not turn into
// xmlns:xmlns.
QString attributeName(const GumboAttribute &a)
{
    const QString name = QString::fromUtf8(a.name);
    switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
        return QStringLiteral("xlink:") + name;
    case GUMBO_ATTR_NAMESPACE_XML:
        return QStringLiteral("xml:") + name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
        return name == QLatin1String("xmlns") ? name : QStringLiteral("xmlns:") + name;
    default:
        return name;
    }
}

// Declared ahead because serialize and serializeChildren call each other.
void serialize(const HtmlNode &node, QString &out);

void serializeChildren(const HtmlNode &node, QString &out)
{
    for (const auto &child : node.children())
        serialize(*child, out);
}

void serialize(const HtmlNode &node, QString &out)
{
    switch (node.kind()) {
    case HtmlNode::Kind::document:
        serializeChildren(node, out);
        break;
    case HtmlNode::Kind::doctype:
        out += QStringLiteral("<!DOCTYPE ") + node.text() + QLatin1Char('>');
        break;
    case HtmlNode::Kind::comment:
        out += QStringLiteral("<!--") + node.text() + QStringLiteral("-->");
        break;
    case HtmlNode::Kind::text: {
        // Whether text is escaped depends on its direct parent, so a node without one is escaped.
        const HtmlNode *p = node.parent();
        if (p && p->isElement() && isRawTextElement(p->name()))
            out += node.text();
        else
            out += escapeText(node.text(), false);
        break;
    }
    case HtmlNode::Kind::element:
        out += QLatin1Char('<') + node.name();
        for (const auto &[name, value] : node.attributes())
            out += QLatin1Char(' ') + name + QStringLiteral("=\"") + escapeText(value, true) + QLatin1Char('"');
        out += QLatin1Char('>');
        // Children that were appended to a void element are left out of the markup.
        if (isVoidElement(node.name()))
            break;
        serializeChildren(node, out);
        out += QStringLiteral("</") + node.name() + QLatin1Char('>');
        break;
    }
}

// Appends matches in document order, a parent before its descendants. The starting node is not
// tested, and the search goes on inside a match, so nested elements of the same name are found
// too.
void collect(HtmlNode *node, const QString &name, QList<HtmlNode *> &out)
{
    for (const auto &child : node->children()) {
        if (child->isElement() && child->name() == name)
            out.append(child.get());
        collect(child.get(), name, out);
    }
}

// Comments have no text children and so add nothing, whereas the text inside script and style
// elements is included.
void collectText(const HtmlNode &node, QString &out)
{
    for (const auto &child : node.children()) {
        if (child->kind() == HtmlNode::Kind::text)
            out += child->text();
        else
            collectText(*child, out);
    }
}

} // namespace

// An attribute that is present but empty gives an empty string; only a missing one gives nullopt.
std::optional<QString> HtmlNode::attribute(const QString &name) const
{
    for (const auto &[n, v] : m_attributes) {
        if (n == name)
            return v;
    }
    return std::nullopt;
}

// An existing attribute keeps its place and a new one goes last, so changing a value does not
// reorder the written markup.
void HtmlNode::setAttribute(const QString &name, const QString &value)
{
    for (auto &[n, v] : m_attributes) {
        if (n == name) {
            v = value;
            return;
        }
    }
    m_attributes.append({name, value});
}

void HtmlNode::removeAttribute(const QString &name)
{
    m_attributes.removeIf([&name](const QPair<QString, QString> &a) { return a.first == name; });
}

// The child must not be null. It sits on the heap, so the returned pointer stays good when the
// list of children grows.
HtmlNode *HtmlNode::appendChild(std::unique_ptr<HtmlNode> child)
{
    child->m_parent = this;
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

QList<HtmlNode *> HtmlNode::elementsByTagName(const QString &name)
{
    QList<HtmlNode *> out;
    collect(this, name, out);
    return out;
}

QString HtmlNode::innerHtml() const
{
    QString out;
    serializeChildren(*this, out);
    return out;
}

QString HtmlNode::outerHtml() const
{
    QString out;
    serialize(*this, out);
    return out;
}

QString HtmlNode::textContent() const
{
    QString out;
    collectText(*this, out);
    return out;
}

std::unique_ptr<HtmlNode> parseHtml(const QString &text)
{
    // Kept in a variable because gumbo's tree points into this buffer: elementName reads
    // original_tag from it while the nodes are copied.
    const QByteArray utf8 = text.toUtf8();
    GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    auto document = std::make_unique<HtmlNode>(HtmlNode::Kind::document);
    const GumboDocument &doc = output->document->v.document;
    if (doc.has_doctype) {
        auto doctype = std::make_unique<HtmlNode>(HtmlNode::Kind::doctype);
        // Only the name is taken over, so a doctype with public or system identifiers is written
        // back as plain <!DOCTYPE html>.
        doctype->m_text = QString::fromUtf8(doc.name);
        document->appendChild(std::move(doctype));
    }
    // An explicit stack, so deeply nested input cannot exhaust the call stack. Children are
    // pushed in reverse so they come off in document order.
    struct Item {
        const GumboNode *node;
        HtmlNode *parent;
    };
    std::vector<Item> stack;
    // The signed index matters: with no children it starts at -1 and the loop is skipped, where an
    // unsigned one would wrap around.
    for (int i = int(doc.children.length) - 1; i >= 0; --i)
        stack.push_back({static_cast<const GumboNode *>(doc.children.data[i]), document.get()});
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const GumboNode *g = item.node;
        std::unique_ptr<HtmlNode> node;
        switch (g->type) {
        case GUMBO_NODE_ELEMENT:
        // gumbo stores a template in the same union member as an element, so both are copied
        // alike.
        case GUMBO_NODE_TEMPLATE: {
            node = std::make_unique<HtmlNode>(HtmlNode::Kind::element);
            const GumboElement &e = g->v.element;
            node->m_name = elementName(e);
            for (unsigned a = 0; a < e.attributes.length; ++a) {
                const auto *attr = static_cast<const GumboAttribute *>(e.attributes.data[a]);
                node->m_attributes.append({attributeName(*attr), QString::fromUtf8(attr->value)});
            }
            // The element joins the tree before its children are pushed, since they need its final
            // address as their parent.
            HtmlNode *added = item.parent->appendChild(std::move(node));
            for (int c = int(e.children.length) - 1; c >= 0; --c)
                stack.push_back({static_cast<const GumboNode *>(e.children.data[c]), added});
            continue;
        }
        case GUMBO_NODE_COMMENT:
            node = std::make_unique<HtmlNode>(HtmlNode::Kind::comment);
            node->m_text = QString::fromUtf8(g->v.text.text);
            break;
        default: // text, CDATA, whitespace
            node = std::make_unique<HtmlNode>(HtmlNode::Kind::text);
            node->m_text = QString::fromUtf8(g->v.text.text);
            break;
        }
        item.parent->appendChild(std::move(node));
    }
    // Every string has been copied by now, so nothing in the returned tree refers to gumbo's
    // memory.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return document;
}

// Replaces a tag opening that is followed at once by an equals sign and a quoted value:
// a<src="x.jpg">b becomes a >b. An ordinary <p class="x"> is untouched, because the space after p
// breaks the match.
QString removeAttributeFragments(const QString &text)
{
    static const QRegularExpression fragment(QStringLiteral("<[0-9a-zA-Z]+?=[\"'].+?[\"']+"));
    QString out = text;
    out.replace(fragment, QStringLiteral(" "));
    return out;
}

std::unique_ptr<HtmlNode> parseLenientHtml(const QString &text) { return parseHtml(removeAttributeFragments(text)); }

// Skips the doctype and comments, then looks only at direct children of the first element. If that
// one has no body the result is null, even if other elements follow it.
HtmlNode *documentBody(HtmlNode *document)
{
    for (const auto &root : document->children()) {
        if (!root->isElement())
            continue;
        for (const auto &child : root->children()) {
            if (child->isElement() && child->name() == QLatin1String("body"))
                return child.get();
        }
        return nullptr;
    }
    return nullptr;
}
