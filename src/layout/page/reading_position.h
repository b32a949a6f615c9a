#pragma once

#include "data/database/rows.h"
#include "layout/page/page_navigation.h"

#include <QFuture>

#include <optional>
#include <vector>

// Maps UTF-16 offsets of a text joined from pieces (runs or elements, each one grapheme of one or
// more units) back to the pieces, by a prefix sum of their lengths: a piece of several units (an
// emoji, a supplementary-plane character, a combining sequence) never shifts the pieces after
// it, and no offset maps past the last piece.
class TextPieceIndex {
public:
    void append(qsizetype length);
    std::size_t size() const { return m_starts.size() - 1; }
    qsizetype textLength() const { return m_starts.back(); }
    // The piece holding the unit at the offset; none outside the text.
    std::optional<std::size_t> pieceAt(qsizetype offset) const;
    // Where a piece starts in the text (the text's length for size()).
    qsizetype startOf(std::size_t piece) const { return m_starts[piece]; }

private:
    std::vector<qsizetype> m_starts{ 0 };
};

// Where a stored position lies in a laid-out section.
struct LocatedPosition {
    int pageIndex = 0;
    // For the scroll view: puts the found run 5 px below the top of the content area.
    double scrollOffset = 0;
    bool found = false;     // a run of that paragraph and element (always for the section start)
    bool textFound = false; // else: the last page whose text holds the text looked for
};

// The page of the section's cached pages holding (paragraph, element); failing that the last page
// whose text contains `text`, the offset taken from the run where the match begins; else page 0.
// The controller's moveToPosition lays the section out and moves by this.
LocatedPosition locatePosition(LayoutManager &manager, int sectionIndex, int paragraphIndex, int elementIndex,
                               const std::optional<QString> &text = std::nullopt);

// Positions a book as it opens (or after a refresh keeping the position): without a mark at the
// book row's last read section, paragraph and element (0 for each that is missing), starting from
// page 0 of that section; with a mark at the note or bookmark.
QFuture<void> moveToLastReadPosition(LayoutManager &manager, PageImageCache &cache,
                                     const std::optional<BookNotes> &mark = std::nullopt);
// Moves to a note's position (or the page holding its text); follows read-aloud when it is on.
// Gives moveToPosition's result, false for a section the book does not have.
QFuture<bool> moveToSavedPosition(LayoutManager &manager, PageImageCache &cache, const BookNotes &note);

// Read-aloud moved to a paragraph: its page's pictures are drawn again with the mark, the old
// page's without; the reader follows only while it shows the page read-aloud was on. Nothing
// happens while the paragraph is on no cached page.
void syncTtsPage(LayoutManager &manager, PageImageCache &cache, int sectionIndex, int paragraphIndex);
// The reader shows the page that holds the paragraph being read aloud.
bool isAtTtsPosition(const ReaderPageHost &host);
