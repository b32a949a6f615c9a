/*
 * Runs the page-turn animations without a reader, a clock or real pages. Taps and touches go into
 * an animation, which drives the PageController bound to it and asks its host to change the page;
 * bind() therefore comes before any input. The tests move time on by calling advance() with
 * milliseconds and then look at the host's page number, the controller's state or the colours of a
 * painted frame. The fake host gives each page a flat colour, so one pixel tells which page lies
 * at a spot.
 */
#include "view/page/reader/page/impl/page_turn_animation.h"

#include "i18n/paired_text.h"
#include "layout/page/screen_metrics.h"
#include "view/page/reader/config/reader_text_style.h"

#include "reader_test_support.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// The window, the host's pages and the painted frames share this size, so the distances in the
// tests are fractions of 600.
constexpr double kWidth = 600;
constexpr double kHeight = 400;

// A book of `pages` pages in one run; each page's picture is filled with its own colour.
class FakeHost : public PageTurnHost {
public:
    explicit FakeHost(int pages) : m_pages(pages) {}
    int page = 0;
    int repaints = 0;

    // At the last page the call changes nothing and returns false, and previousPage() does the
    // same at page 0.
    bool nextPage() override
    {
        if (!hasNextPage())
            return false;
        ++page;
        return true;
    }
    bool previousPage() override
    {
        if (!hasPreviousPage())
            return false;
        --page;
        return true;
    }
    bool hasNextPage() const override { return page < m_pages - 1; }
    bool hasPreviousPage() const override { return page > 0; }
    void drawPage(QPainter &painter, PageSlot slot, QPointF at) override
    {
        // With page at 1, the current slot draws page 1, the next slot page 2 and the previous
        // slot page 0.
        const int shown = slot == PageSlot::current ? page : slot == PageSlot::next ? page + 1 : page - 1;
        painter.fillRect(QRectF(at, QSizeF(kWidth, kHeight)), colourOf(shown));
    }
    void requestRepaint() override { ++repaints; }

    // The hue moves 70 degrees per page, so neighbours differ clearly. The trip through rgb()
    // matters: QColor's comparison also looks at the colour model, and a colour read from an image
    // is RGB, not HSV.
    static QColor colourOf(int page) { return QColor(QColor::fromHsv((page * 70) % 360, 200, 200).rgb()); }

private:
    int m_pages;
};

class PageTurnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WindowFacts facts;
        facts.width = kWidth;
        facts.height = kHeight;
        ScreenMetrics::current().updateFromWindow(facts);
        applyReaderConfig(readerConfigDefaults());
    }
    void TearDown() override { applyReaderConfig(readerConfigDefaults()); }

    // Steps the controller by frames until it stops or the frame budget runs out.
    static void runToEnd(PageController &controller)
    {
        // At most 500 frames, or 8 seconds of animation; one that does not settle then fails the
        // checks that follow and does not hang.
        for (int i = 0; i < 500 && controller.isAnimating(); ++i)
            controller.advance(16);
    }

    // Paints a whole frame and reads one pixel halfway down. The black ground shows up where no
    // page was drawn. Painting also changes the animation's state, so two calls in a row are not
    // the same as one.
    static QColor colourAt(PageGestureAnimation &animation, double x)
    {
        QImage image(int(kWidth), int(kHeight), QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        animation.paint(p, QSizeF(kWidth, kHeight));
        p.end();
        return QColor(image.pixel(int(x), int(kHeight / 2)));
    }
};

TEST_F(PageTurnTest, SpringSettlesOnItsEndAndATimedRunCompletes)
{
    // For a mass of 1 and a stiffness of 800, critical damping is 2 * sqrt(800), about 56.6. The
    // factor 1.2 puts it above that, so the spring comes to rest without swinging back and forth.
    SpringSimulation spring(1, 800, 1.2 * 2 * std::sqrt(800.0), 600, 0, 0.003);
    EXPECT_FALSE(spring.isDone(0));
    EXPECT_TRUE(spring.isDone(2));
    EXPECT_NEAR(spring.x(2), 0, 1);

    PageController controller;
    std::vector<PageController::Status> statuses;
    controller.addStatusListener([&](PageController::Status s) { statuses.push_back(s); });
    controller.setDurationMs(200);
    controller.forward();
    controller.advance(100);
    // 100 of 200 ms is half the run; the next step reaches 250 ms, and the value stops at 1.
    EXPECT_DOUBLE_EQ(controller.value(), 0.5);
    controller.advance(150);
    EXPECT_DOUBLE_EQ(controller.value(), 1.0);
    EXPECT_EQ(controller.status(), PageController::Status::completed);
    controller.animateWith(spring);
    runToEnd(controller);
    // The spring is merely near 0 when it counts as done, but the controller must end on exactly
    // 0, or a page would rest a fraction of a pixel off.
    EXPECT_EQ(controller.value(), 0);
    // The spring run goes down from 600 to 0 and still reports forward and then completed, as the
    // timed run does.
    EXPECT_EQ(statuses, (std::vector<PageController::Status>{ PageController::Status::forward,
                                                              PageController::Status::completed,
                                                              PageController::Status::forward,
                                                              PageController::Status::completed }));
}

