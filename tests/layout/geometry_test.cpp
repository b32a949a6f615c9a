/*
 * Checks how the page area is computed from the reader settings and the window, and how the screen
 * metrics follow window changes. The geometry tests build metrics from a window size, adjust
 * settings or metrics, and compare the computed areas with worked numbers. The metrics tests feed
 * one object a series of window updates, where order matters because the insets depend on what
 * came before, and then check the JSON form.
 */
#include "layout/page/page_geometry.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
ScreenMetrics window(double w, double h)
{
    ScreenMetrics s;
    WindowFacts f;
    f.width = w;
    f.height = h;
    s.updateFromWindow(f);
    return s;
}
} // namespace

TEST(PageGeometry, TableOfConfigurationsAndWindows)
{
    struct Case {
        const char *name;
        double width, height;
        std::function<void(ReaderConfig &, ScreenMetrics &)> change;
        // Expected values follow from the defaults: 1000x700 loses 20 at each side and 40 at top
        // and bottom, leaving 960x620 at (20, 40). Without header items the top takes 20 less. A
        // pinned app bar costs 51 of height and a pinned sidebar 300 of width. In a spread the
        // column is half of what the gap leaves: (960 - 70) / 2 = 445, and (761 - 70) / 2 = 345.5.
        double contentWidth, contentHeight, originX, originY, column;
        bool twoPages;
    };
    const Case cases[] = {
        { "defaults at 1000x700", 1000, 700, [](ReaderConfig &, ScreenMetrics &) {}, 960, 620, 20, 40, 960, false },
        { "no header items keeps the paddings", 1000, 700,
          [](ReaderConfig &c, ScreenMetrics &) { c.statusItemTypeHeaderLeft = StatusItemType::none; }, 960, 640, 20, 20, 960,
          false },
        { "pinned app bar takes height, not origin", 1000, 700, [](ReaderConfig &c, ScreenMetrics &) { c.pinAppbar = true; },
          960, 569, 20, 40, 960, false },
        { "pinned sidebar", 1000, 700, [](ReaderConfig &c, ScreenMetrics &) { c.pinSidebar = true; }, 660, 620, 20, 40, 660,
          false },
        { "pinned sidebar on a small window is not subtracted", 1000, 700,
          [](ReaderConfig &c, ScreenMetrics &s) {
              c.pinSidebar = true;
              // Set directly on the metrics; without it the pinned sidebar would cut the width to
              // 660, as in the case above.
              s.isSmall = true;
          },
          960, 620, 20, 40, 960, false },
        { "auto spread above 800", 801, 700,
          [](ReaderConfig &c, ScreenMetrics &) { c.doublePageType = DoublePageType::auto_; }, 761, 620, 20, 40, 345.5,
          true },
        { "auto at exactly 800 is one page", 800, 700,
          [](ReaderConfig &c, ScreenMetrics &) { c.doublePageType = DoublePageType::auto_; }, 760, 620, 20, 40, 760,
          false },
        { "scroll is never a spread", 1600, 900,
          [](ReaderConfig &c, ScreenMetrics &) {
              // Asks for two pages explicitly, to show that scrolling wins even over that and not
              // just over the automatic choice.
              c.doublePageType = DoublePageType::doublePage;
              c.turnPageType = PageViewType::scroll;
          },
          1560, 820, 20, 40, 1560, false },
        { "two pages with gap 70", 1000, 700,
          [](ReaderConfig &c, ScreenMetrics &) { c.doublePageType = DoublePageType::doublePage; }, 960, 620, 20, 40, 445, true },
        { "safe areas", 1000, 700,
          [](ReaderConfig &, ScreenMetrics &s) {
              // Insets shrink the area and shift its origin: 620 - 30 = 590 with y at 70, and 960
              // - 5 = 955 with x at 25.
              s.topSafeHeight = 30;
              s.leftSafeWidth = 5;
          },
          955, 590, 25, 70, 955, false },
        { "safe areas unused", 1000, 700,
          [](ReaderConfig &c, ScreenMetrics &s) {
              s.topSafeHeight = 30;
              s.leftSafeWidth = 5;
              // The insets stay set but are switched off, so the result equals the defaults.
              c.useTopSafeArea = false;
              c.useLeftSafeArea = false;
          },
          960, 620, 20, 40, 960, false },
    };
    for (const Case &c : cases) {
        ReaderConfig config;
        ScreenMetrics screen = window(c.width, c.height);
        // Runs after the window update, so values a case sets on the metrics are not overwritten
        // by it.
        c.change(config, screen);
        const PageGeometry g = PageGeometry::compute(config, screen);
        EXPECT_DOUBLE_EQ(g.contentAreaWidth, c.contentWidth) << c.name;
        EXPECT_DOUBLE_EQ(g.contentAreaHeight, c.contentHeight) << c.name;
        EXPECT_EQ(g.contentOrigin, QPointF(c.originX, c.originY)) << c.name;
        EXPECT_DOUBLE_EQ(g.columnWidth, c.column) << c.name;
        EXPECT_EQ(g.twoPageMode, c.twoPages) << c.name;
    }
}

