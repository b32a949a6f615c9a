/*
 * Parses XML bytes into a libxml2 tree and offers small read-only queries over it. parseEntry
 * reads an archive entry and hands its bytes to parse, which checks size and encoding before
 * libxml2 sees them and returns a Document that owns the tree. The query functions take and return
 * raw Node pointers into that tree, so the Document must outlive every Node taken from it. Names,
 * text and attribute values are copied into QStrings and may be kept longer.
 */
#include "book/epub/epub_xml.h"

#include "app/core/app_error.h"
#include "app/core/text_codec.h"
#include "book/epub/epub_archive.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <mutex>

namespace epubxml {

namespace {

// A null pointer gives a null QString, so callers need no check of their own.
QString fromXml(const xmlChar *s) { return s ? QString::fromUtf8(reinterpret_cast<const char *>(s)) : QString(); }

// Walks the given node and its following siblings, descending into elements, so callers pass the
// first child of the node whose text they want. Document order is kept: "a<b>c</b>d" gives "acd".
void appendText(const xmlNode *node, QString &out)
{
    for (const xmlNode *child = node; child; child = child->next) {
        switch (child->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            out += fromXml(child->content);
            break;
        case XML_ELEMENT_NODE:
            appendText(child->children, out);
            break;
        default: // entity references stay unexpanded; comments and PIs carry no text
            break;
        }
    }
}

AppError tooLarge(const QString &name)
{
    return AppError(QStringLiteral("XML document ") + name + QStringLiteral(" is larger than ")
                    + QString::number(kMaxXmlSize) + QStringLiteral(" bytes"));
}

} // namespace

// Frees the whole tree, which leaves Node pointers taken from it dangling.
Document::~Document() { xmlFreeDoc(m_doc); }

Node Document::root() const { return xmlDocGetRootElement(m_doc); }

std::unique_ptr<Document> parse(const QByteArray &bytes, const QString &name)
{
    static std::once_flag initOnce;
    // Parsing may start on several threads at once, and libxml2's global setup must be finished
    // before any of them uses it.
    std::call_once(initOnce, [] { xmlInitParser(); });

    // The cap also keeps the size within the range of the int that xmlCtxtReadMemory takes below.
    if (bytes.size() > kMaxXmlSize)
        throw tooLarge(name);
    if (!textcodec::decodeStrict(bytes, "UTF-8"))
        throw AppError(QStringLiteral("XML document ") + name + QStringLiteral(" is not valid UTF-8"));

    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt)
        throw AppError(QStringLiteral("cannot create an XML parser"));
    // No XML_PARSE_NOENT (entity substitution), no XML_PARSE_DTDLOAD / DTDATTR / DTDVALID, no
    // XML_PARSE_HUGE (keeps libxml2's depth and text-size limits), no XInclude.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // The encoding given here overrides the one in the XML declaration, which matches the UTF-8
    // check above.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.constData(), int(bytes.size()), nullptr, "UTF-8", options);
    const bool wellFormed = ctxt->wellFormed != 0;
    QString message;
    // The error belongs to the parser context, so its text must be copied before the context is
    // freed.
    if (const xmlError *error = xmlCtxtGetLastError(ctxt); error && error->message)
        message = QString::fromUtf8(error->message).trimmed() + QStringLiteral(" (line ") + QString::number(error->line)
                  + QLatin1Char(')');
    xmlFreeParserCtxt(ctxt);
    if (!doc || !wellFormed) {
        // No Document owns the tree yet, so each failure from here on has to free it by hand
        // before throwing.
        if (doc)
            xmlFreeDoc(doc);
        throw AppError(QStringLiteral("XML document ") + name + QStringLiteral(" is not well-formed: ") + message);
    }
    if (!xmlDocGetRootElement(doc)) {
        xmlFreeDoc(doc);
        throw AppError(QStringLiteral("XML document ") + name + QStringLiteral(" has no root element"));
    }
    return std::make_unique<Document>(doc);
}

std::unique_ptr<Document> parseEntry(const EpubArchive &archive, const EpubArchiveEntry &entry)
{
    // This tests the size the archive declares, before anything is unpacked; parse tests the
    // number of bytes actually read.
    if (entry.size > kMaxXmlSize)
        throw tooLarge(entry.name);
    return parse(archive.read(entry), entry.name);
}

QString localName(Node element) { return fromXml(element->name); }

QString qualifiedName(Node element)
{
    if (element->ns && element->ns->prefix)
        return fromXml(element->ns->prefix) + QLatin1Char(':') + fromXml(element->name);
    return fromXml(element->name);
}

QString namespaceUri(Node element) { return element->ns ? fromXml(element->ns->href) : QString(); }

QString text(Node node)
{
    QString out;
    appendText(node->children, out);
    return out;
}

QList<Node> childElements(Node element)
{
    QList<Node> out;
    // Text, comments and processing instructions between the elements are skipped, and only direct
    // children are returned.
    for (const xmlNode *child = element->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            out.append(child);
    }
    return out;
}

Node firstDescendant(Node element, const std::function<bool(Node)> &matches)
{
    for (const xmlNode *child = element->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        // A child is tested before its own descendants, so an outer match wins over one nested
        // inside it, and an earlier branch is searched to the bottom before a later sibling.
        if (matches(child))
            return child;
        if (Node found = firstDescendant(child, matches))
            return found;
    }
    return nullptr;
}

Node firstElement(Node element, const std::function<bool(Node)> &matches)
{
    if (matches(element))
        return element;
    return firstDescendant(element, matches);
}

QList<Attribute> attributes(Node element)
{
    QList<Attribute> out;
    // libxml2 keeps xmlns declarations apart from this list, so they do not show up as attributes.
    for (const xmlAttr *attr = element->properties; attr; attr = attr->next) {
        Attribute a;
        a.localName = fromXml(attr->name);
        a.namespaceUri = attr->ns ? fromXml(attr->ns->href) : QString();
        a.qualifiedName = attr->ns && attr->ns->prefix ? fromXml(attr->ns->prefix) + QLatin1Char(':') + a.localName
                                                       : a.localName;
        // An attribute's value is stored as child nodes, which is why the element text walker can
        // collect it too.
        appendText(attr->children, a.value);
        out.append(a);
    }
    return out;
}

std::optional<QString> attributeByQualifiedName(Node element, const QString &name)
{
    for (const Attribute &a : attributes(element)) {
        if (a.qualifiedName == name)
            return a.value;
    }
    return std::nullopt;
}

std::optional<QString> attributeByLowerLocalName(Node element, const QString &lowerName)
{
    std::optional<QString> found;
    for (const Attribute &a : attributes(element)) {
        // Only the attribute's side is lower-cased here, so the wanted name must already be in
        // lower case or nothing matches.
        if (a.localName.toLower() == lowerName)
            found = a.value;
    }
    return found;
}

} // namespace epubxml
