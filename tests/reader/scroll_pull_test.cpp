/*
 * Drives the page animations with hand-made touch events and checks the resulting scroll offset,
 * page index and host calls. The scroll tests send wheel steps to a ScrollPageAnimation, and the
 * pull tests run down, move and up through the paged animations. A TurnTestHost supplies pages and
 * records what the animation asks for, and a PageController, where one is bound, is advanced by
 * hand instead of by a clock. The scroll offset and the reader config are shared outside the
 * fixture, so they are put back around each test.
 */
#include "view/page/reader/page/impl/page_turn_animation.h"

#include "layout/page/page_geometry.h"
#include "layout/page/screen_metrics.h"
#include "view/page/reader/config/reader_text_style.h"

#include "support/log_capture.h"
#include "turn_test_host.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

using readertest::TurnTestHost;

// The window size given to the screen metrics. The pull tests use the full height for their pages,
// the scroll tests the smaller or equal content height.
constexpr double kW = 600;
constexpr double kH = 400;

class ScrollPullTest : public ::testing::Test {
protected:
    // Window size, config and scroll offset outlive a single test, so all three are set here; the
    // geometry that contentHeight() reads depends on this having run.
    void SetUp() override
    {
        WindowFacts facts;
        facts.width = kW;
        facts.height = kH;
        ScreenMetrics::current().updateFromWindow(facts);
        ReaderConfig config = readerConfigDefaults();
        applyReaderConfig(config);
        setScrollViewOffset(0);
    }
    void TearDown() override
    {
        applyReaderConfig(readerConfigDefaults());
        setScrollViewOffset(0);
    }

    static double contentHeight() { return PageGeometry::current().contentAreaHeight; }

    static void runToEnd(PageController &controller)
    {
        // Steps of 16 ms, at most 500 of them, make 8 seconds of animation time. The bound keeps
        // an animation that does not finish from hanging the run; the checks after the call then
        // show it.
        for (int i = 0; i < 500 && controller.isAnimating(); ++i)
            controller.advance(16);
    }

    // A wheel step as the page view sends it: the content moves by -dy.
    static void wheel(PageGestureAnimation &animation, double dy)
    {
        const QPointF p(100, 100);
        animation.onPageTouch({ TouchType::down, p });
        // This move covers no distance, so the whole of dy falls into the next event.
        animation.onPageTouch({ TouchType::move, p });
        // With dy = -120 the pointer goes from y 100 to 220 and the content follows it down,
        // toward the previous page; with dy = 300 it goes to -200. No up event is sent, so nothing
        // is released.
        animation.onPageTouch({ TouchType::move, p - QPointF(0, dy) });
    }

    static void setConfig(const std::function<void(ReaderConfig &)> &change)
    {
        // Works on a copy of the current config, so fields the caller does not touch keep their
        // values.
        ReaderConfig config = currentReaderConfig();
        change(config);
        applyReaderConfig(config);
    }
};

TEST_F(ScrollPullTest, AWheelUpOnTheFirstPageStaysAtTheTop)
{
    TurnTestHost host(3, kW, contentHeight());
    ScrollPageAnimation scroll(host);
    testenv::LogCapture logs;
    wheel(scroll, -120);
    EXPECT_EQ(scrollViewOffset(), 0);
    EXPECT_EQ(host.page, 0);
    EXPECT_EQ(host.previousCalls, 0);
    EXPECT_TRUE(logs.contains(QStringLiteral("没有上一页了")));
}

