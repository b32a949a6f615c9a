#pragma once

#include "app/core/app_enums.h"
#include "book/store/book_info.h"
#include "layout/content/chapter_content.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct BatchLayoutBook;

// One section of the open book, in sections.json order.
struct BookSection {
    ContentSection section;
    int sectionIndex = 0;
    BookSectionStatus status = BookSectionStatus::init;
    bool isLayouting = false;
    int pageCount = 0;
};
using BookSectionPtr = std::shared_ptr<BookSection>;

// A page of the open book: section and page (spread in two-page mode) within it.
struct PagePosition {
    int sectionIndex = 0;
    int pageIndex = 0;
    bool operator==(const PagePosition &) const = default;
};

// What read-aloud is doing, as far as the page marks and the following of pages need it.
struct ReadAloudState {
    QString bookId;          // the book being read aloud
    bool isShutDown = true;  // status shutdown: read-aloud is off
    int sectionIndex = -1;   // section of the item being read
    int paragraphIndex = -2; // paragraph of the item being read; -2 when there is none
};

// The reading position stored in the book row (lastReadSectionIndex, lastReadParaIndex,
// lastReadElementIndex); each part may be missing.
struct SavedReadPosition {
    std::optional<int> sectionIndex;
    std::optional<int> paragraphIndex;
    std::optional<int> elementIndex;
    bool operator==(const SavedReadPosition &) const = default;
};

// A place in a section the reader is going to show: the paragraph and the element in it.
struct SectionPlace {
    int paragraphIndex = 0;
    int elementIndex = 0;
};

// A section's content as it arrives for the reader's pages: the whole section, or its first
// whole paragraphs (enough for the first screens, or up to the place asked for) while the rest
// is still being made.
struct SectionLoad {
    SectionLoad() = default;
    SectionLoad(QFuture<ChapterContent> whole) : content(std::move(whole)) {}

    QFuture<ChapterContent> content;
    // Set when `content` is the first part: the whole section, whose first elements are those of
    // the first part or, made apart, equal to them (joinSectionParts checks and joins).
    std::optional<QFuture<ChapterContent>> whole;
};

// What layout needs of the reader that shows the pages. The reader controller implements it; the
// layout manager, page data, navigation, refresh and positioning code call it, all on the UI
// thread. Nothing here may throw into an event handler: implementations report their own errors.
class ReaderPageHost {
public:
    virtual ~ReaderPageHost() = default;

    // ---- The open book -------------------------------------------------------------------
    // Sections in sections.json order; a section's index is its position.
    virtual const std::vector<BookSectionPtr> &bookSections() const = 0;
    // The table of contents in toc.json order.
    virtual const QList<Chapter> &bookChapters() const = 0;
    virtual QString bookId() const = 0;
    virtual QString bookTitle() const = 0;
    // The last read position of the book row, as stored.
    virtual SavedReadPosition lastReadPosition() const = 0;
    // False once the reader has been closed: a layout still running then caches nothing.
    virtual bool isReaderOpen() const = 0;

    // ---- Content -------------------------------------------------------------------------
    // The content of a section ready for pagination: normally loadReaderSectionContent with the
    // book's chapter cache, its replacement rules and script conversion, and its notes.
    virtual QFuture<ChapterContent> loadSectionContent(int sectionIndex) = 0;
    // The same for the reader's pages of the section, in parts where the section is long: the
    // first part reaches `place` (none: the section's start).
    virtual SectionLoad loadSectionParts(int sectionIndex, const std::optional<SectionPlace> &place)
    {
        (void)place;
        return loadSectionContent(sectionIndex);
    }
    // What a whole-book run needs of the book: normally batchLayoutBookOf the book's id, type,
    // sections and chapters.
    virtual BatchLayoutBook batchLayoutBook() const = 0;

    // ---- Position ------------------------------------------------------------------------
    // The section shown (none before the book is positioned) and the page within it.
    virtual BookSectionPtr currentSection() const = 0;
    virtual int currentPageIndex() const = 0;
    // Makes a section and page current without moving there (no layout, no listeners): the
    // defined start from which a saved position is sought.
    virtual void setCurrentPosition(const BookSectionPtr &section, int pageIndex) = 0;
    // Moves to a page (the controller's setPage) without waiting for it.
    virtual void moveToSection(int sectionIndex, int pageIndex) = 0;
    // Lays the section out and moves to the page holding the paragraph and element, else the
    // page whose text holds `text`, else page 0 (locatePosition finds it); gives whether a page
    // was found. A missing section gives false.
    virtual QFuture<bool> moveToPosition(int sectionIndex, int paragraphIndex, int elementIndex,
                                         const std::optional<QString> &text) = 0;

    // ---- After a page change (jumpToPage) ------------------------------------------------
    // The text of the page that was left, for the reading statistics (counted once per book).
    virtual void countPageWords(const QString &pageText) = 0;
    // Saves the reading position (debounced by the controller).
    virtual void saveReadingProgress() = 0;
    // Calls the plain listeners, then the page listeners with the four indexes, in
    // registration order. A section index is -1 when there was no section.
    virtual void notifyPageChange(int previousSectionIndex, int previousPageIndex, int sectionIndex,
                                  int pageIndex) = 0;

    // ---- Read-aloud ----------------------------------------------------------------------
    virtual ReadAloudState readAloudState() const = 0;
    // The page holding the paragraph being read aloud; (-1, -1) when the book is opened.
    virtual PagePosition ttsPosition() const = 0;
    virtual void setTtsPosition(PagePosition position) = 0;

    // ---- The page view -------------------------------------------------------------------
    // Repaints the visible pages on the next frame.
    virtual void requestRepaint() = 0;
    // Sets the running page-turn animation's drag offset to 0.
    virtual void resetPageTurnDragOffset() = 0;
    // Builds the page-turn animation of the type, detaching the old one.
    virtual void rebuildPageTurnAnimation(PageViewType type) = 0;
    // Sets the system status and navigation bars to the colour (no visible effect on the desktop).
    virtual void setSystemBarsColor(const QString &backgroundColor) = 0;
};