TEST_F(PageTurnTest, AnAnimatedTapTurnsOnlyAtTheSyntheticRelease)
{
    for (PageViewType type : { PageViewType::cover, PageViewType::slideHorizontal }) {
        SCOPED_TRACE(enumName(type).toStdString());
        FakeHost host(3);
        PageController controller;
        auto animation = makePageTurnAnimation(type, host);
        animation->bind(controller);
        animation->tapNextPage(QPointF(kWidth - 1, kHeight / 2));
        EXPECT_TRUE(controller.isAnimating());
        // The page number changes at the end of the turn, so the frames until then still draw the
        // old page as the current one.
        EXPECT_EQ(host.page, 0);
        // A second tap while the turn runs is dropped.
        animation->tapNextPage(QPointF(kWidth - 1, kHeight / 2));
        controller.advance(100);
        EXPECT_EQ(host.page, 0);
        runToEnd(controller);
        // Had the second tap been taken, the host would stand at page 2.
        EXPECT_EQ(host.page, 1);
        EXPECT_FALSE(controller.isAnimating());

        animation->tapPreviousPage(QPointF(0, kHeight / 2));
        runToEnd(controller);
        EXPECT_EQ(host.page, 0);
        // The cast relies on both tested types being built as a PageTurnAnimation.
        auto &turn = static_cast<PageTurnAnimation &>(*animation);
        // Direction and gesture start must be cleared after a turn, or the next gesture would
        // begin with values left over from this one.
        EXPECT_EQ(turn.direction, PanDirection::none);
        EXPECT_FALSE(turn.gestureStart.has_value());
    }
}

TEST_F(PageTurnTest, NoPageToGoToToastsAndStays)
{
    // The host has two pages, so going back from page 0 and forward from page 1 both run off the
    // book.
    const struct {
        bool forward;
        int page;
        const char *zh;
    } cases[] = { { false, 0, "已经是第一页了" }, { true, 1, "已经是最后一页了" } };
    for (const auto &c : cases) {
        FakeHost host(2);
        host.page = c.page;
        PageController controller;
        auto animation = makePageTurnAnimation(PageViewType::cover, host);
        animation->bind(controller);
        // Has to exist before the tap, since the toast is raised during the call.
        readertest::ToastCapture toasts;
        if (c.forward)
            animation->tapNextPage(QPointF(kWidth - 1, 10));
        else
            animation->tapPreviousPage(QPointF(0, 10));
        EXPECT_FALSE(controller.isAnimating());
        EXPECT_EQ(host.page, c.page);
        // pairedText picks the text for the current interface language, so the check holds in
        // either one.
        EXPECT_EQ(toasts.messages, QStringList{ pairedText(c.zh, "No more pages") });
    }
}

TEST_F(PageTurnTest, WithoutTapAnimationTheTapTurnsAtOnceAndStaysSilentAtTheEnd)
{
    ReaderConfig config;
    config.disableTapTurnPageAnimation = true;
    applyReaderConfig(config);
    FakeHost host(2);
    PageController controller;
    auto animation = makePageTurnAnimation(PageViewType::cover, host);
    animation->bind(controller);
    readertest::ToastCapture toasts;
    animation->tapNextPage(QPointF(kWidth - 1, 10));
    // No advance() was called, so the page changed inside the tap itself.
    EXPECT_EQ(host.page, 1);
    animation->tapNextPage(QPointF(kWidth - 1, 10));
    EXPECT_EQ(host.page, 1);
    // The second tap was made on the last page, where an animated tap would have raised a toast.
    EXPECT_TRUE(toasts.messages.isEmpty());
    EXPECT_FALSE(controller.isAnimating());
}

TEST_F(PageTurnTest, TheNonePresentationTurnsOnTapsOnlyAndAtOnce)
{
    FakeHost host(3);
    PageController controller;
    auto animation = makePageTurnAnimation(PageViewType::none, host);
    animation->bind(controller);
    animation->tapNextPage(QPointF(kWidth - 1, 10));
    EXPECT_EQ(host.page, 1);
    animation->tapPreviousPage(QPointF(0, 10));
    EXPECT_EQ(host.page, 0);

    auto &turn = static_cast<PageTurnAnimation &>(*animation);
    // The taps may have left a gesture start behind; without it the drag begins as a fresh one.
    turn.gestureStart.reset();
    // A drag of 400 px, far more than the quarter page that turns a cover page, yet this type must
    // ignore it.
    animation->onPageTouch({ TouchType::down, QPointF(500, 10) });
    animation->onPageTouch({ TouchType::move, QPointF(100, 10) });
    animation->onPageTouch({ TouchType::up, QPointF(100, 10) });
    runToEnd(controller);
    EXPECT_EQ(host.page, 0);
}

