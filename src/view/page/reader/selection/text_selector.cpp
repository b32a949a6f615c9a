/*
 * Keeps the text selection as pointers into the runs of the pages held in selectionPages. A press
 * stores an anchor; a drag selects again from that anchor, or the anchor's word or highlight is
 * taken as a whole. Most changes follow one order: old marks off, new runs listed, marks on,
 * cached page pictures dropped, repaint. The marks can only be found through selectedRuns, so that
 * list must not be emptied before they are cleared. The text and element queries read the same
 * list.
 */
#include "view/page/reader/selection/text_selector.h"

#include "app/core/logger.h"
#include "layout/page/layout_manager.h"
#include "layout/page/layout_page.h"
#include "layout/page/reader_content.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/reader_controller.h"

#include <algorithm>
#include <limits>
#include <set>

namespace {

Logger &log() { return Logger::get(QStringLiteral("TextSelector")); }

constexpr double kInf = std::numeric_limits<double>::infinity();

// A missing note equals nothing, not even another missing one, so unhighlighted neighbours never
// count as one highlight.
bool sameNote(const BookNotePtr &a, const BookNotePtr &b) { return a && b && (a == b || *a == *b); }

} // namespace

TextSelector::TextSelector(ReaderController &controller, QObject *parent) : QObject(parent), m_controller(controller) {}

void TextSelector::setAnchorAt(QPointF point)
{
    // Cleared first, so a press that hits no page leaves no run behind. The anchor page and point
    // change only on a hit.
    anchorRun = nullptr;
    LayoutManager *layout = m_controller.layout();
    if (!layout)
        return;
    const std::optional<PageHit> hit = hitTestPage(*layout, selectionPages, point);
    if (!hit)
        return;
    anchorPage = hit->page;
    anchorPoint = hit->local;
    if (!hit->page.lines().empty())
        anchorRun = const_cast<RunBox *>(runAtPoint(*hit->page.page, hit->local, true));
}

void TextSelector::extendSelectionTo(QPointF point)
{
    LayoutManager *layout = m_controller.layout();
    if (!layout || !anchorPage)
        return;
    const std::optional<PageHit> hit = hitTestPage(*layout, selectionPages, point);
    if (!hit)
        return;
    // The whole range is built anew from the anchor each time, so dragging back shrinks the
    // selection.
    selectRange(anchorPoint, *anchorPage, hit->local, hit->page);
}

// Takes the lines that touch the vertical band between the points, then trims runs on the outer
// lines. The points may come in either order. A run that is only partly covered is taken whole.
std::vector<RunBox *> TextSelector::selectRunsInLines(const std::vector<LinePtr> &lines, QPointF p, QPointF q)
{
    const double top = std::min(p.y(), q.y());
    const double bottom = std::max(p.y(), q.y());
    const double minX = std::min(p.x(), q.x());
    const double maxX = std::max(p.x(), q.x());
    const bool downward = p.y() < q.y();
    std::vector<LayoutLine *> taken;
    for (const LinePtr &line : lines) {
        const double lineTop = line->offset.y() + line->spaceAbove;
        const double lineBottom = lineTop + line->height;
        if (top <= lineBottom && lineTop <= bottom)
            taken.push_back(line.get());
    }
    // The upper point cuts the first line and the lower point the last, whichever of them was
    // pressed first.
    const double upperX = downward ? p.x() : q.x();
    const double lowerX = downward ? q.x() : p.x();
    std::vector<RunBox *> runs;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        LayoutLine &line = *taken[i];
        const double boxTop = line.offset.y();
        const double boxBottom = boxTop + line.height + line.spaceAbove + line.spaceBelow;
        auto inside = [&](QPointF point) { return point.y() >= boxTop && point.y() <= boxBottom; };
        // An outer line is cut only when a point lies within its box, spacing included. If both
        // points are outside it, the line is kept whole, which lets callers pass far-off points to
        // mean no cut.
        const bool filter = inside(p) || inside(q);
        const bool first = i == 0;
        const bool last = i + 1 == taken.size();
        for (RunBox &run : line.runs) {
            const double x0 = run.offset.x();
            const double x1 = x0 + run.width;
            bool keep = true;
            if (filter) {
                // On a single line the points bound both sides. With runs 10 wide at 0, 10, 20 and
                // 30 and points at 12 and 25, the runs at 10 and 20 stay.
                if (first && last)
                    keep = x1 > minX && x0 < maxX;
                else if (first)
                    keep = x1 > upperX;
                else if (last)
                    keep = x0 < lowerX;
            }
            if (keep)
                runs.push_back(&run);
        }
    }
    return runs;
}

