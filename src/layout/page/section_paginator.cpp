/*
 * Breaks a section into pages: runs are composed into lines, and lines fill a page until the next
 * one does not fit. paginateRuns does this for runs it is given, while SectionPagination measures
 * elements only as far ahead as the next line needs and can pause and go on, either because the
 * caller has enough pages or because a partial content ran out. Both follow the page rules of
 * SectionPaginator and join two columns into a spread in two-page mode. PageChapterFinder then
 * picks the chapter that a page belongs to.
 */
#include "layout/page/section_paginator.h"

#include <QSet>

#include <algorithm>

bool SectionPaginator::pageIsFull(const LayoutPage &page, LayoutLine &line) const
{
    const double contentHeight = m_composer.geometry().contentAreaHeight;
    const bool overflow = page.height + line.spaceAbove + line.height > contentHeight;
    if (overflow && page.lines.empty()) {
        // An empty page takes the next line whatever its height.
        line.spaceAbove = 0;
        return false;
    }
    // A paragraph whose style asks for a break after it closes the page even when there is room
    // left, once its last run ends the last line.
    if (!page.lines.empty()) {
        const LayoutLine &lastLine = *page.lines.back();
        if (!lastLine.runs.empty()) {
            const ContentElement &e = *lastLine.runs.back().element;
            if (e.isParagraphEnd && e.style && e.style->pageBreakAfter)
                return true;
        }
    }
    return overflow;
}

void SectionPaginator::addLineToPage(LayoutPage &page, const LinePtr &line) const
{
    // The first line of a page starts at the top of the content area; only a title keeps its space
    // above.
    if (page.lines.empty() && !line->isTitle)
        line->spaceAbove = 0;
    // The negative space cancels the content area's top offset, so a full-page image starts above
    // that area. This comes after the rule for first lines, which would otherwise reset it to 0.
    if (!line->runs.empty() && line->runs.front().isImage() && line->runs.front().isFullPage)
        line->spaceAbove = -m_composer.geometry().contentOrigin.y();
    page.lines.push_back(line);
    page.height += line->extent();
}

void SectionPaginator::positionLines(LayoutPage &page, double width, double height, QPointF origin) const
{
    double y = 0;
    for (const LinePtr &line : page.lines) {
        line->offset = QPointF(origin.x(), origin.y() + y);
        LineComposer::positionRuns(*line, width, height);
        // Extents of 40 and 30 put the first three lines at 0, 40 and 70 below the origin.
        y += line->extent();
    }
}

void SectionPaginator::finishPage(LayoutPage &page, bool isSectionEnd)
{
    page.isSectionEnd = isSectionEnd;
    // In worker mode lines are neither justified nor positioned, here and when columns are paired.
    if (m_workerMode)
        return;
    page.height = 0;
    for (const LinePtr &line : page.lines)
        page.height += line->extent();
    if (!page.isEmpty()) {
        for (const LinePtr &line : page.lines)
            m_composer.justifyLine(*line);
    }
    const PageGeometry &g = m_composer.geometry();
    positionLines(page, g.columnWidth, g.contentAreaHeight, QPointF(0, 0));
}

PageList SectionPaginator::pairSpreadPages(PageList pages) const
{
    const PageGeometry &g = m_composer.geometry();
    if (!g.twoPageMode)
        return pages;
    PageList out;
    // Rounded up: five pages make three spreads, the last with a left column only.
    out.reserve((pages.size() + 1) / 2);
    for (std::size_t i = 0; i < pages.size(); i += 2) {
        PagePtr spread = pages[i];
        if (i + 1 < pages.size()) {
            LayoutPage &second = *pages[i + 1];
            // Positioned before the lines are joined, since positionLines moves every line of the
            // page it gets. A column of 400 and a gap of 40 put the right column at x 440.
            if (!m_workerMode)
                positionLines(second, g.columnWidth, g.contentAreaHeight, QPointF(g.columnWidth + g.doublePageGap, 0));
            spread->lines.insert(spread->lines.end(), second.lines.begin(), second.lines.end());
        }
        out.push_back(std::move(spread));
    }
    return out;
}

template <class NextLine>
PageList SectionPaginator::paginateLines(NextLine nextLine)
{
    PageList pages;
    auto page = std::make_shared<LayoutPage>();
    LinePtr line;
    while (nextLine(line)) {
        // The line that did not fit opens the next page without being tested again, so a line
        // taller than the content area still gets a page.
        if (pageIsFull(*page, *line)) {
            finishPage(*page, false);
            pages.push_back(std::move(page));
            page = std::make_shared<LayoutPage>();
        }
        addLineToPage(*page, line);
    }
    if (!page->isEmpty()) {
        finishPage(*page, true);
        pages.push_back(std::move(page));
    }
    return pairSpreadPages(std::move(pages));
}

