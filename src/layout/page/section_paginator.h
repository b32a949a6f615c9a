#pragma once

#include "book/store/book_info.h"
#include "layout/page/line_composer.h"

#include <QList>
#include <QSet>

#include <functional>

// Cuts a section's runs into pages. In worker mode pages are only counted: their lines are
// neither justified nor positioned.
class SectionPaginator {
public:
    explicit SectionPaginator(bool workerMode = false) : m_workerMode(workerMode) {}
    SectionPaginator(LineComposer composer, bool workerMode) : m_composer(std::move(composer)), m_workerMode(workerMode) {}

    LineComposer &composer() { return m_composer; }
    bool workerMode() const { return m_workerMode; }

    // At least one page; in two-page mode the pages are spreads.
    PageList paginateRuns(std::vector<RunBox> runs);
    // Run boxes, pages and the content's background on every page, the runs made a paragraph
    // at a time as the lines need them (the same pages as paginateRuns over all of them, without
    // a second copy of every run). Throws on a content that cannot be laid out.
    PageList paginateContent(const ChapterContent &content);

    bool pageIsFull(const LayoutPage &page, LayoutLine &line) const;
    void addLineToPage(LayoutPage &page, const LinePtr &line) const;
    void finishPage(LayoutPage &page, bool isSectionEnd);
    void positionLines(LayoutPage &page, double width, double height, QPointF origin) const;
    PageList pairSpreadPages(PageList pages) const;

private:
    // Cuts the lines that `nextLine` gives (false when there are no more) into pages.
    template <class NextLine>
    PageList paginateLines(NextLine nextLine);

    LineComposer m_composer;
    bool m_workerMode = false;
};

// One section's pagination that can stop after any page and go on later: the pages come out
// the same as from one paginateContent over the whole content. Run boxes are made a paragraph at
// a time as the lines need them. Keeps the content alive while pages are pending.
class SectionPagination {
public:
    // A content that is `partial` holds the section's first whole paragraphs only: pages are
    // laid out while the paragraphs they need are there, and the rest waits for markComplete.
    SectionPagination(ChapterContent content, SectionPaginator paginator, bool partial = false);

    // Lays out pages until `enough` holds for the pages finished so far (asked after each new
    // page, spread in two-page mode, and only while more content remains) or the section ends.
    // Throws on a content that cannot be laid out.
    void run(const std::function<bool(const PageList &)> &enough = {});
    // Finished pages (spreads) go to the sink instead of the list, which stays empty: a count
    // of the pages holds one page's lines at a time, not the whole section's. Set before run.
    void setPageSink(std::function<void(PagePtr)> sink) { m_sink = std::move(sink); }
    bool isDone() const { return m_done; }
    // A partial content ran out before `enough` held: the next pages need more paragraphs.
    bool isStarved() const { return m_starved; }
    // The content's list now holds the whole section (its first elements unchanged).
    void markComplete() { m_partial = false; m_starved = false; }
    const ChapterContent &content() const { return m_content; }
    // Pages (spreads) finished so far; once done, every page with the content's background.
    const PageList &pages() const { return m_pages; }

private:
    bool nextLine(LinePtr &line);
    // A finished page (a column in two-page mode) joins the list.
    void addPage(PagePtr page);
    // A finished page or spread: to the sink, else to the list.
    void deliver(PagePtr page);
    bool covers() const;

    ChapterContent m_content;
    SectionPaginator m_paginator;
    PageList m_pages;
    PagePtr m_page;       // the page being filled
    PagePtr m_leftColumn; // two-page mode: a first column waiting for its second
    std::function<void(PagePtr)> m_sink;
    std::vector<RunBox> m_window;
    std::size_t m_base = 0;
    std::size_t m_next = 0;
    bool m_done = false;
    bool m_partial = false;
    bool m_starved = false;
};

// The chapter of the table of contents a page belongs to: among the chapters from `start` on
// in this section, the first whose anchor is on the page, else the first; none when there is
// none. Gives the chapter's position in `chapters`.
std::optional<int> findChapterForPage(const QList<Chapter> &chapters, const std::vector<const RunBox *> &pageRuns,
                                      int sectionIndex, int start);

// The same for the pages of one section, with the section's chapters looked up once: a page
// costs a walk over its runs, not a pass over the whole table of contents.
class PageChapterFinder {
public:
    PageChapterFinder(const QList<Chapter> &chapters, int sectionIndex);
    std::optional<int> find(const LayoutPage &page, int start) const;
    std::optional<int> find(const std::vector<const RunBox *> &pageRuns, int start) const;

private:
    // `onPage`: the chapter anchors found on the page.
    std::optional<int> pick(const QSet<QString> &onPage, int start) const;
    void collect(const ContentElement &element, QSet<QString> &onPage, const ElementExtras *&last) const;

    const QList<Chapter> &m_chapters;
    std::vector<int> m_positions; // the section's chapters, in order
    QSet<QString> m_anchors;      // their anchors
};

// The first page of a title laid out as a section on its own (an empty page for "").
PagePtr titlePage(const QString &title, int sectionIndex);
