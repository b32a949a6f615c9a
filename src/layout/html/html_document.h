#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

struct DomAttribute {
    QString name; // qualified ("xlink:href", "epub:type")
    QString value;
};

// A node of a parsed HTML document. Nodes live in their document's arena; every pointer stays
// valid as long as the document.
struct DomNode {
    enum class Kind : unsigned char { Document, Element, Text, Comment, Other };

    Kind kind = Kind::Other;
    QString name;      // elements: the local name (lower case for HTML elements)
    QString text;      // text and comment nodes: the data
    QString id;        // elements: the "id" attribute, or empty
    QStringList classes; // elements: the "class" attribute split at white space
    std::vector<DomAttribute> attributes;
    DomNode *parent = nullptr;
    std::vector<DomNode *> children;
    int indexInParent = 0;

    bool isElement() const { return kind == Kind::Element; }
    // The value of the attribute with this exact qualified name, or null.
    const QString *attribute(QStringView qualifiedName) const;
    bool hasAttribute(QStringView qualifiedName) const { return attribute(qualifiedName) != nullptr; }
    const DomNode *previousElementSibling() const;
    // The data of every text node below, in document order.
    QString textContent() const;
};

class HtmlDocument {
public:
    // Nesting deeper than this is unwrapped when the document is built: the elements below the
    // limit are dropped and their content is kept at the limit, so no walk over the tree needs
    // more than this many levels.
    static constexpr int maxDepth = 256;
    // HTML larger than this is refused (an error), so a hostile section cannot exhaust memory.
    static constexpr qsizetype maxHtmlLength = 64 * 1024 * 1024;

    // Parses the text as HTML5. XHTML texts (an XML declaration or an xmlns attribute) have
    // their self-closing non-void tags expanded first. Throws AppError for oversized input.
    // Well-formed XHTML whose tree the HTML5 rules would not rearrange is read by a fast
    // reader (parseWellFormed); everything else goes through the HTML5 parser.
    static std::unique_ptr<HtmlDocument> parse(const QString &html);
    // Always the HTML5 parser.
    static std::unique_ptr<HtmlDocument> parseAsHtml(const QString &html);
    // The fast reader alone: the very tree parseAsHtml makes, or null when the text holds
    // anything it does not take (then the HTML5 parser must read it).
    static std::unique_ptr<HtmlDocument> parseWellFormed(const QString &html);

    DomNode *document() { return &m_nodes.front(); }
    // The html element; the HTML5 tree construction always makes one.
    DomNode *htmlElement() const { return m_html; }
    // Every element with this local name, in document order.
    std::vector<DomNode *> elementsByName(QStringView name) const;

private:
    friend class WellFormedReader;
    DomNode *newNode();
    std::deque<DomNode> m_nodes;
    DomNode *m_html = nullptr;
};

// The text the HTML5 parser is given: self-closing non-void tags of XHTML texts become a start
// and an end tag, and start tags nested deeper than a generous limit are dropped with their end
// tags (text kept), which keeps the parser's work linear on hostile nesting.
QString prepareHtmlForParser(const QString &html);
bool looksLikeXhtml(const QString &html);
// The class attribute's names (split at HTML white space).
QStringList splitClassAttribute(const QString &value);
