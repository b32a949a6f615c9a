#pragma once

#include "layout/page/layout_page.h"

#include <QPointF>

#include <functional>
#include <optional>
#include <vector>

// Where a selection menu stands: left and top in the reader page's coordinates, the arrow's x
// from the bubble's left edge, and whether it stands below the selection (arrow on top).
struct MenuPlacement {
    double left = 0;
    double top = 0;
    double arrowOffset = 0;
    bool below = false;
};

// The geometry placement reads, normally from the current configuration and window.
struct MenuGeometry {
    QPointF contentOrigin;
    double contentAreaHeight = 0;
    double readerAreaWidth = 0;
    double windowHeight = 0;
    double scrollOffset = 0;
    double sidebarWidth = 0; // pinned side panel, else 0
    double appBarHeight = 0; // pinned top bar, else 0
    double letterSpacing = 0;
    // How far below the current page's top the page holding a line starts (the scroll view
    // shows the next pages under it); none: 0 for every line.
    std::function<double(const LayoutLine *line)> pageTop;
    static MenuGeometry current();
};

class LayoutManager;
struct SelectionPages;
// The scroll view's page tops of the selection's pages: 0 for the current page, its height for
// the next one, both heights for the one after it.
std::function<double(const LayoutLine *)> scrollPageTops(LayoutManager &manager, const SelectionPages &pages);

inline constexpr double kSelectionMenuWidth = 275;
inline constexpr double kSelectionMenuHeight = 120;
inline constexpr double kHighlightMenuWidth = 250;
inline constexpr double kHighlightMenuHeight = 275;

// The horizontal centre of the selected part of the run's line, at the line's top, in the page
// view: where the arrow points.
QPointF selectionRunAnchor(const RunBox &run, const std::vector<RunBox *> &selected, const MenuGeometry &g);
// Above the first fully visible selected line or below the last, on the side with more room,
// kept inside the reading area; none when no selected run is fully inside the content area.
std::optional<MenuPlacement> placeSelectionMenu(const std::vector<const LayoutLine *> &lines,
                                                const std::vector<RunBox *> &selected, double width, double height,
                                                const MenuGeometry &g);
