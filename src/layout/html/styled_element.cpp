/*
 * Builds the nodes of the styled element tree and prints them as text. The concrete classes pass
 * their kind and name up to the base constructor, which takes over the children and makes sure
 * there is a style. The element builders use the small context getters to read a DOM node without
 * first asking whether it is an element. toString works recursively, a parent indenting the lines
 * of its children.
 */
#include "layout/html/styled_element.h"

#include "layout/html/html_document.h"

// A null style becomes a new default one, so style starts out non-null. The children's parent
// pointers are not set here; the flattening does that as it descends.
StyledElement::StyledElement(Kind kind, QString name, const DomNode *node, std::shared_ptr<ElementStyle> style,
                             std::vector<std::unique_ptr<StyledElement>> children, QString elementId,
                             QStringList elementClasses)
    : name(std::move(name)),
      elementId(std::move(elementId)),
      elementClasses(std::move(elementClasses)),
      children(std::move(children)),
      style(style ? std::move(style) : ElementStyle::make(ElementStyle())),
      node(node),
      m_kind(kind)
{
}

QString StyledElement::toString() const
{
    // A p without id or classes that holds the text hi prints as "[p] 1 " and below it -"hi". A
    // grandchild's line starts with two dashes.
    QString out = QLatin1Char('[') + name + QStringLiteral("] ") + QString::number(children.size()) + QLatin1Char(' ');
    if (!elementClasses.isEmpty())
        out += QStringLiteral("C:[") + elementClasses.join(QStringLiteral(", ")) + QLatin1Char(']');
    if (!elementId.isEmpty())
        out += QStringLiteral("ID: ") + elementId;
    for (const auto &child : children) {
        // The child's text already spans several lines when it has children, so the dash goes
        // before each line, not just the first.
        const QStringList lines = child->toString().split(QLatin1Char('\n'));
        for (const QString &line : lines)
            out += QStringLiteral("\n-") + line;
    }
    return out;
}

StyledTextElement::StyledTextElement(QString text, const DomNode *node, std::shared_ptr<ElementStyle> style)
    : StyledReplacedElement(Kind::Text, QStringLiteral("[text]"), node, std::move(style)), text(std::move(text))
{
}

QString StyledTextElement::toString() const
{
    QString escaped = text;
    // A raw newline would be cut into two lines by the parent's split.
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

StyledLineBreakElement::StyledLineBreakElement(const DomNode *node, std::shared_ptr<ElementStyle> style)
    : StyledReplacedElement(Kind::LineBreak, QStringLiteral("br"), node, std::move(style))
{
}

StyledEmptyElement::StyledEmptyElement(const DomNode *node, std::shared_ptr<ElementStyle> style)
    : StyledReplacedElement(Kind::Empty, QStringLiteral("empty"), node, std::move(style))
{
}

StyledRubyElement::StyledRubyElement(const DomNode *node, std::shared_ptr<ElementStyle> style,
                                     std::vector<std::unique_ptr<StyledElement>> children, QString elementId)
    : StyledReplacedElement(Kind::Ruby, QStringLiteral("ruby"), node, std::move(style), std::move(children),
                            std::move(elementId))
{
}

StyledLinkElement::StyledLinkElement(QString name, const DomNode *node, std::shared_ptr<ElementStyle> style,
                                     std::vector<std::unique_ptr<StyledElement>> children, QString elementId,
                                     std::optional<QString> href, Kind kind)
    : StyledElement(kind, std::move(name), node, std::move(style), std::move(children), std::move(elementId)),
      href(std::move(href))
{
}

// Hands no href to the link base, so the reference of an image is found in src alone.
StyledImageElement::StyledImageElement(QString name, const DomNode *node, std::shared_ptr<ElementStyle> style,
                                       std::vector<std::unique_ptr<StyledElement>> children, QString elementId,
                                       std::optional<QString> src)
    : StyledLinkElement(std::move(name), node, std::move(style), std::move(children), std::move(elementId),
                        std::nullopt, Kind::Image),
      src(std::move(src))
{
}

// Gives an empty name for a null node or a text node, so matching by tag finds nothing for them.
QString ElementBuildContext::elementName() const { return node && node->isElement() ? node->name : QString(); }

QString ElementBuildContext::id() const { return node && node->isElement() ? node->id : QString(); }

QStringList ElementBuildContext::classes() const { return node && node->isElement() ? node->classes : QStringList(); }

std::vector<std::pair<QString, QString>> ElementBuildContext::attributes() const
{
    std::vector<std::pair<QString, QString>> out;
    if (node && node->isElement()) {
        for (const DomAttribute &a : node->attributes)
            out.emplace_back(a.name, a.value);
    }
    return out;
}
