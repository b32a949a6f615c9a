/*
 * Derives the reader's page measurements from the configuration and the screen, working inwards
 * from the window to the reader area, the content area and the column. compute depends only on its
 * arguments, while current feeds it the present configuration and screen on each call, so a stored
 * PageGeometry doesn't follow later changes. A scroll offset shared by the whole process is kept
 * beside it for turning points into page coordinates.
 */
#include "layout/page/page_geometry.h"

#include <algorithm>

#include "view/page/reader/config/reader_text_style.h"

#include <cmath>

namespace {
double g_scrollViewOffset = 0;
}

bool isTwoPageSpread(const ReaderConfig &config, DoublePageType type, double width)
{
    // Scrolling overrides even an explicit doublePage setting.
    if (config.turnPageType == PageViewType::scroll)
        return false;
    switch (type) {
    case DoublePageType::singlePage:
        return false;
    case DoublePageType::doublePage:
        return true;
    case DoublePageType::auto_:
        break;
    }
    // The bound is exclusive: a width of exactly 800 gives a single page.
    return width > 800;
}

PageGeometry PageGeometry::compute(const ReaderConfig &c, const ScreenMetrics &s)
{
    PageGeometry g;
    g.sidebarPinned = !s.isSmall && c.pinSidebar;
    // The side panel's divider stops at 200 and 300: a stored width outside reads as the nearest.
    g.pinnedSidebarWidth = g.sidebarPinned ? std::clamp(c.sidebarWidth, 200.0, 300.0) : 0;
    g.readerAreaWidth = s.width - g.pinnedSidebarWidth;
    g.contentLeftInset = c.paddingLeft + (c.useLeftSafeArea ? s.leftSafeWidth : 0);
    g.contentRightInset = c.paddingRight + (c.useRightSafeArea ? s.rightSafeWidth : 0);
    g.contentAreaWidth = g.readerAreaWidth - g.contentLeftInset - g.contentRightInset;
    g.appBarHeight = c.pinAppbar ? 51 : 0;
    // The row takes its height as soon as one of its two sides shows something.
    g.headerStatusHeight =
        c.statusItemTypeHeaderLeft == StatusItemType::none && c.statusItemTypeHeaderRight == StatusItemType::none ? 0 : 20;
    g.footerStatusHeight =
        c.statusItemTypeFooterLeft == StatusItemType::none && c.statusItemTypeFooterRight == StatusItemType::none ? 0 : 20;
    g.headerBlockHeight =
        g.headerStatusHeight + c.headerPaddingTop + c.headerPaddingBottom + (c.useTopSafeArea ? s.topSafeHeight : 0);
    g.footerBlockHeight = g.footerStatusHeight + c.footerPaddingTop + c.footerPaddingBottom
                          + (c.useBottomSafeArea ? s.bottomSafeHeight : 0);
    g.contentAreaHeight = s.height - g.appBarHeight - g.headerBlockHeight - g.footerBlockHeight;
    // Leaves out the pinned sidebar and the app bar, so it is relative to the area that remains
    // without them.
    g.contentOrigin = QPointF(g.contentLeftInset, g.headerBlockHeight);
    g.scrollView = c.turnPageType == PageViewType::scroll;
    // Judged by the width left beside the sidebar: a 1000 wide window with 250 pinned has 750 and
    // gets one page in auto mode.
    g.twoPageMode = isTwoPageSpread(c, c.doublePageType, g.readerAreaWidth);
    g.doublePageGap = c.doublePageGap;
    // A content width of 910 with a gap of 30 gives two columns of 440.
    g.columnWidth = g.twoPageMode ? (g.contentAreaWidth - c.doublePageGap) / 2 : g.contentAreaWidth;
    // Based on the reader area, so insets and the page gap don't narrow it.
    g.fullPageImageWidth = g.twoPageMode ? g.readerAreaWidth / 2 : g.readerAreaWidth;
    g.effectiveFontSize = c.effectiveFontSize();
    g.effectiveLineSpacing = c.effectiveLineSpacing();
    g.effectiveParagraphSpacing = c.effectiveParagraphSpacing();
    g.effectiveLetterSpacing = c.effectiveLetterSpacing();
    g.titlePaddingTop = c.titlePaddingTop;
    g.titlePaddingBottom = c.titlePaddingBottom;
    g.paragraphIndent = c.paragraphIndent;
    g.bodyJustified = textAlignmentOf(c.contentAlign) == TextAlignment::justify;
    return g;
}

PageGeometry PageGeometry::current() { return compute(currentReaderConfig(), ScreenMetrics::current()); }

QPointF toPageLocal(const QPointF &point)
{
    const PageGeometry g = PageGeometry::current();
    // The absolute value makes the sign of the stored offset irrelevant: with origin (20, 50) and
    // offset -300, the point (120, 200) becomes (100, 450).
    return point - g.contentOrigin + QPointF(0, std::abs(g_scrollViewOffset));
}

double scrollViewOffset() { return g_scrollViewOffset; }
void setScrollViewOffset(double offset) { g_scrollViewOffset = offset; }
