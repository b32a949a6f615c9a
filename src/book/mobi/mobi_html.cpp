/*
 * Parses book HTML into a document tree, finds and edits elements in it, and writes a node's
 * content back as text. Stray attribute fragments can be taken out of the source first, as the
 * parser would otherwise read them as element names. Searches and edits work on the live tree, so
 * innerHtml writes whatever the attribute helpers have left there. Both tree walks keep their own
 * stack and push children in reverse, which preserves document order.
 */
#include "book/mobi/mobi_html.h"

#include <QRegularExpression>

#include <vector>

namespace {

// Elements on this list are written without children or an end tag.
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

// Elements whose text is written as it is, without escapes.
bool isRawTextElement(const QString &name)
{
    static const QStringList names = {QStringLiteral("style"),   QStringLiteral("script"),   QStringLiteral("xmp"),
                                      QStringLiteral("iframe"),  QStringLiteral("noembed"),  QStringLiteral("noframes"),
                                      QStringLiteral("plaintext")};
    return names.contains(name);
}

// The ampersand and the non-breaking space are escaped everywhere, the double quote only in
// attribute values, and angle brackets only in text.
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

} // namespace

std::unique_ptr<HtmlDocument> parseHtml(const QString &text) { return HtmlDocument::parse(text); }

QString removeAttributeFragments(const QString &text)
{
    // The name must run straight from the angle bracket to the equals sign, so an ordinary tag
    // with a space before its first attribute does not match. A stray <width="5" inside another
    // tag becomes one space.
    static const QRegularExpression fragment(QStringLiteral("<[0-9a-zA-Z]+?=[\"'].+?[\"']+"));
    QString out = text;
    out.replace(fragment, QStringLiteral(" "));
    return out;
}

std::unique_ptr<HtmlDocument> parseLenientHtml(const QString &text) { return parseHtml(removeAttributeFragments(text)); }

// Looks at direct children only and returns null when none is a body, so callers must check.
DomNode *documentBody(HtmlDocument &document)
{
    for (DomNode *child : document.htmlElement()->children) {
        if (child->isElement() && child->name == QLatin1String("body"))
            return child;
    }
    return nullptr;
}

// Walks in preorder below the node, leaving out the node itself. Children of a match are searched
// too, so nested elements of the same name are listed as well.
QList<DomNode *> descendantElements(DomNode *node, const QString &name)
{
    QList<DomNode *> out;
    std::vector<DomNode *> stack(node->children.rbegin(), node->children.rend());
    while (!stack.empty()) {
        DomNode *n = stack.back();
        stack.pop_back();
        if (n->isElement() && n->name == name)
            out.append(n);
        stack.insert(stack.end(), n->children.rbegin(), n->children.rend());
    }
    return out;
}

// An existing attribute keeps its place and only its value changes; a new one goes last.
void setHtmlAttribute(DomNode &element, const QString &name, const QString &value)
{
    for (DomAttribute &a : element.attributes) {
        if (a.name == name) {
            a.value = value;
            return;
        }
    }
    element.attributes.push_back(DomAttribute{name, value});
}

void removeHtmlAttribute(DomNode &element, const QString &name)
{
    std::erase_if(element.attributes, [&name](const DomAttribute &a) { return a.name == name; });
}

QString innerHtml(const DomNode &node)
{
    // Iterative, so deep documents cannot exhaust the call stack: an entry is a node to open or,
    // with `close` set, an element whose end tag is due.
    struct Item {
        const DomNode *node;
        bool close;
    };
    QString out;
    std::vector<Item> stack;
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
        stack.push_back({*it, false});
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const DomNode *n = item.node;
        if (item.close) {
            out += QStringLiteral("</") + n->name + QLatin1Char('>');
            continue;
        }
        switch (n->kind) {
        case DomNode::Kind::Text:
            // HTML parsers do not decode escapes inside these elements, so escaping here would
            // alter a style or script when the output is parsed again.
            if (n->parent && n->parent->isElement() && isRawTextElement(n->parent->name))
                out += n->text;
            else
                out += escapeText(n->text, false);
            break;
        case DomNode::Kind::Comment:
            out += QStringLiteral("<!--") + n->text + QStringLiteral("-->");
            break;
        case DomNode::Kind::Element:
            out += QLatin1Char('<') + n->name;
            // Values are always put in double quotes, which is why escapeText has to escape that
            // quote.
            for (const DomAttribute &a : n->attributes)
                out += QLatin1Char(' ') + a.name + QStringLiteral("=\"") + escapeText(a.value, true) + QLatin1Char('"');
            out += QLatin1Char('>');
            if (isVoidElement(n->name))
                break;
            // The end tag goes under the children on the stack, so it comes out after all of them.
            stack.push_back({n, true});
            for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
                stack.push_back({*it, false});
            break;
        // Other node kinds write nothing, and their children are not visited.
        default:
            break;
        }
    }
    return out;
}
