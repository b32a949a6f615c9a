#pragma once

#include "book/mobi/mobi_html.h"
#include "book/mobi/mobi_text.h"

#include <QList>
#include <QString>

// The text from the body start tag to the body end tag, both kept (see the cases in the code).
QString extractBody(const QString &html);
// Parts, flows and the content sections cut along the table of contents.
MobiLayout buildMobiSections(MobiContainer &container);
// The same from parts and NCX entries already built.
QList<MobiSection> cutMobiSections(const MobiLayout &layout, const QList<MobiToc> &toc);
// src of every img element under the body -> "images/<n>.jpg", n the resource number.
void rewriteImageSources(DomNode *body, const MobiLayout &layout);
// Writes "<index>.html" per non-empty section, "images/<n>.jpg" and "style/<n>.css" into the
// output folder and returns the sections, each written one with its file name.
QList<MobiSection> convertMobiToHtml(const QString &outDir, MobiContainer &container);