TEST(PageGeometry, SecondColumnStartsAfterColumnAndGap)
{
    ReaderConfig c;
    c.doublePageType = DoublePageType::doublePage;
    const PageGeometry g = PageGeometry::compute(c, window(1000, 700));
    // Column 445 plus gap 70 gives the offset of the second column. A full-page image ignores
    // paddings and gap and gets half the window, 500.
    EXPECT_DOUBLE_EQ(g.columnWidth + g.doublePageGap, 515);
    EXPECT_DOUBLE_EQ(g.fullPageImageWidth, 500);
}

TEST(PageGeometry, EffectiveSizes)
{
    struct Case {
        // -1 stands for unset: line spacing then becomes 0.6 of the effective font size (20 gives
        // 12) and letter spacing 0. An explicit 0 is kept. A font size below 10 falls back to 22,
        // while exactly 10 is used as it is.
        double fontSize, lineSpacing, letterSpacing;
        double effFont, effLine, effLetter;
    };
    const Case cases[] = {
        { 9.5, -1, -1, 22, 13.2, 0 },
        { 10, -1, 2, 10, 6, 2 },
        { 20, -1, -1, 20, 12, 0 },
        { 20, 0, 0, 20, 0, 0 },
    };
    for (const Case &c : cases) {
        ReaderConfig config;
        config.fontSize = c.fontSize;
        config.lineSpacing = c.lineSpacing;
        config.letterSpacing = c.letterSpacing;
        EXPECT_DOUBLE_EQ(config.effectiveFontSize(), c.effFont);
        EXPECT_DOUBLE_EQ(config.effectiveLineSpacing(), c.effLine);
        EXPECT_DOUBLE_EQ(config.effectiveLetterSpacing(), c.effLetter);
        // Paragraph spacing is left at its default here, which yields the effective font size.
        EXPECT_DOUBLE_EQ(config.effectiveParagraphSpacing(), c.effFont);
    }
}

TEST(ScreenMetrics, InsetsFollowOnlyTheFirstUpdateAndRotations)
{
    ScreenMetrics s;
    int calls = 0;
    const int id = s.addScreenChangeListener([&] { ++calls; });
    WindowFacts f{ .width = 1000, .height = 700, .devicePixelRatio = 2, .topSafeHeight = 10 };
    EXPECT_TRUE(s.updateFromWindow(f));
    EXPECT_EQ(s.topSafeHeight, 10);
    f.width = 1100;
    f.topSafeHeight = 20;
    EXPECT_TRUE(s.updateFromWindow(f)); // same orientation: insets kept
    EXPECT_EQ(s.topSafeHeight, 10);
    // Repeating the same facts reports no change and must not call the listener.
    EXPECT_FALSE(s.updateFromWindow(f));
    f.width = 600;
    f.height = 900;
    s.updateFromWindow(f); // rotated: insets taken again
    EXPECT_EQ(s.topSafeHeight, 20);
    EXPECT_EQ(s.orientation, ScreenOrientation::portrait);
    // Three of the four updates changed something: the first one, the wider window and the
    // rotation.
    EXPECT_EQ(calls, 3);
    s.removeScreenChangeListener(id);
    // The size really changes here, so an unchanged count shows that the listener is gone.
    f.width = 500;
    s.updateFromWindow(f);
    EXPECT_EQ(calls, 3);
}

TEST(ScreenMetrics, JsonFormHasNoSideInsets)
{
    ScreenMetrics s = window(1000, 700);
    s.leftSafeWidth = 9;
    s.isDark = true;
    const auto j = s.toJson();
    // Compares the whole text, so key order and the decimal form of the numbers are part of the
    // expectation.
    EXPECT_EQ(j.dump(),
              R"({"width":1000.0,"height":700.0,"devicePixelRatio":1.0,"topSafeHeight":0.0,"bottomSafeHeight":0.0,"isDark":true,"isSmall":false})");
    ScreenMetrics back;
    screenMetricsFromJson(back, j);
    // The sizes count as equal although the left inset is 9 in one and 0 in the other.
    EXPECT_TRUE(back.sameLayoutSize(s));
    EXPECT_EQ(back.leftSafeWidth, 0);
    EXPECT_TRUE(back.isDark);
}
