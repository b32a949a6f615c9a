#pragma once

#include "book/store/book_info.h"
#include "layout/page/line_composer.h"

#include <QList>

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
    // Run boxes, pages and the content's background on every page. Throws on a content that
    // cannot be laid out.
    PageList paginateContent(const ChapterContent &content);

    bool pageIsFull(const LayoutPage &page, LayoutLine &line) const;
    void addLineToPage(LayoutPage &page, const LinePtr &line) const;
    void finishPage(LayoutPage &page, bool isSectionEnd);
    void positionLines(LayoutPage &page, double width, double height, QPointF origin) const;
    PageList pairSpreadPages(PageList pages) const;

private:
    LineComposer m_composer;
    bool m_workerMode = false;
};

// The chapter of the table of contents a page belongs to: among the chapters from `start` on
// in this section, the first whose anchor is on the page, else the first; none when there is
// none. Gives the chapter's position in `chapters`.
std::optional<int> findChapterForPage(const QList<Chapter> &chapters, const std::vector<const RunBox *> &pageRuns,
                                      int sectionIndex, int start);

// The first page of a title laid out as a section on its own (an empty page for "").
PagePtr titlePage(const QString &title, int sectionIndex);