std::vector<RunBox *> TextSelector::selectLinesBetween(const std::vector<LinePtr> &lines, QPointF from, QPointF to,
                                                       bool spread, double columnWidth)
{
    if (!spread)
        return selectRunsInLines(lines, from, to);
    std::vector<LinePtr> left;
    std::vector<LinePtr> right;
    // Splitting by column matters because lines of both columns share the same heights, and one
    // band would take text from both.
    for (const LinePtr &line : lines)
        (line->offset.x() > columnWidth ? right : left).push_back(line);
    if (from.x() < columnWidth && to.x() < columnWidth)
        return selectRunsInLines(left, from, to);
    if (from.x() > columnWidth && to.x() > columnWidth)
        return selectRunsInLines(right, from, to);
    // The points are sorted by column, not by drag direction. With a column width of 400 and
    // points at x 100 and 600, the left column is taken from the first point down and the right
    // column from its top to the second. The infinite y lies outside every line box, so the last
    // left line is not cut.
    const QPointF l = from.x() < columnWidth ? from : to;
    const QPointF r = from.x() < columnWidth ? to : from;
    std::vector<RunBox *> runs = selectRunsInLines(left, l, QPointF(columnWidth, kInf));
    const std::vector<RunBox *> rest = selectRunsInLines(right, QPointF(columnWidth, 0), r);
    runs.insert(runs.end(), rest.begin(), rest.end());
    return runs;
}

void TextSelector::selectRange(QPointF from, const PageLine &fromPage, QPointF to, const PageLine &toPage)
{
    // Must come before the list is emptied, or the old runs would stay marked with nothing left to
    // find them by.
    clearSelectionMarks();
    selectedRuns.clear();
    selectedLines.clear();
    const auto &pages = selectionPages.pages;
    const auto a = std::find(pages.begin(), pages.end(), fromPage);
    const auto b = std::find(pages.begin(), pages.end(), toPage);
    // Both pages must be in selectionPages; otherwise the selection stays empty and nothing is
    // repainted.
    if (a == pages.end() || b == pages.end())
        return;
    const PageGeometry g = PageGeometry::current();
    const bool spread = g.twoPageMode;
    auto take = [&](const PageLine &page, QPointF p, QPointF q) {
        const std::vector<RunBox *> runs = selectLinesBetween(page.lines(), p, q, spread, g.columnWidth);
        selectedRuns.insert(selectedRuns.end(), runs.begin(), runs.end());
    };
    if (a == b) {
        take(*a, from, to);
    } else {
        // Walk the pages in reading order: the earlier end from its point on, the later end up
        // to its point, the pages between whole.
        const bool forward = a < b;
        const auto first = forward ? a : b;
        const auto last = forward ? b : a;
        const QPointF start = forward ? from : to;
        const QPointF end = forward ? to : from;
        // In a spread the origin falls in the left column and the infinite point in the right one,
        // so a page between the ends gives both columns.
        for (auto it = first; it <= last; ++it)
            take(*it, it == first ? start : QPointF(0, 0), it == last ? end : QPointF(kInf, kInf));
    }
    // Marks go on before the refresh, so the repainted pages show them.
    markSelected();
    refreshVisiblePages();
}

void TextSelector::collectSelectedLines()
{
    selectedLines.clear();
    for (RunBox *run : selectedRuns) {
        // Lines are listed once each, in the order their first run appears; a run without a line
        // adds none.
        if (run->line && std::find(selectedLines.begin(), selectedLines.end(), run->line) == selectedLines.end())
            selectedLines.push_back(run->line);
    }
}

void TextSelector::markSelected()
{
    for (RunBox *run : selectedRuns)
        run->isSelected = true;
    collectSelectedLines();
}

std::vector<RunBox *> TextSelector::allRuns() const
{
    std::vector<RunBox *> runs;
    for (const PageLine &page : selectionPages.pages) {
        for (const LinePtr &line : page.lines()) {
            for (RunBox &run : line->runs)
                runs.push_back(&run);
        }
    }
    return runs;
}