PageList SectionPaginator::paginateRuns(std::vector<RunBox> runs)
{
    if (runs.empty())
        return { std::make_shared<LayoutPage>() };
    std::size_t i = 0;
    return paginateLines([&](LinePtr &line) {
        if (i >= runs.size())
            return false;
        std::size_t next = i;
        // composeLine reports through `next` where the following line starts; the loop ends only
        // because that index moves forward.
        line = m_composer.composeLine(runs, i, &next);
        i = next;
        return true;
    });
}

SectionPagination::SectionPagination(ChapterContent content, SectionPaginator paginator, bool partial)
    : m_content(std::move(content)), m_paginator(std::move(paginator)), m_page(std::make_shared<LayoutPage>()),
      m_partial(partial)
{
}

// The runs of elements [base, base + window.size()); those before next have gone to lines. A
// line needs the runs from its start to the end of the paragraph of its first run that is not
// skipped leading whitespace, or to the end of the section when there is none. The window is
// filled up to such a paragraph end, so any run left in it that a line can take lies in that
// paragraph.
bool SectionPagination::covers() const
{
    if (m_base + m_window.size() == m_content.size() && !m_partial)
        return true;
    // One run that a line can take is enough, as its paragraph is then complete in the window. If
    // only skipped whitespace is left, the line reaches into the next paragraph, which must be
    // measured first.
    for (std::size_t j = m_next - m_base; j < m_window.size(); ++j) {
        if (!LineComposer::skipsAtLineStart(m_window[j]))
            return true;
    }
    return false;
}

bool SectionPagination::nextLine(LinePtr &line)
{
    const ElementList &elements = m_content.elements();
    // Every element has gone to a line. For partial content this is a pause and not the end, and
    // m_starved tells run so.
    if (m_next >= elements.size()) {
        m_starved = m_partial;
        return false;
    }
    LineComposer &composer = m_paginator.composer();
    if (!covers()) {
        // Runs before next belong to lines already: drop them, then measure on.
        m_window.erase(m_window.begin(), m_window.begin() + std::ptrdiff_t(m_next - m_base));
        m_base = m_next;
        bool taken = false;
        // The window always ends at a paragraph end, so what is added here is whole paragraphs.
        const std::size_t added = m_window.size();
        bool ended = false;
        // Stops at the first paragraph end at or after a run that a line can take; a paragraph of
        // nothing but skipped whitespace does not stop it.
        for (std::size_t j = m_base + m_window.size(); j < elements.size() && !ended; ++j) {
            RunBox &run = m_window.emplace_back(composer.makeRunBox(elements[j], j));
            composer.computeRunSpacing(run);
            taken = taken || !LineComposer::skipsAtLineStart(run);
            ended = taken && run.element->isParagraphEnd;
        }
        if (!ended && m_partial) {
            // The line's paragraph may go on in the part still to come: it is measured again
            // then, from the same start, so the lines come out as from the whole content.
            m_window.erase(m_window.begin() + std::ptrdiff_t(added), m_window.end());
            m_starved = true;
            return false;
        }
        // Runs before `added` were marked when they were measured, so only the new paragraphs are
        // handed over.
        markLineBreaks(std::span<RunBox>(m_window).subspan(added));
    }
    // m_next counts from the section's start, window indexes from m_base: with m_base 100 and
    // m_next 130 the line starts at window index 30, and a `next` of 42 makes m_next 142.
    std::size_t next = m_next - m_base;
    line = composer.composeLine(m_window, m_next - m_base, &next);
    m_next = m_base + next;
    return true;
}

void SectionPagination::deliver(PagePtr page)
{
    if (m_sink)
        m_sink(std::move(page));
    else
        m_pages.push_back(std::move(page));
}

void SectionPagination::addPage(PagePtr page)
{
    page->background = m_content.backgroundImage;
    const PageGeometry &g = m_paginator.composer().geometry();
    if (!g.twoPageMode) {
        deliver(std::move(page));
        return;
    }
    // As pairSpreadPages: the second column moves right and joins the first.
    if (!m_leftColumn) {
        // Held back until the right column comes; run delivers it alone when the section ends on a
        // left column.
        m_leftColumn = std::move(page);
        return;
    }
    if (!m_paginator.workerMode())
        m_paginator.positionLines(*page, g.columnWidth, g.contentAreaHeight, QPointF(g.columnWidth + g.doublePageGap, 0));
    m_leftColumn->lines.insert(m_leftColumn->lines.end(), page->lines.begin(), page->lines.end());
    deliver(std::move(m_leftColumn));
}

