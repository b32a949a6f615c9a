#pragma once

#include "book/mobi/mobi_html.h"
#include "book/mobi/mobi_text.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A resolved link target inside the converted book.
struct MobiAnchor {
    qint64 offset = 0;     // byte offset in the target section, before anchors are inserted
    int chapterIndex = 0;  // index of the target section
    QString anchor;        // "<chapterIndex>_<position>"
    bool needsAnchor = false;

    QString toString() const;
};

// Base-32 digits 0-9 and A-V.
qint64 decodeBase32(const QString &text);

std::optional<MobiAnchor> resolveFileposLink(const DomNode &element, const MobiSection &section,
                                             const MobiLayout &layout);
std::optional<MobiAnchor> resolveKindlePosLink(const DomNode &element, const MobiLayout &layout);
// Rewrites the href of every internal link under the body to "<index>.html[#anchor]" and
// returns the targets that need an anchor. Without a body the section's bytes are parsed.
QList<MobiAnchor> resolveSectionLinks(const MobiSection &section, const QList<QByteArray> &sectionBytes,
                                      const MobiLayout &layout, DomNode *body = nullptr);
// Puts an element with each needed anchor id at its target, once per id.
void insertAnchors(QList<QByteArray> &sectionBytes, const MobiLayout &layout);
bool compareByPosition(const MobiAnchor &a, const MobiAnchor &b);
