#pragma once

#include "layout/css/css_parser.h"
#include "layout/css/css_selector.h"
#include "layout/html/html_document.h"
#include "layout/html/styled_element.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// The font size of the CSS keyword "medium", of a styled tree's root, and of 1 em in every run
// style the HTML pipeline writes.
inline constexpr double mediumFontSize = 14;

// A style rule ready to apply: its selector parsed and its declarations read once.
struct PreparedCssRule {
    QString selectorText;
    CssSelectorList selector;
    ElementStyle style;
};

// Largest style sheet read, in bytes of its file (or characters of a style element); real books
// stay far below it. A larger one is skipped with a warning.
inline constexpr qint64 kMaxStyleSheetSize = qint64(4) * 1024 * 1024;

// The rules of one sheet, read once and shared by every section that links it.
using PreparedStyleSheet = std::shared_ptr<const std::vector<PreparedCssRule>>;
PreparedStyleSheet prepareStyleSheet(const QString &styleSheetText);

// The document's style elements (in document order) followed by the given sheets, each read
// into rules on its own; then every element's rules, style attribute and inheritance are applied.
void applyStyleSheets(StyledElement &root, const HtmlDocument &document, const QStringList &styleSheets);
void applyStyleSheets(StyledElement &root, const HtmlDocument &document,
                      const std::vector<PreparedStyleSheet> &styleSheets);
std::vector<PreparedCssRule> prepareCssRules(const QString &styleSheetText);
void applyElementStyles(StyledElement &root, const std::vector<PreparedCssRule> &rules);
bool matchesSelector(const StyledElement &element, const PreparedCssRule &rule);

// Both return a new record built from the inputs, which stay unchanged.
ElementStyle mergeStyle(const ElementStyle &base, const ElementStyle &other);
ElementStyle inheritStyle(const ElementStyle &parent, const ElementStyle &child);
std::optional<CssFontSize> inheritFontSize(const std::optional<CssFontSize> &parent,
                                           const std::optional<CssFontSize> &child);

// The processing passes, in order: white space, relative lengths, lists, before/after texts.
StyledElement &processStyledTree(StyledElement &root);
StyledElement &normaliseWhitespace(StyledElement &root);
StyledElement &collapseWhitespace(StyledElement &root);
StyledElement &trimInlineWhitespace(StyledElement &root);
StyledElement &trimAtBlockEdges(StyledElement &root);
StyledElement &removeEmptyElements(StyledElement &root);
StyledElement &resolveRelativeLengths(StyledElement &root);
StyledElement &processLists(StyledElement &root);
StyledElement &insertBeforeAfterTexts(StyledElement &root);

QString collapseWhitespaceText(const QString &text);
// The marker text of a counter style for a value ("1. ", "a. ", "• "); unknown styles and values
// outside a style's range fall back to decimal.
QString counterMarkerText(ListStyleType type, int value);