TEST_F(PageTurnTest, ADragReleaseTurnsOrSpringsBackByDistanceAndSpeed)
{
    // 120 px of a 600 px reader is less than a quarter: only a quick release turns.
    const struct {
        // A quarter of 600 is 150: 120 px falls short and 200 px is enough even for a slow
        // release.
        double travel;
        bool quick;
        int expectedPage;
    } cases[] = { { 120, false, 0 }, { 120, true, 1 }, { 200, false, 1 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.travel);
        FakeHost host(3);
        PageController controller;
        auto animation = makePageTurnAnimation(PageViewType::cover, host);
        auto &turn = static_cast<PageTurnAnimation &>(*animation);
        animation->bind(controller);
        animation->onPageTouch({ TouchType::down, QPointF(400, 100) });
        // The first move fixes the origin of the drag at 398, which is why the travel is measured
        // from there and not from the touch at 400.
        animation->onPageTouch({ TouchType::move, QPointF(398, 100) });
        animation->onPageTouch({ TouchType::move, QPointF(398 - c.travel, 100) });
        if (!c.quick)
            turn.touchDownTime = QDateTime::currentDateTime().addMSecs(-1000);
        animation->onPageTouch({ TouchType::up, QPointF(398 - c.travel, 100) });
        EXPECT_TRUE(controller.isAnimating());
        // Both outcomes animate, so this flag is what tells a spring back from a turn before the
        // run ends.
        EXPECT_EQ(turn.cancelling, c.expectedPage == 0);
        runToEnd(controller);
        EXPECT_EQ(host.page, c.expectedPage);
        EXPECT_EQ(turn.direction, PanDirection::none);
    }
}

TEST_F(PageTurnTest, ADragPastTheEndTurnsWithoutFurtherAnimation)
{
    FakeHost host(3);
    PageController controller;
    auto animation = makePageTurnAnimation(PageViewType::slideHorizontal, host);
    animation->bind(controller);
    animation->onPageTouch({ TouchType::down, QPointF(590, 100) });
    animation->onPageTouch({ TouchType::move, QPointF(580, 100) });
    // The origin was fixed at x = 580: the turn ends at 580 - 600.
    animation->onPageTouch({ TouchType::move, QPointF(-30, 100) });
    animation->onPageTouch({ TouchType::up, QPointF(-30, 100) });
    // From 580 to -30 is 610 px, past the full width of 600, so no distance is left to animate and
    // the release turns the page at once.
    EXPECT_FALSE(controller.isAnimating());
    EXPECT_EQ(host.page, 1);
}

TEST_F(PageTurnTest, TurningFramesComposeTheRightPages)
{
    // Halfway through a forward turn: cover shows the moving current page on the left and the
    // next page underneath on the right; slide shows both side by side the same way. Backwards,
    // the previous page comes in from the left.
    const struct {
        PageViewType type;
        bool forward;
        int leftPage;
        int rightPage;
    } cases[] = { { PageViewType::cover, true, 1, 2 },
                  { PageViewType::slideHorizontal, true, 1, 2 },
                  { PageViewType::cover, false, 0, 1 },
                  { PageViewType::slideHorizontal, false, 0, 1 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(enumName(c.type).toStdString() + (c.forward ? " forward" : " back"));
        FakeHost host(3);
        // The middle page of three has a neighbour on either side, so both directions can run.
        host.page = 1;
        PageController controller;
        auto animation = makePageTurnAnimation(c.type, host);
        animation->bind(controller);
        EXPECT_EQ(colourAt(*animation, 300), FakeHost::colourOf(1)); // at rest
        if (c.forward)
            animation->tapNextPage(QPointF(kWidth - 1, 10));
        else
            animation->tapPreviousPage(QPointF(0, 10));
        controller.advance(100); // half of the 200 ms tween
        // At half time the moving edge is at x = 300, so x = 150 samples the left page and x = 450
        // the right one.
        EXPECT_EQ(colourAt(*animation, 150), FakeHost::colourOf(c.leftPage));
        // A paint clears the pending turn; the next tick would set it again.
        static_cast<PageTurnAnimation &>(*animation).turnPaintPending = true;
        EXPECT_EQ(colourAt(*animation, 450), FakeHost::colourOf(c.rightPage));
    }
}

} // namespace
