#pragma once

#include "layout/content/chapter_content.h"

#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Where a link of book content may lead. Only http and https addresses go to the browser; every
// other link is looked up among the book's own sections, so file:, javascript: and other
// schemes never open anything.
struct LinkTarget {
    enum class Kind { none, web, section };
    Kind kind = Kind::none;
    QString url;                 // web: the address
    int sectionIndex = -1;       // section: the index in the book's section list
    std::optional<QString> anchor;
    QString decodedTarget;       // the percent-decoded link, for log lines
};

// True for an http:// or https:// address (scheme in any letter case).
bool isWebLink(const QString &link);

// The reader's comparison of two link paths: equal; or equal once a leading "./" is dropped,
// "//" becomes "/" and backslashes become "/"; or, cut at "?" and "#", both holding "/" and one
// ending with the other; or the same non-empty last path segment.
bool hrefsMatch(const QString &a, const QString &b);

// The target of an element's link among the section uris (in section order).
LinkTarget resolveLinkTarget(const std::optional<QString> &linkTo, const std::optional<QString> &linkToAnchor,
                             const QStringList &sectionUris);

// True when tapping the element should show the link popup: a non-empty link, or a note
// reference with a note text.
bool isLinkElement(const ContentElement &element);

// Loads a section of the open book with the reader's rules and conversion applied.
using SectionLoader = std::function<ChapterContent(int sectionIndex)>;

// The content the link popup shows: the address of a web link, the text of a note reference, or
// the paragraph a link into the book points at (from its anchor on, or the whole paragraph when
// the anchor reaches its end; the section's first paragraph without an anchor). Empty when the
// target is not a section of the book. The elements are the target section's own.
ChapterContent linkContent(const ContentElement &element, const QStringList &sectionUris, const SectionLoader &load);

// The popup's size for a content: 250 wide; the text laid out 215 wide in the font, plus 80,
// at most 300 high.
inline constexpr double kFootnotePopupWidth = 250;
double footnotePopupHeight(const ChapterContent &content, const QFont &font);
