#pragma once

#include "layout/html/html_document.h"

#include <QList>
#include <QString>

#include <memory>

// The HTML operations the MOBI conversion needs on top of the shared HTML document.

// The document the HTML5 parser builds from the text.
std::unique_ptr<HtmlDocument> parseHtml(const QString &text);
// Removes attribute fragments written straight after "<" (where an element name belongs), then
// parses.
std::unique_ptr<HtmlDocument> parseLenientHtml(const QString &text);
// The text with those fragments replaced by a space.
QString removeAttributeFragments(const QString &text);
// The first body element among the children of the document's root element.
DomNode *documentBody(HtmlDocument &document);
// Elements below the node with this name, in document order.
QList<DomNode *> descendantElements(DomNode *node, const QString &name);
void setHtmlAttribute(DomNode &element, const QString &name, const QString &value);
void removeHtmlAttribute(DomNode &element, const QString &name);
// The node's children serialised as HTML.
QString innerHtml(const DomNode &node);
