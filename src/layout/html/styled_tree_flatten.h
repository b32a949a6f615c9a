#pragma once

#include "layout/content/chapter_content.h"
#include "layout/html/styled_element.h"
#include "layout/html/styled_tree_styling.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class BookParser;
class BookImagesFolder;

// Walks the styled tree once, fills every element's processing fields from its parent, its
// attributes and its siblings, and returns the leaves (text, line breaks, images) in document
// order. Text in pre white space is cut into lines here.
std::vector<StyledElement *> flattenStyledTree(StyledElement &root);

// A line break: a br, or a pre text piece that is exactly "\n".
bool isLineBreakLeaf(const StyledElement &leaf);

// The section's chapter content: one element per grapheme or image, with paragraphs, titles,
// anchors, links, footnote texts and run styles. Images are stored in the images folder under
// the MD5 of their bytes. Blocking; runs where the section loader runs.
ChapterContent styledTreeToChapterContent(const BookParser &parser, StyledElement &root, int sectionIndex,
                                          const QString &sectionUri, const BookImagesFolder &imagesFolder);

// Parses, styles and flattens one HTML section (the path shared by EPUB and MOBI sections).
ChapterContent htmlSectionToChapterContent(const BookParser &parser, const QString &html,
                                           const QStringList &styleSheets, int sectionIndex,
                                           const QString &sectionUri, const BookImagesFolder &imagesFolder);
ChapterContent htmlSectionToChapterContent(const BookParser &parser, const QString &html,
                                           const std::vector<PreparedStyleSheet> &styleSheets, int sectionIndex,
                                           const QString &sectionUri, const BookImagesFolder &imagesFolder);

// The run style of one piece of a leaf.
CssStyle leafRunStyle(const StyledElement &leaf, bool first, bool last);

// Em lengths in units of the medium font size, percent as a fraction, anything else as a bare
// pixel number; none for a missing or non-finite value.
std::optional<UnitNumber> unitNumberFromCss(std::optional<double> value, std::optional<CssUnit> unit);

// The image element of a reference, sized from the given width and height and the image's own
// aspect ratio; none (logged) when the image cannot be loaded or decoded, or has no area.
ImageElementPtr loadContentImage(const BookParser &parser, const BookImagesFolder &imagesFolder,
                                 const std::optional<QString> &reference,
                                 const std::optional<UnitNumber> &width = std::nullopt,
                                 const std::optional<UnitNumber> &height = std::nullopt);

// Drops blank text at the ends of paragraphs (not in pre runs), drops empty paragraphs, marks
// paragraph starts and ends, and renumbers.
void normaliseParagraphs(ChapterContent &content, int sectionIndex);

// An href resolved against the section's uri as a relative reference: a reference with a
// scheme or an absolute path stays as written; an empty one gives the section itself.
QString resolveSectionHref(const QString &sectionUri, const QString &href);

// Images larger than this are not loaded (nor data addresses that would decode to more).
inline constexpr qint64 kMaxSectionImageBytes = qint64(32) * 1024 * 1024;
