/*
 * Works out where a pop-up menu stands beside selected text and where its arrow points. A
 * MenuGeometry snapshot supplies the measures; current() leaves its pageTop empty, and
 * scrollPageTops builds a function that fits there when pages are stacked. placeSelectionMenu
 * looks for the outermost visible selected lines, turns them into points through
 * selectionRunAnchor and picks a side. Runs and lines are matched by address, so both lists must
 * point into the same laid-out pages.
 */
#include "view/page/reader/selection/menu_placement.h"

#include "layout/page/page_data.h"
#include "layout/page/page_geometry.h"
#include "layout/page/page_navigation.h"
#include "view/page/reader/config/reader_text_style.h"

#include <algorithm>

MenuGeometry MenuGeometry::current()
{
    const PageGeometry p = PageGeometry::current();
    const ReaderConfig &config = currentReaderConfig();
    MenuGeometry g;
    g.contentOrigin = p.contentOrigin;
    g.contentAreaHeight = p.contentAreaHeight;
    g.readerAreaWidth = p.readerAreaWidth;
    g.windowHeight = ScreenMetrics::current().height;
    g.scrollOffset = scrollViewOffset();
    g.sidebarWidth = p.sidebarPinned ? p.pinnedSidebarWidth : 0;
    g.appBarHeight = p.appBarHeight;
    g.letterSpacing = config.letterSpacing < 0 ? 0 : config.letterSpacing;
    return g;
}

namespace {

bool isSelected(const RunBox *run, const std::vector<RunBox *> &selected)
{
    return std::find(selected.begin(), selected.end(), run) != selected.end();
}

const RunBox *firstSelectedRun(const LayoutLine &line, const std::vector<RunBox *> &selected)
{
    for (const RunBox &run : line.runs) {
        if (isSelected(&run, selected))
            return &run;
    }
    return nullptr;
}

} // namespace

// Adds up run widths from the line's start: before covers what precedes the first selected run,
// inside the first unbroken selected stretch. With runs 10 wide, no letter spacing and the third
// and fourth selected, both are 20, so the anchor lies 30 right of the line's start. A run without
// a line keeps its own offset.
QPointF selectionRunAnchor(const RunBox &run, const std::vector<RunBox *> &selected, const MenuGeometry &g)
{
    const LayoutLine *line = run.line;
    const double lineX = line && !line->runs.empty() ? line->runs.front().offset.x() : run.offset.x();
    const double pageTop = g.pageTop && line ? g.pageTop(line) : 0;
    // Only the size of the scroll offset counts, so either sign moves the anchor up.
    QPointF at = QPointF(lineX, run.offset.y() + pageTop) + g.contentOrigin - QPointF(0, std::abs(g.scrollOffset));
    double before = 0;
    double inside = 0;
    bool seen = false;
    if (line) {
        for (const RunBox &r : line->runs) {
            const double advance = r.width + g.letterSpacing;
            if (isSelected(&r, selected)) {
                inside += advance;
                seen = true;
            } else if (seen) {
                break;
            } else {
                before += advance;
            }
        }
    }
    return at + QPointF(before + inside / 2, 0);
}

std::optional<MenuPlacement> placeSelectionMenu(const std::vector<const LayoutLine *> &lines,
                                                const std::vector<RunBox *> &selected, double width, double height,
                                                const MenuGeometry &g)
{
    const double contentTop = g.contentOrigin.y();
    const double contentBottom = contentTop + g.contentAreaHeight;
    auto visible = [&](const RunBox &run) {
        const double top = selectionRunAnchor(run, selected, g).y();
        return top >= contentTop && top + run.height <= contentBottom + 1;
    };
    const RunBox *first = nullptr;
    for (const LayoutLine *line : lines) {
        const RunBox *run = firstSelectedRun(*line, selected);
        if (run && visible(*run)) {
            first = run;
            break;
        }
    }
    const RunBox *last = nullptr;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const RunBox *run = firstSelectedRun(**it, selected);
        if (run && visible(*run)) {
            last = run;
            break;
        }
    }
    if (!first || !last)
        return std::nullopt;
    const QPointF firstAnchor = selectionRunAnchor(*first, selected, g);
    const QPointF lastAnchor = selectionRunAnchor(*last, selected, g);
    const double above = firstAnchor.y() - contentTop;
    const double belowRoom = contentBottom - lastAnchor.y() - last->height;
    // A tie goes below. With the content from 50 to 850, the first line at 300 and the last at 400
    // with height 20, there is 250 above and 430 below, so the menu goes below.
    bool below = !(above > belowRoom);
    const QPointF a = below ? lastAnchor : firstAnchor;
    const RunBox &r = below ? *last : *first;
    // Centred on the anchor, then clamped. For width 275 in an area of 800 the right limit is 495:
    // an anchor at 700 gives 562.5, which becomes 495, and the arrow offset grows from 137.5 to
    // 205.
    double x = a.x() - width / 2;
    if (x < 0)
        x = 10;
    else if (x > g.readerAreaWidth - width - 30)
        x = g.readerAreaWidth - width - 30;
    double y = 0;
    if (below) {
        y = a.y() + r.height - 5;
        // The flip keeps the same anchor run, so x and the arrow offset stay valid; only y and the
        // side change.
        if (y + height > g.windowHeight) {
            below = false;
            y = a.y() - height - 10;
        }
    } else {
        y = a.y() - height - 10;
        if (y < 10) {
            below = true;
            y = a.y() + r.height - 5;
        }
    }
    // The arrow offset is taken before the side panel is added, as both of its terms are still in
    // page coordinates.
    return MenuPlacement{ x + g.sidebarWidth, y + g.appBarHeight, a.x() - x, below };
}

std::function<double(const LayoutLine *)> scrollPageTops(LayoutManager &manager, const SelectionPages &pages)
{
    // Each lookup runs only if the one before gave a page. A match on next or after therefore
    // implies that the pages whose heights are added below exist.
    const PageDataPtr current = currentPageData(manager);
    const PageDataPtr next = current ? nextPageData(manager) : nullptr;
    const PageDataPtr after = next ? nextSpreadPageData(manager) : nullptr;
    std::vector<std::pair<const LayoutLine *, double>> tops;
    for (const PageLine &page : pages.pages) {
        double top = 0;
        auto at = [&](const PageDataPtr &data) {
            return data && data->sectionIndex == page.chapterIndex && data->pageIndex == page.pageIndex;
        };
        if (at(current))
            top = 0;
        else if (at(next))
            top = current->page->height;
        else if (at(after))
            top = current->page->height + next->page->height;
        for (const LinePtr &line : page.lines())
            tops.emplace_back(line.get(), top);
    }
    // The list is fixed at the time of the call, so a page turn needs a new function. Line
    // pointers are only compared, never followed.
    return [tops = std::move(tops)](const LayoutLine *line) {
        for (const auto &[l, top] : tops) {
            if (l == line)
                return top;
        }
        return 0.0;
    };
}
