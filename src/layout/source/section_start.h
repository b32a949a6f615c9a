#pragma once

#include "layout/content/chapter_content.h"

#include <QString>

#include <functional>
#include <optional>

// Where an HTML section's text can be cut so that its start, parsed alone, gives the first
// paragraphs of the whole section: right before the first tag at or after `atLeast` that is not
// inside a comment or a script. None when the rest holds a style element or a linked sheet
// (styles that apply to the start too), or no tag follows.
std::optional<qsizetype> htmlStartCut(const QString &html, qsizetype atLeast);

// The content of a cut start made whole-paragraph: normalised for the section (as a generated
// content is), its last paragraph dropped (the cut may fall inside it, or something after the
// cut may still change it) and its words marked.
void trimSectionStart(ChapterContent &content, int sectionIndex);

// Makes the start of a section from ever longer cuts of its HTML (four times longer each time)
// until `enough` holds for the trimmed start; none when the cut would pass a third of the text or
// the text cannot be cut (then the whole section is made at once). `make` turns a start of the
// text into its content.
std::optional<ChapterContent> sectionStartFromHtml(const QString &html, int sectionIndex, qsizetype firstCut,
                                                   const std::function<ChapterContent(const QString &start)> &make,
                                                   const std::function<bool(const ChapterContent &)> &enough);
