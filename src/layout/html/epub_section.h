#pragma once

#include "layout/content/chapter_content.h"

#include <QString>

class EpubBookParser;
class BookImagesFolder;

// The spine property that turns a section's first image into its full-page background.
inline constexpr char16_t kFullPageProperty[] = u"duokan-page-fullscreen";

// The chapter content of one EPUB section: its XHTML file found by the uri (or the uri
// percent-decoded), the style sheets its head links to, the HTML pipeline, and the full-page
// image rule of the spine. An empty file gives an empty content; a uri that names no content
// file of the book, or a file the archive lacks, throws AppError, so that a broken book is never
// cached as empty chapters. Blocking; runs where the section loader runs.
ChapterContent loadEpubSectionContent(const EpubBookParser &parser, const QString &uri, int sectionIndex,
                                      const BookImagesFolder &imagesFolder);
// Its two halves: the section's XHTML text (throws as above) with the key its file has in the
// book, and the content of an XHTML text of that file (a text cut short gives its start).
QString readEpubSectionHtml(const EpubBookParser &parser, const QString &uri, QString *key);
ChapterContent epubSectionContentFromHtml(const EpubBookParser &parser, const QString &key, const QString &html,
                                          int sectionIndex, const BookImagesFolder &imagesFolder);