TEST_F(ScrollPullTest, TheLastPageStopsWithItsBottomAtTheContentBottom)
{
    const double ch = contentHeight();
    // One page is 40 shorter than the content area and one is just as tall. Neither has anything
    // below the edge to scroll to, so both stay at offset 0 even for a step of 300.
    const struct {
        double lastHeight;
        double expected;
    } cases[] = { { ch - 40, 0 }, { ch, 0 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lastHeight);
        TurnTestHost host(2, kW, ch);
        host.heights[1] = c.lastHeight;
        host.page = 1;
        setScrollViewOffset(0);
        ScrollPageAnimation scroll(host);
        testenv::LogCapture logs;
        wheel(scroll, 300);
        EXPECT_DOUBLE_EQ(scrollViewOffset(), c.expected);
        EXPECT_EQ(host.page, 1);
        EXPECT_TRUE(logs.contains(QStringLiteral("没有下一页了")));
    }
    // A page taller than the content area scrolls until its bottom meets the content bottom.
    TurnTestHost host(2, kW, ch);
    host.heights[1] = ch + 150;
    host.page = 1;
    setScrollViewOffset(0);
    ScrollPageAnimation scroll(host);
    wheel(scroll, 100);
    EXPECT_DOUBLE_EQ(scrollViewOffset(), -100);
    // Two steps of 100 would reach -200, but the bottom of the page meets the content bottom at ch
    // - (ch + 150) = -150, and the offset stops there.
    wheel(scroll, 100);
    EXPECT_DOUBLE_EQ(scrollViewOffset(), -150);
}

TEST_F(ScrollPullTest, PagesChangeWhenTheyLeaveTheContentAreaOnePerEvent)
{
    const double ch = contentHeight();
    TurnTestHost host(5, kW, ch);
    host.heights = { ch - 10, ch - 20, ch - 30, ch - 40, ch - 50 };
    host.page = 1;
    ScrollPageAnimation scroll(host);
    // Down by 50 from the top of page 1: page 0 becomes current, its lower part in view.
    wheel(scroll, -50);
    EXPECT_EQ(host.page, 0);
    // The top of page 1 now lies at 50. Page 0 is ch - 10 tall and ends there, so its own top,
    // which the offset measures, is at 50 - (ch - 10), that is 60 - ch.
    EXPECT_DOUBLE_EQ(scrollViewOffset(), 50 - (ch - 10));
    // A jump of three pages moves one page per event.
    wheel(scroll, 3 * ch);
    EXPECT_EQ(host.page, 1);
    EXPECT_EQ(host.nextCalls, 1);
    // Non-finite moves are ignored.
    scroll.onPageTouch({ TouchType::move, QPointF(0, std::numeric_limits<double>::quiet_NaN()) });
    EXPECT_TRUE(std::isfinite(scrollViewOffset()));
}

TEST_F(ScrollPullTest, TapsScrollByTheCutLineOrOneContentHeight)
{
    const double ch = contentHeight();
    // The animated and the instant tap have to end at the same offsets; they differ in whether the
    // controller runs in between.
    for (bool instant : { false, true }) {
        SCOPED_TRACE(instant);
        setConfig([&](ReaderConfig &c) { c.disableTapTurnPageAnimation = instant; });
        TurnTestHost host(3, kW, ch);
        // The distance the host reports for the next tap. Once it is reset below, the animation
        // falls back to a full content height.
        host.nextStep = 123;
        PageController controller;
        ScrollPageAnimation scroll(host);
        scroll.bind(controller);
        setScrollViewOffset(0);
        scroll.tapNextPage(QPointF());
        EXPECT_EQ(controller.isAnimating(), !instant);
        if (!instant)
            EXPECT_EQ(controller.durationMs(), 220);
        // Returns without a step in the instant case, since nothing is animating.
        runToEnd(controller);
        EXPECT_NEAR(scrollViewOffset(), -123, 1e-9);
        EXPECT_EQ(host.page, 0);

        // No run under the corner: one content height.
        host.nextStep.reset();
        scroll.tapNextPage(QPointF());
        runToEnd(controller);
        EXPECT_EQ(host.page, 1);
        // The tap moves the offset from -123 to -123 - ch. Page 0, ch tall, is then out of view,
        // so page 1 becomes current and the offset gains ch again, back to -123.
        EXPECT_NEAR(scrollViewOffset(), -123 - ch + ch, 1e-9);

        // Back: the content moves down by one content height.
        scroll.tapPreviousPage(QPointF());
        runToEnd(controller);
        EXPECT_EQ(host.page, 0);
        // The same sum the other way round: -123 + ch puts the top of page 1 below the edge, page
        // 0 becomes current, and taking off its height gives -123.
        EXPECT_NEAR(scrollViewOffset(), -123, 1e-9);
    }
}

