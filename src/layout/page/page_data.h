#pragma once

#include "layout/page/layout_manager.h"

#include <QFuture>

#include <memory>

// A page of the open book as the reader receives it: the laid-out page (or a placeholder while
// it is missing), its status and what the status bar shows.
struct PageData {
    int sectionIndex = 0;
    int pageCount = 0; // pages of the section, from its BookSection
    int pageIndex = 0; // spread index in two-page mode
    int pagesBefore = -1; // pages of the book before this section; -1 until known
    int totalPages = -1;  // -1 until known
    double layoutProgress = 0; // share of sections paginated by the whole-book run
    QString bookTitle;
    QString bookId;
    QString chapterTitle;
    PageDataStatus status = PageDataStatus::init;
    PagePtr page; // never null once the status has been started
    // Finishes once the status is known or the layout it asked for has ended.
    QFuture<void> settled;

    // The page number in the book (pagesBefore + pageIndex + 1) when the whole-book count is known.
    std::optional<int> pageInBook() const;
    // That number x 100 / totalPages.
    std::optional<double> bookPercent() const;
};
using PageDataPtr = std::shared_ptr<PageData>;

// The page data of (section, page) with its status started (not awaited: see `settled`).
PageDataPtr createPageData(LayoutManager &manager, const BookSectionPtr &section, int pageIndex);
// The page data of the reader's current section and page.
PageDataPtr currentPageData(LayoutManager &manager);

// A cached page is a success at once; a failed section gives fail with the chapter title as
// placeholder; a page not laid out gives a placeholder, status loading, and asks for a layout
// of the section, after which the page data completes itself and the reader repaints. Without
// a section the page data stays loading with an empty page.
QFuture<void> initPageDataStatus(LayoutManager &manager, const BookSectionPtr &section, const PageDataPtr &data);

// Sets isReading of every run of the page: true for the runs of the paragraph being read aloud
// in this section of this book, false otherwise; a page of another book is left alone.
void markReadAloudRuns(PageData &data, const ReadAloudState &state);

// The sections after the current one; none near the end of the book.
BookSectionPtr nextSection(const ReaderPageHost &host);
BookSectionPtr sectionAfterNext(const ReaderPageHost &host);
// The page data of the page after the current one (page 0 of the next section after a
// section's last page), or of the page two on; none at the end of the book.
PageDataPtr nextPageData(LayoutManager &manager);
PageDataPtr nextSpreadPageData(LayoutManager &manager);
