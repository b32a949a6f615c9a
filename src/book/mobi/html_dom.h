#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// A small mutable HTML tree built from the HTML5 parser's output, with HTML serialisation.
class HtmlNode {
public:
    enum class Kind { document, element, text, comment, doctype };

    explicit HtmlNode(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    bool isElement() const { return m_kind == Kind::element; }
    // Lower-case tag name (SVG names keep their case); empty for other kinds.
    const QString &name() const { return m_name; }
    const QString &text() const { return m_text; }
    HtmlNode *parent() const { return m_parent; }
    const std::vector<std::unique_ptr<HtmlNode>> &children() const { return m_children; }

    std::optional<QString> attribute(const QString &name) const;
    void setAttribute(const QString &name, const QString &value);
    void removeAttribute(const QString &name);
    const QList<QPair<QString, QString>> &attributes() const { return m_attributes; }

    HtmlNode *appendChild(std::unique_ptr<HtmlNode> child);
    // Descendant elements with the tag name, in document order.
    QList<HtmlNode *> elementsByTagName(const QString &name);
    // Serialised children, and the node with its children.
    QString innerHtml() const;
    QString outerHtml() const;
    // The text of every descendant text node, in order.
    QString textContent() const;

private:
    friend std::unique_ptr<HtmlNode> parseHtml(const QString &text);
    Kind m_kind;
    QString m_name;
    QString m_text;
    QList<QPair<QString, QString>> m_attributes;
    std::vector<std::unique_ptr<HtmlNode>> m_children;
    HtmlNode *m_parent = nullptr;
};

// The document the HTML5 parser builds from the text; never fails.
std::unique_ptr<HtmlNode> parseHtml(const QString &text);
// Removes attribute fragments written straight after "<" (where an element name belongs), then
// parses.
std::unique_ptr<HtmlNode> parseLenientHtml(const QString &text);
// The text with those fragments replaced by a space.
QString removeAttributeFragments(const QString &text);
// The first body element among the children of the document's root element.
HtmlNode *documentBody(HtmlNode *document);