TEST_F(ScrollPullTest, ScrollPaintingDrawsUpToThreePagesUnderTheBands)
{
    const double ch = contentHeight();
    TurnTestHost host(4, kW, ch);
    // With the offset at -0.25 ch, page 1 spans 0.25 to 0.55 ch and page 2 spans 0.55 to 0.85 ch.
    // Page 3 would begin at 0.85 ch, inside the view, which is what makes the probe at 0.95 ch
    // meaningful.
    host.heights = { ch * 0.5, ch * 0.3, ch * 0.3, ch };
    ScrollPageAnimation scroll(host);
    setScrollViewOffset(-ch * 0.25);
    QImage image(int(kW), int(kH), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    scroll.paint(p, QSizeF(kW, kH));
    p.end();
    auto at = [&](double y) { return QColor(image.pixel(300, int(y))); };
    // Page 0 fills 0 .. 0.25 ch, page 1 the next 0.3 ch, page 2 the next; page 3 is not drawn.
    EXPECT_EQ(at(0.1 * ch), TurnTestHost::colourOf(0));
    EXPECT_EQ(at(0.4 * ch), TurnTestHost::colourOf(1));
    EXPECT_EQ(at(0.7 * ch), TurnTestHost::colourOf(2));
    EXPECT_NE(at(0.95 * ch), TurnTestHost::colourOf(3));
    // Row 1 falls within the span of page 0, yet white is expected. The image was filled with
    // black, so the white has to come from the painting.
    EXPECT_EQ(at(1), QColor(Qt::white));
}

// ---- Pulls ----

class PullTest : public ScrollPullTest,
                 public ::testing::WithParamInterface<PageViewType> {};

TEST_P(PullTest, APullUpLeavesPast65PxAndSpringsBackOtherwise)
{
    // 65 is the last lift that springs back and 66 the first tried that leaves; 140 also goes past
    // the 100 at which the offset stops following the finger.
    const struct {
        double lift;
        bool leaves;
    } cases[] = { { 66, true }, { 65, false }, { 140, true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lift);
        TurnTestHost host(3, kW, kH);
        PageController controller;
        auto animation = makePageTurnAnimation(GetParam(), host);
        animation->bind(controller);
        // Needed to read `direction`. A static_cast has no check at run time, so the types listed
        // in the instantiation below must all yield a PageTurnAnimation.
        auto &turn = static_cast<PageTurnAnimation &>(*animation);
        animation->onPageTouch({ TouchType::down, QPointF(300, 300) });
        // The half pixel sideways shows that a small drift still counts as a vertical pull.
        animation->onPageTouch({ TouchType::move, QPointF(300.5, 300 - c.lift) });
        EXPECT_EQ(turn.direction, PanDirection::up);
        // The offset follows the finger one to one up to 100: a lift of 66 gives -66, one of 140
        // gives -100.
        EXPECT_DOUBLE_EQ(scrollViewOffset(), -std::min(c.lift, 100.0));
        animation->onPageTouch({ TouchType::up, QPointF(300.5, 300 - c.lift) });
        if (c.leaves) {
            // Ended at once: no spring runs on a reader that is being closed.
            EXPECT_EQ(host.exits, 1);
            EXPECT_FALSE(controller.isAnimating());
            EXPECT_EQ(turn.direction, PanDirection::none);
            EXPECT_EQ(scrollViewOffset(), 0);
        } else {
            EXPECT_EQ(host.exits, 0);
            EXPECT_TRUE(controller.isAnimating());
            runToEnd(controller);
            EXPECT_EQ(scrollViewOffset(), 0);
            EXPECT_EQ(turn.direction, PanDirection::none);
        }
        EXPECT_EQ(host.page, 0);
    }
}

TEST_P(PullTest, APullDownPastTheThresholdTogglesTheBookmarkAfterTheSpring)
{
    // 19 falls short of the threshold and 20 reaches it. 250 is cut to an offset of 100 and still
    // toggles once.
    const struct {
        double pull;
        int toggles;
    } cases[] = { { 20, 1 }, { 19, 0 }, { 250, 1 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pull);
        TurnTestHost host(3, kW, kH);
        PageController controller;
        auto animation = makePageTurnAnimation(GetParam(), host);
        animation->bind(controller);
        auto &turn = static_cast<PageTurnAnimation &>(*animation);
        animation->onPageTouch({ TouchType::down, QPointF(300, 100) });
        animation->onPageTouch({ TouchType::move, QPointF(300, 100 + c.pull) });
        EXPECT_EQ(turn.direction, PanDirection::down);
        EXPECT_DOUBLE_EQ(scrollViewOffset(), std::min(c.pull, 100.0));
        animation->onPageTouch({ TouchType::up, QPointF(300, 100 + c.pull) });
        // The spring runs after the release whether or not the threshold was reached, and the
        // toggle waits for its end. That is why the count is still 0 here.
        EXPECT_TRUE(controller.isAnimating());
        EXPECT_EQ(host.toggles, 0);
        runToEnd(controller);
        EXPECT_EQ(host.toggles, c.toggles);
        EXPECT_EQ(scrollViewOffset(), 0);
        EXPECT_EQ(turn.pullDownMax, 0);
        EXPECT_EQ(host.page, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(PagedPresentations, PullTest,
                         ::testing::Values(PageViewType::cover, PageViewType::slideHorizontal, PageViewType::simulation,
                                           PageViewType::simulationBessel, PageViewType::none),
                         [](const auto &info) { return enumName(info.param).toStdString(); });

TEST_F(ScrollPullTest, TheRibbonGrowsOrShrinksByWhetherThePageCarriesABookmark)
{
    TurnTestHost host(3, kW, kH);
    CoverAnimation cover(host);
    const double t = PageTurnAnimation::pullDownThreshold();
    // `max` is the furthest point of the pull and `offset` the present one. Without a bookmark the
    // ribbon follows the offset until the pull has passed t, then does not shrink below t: 30 and
    // 12 give t, 30 and 25 give 25. With a bookmark it starts at t and, once past it, follows the
    // offset up to t: 12 gives 12, 25 gives t. These rows need t to lie between 12 and 25.
    const struct {
        bool bookmarked;
        double max;
        double offset;
        double expected;
    } cases[] = {
        { false, 10, 10, 10 }, { false, 30, 12, t },  { false, 30, 25, 25 },
        { true, 10, 10, t },   { true, 30, 12, 12 },  { true, 30, 25, t },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bookmarked << " " << c.max << " " << c.offset);
        // Both inputs are set directly, so no touch sequence is needed to reach a state.
        cover.pullDownMax = c.max;
        setScrollViewOffset(c.offset);
        EXPECT_DOUBLE_EQ(cover.bookmarkRibbonLength(c.bookmarked), c.expected);
    }
}

TEST_F(ScrollPullTest, PullsNeedTheirSettingAndAStraightFirstMove)
{
    // All moves start at (300, 300). One pixel sideways with 50 up is still a pull, two pixels
    // make it a page turn. With its setting off, a vertical move becomes a page turn by the sign
    // of dx, where a dx of 0 counts as right.
    const struct {
        bool pullUp;
        bool pullDown;
        QPointF to;
        PanDirection expected;
    } cases[] = {
        { true, true, { 301, 250 }, PanDirection::up },   { true, true, { 302, 250 }, PanDirection::right },
        { false, true, { 300, 250 }, PanDirection::right }, { true, true, { 300, 350 }, PanDirection::down },
        { true, false, { 299, 350 }, PanDirection::left },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pullUp << c.pullDown << " " << c.to.x() << "," << c.to.y());
        setConfig([&](ReaderConfig &config) {
            config.pullUpExit = c.pullUp;
            config.pullDownBookmark = c.pullDown;
        });
        TurnTestHost host(3, kW, kH);
        host.bookmarked = true;
        CoverAnimation cover(host);
        cover.onPageTouch({ TouchType::down, QPointF(300, 300) });
        cover.onPageTouch({ TouchType::move, c.to });
        EXPECT_EQ(cover.direction, c.expected);
        // A pull-down on a bookmarked page has its pictures drawn anew.
        EXPECT_EQ(host.droppedPictures, c.expected == PanDirection::down ? 1 : 0);
    }
}

} // namespace
