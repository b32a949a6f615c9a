#pragma once

#include "data/database/rows.h"
#include "layout/page/reader_page_host.h"
#include "layout/source/chapter_content_cache.h"

#include <QFuture>
#include <QImage>

#include <memory>
#include <optional>
#include <vector>

using BookNotePtr = std::shared_ptr<const BookNotes>;

// Marks the open book's notes on the elements: a bookmark on the element at exactly its
// (section, paragraph, start index); an underline on every element from (paragraphIndex,
// startIndex) to (endParagraphIndex, endIndex) of its section, both ends included, the later
// note in the list winning. Elements that no underline covers keep their note. An underline
// without an end covers nothing.
void attachNoteMarks(const std::vector<BookNotePtr> &notes, ElementList &elements);

// The image `src` of the book's images folder decoded, or none when the file is missing, its
// name leads out of the folder, or its bytes are no image (or too large) - logged, never thrown,
// so one broken picture does not fail its section. Blocking: reads the file.
std::optional<QImage> decodeSectionImage(const QString &bookId, const QString &src);

// A section as the reader paginates it: the chapter cache's content with `rewrite` (the book's
// replacement rules and script conversion) applied, every image and the background decoded, and
// the notes marked. Runs on the worker pool (in place on a worker); errors come back through the
// future.
QFuture<ChapterContent> loadReaderSectionContent(const ChapterContentCache &cache, int sectionIndex,
                                                 ContentRewrite rewrite = {}, std::vector<BookNotePtr> notes = {});

// The same for the reader's pages, in parts where the section is long and nothing rewrites it
// (a rewrite needs the whole section): the first part reaches `place` (none: the start) with
// about `elements` elements from the place's paragraph on.
SectionLoad loadReaderSectionParts(const ChapterContentCache &cache, int sectionIndex, ContentRewrite rewrite,
                                   std::vector<BookNotePtr> notes, const std::optional<SectionPlace> &place,
                                   std::size_t elements);
