#pragma once

#include "layout/html/html_document.h"
#include "layout/html/styled_element.h"
#include "layout/html/styled_tree_styling.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

using StyledChildren = std::vector<std::unique_ptr<StyledElement>>;

// Makes the styled element of one DOM node from its already built children.
class ElementBuilder {
public:
    explicit ElementBuilder(QSet<QString> tags) : supportedTags(std::move(tags)) {}
    virtual ~ElementBuilder() = default;
    virtual bool matches(const ElementBuildContext &context) const
    {
        return supportedTags.contains(context.elementName());
    }
    virtual std::unique_ptr<StyledElement> prepare(const ElementBuildContext &context, StyledChildren children) const = 0;

    const QSet<QString> supportedTags;
};

// The builders in the order they are tried; created once and shared.
const std::vector<std::unique_ptr<ElementBuilder>> &elementBuilders();

// A styled tree together with the document its nodes point into; the document outlives the tree.
struct StyledTree {
    std::unique_ptr<HtmlDocument> document;
    std::unique_ptr<StyledElement> root;
};

// Parses the HTML text (see HtmlDocument::parse).
std::unique_ptr<HtmlDocument> htmlElementOf(const QString &html);
// The "[Tree Root]" element over the html element's children.
std::unique_ptr<StyledElement> buildTreeFromDocument(const DomNode *htmlElement);
std::unique_ptr<StyledElement> buildStyledNode(const DomNode *node);
// The first builder that takes the node makes the element; an empty element when none does.
std::unique_ptr<StyledElement> selectBuilderAndPrepare(const ElementBuildContext &context, StyledChildren children);

// The whole pipeline up to the flattening: parse, build, style with the sheets (after the
// document's own style elements), then process.
StyledTree buildStyledTree(const QString &html, const QStringList &styleSheets);
// The same on a document parsed already.
StyledTree buildStyledTree(std::unique_ptr<HtmlDocument> document, const QStringList &styleSheets);
// The same with sheets read already (once per book).
StyledTree buildStyledTree(std::unique_ptr<HtmlDocument> document, const std::vector<PreparedStyleSheet> &styleSheets);
