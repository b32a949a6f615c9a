#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct _xmlDoc;
struct _xmlNode;
class EpubArchive;
struct EpubArchiveEntry;

// The XML documents of an EPUB (container, package, navigation) through libxml2, parsed the safe
// way: no network, no external entities, no DTD loading, entities never expanded, and a size cap.
namespace epubxml {

using Node = const _xmlNode *;

// Largest XML document the reader parses.
inline constexpr qint64 kMaxXmlSize = qint64(32) * 1024 * 1024;

class Document {
public:
    explicit Document(_xmlDoc *doc) : m_doc(doc) {}
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    Node root() const;

private:
    _xmlDoc *m_doc;
};

// The bytes must be valid UTF-8 (whatever the declaration says); throws AppError naming the
// document otherwise, or when it is larger than the cap or not well-formed.
std::unique_ptr<Document> parse(const QByteArray &bytes, const QString &name);

// An archive entry parsed as above; an entry declared larger than the cap is refused unread.
std::unique_ptr<Document> parseEntry(const EpubArchive &archive, const EpubArchiveEntry &entry);

QString localName(Node element);
// prefix:local, or the local name without a prefix.
QString qualifiedName(Node element);
QString namespaceUri(Node element);

// All text and CDATA below the node, concatenated, untrimmed (entity references add nothing).
QString text(Node node);

QList<Node> childElements(Node element);
// Depth first, the node itself excluded.
Node firstDescendant(Node element, const std::function<bool(Node)> &matches);
// The top-level element of the document is root(); this looks at the element and below.
Node firstElement(Node element, const std::function<bool(Node)> &matches);

struct Attribute {
    QString localName;
    QString qualifiedName;
    QString namespaceUri;
    QString value;
};
QList<Attribute> attributes(Node element);
// By exact qualified name (prefix and case included).
std::optional<QString> attributeByQualifiedName(Node element, const QString &name);
// By lower-cased local name in any namespace; the last one of that name wins.
std::optional<QString> attributeByLowerLocalName(Node element, const QString &lowerName);

} // namespace epubxml