// Finds the anchor in the flat run list and widens both ways while the word id stays the same.
// With ids 4, 7, 7, 7, -1 and the anchor on the third run, it returns the second to fourth. An id
// of -1 belongs to no word, so that run comes back alone.
std::vector<RunBox *> TextSelector::wordRunsAtAnchor() const
{
    if (!anchorRun || !anchorRun->element || !anchorRun->element->isText())
        return {};
    if (anchorRun->element->wordId == -1)
        return { anchorRun };
    const std::vector<RunBox *> runs = allRuns();
    const auto found = std::find(runs.begin(), runs.end(), anchorRun);
    if (found == runs.end())
        return {};
    const int wordId = anchorRun->element->wordId;
    auto sameWord = [&](const RunBox *r) { return r->element && r->element->isText() && r->element->wordId == wordId; };
    std::size_t s = std::size_t(found - runs.begin());
    std::size_t e = s;
    // A previous run that ends a paragraph belongs to the paragraph before, so the word stops
    // there even if the ids match. The forward loop tests the current run instead, for the same
    // reason.
    while (s > 0 && sameWord(runs[s - 1]) && !runs[s - 1]->element->isParagraphEnd)
        --s;
    while (e + 1 < runs.size() && !runs[e]->element->isParagraphEnd && sameWord(runs[e + 1]))
        ++e;
    return std::vector<RunBox *>(runs.begin() + long(s), runs.begin() + long(e) + 1);
}

void TextSelector::selectWordAtAnchor()
{
    if (!anchorRun)
        return;
    clearSelectionMarks();
    selectedRuns.clear();
    selectedLines.clear();
    selectedRuns = wordRunsAtAnchor();
    markSelected();
    evictSelectionPageImages(true);
}

void TextSelector::selectRuns(std::vector<RunBox *> runs)
{
    // Old marks go off before the new ones go on, so a run that is in both selections ends up
    // marked.
    clearSelectionMarks();
    selectedRuns = std::move(runs);
    markSelected();
    evictSelectionPageImages(true);
}

void TextSelector::addSectionPages(int sectionIndex)
{
    LayoutManager *layout = m_controller.layout();
    if (!layout)
        return;
    const std::optional<PageList> pages = layout->sectionPagesOf(sectionIndex);
    if (!pages) {
        // A later click finds it laid out.
        logIfFailed(layoutReaderSection(*layout, sectionIndex, QStringLiteral("selectWholeHighlight")), this,
                    QStringLiteral("highlight section layout"));
        // No pages are added in this case, so the caller finds no runs of the section yet.
        return;
    }
    for (std::size_t i = 0; i < pages->size(); ++i)
        addSelectionPage(selectionPages, (*pages)[i], sectionIndex, int(i));
}

void TextSelector::selectWholeHighlight()
{
    if (!anchorRun || !anchorRun->element || !anchorRun->element->note())
        return;
    // The note is fetched before the reset, which sets anchorRun to null and drops the pages. The
    // section's pages are then added afresh, so the highlight is found beyond the pages touched so
    // far.
    const BookNotePtr note = anchorRun->element->note();
    resetTextSelector();
    addSectionPages(int(note->sectionIndex));
    for (RunBox *run : allRuns()) {
        if (run->element && run->element->note() && run->element->note()->id == note->id)
            selectedRuns.push_back(run);
    }
    // Only the lines are gathered: markSelected would also paint these runs as selected.
    collectSelectedLines();
}

ElementList TextSelector::selectionItemsExpanded() const
{
    if (selectedRuns.empty())
        return {};
    const std::vector<RunBox *> flat = allRuns();
    const auto first = std::find(flat.begin(), flat.end(), selectedRuns.front());
    const auto last = std::find(flat.begin(), flat.end(), selectedRuns.back());
    ElementList elements;
    // When an end is not among the selection pages, the selected elements are returned without
    // widening.
    if (first == flat.end() || last == flat.end()) {
        for (RunBox *run : selectedRuns)
            elements.push_back(run->element);
        return elements;
    }
    // The ends are put in page order, since the list may hold them the other way round.
    std::size_t start = std::size_t(std::min(first, last) - flat.begin());
    std::size_t end = std::size_t(std::max(first, last) - flat.begin());
    const BookNotePtr startNote = flat[start]->element ? flat[start]->element->note() : nullptr;
    const BookNotePtr endNote = flat[end]->element ? flat[end]->element->note() : nullptr;
    // Steps back while the neighbour carries the same note as the first run. With a highlight on
    // runs 2 to 5 and runs 4 to 7 selected, start moves to 2 and end stays at 7. A first run
    // without a note does not widen.
    while (start > 0) {
        const ElementPtr &e = flat[start - 1]->element;
        if (!e || !e->note() || !sameNote(e->note(), startNote))
            break;
        --start;
    }
    while (end + 1 < flat.size()) {
        const ElementPtr &e = flat[end + 1]->element;
        if (!e || !e->note() || !sameNote(e->note(), endNote))
            break;
        ++end;
    }
    for (std::size_t i = start; i <= end; ++i)
        elements.push_back(flat[i]->element);
    return elements;
}