// May be called again after an early return: the open page, a waiting left column and the measured
// window stay in the members, so the next call goes on with the following line. Once m_done is set
// it does nothing.
void SectionPagination::run(const std::function<bool(const PageList &)> &enough)
{
    if (m_done)
        return;
    m_starved = false;
    // An empty section still gets one page. In two-page mode addPage only holds it back as a left
    // column, hence the delivery here.
    if (m_content.isEmpty() && !m_partial) {
        addPage(std::make_shared<LayoutPage>());
        if (m_leftColumn)
            deliver(std::move(m_leftColumn));
        m_done = true;
        return;
    }
    LinePtr line;
    while (nextLine(line)) {
        if (m_paginator.pageIsFull(*m_page, *line)) {
            m_paginator.finishPage(*m_page, false);
            // `enough` is asked only when m_pages has grown: not after a left column alone, and
            // never while a sink takes the pages.
            const std::size_t before = m_pages.size();
            addPage(std::move(m_page));
            m_page = std::make_shared<LayoutPage>();
            m_paginator.addLineToPage(*m_page, line);
            // The line just placed opens one more page: the section goes on.
            if (m_pages.size() > before && enough && enough(m_pages))
                return;
            continue;
        }
        m_paginator.addLineToPage(*m_page, line);
    }
    // The open page stays unfinished, because more lines may still join it and it must not be
    // marked as the section's end.
    if (m_starved)
        return;
    if (!m_page->isEmpty()) {
        m_paginator.finishPage(*m_page, true);
        addPage(std::move(m_page));
    }
    if (m_leftColumn)
        deliver(std::move(m_leftColumn));
    m_page.reset();
    m_window.clear();
    m_done = true;
}

PageList SectionPaginator::paginateContent(const ChapterContent &content)
{
    SectionPagination pagination(content, *this);
    pagination.run();
    return pagination.pages();
}

std::optional<int> findChapterForPage(const QList<Chapter> &chapters, const std::vector<const RunBox *> &pageRuns,
                                      int sectionIndex, int start)
{
    return PageChapterFinder(chapters, sectionIndex).find(pageRuns, start);
}

PageChapterFinder::PageChapterFinder(const QList<Chapter> &chapters, int sectionIndex) : m_chapters(chapters)
{
    for (int i = 0; i < chapters.size(); ++i) {
        const Chapter &c = chapters[i];
        if (c.sectionIndex != sectionIndex)
            continue;
        // Indexes are added in ascending order, which the binary search in pick relies on.
        m_positions.push_back(i);
        if (c.anchor)
            m_anchors.insert(*c.anchor);
    }
}

void PageChapterFinder::collect(const ContentElement &element, QSet<QString> &onPage, const ElementExtras *&last) const
{
    // The elements of a run share their side record: look at each record once.
    const ElementExtras *extras = element.extras().constData();
    if (!extras || extras == last)
        return;
    last = extras;
    const std::optional<QString> &anchor = extras->anchor;
    if (anchor && m_anchors.contains(*anchor))
        onPage.insert(*anchor);
}

std::optional<int> PageChapterFinder::find(const LayoutPage &page, int start) const
{
    QSet<QString> onPage;
    // Without anchors among the section's chapters no run can match, so the page is not scanned.
    if (!m_anchors.isEmpty()) {
        const ElementExtras *last = nullptr;
        for (const LinePtr &line : page.lines)
            for (const RunBox &r : line->runs)
                collect(*r.element, onPage, last);
    }
    return pick(onPage, start);
}

std::optional<int> PageChapterFinder::find(const std::vector<const RunBox *> &pageRuns, int start) const
{
    QSet<QString> onPage;
    if (!m_anchors.isEmpty()) {
        const ElementExtras *last = nullptr;
        for (const RunBox *r : pageRuns)
            collect(*r->element, onPage, last);
    }
    return pick(onPage, start);
}

// With the section's chapters at 3, 4 and 5 and start 4, a page holding the anchor of 5 gives 5,
// and one holding none of the anchors, or only that of 3, gives 4. Start 6 gives none. A negative
// start counts as 0, and of several anchors on the page the earliest chapter in the list wins.
std::optional<int> PageChapterFinder::pick(const QSet<QString> &onPage, int start) const
{
    const auto from = std::lower_bound(m_positions.begin(), m_positions.end(), std::max(start, 0));
    if (from == m_positions.end())
        return std::nullopt;
    if (!onPage.isEmpty()) {
        for (auto it = from; it != m_positions.end(); ++it) {
            const Chapter &c = m_chapters[*it];
            if (c.anchor && onPage.contains(*c.anchor))
                return *it;
        }
    }
    return *from;
}

PagePtr titlePage(const QString &title, int sectionIndex)
{
    if (title.isEmpty())
        return std::make_shared<LayoutPage>();
    ChapterContent content =
        textToChapterContent(trimWhitespace(title).toString(), sectionIndex, TextContentOptions{ .asTitle = true });
    // Without word marks every run counts as one word and a long title breaks inside words.
    markWords(content);
    SectionPaginator paginator(false);
    // Only the first page is kept: whatever part of a long title does not fit on it is left out.
    return paginator.paginateContent(content).front();
}
