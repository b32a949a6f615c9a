/*
 * Declares the tree that lies between the parsed document and the flat list of leaves. A node
 * keeps its kind next to its class, so code tests the kind and then casts statically to the
 * matching class. The builders fill name, id, classes, children and style; the flattening then
 * writes the fields, and many values found there on a parent pass down to its children. Nodes
 * point back into the document without owning it, so the document must stay alive as long as the
 * tree.
 */
#pragma once

#include "layout/content/css_style.h"
#include "layout/style/element_style.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

struct DomNode;

// The id an element gets when its builder gives none.
inline const QString noElementId = QStringLiteral("[[No ID]]");

struct CssCounter {
    QString name;
    int value = 0;
};

// The fields the flattening fills while it walks the tree; unset means "take the parent's".
struct StyledProcessingFields {
    bool isParagraphStart = false;
    bool isParagraphEnd = false;
    bool pageBreakAfter = false;
    std::optional<double> marginTop;
    std::optional<double> marginBottom;
    // Left and right margins of an enclosing element, put on the first and last leaf of a line.
    // The innermost element that gives one wins; margins of outer elements are not added.
    std::optional<UnitNumber> marginLeft;
    std::optional<UnitNumber> marginRight;
    // Set on the lines inside a paragraph and between list leaves, where the spacing of a full
    // paragraph would pull the lines apart.
    std::optional<bool> ignoreMarginBottom;
    std::optional<bool> ignoreMarginTop;
    std::optional<bool> ignoreListDecorate;
    std::optional<QString> anchor;
    // The anchor of a childless element, kept on its parent until a later sibling with children
    // takes it.
    std::optional<QString> pendingAnchor;
    std::optional<bool> isFootnote;
    std::optional<bool> isNoteRef;
    std::optional<QString> linkTo;
    std::optional<QString> linkToAnchor;
    std::optional<QString> footnotes;
    std::optional<QRgb> inheritedBackgroundColor;
    std::optional<bool> isTitle;
    std::optional<CssBorderRadius> inheritedBorderRadius;
};

// A node of the styled element tree of one section. It owns its children; its style may be
// shared with the text pieces the flattening cuts out of it.
class StyledElement {
public:
    enum class Kind { Element, Text, LineBreak, Empty, Ruby, Link, Image };

    StyledElement(Kind kind, QString name, const DomNode *node, std::shared_ptr<ElementStyle> style,
                  std::vector<std::unique_ptr<StyledElement>> children = {}, QString elementId = noElementId,
                  QStringList elementClasses = {});
    virtual ~StyledElement() = default;
    StyledElement(const StyledElement &) = delete;
    StyledElement &operator=(const StyledElement &) = delete;

    Kind kind() const { return m_kind; }
    // Holds for images too, because StyledImageElement derives from StyledLinkElement.
    bool isLink() const { return m_kind == Kind::Link || m_kind == Kind::Image; }
    bool isText() const { return m_kind == Kind::Text; }
    bool isLineBreak() const { return m_kind == Kind::LineBreak; }
    bool isImage() const { return m_kind == Kind::Image; }
    bool isEmptyElement() const { return m_kind == Kind::Empty; }

    // The header and children lines used in logs and tests.
    virtual QString toString() const;

    QString name;
    QString elementId;
    QStringList elementClasses;
    std::vector<std::unique_ptr<StyledElement>> children;
    std::shared_ptr<ElementStyle> style;
    // Not owned; pieces cut from one text share the node of that text.
    const DomNode *node;
    StyledProcessingFields fields;
    // Not owned; set while flattening, which leaves it alone for the root.
    StyledElement *parent = nullptr;
    std::vector<CssCounter> counters;

private:
    // Must match the real class of the object, since casts rely on it.
    Kind m_kind;
};

class StyledReplacedElement : public StyledElement {
public:
    using StyledElement::StyledElement;
};

class StyledTextElement : public StyledReplacedElement {
public:
    StyledTextElement(QString text, const DomNode *node, std::shared_ptr<ElementStyle> style);
    QString toString() const override;
    QString text;
};

class StyledLineBreakElement : public StyledReplacedElement {
public:
    StyledLineBreakElement(const DomNode *node, std::shared_ptr<ElementStyle> style);
};

class StyledEmptyElement : public StyledReplacedElement {
public:
    StyledEmptyElement(const DomNode *node, std::shared_ptr<ElementStyle> style);
};

class StyledRubyElement : public StyledReplacedElement {
public:
    StyledRubyElement(const DomNode *node, std::shared_ptr<ElementStyle> style,
                      std::vector<std::unique_ptr<StyledElement>> children, QString elementId);
};

class StyledLinkElement : public StyledElement {
public:
    StyledLinkElement(QString name, const DomNode *node, std::shared_ptr<ElementStyle> style,
                      std::vector<std::unique_ptr<StyledElement>> children, QString elementId,
                      std::optional<QString> href, Kind kind = Kind::Link);
    // Unset is different from empty: an empty href still counts as a link to the section itself.
    std::optional<QString> href;
};

class StyledImageElement : public StyledLinkElement {
public:
    StyledImageElement(QString name, const DomNode *node, std::shared_ptr<ElementStyle> style,
                       std::vector<std::unique_ptr<StyledElement>> children, QString elementId,
                       std::optional<QString> src);
    std::optional<QString> src;
};

// What a builder receives for one DOM node.
struct ElementBuildContext {
    const DomNode *node = nullptr;
    // buildStyledNode leaves this null.
    StyledElement *styledElement = nullptr;

    QString elementName() const;
    QString id() const;
    QStringList classes() const;
    // Attribute name (qualified) to value, in document order.
    std::vector<std::pair<QString, QString>> attributes() const;
};