QString TextSelector::selectedText() const
{
    QString text;
    for (const RunBox *run : selectedRuns) {
        if (!run->isText() || !run->element)
            continue;
        text += run->element->text();
        // This holds for the last run too, so a selection that ends with its paragraph ends in a
        // line break.
        if (run->element->isParagraphEnd)
            text += QLatin1Char('\n');
    }
    return text;
}

bool TextSelector::hasTextRun() const
{
    return std::any_of(selectedRuns.begin(), selectedRuns.end(), [](const RunBox *r) { return r->isText(); });
}

bool TextSelector::allHighlighted() const
{
    // The test for empty is needed because all_of is true for an empty range.
    return !selectedRuns.empty() && std::all_of(selectedRuns.begin(), selectedRuns.end(), [](const RunBox *r) {
        return r->element && r->element->note();
    });
}

void TextSelector::clearSelectionMarks()
{
    for (RunBox *run : selectedRuns) {
        run->isSelected = false;
        run->isSelectionStart = false;
        run->isSelectionEnd = false;
    }
}

void TextSelector::resetTextSelector()
{
    // The marks are painted into the cached pictures of their pages: those go with the marks,
    // or the old colour stays on them (a wheel step, a search hit in another section).
    const bool marked = std::any_of(selectedRuns.begin(), selectedRuns.end(), [](const RunBox *r) { return r->isSelected; });
    // Must run before the list is emptied, as the sections to drop are read from the selected
    // runs. Runs that were listed but never marked need no new picture here.
    if (marked)
        evictSelectionPageImages(true);
    clearSelectionMarks();
    selectedRuns.clear();
    selectedLines.clear();
    anchorRun = nullptr;
    selectionPages.pages.clear();
    log().debug(QStringLiteral("reset text selector"));
}

void TextSelector::clearTextSelection()
{
    anchorRun = nullptr;
    if (selectedRuns.empty())
        return;
    // Also drops pictures for unmarked runs, such as those from selectWholeHighlight, which the
    // reset would skip. The repaint is held back until the state is cleared.
    evictSelectionPageImages(false);
    resetTextSelector();
    m_controller.requestRepaint();
}

void TextSelector::evictSelectionPageImages(bool repaint)
{
    if (PageImageCache *cache = m_controller.pageCache()) {
        // A set, so a section with many selected runs is dropped only once; the page index -1
        // stands for all its pages.
        std::set<int> sections;
        for (const RunBox *run : selectedRuns) {
            if (run->element)
                sections.insert(run->element->sectionIndex);
        }
        for (int s : sections)
            cache->evictPageImages(-1, s);
    }
    if (repaint)
        m_controller.requestRepaint();
}

// Drops at most three pictures, the current page and the two after it, which makes it lighter than
// dropping whole sections. The later pages carry their own section index because they may lie in
// the next section. The repaint is asked for even without a cache or a section.
void TextSelector::refreshVisiblePages()
{
    PageImageCache *cache = m_controller.pageCache();
    const BookSectionPtr section = m_controller.currentSection();
    if (cache && section) {
        const int s = section->sectionIndex;
        const int p = m_controller.currentPageIndex();
        cache->evictPageImages(p, s);
        if (const auto next = nextPagePosition(m_controller.bookSections(), s, p))
            cache->evictPageImages(next->pageIndex, next->sectionIndex);
        if (const auto after = nextSpreadPagePosition(m_controller.bookSections(), s, p))
            cache->evictPageImages(after->pageIndex, after->sectionIndex);
    }
    m_controller.requestRepaint();
}
