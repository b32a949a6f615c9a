#pragma once

#include "layout/page/screen_metrics.h"
#include "view/page/reader/config/reader_config.h"

#include <QPointF>

// How a section is cut into pages for one configuration and window. The reader area is the
// window right of a pinned sidebar; the content area is the rectangle inside it where lines go.
struct PageGeometry {
    bool sidebarPinned = false;
    double pinnedSidebarWidth = 0;
    double readerAreaWidth = 0;
    double contentLeftInset = 0;
    double contentRightInset = 0;
    double contentAreaWidth = 0;
    double appBarHeight = 0;
    double headerStatusHeight = 0;
    double footerStatusHeight = 0;
    double headerBlockHeight = 0;
    double footerBlockHeight = 0;
    double contentAreaHeight = 0;
    QPointF contentOrigin; // top-left of the content area in the reader area below the app bar
    bool twoPageMode = false;
    bool scrollView = false;
    double doublePageGap = 0;
    double columnWidth = 0; // one page of the paginator; half a spread in two-page mode
    double fullPageImageWidth = 0;
    double effectiveFontSize = 22;
    double effectiveLineSpacing = 0;
    double effectiveParagraphSpacing = 0;
    double effectiveLetterSpacing = 0;
    double titlePaddingTop = 0;
    double titlePaddingBottom = 0;
    ReaderParaIntent paragraphIndent = ReaderParaIntent::defaults;
    bool bodyJustified = true;

    static PageGeometry compute(const ReaderConfig &config, const ScreenMetrics &screen);
    // From this thread's configuration and window, at the moment of the call.
    static PageGeometry current();
};

// A spread shows two pages: never in the scroll view; auto above a width of 800.
bool isTwoPageSpread(const ReaderConfig &config, DoublePageType type, double width);

// Where a pointer in the reader area lies in the current page's content: minus the content
// origin, moved down by how far the scroll view has scrolled.
QPointF toPageLocal(const QPointF &point);

// Kept by the reader's scroll view: how far the current page has been scrolled (0 when paged).
double scrollViewOffset();
void setScrollViewOffset(double offset);
