/*
 * Drives the two page-curl animations, CurlAnimation and SimulationAnimation, with touches, taps
 * and a hand-advanced clock, and checks their geometry, their tweens and the pixels they paint. A
 * TurnTestHost stands in for the reader: it supplies pages of known colours, holds the current
 * page and counts how the page is drawn. A touch or tap sets the corner and the pointer, the bound
 * PageController moves the pointer along the tween, and painting derives the fold from where the
 * pointer is. An animation has to be bound to its controller before a tap or a release can run.
 * The last test stands apart and checks that the curl's GPU objects are released when the
 * application quits.
 */
#include "view/page/reader/page/impl/page_turn_animation.h"

#include "layout/page/screen_metrics.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/ui/page_curl_gl.h"

#include "turn_test_host.h"

#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QCoreApplication>

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace {

using readertest::TurnTestHost;

// The page size used throughout; the literal coordinates in the tests, such as the corner (600,
// 400), depend on it.
constexpr double kW = 600;
constexpr double kB = 400;

class CurlTurnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WindowFacts facts;
        facts.width = kW;
        facts.height = kB;
        // The shared screen metrics are given the same size as the hosts, so code that reads the
        // one agrees with code that asks the other.
        ScreenMetrics::current().updateFromWindow(facts);
        applyReaderConfig(readerConfigDefaults());
    }
    void TearDown() override { applyReaderConfig(readerConfigDefaults()); }

    // Steps the clock at about 60 frames a second. A 600 ms tween ends in 38 steps; the cap of 500
    // steps, 8 seconds of animation time, makes a tween that never ends fail a later check instead
    // of hanging the run.
    static void runToEnd(PageController &controller)
    {
        for (int i = 0; i < 500 && controller.isAnimating(); ++i)
            controller.advance(16);
    }

    static QImage frame(PageGestureAnimation &animation)
    {
        QImage image(int(kW), int(kB), QImage::Format_RGB32);
        // Black marks what the animation left unpainted, so a gap shows up as a wrong colour
        // instead of random memory.
        image.fill(Qt::black);
        QPainter p(&image);
        animation.paint(p, QSizeF(kW, kB));
        return image;
    }

    // Compares channel by channel and allows for rounding in blending. The point is rounded to the
    // nearest pixel and must lie inside the image.
    static void expectColour(const QImage &image, QPointF at, const QColor &expected, int tolerance = 2)
    {
        const QColor got(image.pixel(at.toPoint()));
        EXPECT_LE(std::abs(got.red() - expected.red()), tolerance) << at.x() << "," << at.y() << " " << got.name().toStdString()
                                                                   << " vs " << expected.name().toStdString();
        EXPECT_LE(std::abs(got.green() - expected.green()), tolerance) << at.x() << "," << at.y();
        EXPECT_LE(std::abs(got.blue() - expected.blue()), tolerance) << at.x() << "," << at.y();
    }

    // The colour of an even blend, rounded down per channel: 255 and 100 give 177.
    static QColor mix(const QColor &a, const QColor &b)
    {
        return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
    }

    // Read from the applied configuration at the time of the call, so it follows whatever scheme
    // the test has set.
    static QColor paper()
    {
        return QColor::fromRgba(parseHexColor(currentReaderConfig().activeColorScheme().backgroundColor));
    }
};

TEST_F(CurlTurnTest, TheCornerFollowsTheThirdOfTheTouchDown)
{
    using S = SimulationAnimation::Corner;
    using C = CurlAnimation::Corner;
    // The right half is split by height at 133.3 and 266.7, and both limits belong to the middle
    // band. A press at exactly half the width already counts as right. On the left half the height
    // does not matter: 40 and 360 both give the left turn.
    const struct {
        QPointF at;
        S simulation;
        C curl;
    } cases[] = {
        { { 0.75 * kW, 0.1 * kB }, S::top, C::topRight2Left },
        { { 0.75 * kW, kB / 3 }, S::right, C::right2left },
        { { 0.75 * kW, 0.5 * kB }, S::right, C::right2left },
        { { 0.75 * kW, kB * 2 / 3 }, S::right, C::right2left },
        { { kW / 2, 0.9 * kB }, S::bottom, C::bottomRight2Left },
        { { 0.25 * kW, 0.1 * kB }, S::left, C::left2right },
        { { 0.25 * kW, 0.9 * kB }, S::left, C::left2right },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        // A new host and new animations for each press, so no corner is carried over from the case
        // before.
        TurnTestHost host(3, kW, kB);
        SimulationAnimation simulation(host);
        CurlAnimation curl(host);
        simulation.onPageTouch({ TouchType::down, c.at });
        curl.onPageTouch({ TouchType::down, c.at });
        EXPECT_EQ(simulation.simulationCorner, c.simulation);
        EXPECT_EQ(curl.curlCornerType, c.curl);
        // Turns along the bottom edge keep their point on it.
        const bool flat = c.curl == C::right2left || c.curl == C::left2right;
        // For a flat turn the simulation puts the point at 399 and the curl at 399.9, just short
        // of the corner's height of 400. A corner turn keeps the height of the press, for example
        // 40 for the top case.
        EXPECT_DOUBLE_EQ(simulation.currentPoint.y(), flat ? kB - 1 : c.at.y());
        EXPECT_DOUBLE_EQ(curl.curlTouch.y(), flat ? kB - 0.1 : c.at.y());
    }
}

TEST_F(CurlTurnTest, RealTouchesAreClampedToThePageAndSyntheticOnesAreNot)
{
    // The press picks the corner nearest the point under test, so no fold correction applies.
    const QPointF lower(kW - 10, kB - 10);
    const QPointF upper(kW - 10, 10);
    // The two types clamp to different limits: a touch at (650, 450) becomes (599.9, 399.9) for
    // the curl but (600, 400) for the simulation. At the top both stop at 0. A synthetic touch
    // keeps (650, -30) as it is.
    const struct {
        PageViewType type;
        bool synthetic;
        QPointF down;
        QPointF at;
        QPointF expected;
    } cases[] = {
        { PageViewType::simulationBessel, false, lower, { kW + 50, kB + 50 }, { kW - 0.1, kB - 0.1 } },
        { PageViewType::simulation, false, lower, { kW + 50, kB + 50 }, { kW, kB } },
        { PageViewType::simulationBessel, false, upper, { kW + 50, -30 }, { kW - 0.1, 0 } },
        { PageViewType::simulation, false, upper, { kW + 50, -30 }, { kW, 0 } },
        { PageViewType::simulationBessel, true, upper, { kW + 50, -30 }, { kW + 50, -30 } },
        { PageViewType::simulation, true, upper, { kW + 50, -30 }, { kW + 50, -30 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << enumName(c.type).toStdString() << " synthetic " << c.synthetic << " "
                                        << c.at.x() << "," << c.at.y());
        TurnTestHost host(3, kW, kB);
        auto animation = makePageTurnAnimation(c.type, host);
        animation->onPageTouch({ TouchType::down, c.down });
        animation->onPageTouch({ TouchType::move, c.at, c.synthetic });
        EXPECT_NEAR(animation->currentPoint.x(), c.expected.x(), 1e-9);
        EXPECT_NEAR(animation->currentPoint.y(), c.expected.y(), 1e-9);
    }
}

TEST_F(CurlTurnTest, CurlPointsOfAKnownTouch)
{
    TurnTestHost host(3, kW, kB);
    CurlAnimation curl(host);
    // The corner is set by hand because computeCurlPoints is called directly, without the press
    // that would choose it.
    curl.curlCorner = QPointF(600, 400);
    curl.computeCurlPoints(QPointF(400, 300));
    // The values follow from the midpoint of touch and corner, (500, 350). The perpendicular
    // through it meets the bottom edge at 500 - 50*50/100 = 475 and the right edge at 350 -
    // 100*100/50 = 150. Each start lies half as far again from the corner: 475 - 125/2 = 412.5 and
    // 150 - 250/2 = 25. The fold ends are halfway from the touch to the controls, and each apex is
    // the middle of its quadratic curve: (412.5 + 2*475 + 437.5)/4 = 450.
    const struct {
        const char *name;
        QPointF got;
        QPointF expected;
    } points[] = {
        { "edgeControlA", curl.edgeControlA, { 475, 400 } },  { "edgeControlB", curl.edgeControlB, { 600, 150 } },
        { "edgeStartA", curl.edgeStartA, { 412.5, 400 } },    { "edgeStartB", curl.edgeStartB, { 600, 25 } },
        { "foldEndA", curl.foldEndA, { 437.5, 350 } },        { "foldEndB", curl.foldEndB, { 500, 225 } },
        { "curveApexA", curl.curveApexA, { 450, 387.5 } },    { "curveApexB", curl.curveApexB, { 575, 137.5 } },
        { "curlTouch", curl.curlTouch, { 400, 300 } },
    };
    for (const auto &p : points) {
        EXPECT_NEAR(p.got.x(), p.expected.x(), 1e-9) << p.name;
        EXPECT_NEAR(p.got.y(), p.expected.y(), 1e-9) << p.name;
    }

    // Vertical and parallel lines give no finite point.
    for (const auto &[a, b, c, d] : { std::array<QPointF, 4>{ QPointF(1, 0), QPointF(1, 5), QPointF(0, 0), QPointF(5, 5) },
                                      std::array<QPointF, 4>{ QPointF(0, 0), QPointF(1, 1), QPointF(0, 1), QPointF(1, 2) } }) {
        // The first pair does cross, at (1, 1), but the vertical line has no finite slope; the
        // second pair has slope 1 twice. One non-finite coordinate is enough, so a caller has to
        // check both.
        const QPointF p = lineIntersection(a, b, c, d);
        EXPECT_FALSE(std::isfinite(p.x()) && std::isfinite(p.y()));
    }
}

TEST_F(CurlTurnTest, AFoldLeavingThePageMovesTheTouchUntilItMeetsTheEdgeInside)
{
    TurnTestHost host(3, kW, kB);
    CurlAnimation curl(host);
    curl.onPageTouch({ TouchType::down, QPointF(590, 390) });
    ASSERT_EQ(curl.curlCornerType, CurlAnimation::Corner::bottomRight2Left);
    // Uncorrected, the fold of (5, 0) meets the bottom edge left of the page.
    CurlAnimation probe(host);
    // Setting the corner and computing the points directly bypasses the correction in onPageTouch,
    // which gives the raw fold to compare with. The corner must match the one the press above
    // chose.
    probe.curlCorner = QPointF(kW, kB);
    probe.computeCurlPoints(QPointF(5, 0));
    // Shows that the case really needs correcting: by the geometry of the known touch, the start
    // falls near x = -48.
    ASSERT_LT(probe.edgeStartA.x(), 0);
    const QPointF corrected = probe.correctCurlTouch();

    curl.onPageTouch({ TouchType::move, QPointF(5, 0) });
    EXPECT_NEAR(curl.curlTouch.x(), corrected.x(), 1e-9);
    EXPECT_NEAR(curl.curlTouch.y(), corrected.y(), 1e-9);
    // The small allowance is for rounding, since the corrected fold may meet the edge right at x =
    // 0.
    EXPECT_GE(curl.edgeStartA.x(), -1e-6);
    EXPECT_LE(curl.edgeStartA.x(), kW);
    // The shared pointer has to take the corrected position too, or a tween starting from it would
    // jump.
    EXPECT_EQ(curl.currentPoint, curl.curlTouch);
}

TEST_F(CurlTurnTest, TapTurnsRunTheirTweensFromTheCornerStart)
{
    // A corner tap does not start where the finger is. In the lower band the start height becomes
    // 360, and for the simulation a tap at height 80 starts at 40. Only the curl limits the start
    // across the page as well: a tap at x = 570 starts at 540, while the simulation keeps 570. A
    // middle tap starts at its own point and keeps its height throughout. The end lies left of the
    // page so that the whole sheet is carried off.
    const struct {
        PageViewType type;
        QPointF tap;
        QPointF from;
        QPointF to;
    } cases[] = {
        { PageViewType::simulationBessel, { 0.95 * kW, 0.95 * kB }, { 0.9 * kW, 0.9 * kB }, { -kW, kB } },
        { PageViewType::simulationBessel, { 0.8 * kW, 0.95 * kB }, { 0.8 * kW, 0.9 * kB }, { -kW, kB } },
        { PageViewType::simulationBessel, { 0.8 * kW, 0.1 * kB }, { 0.8 * kW, 0.1 * kB }, { -kW, 0 } },
        { PageViewType::simulationBessel, { 0.8 * kW, 0.5 * kB }, { 0.8 * kW, 0.5 * kB }, { -0.75 * kW, 0.5 * kB } },
        { PageViewType::simulation, { 0.95 * kW, 0.95 * kB }, { 0.95 * kW, 0.9 * kB }, { -kW, kB - 10 } },
        { PageViewType::simulation, { 0.8 * kW, 0.2 * kB }, { 0.8 * kW, 0.1 * kB }, { -kW, 0 } },
        { PageViewType::simulation, { 0.8 * kW, 0.5 * kB }, { 0.8 * kW, 0.5 * kB }, { -kW, 0.5 * kB } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << enumName(c.type).toStdString() << " " << c.tap.x() << "," << c.tap.y());
        TurnTestHost host(3, kW, kB);
        PageController controller;
        auto animation = makePageTurnAnimation(c.type, host);
        animation->bind(controller);
        animation->tapNextPage(c.tap);
        // The factory returns the base gesture type, while the tween's end points and the
        // direction belong to PageTurnAnimation. The cast is unchecked, so it holds only for the
        // types in this table.
        auto &turn = static_cast<PageTurnAnimation &>(*animation);
        ASSERT_TRUE(turn.pointAnimation.has_value());
        EXPECT_NEAR(turn.pointAnimation->first.x(), c.from.x(), 1e-9);
        EXPECT_NEAR(turn.pointAnimation->first.y(), c.from.y(), 1e-9);
        EXPECT_NEAR(turn.pointAnimation->second.x(), c.to.x(), 1e-9);
        EXPECT_NEAR(turn.pointAnimation->second.y(), c.to.y(), 1e-9);
        EXPECT_EQ(controller.durationMs(), 600);
        // The curls run to the end of the tween: no early release near the end.
        controller.advance(590);
        // At 590 of 600 ms the page must still be the old one; it changes when the tween
        // completes.
        EXPECT_EQ(host.page, 0);
        runToEnd(controller);
        EXPECT_EQ(host.page, 1);
        EXPECT_EQ(turn.direction, PanDirection::none);

        // A previous-page tap runs 600 ms to (W, tap y).
        animation->tapPreviousPage(QPointF(50, 100));
        ASSERT_TRUE(turn.pointAnimation.has_value());
        // The end height is compared with the tween's own start rather than with the tap's 100, so
        // this checks that the path is level, not where it begins.
        EXPECT_EQ(turn.pointAnimation->second, QPointF(kW, turn.pointAnimation->first.y()));
        EXPECT_EQ(controller.durationMs(), 600);
        runToEnd(controller);
        EXPECT_EQ(host.page, 0);
    }
}

TEST_F(CurlTurnTest, ADragReleasedShortOfAQuarterWidthIsTakenBack)
{
    // The drag covers 100 of the 150 that make a quarter of the width, so distance alone never
    // completes the turn. Speed decides: a quick release still turns the page and a slow one goes
    // back.
    const struct {
        PageViewType type;
        bool quick;
        int pageAfter;
    } cases[] = {
        { PageViewType::simulationBessel, false, 0 },
        { PageViewType::simulation, false, 0 },
        { PageViewType::simulationBessel, true, 1 },
        { PageViewType::simulation, true, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << enumName(c.type).toStdString() << " quick " << c.quick);
        TurnTestHost host(3, kW, kB);
        PageController controller;
        auto animation = makePageTurnAnimation(c.type, host);
        animation->bind(controller);
        auto &turn = static_cast<PageTurnAnimation &>(*animation);
        animation->onPageTouch({ TouchType::down, QPointF(550, 200) });
        animation->onPageTouch({ TouchType::move, QPointF(450, 200) });
        if (!c.quick)
            turn.touchDownTime = QDateTime::currentDateTime().addMSecs(-1000);
        animation->onPageTouch({ TouchType::up, QPointF(450, 200) });
        EXPECT_TRUE(controller.isAnimating());
        EXPECT_EQ(turn.cancelling, !c.quick);
        EXPECT_EQ(controller.durationMs(), 600);
        if (!c.quick) {
            ASSERT_TRUE(turn.pointAnimation.has_value());
            // Going back means returning the pointer to the right edge, which for the curl is its
            // clamp limit of 599.9 and not 600.
            EXPECT_NEAR(turn.pointAnimation->second.x(), c.type == PageViewType::simulation ? kW : kW - 0.1, 1e-9);
        }
        runToEnd(controller);
        EXPECT_EQ(host.page, c.pageAfter);
        // Both outcomes must clear the start of the gesture, or the next touch would be measured
        // from this one.
        EXPECT_FALSE(turn.gestureStart.has_value());
    }
}

// The curl frame 300 ms into a tap turn of the lower corner.
TEST_F(CurlTurnTest, CurlFrameShowsTheNextPageUnderTheFlapAndTheBackAtHalfPaper)
{
    TurnTestHost host(3, kW, kB);
    PageController controller;
    CurlAnimation curl(host);
    curl.bind(controller);
    // The tap is in the lower right, so the bottom right corner is the one lifted and the next
    // page shows beneath it.
    curl.tapNextPage(QPointF(0.95 * kW, 0.95 * kB));
    controller.advance(100);
    const QImage image = frame(curl);

    // Under the flap, near the corner: the next page, without shadow.
    expectColour(image, QPointF(kW - 2, kB - 2), TurnTestHost::colourOf(1));
    // On the back, between the touch and the fold: the mirrored page at half paper colour.
    const QPointF back = (curl.curlTouch + curl.foldEndA + curl.foldEndB) / 3;
    // The average of three corners lies inside their triangle wherever the tween has moved it, so
    // the sample stays on the flap without fixed coordinates.
    expectColour(image, back, mix(TurnTestHost::colourOf(0), paper()), 3);
    // Outside the turn the page is unchanged.
    expectColour(image, QPointF(20, 20), TurnTestHost::colourOf(0));
}

TEST_F(CurlTurnTest, SimulationFrameShowsTheNextPageUnderTheFlapAndTheBackAtHalfPaper)
{
    TurnTestHost host(3, kW, kB);
    PageController controller;
    SimulationAnimation simulation(host);
    simulation.bind(controller);
    simulation.tapNextPage(QPointF(0.95 * kW, 0.95 * kB));
    controller.advance(100);
    const QImage early = frame(simulation);
    expectColour(early, QPointF(kW - 2, kB - 2), TurnTestHost::colourOf(1));
    // Outside the turn the page is unchanged.
    expectColour(early, QPointF(20, 20), TurnTestHost::colourOf(0));

    // Brings the turn to 300 ms, half of its tween, where the flap is wide enough to sample well
    // away from the roll.
    controller.advance(200);
    const QImage image = frame(simulation);

    // The fold as the program places it: the edge point at the origin's height carried to the
    // pointer, rolled over a cylinder.
    const QPointF carried(kW, simulation.dragOrigin.y());
    // Everything below is measured along n, the direction from the pointer to the carried edge
    // point. The tween has taken the pointer off the right edge by now, so d is not zero and the
    // division holds.
    const QPointF pointer = simulation.currentPoint;
    const double d = std::hypot(carried.x() - pointer.x(), carried.y() - pointer.y());
    const QPointF n = (carried - pointer) / d;
    // The radius is at most 36. For pulls shorter than about 113 it shrinks to d / pi, so half the
    // cylinder's circumference never exceeds the distance pulled.
    const double r = std::min(kW * 0.06, d / std::numbers::pi);
    // Places the fold line so that the pointer and the carried point mirror each other. They lie
    // at (pi*r - d)/2 and (pi*r + d)/2 from it, which add up to pi*r.
    const double c = QPointF::dotProduct(carried, n) - (d + std::numbers::pi * r) / 2;
    auto along = [&](QPointF p) { return QPointF::dotProduct(p, n) - c; };

    // A back pixel well away from the cylinder whose mirrored source lies inside the page.
    const QPointF back = pointer + n * (-5.5 * r - along(pointer));
    ASSERT_NEAR(along(back), -5.5 * r, 1e-6);
    // On the flat back, a point at a shows the page from pi*r - a. With a radius of 36, a = -198
    // comes from about 113 + 198 = 311.
    const QPointF source = back + n * (std::numbers::pi * r - 2 * along(back));
    // A sample whose source fell outside the page would have no back to show, so this is checked
    // before the colour. The margin of 4 keeps it off the page's edges.
    ASSERT_TRUE(QRectF(4, 4, kW - 8, kB - 8).contains(source));
    expectColour(image, back, mix(TurnTestHost::colourOf(0), TurnTestHost::paperOf(0)), 3);
}

// The curls draw the turning page mirrored (the back) and under the fold's clip paths: they take
// it from one image made at the tap, never drawing the page itself (its text) through the mirror.
TEST_F(CurlTurnTest, ATurnRasterisesTheTurningPageOnceAndNeverDrawsItMirrored)
{
    for (PageViewType type : { PageViewType::simulationBessel, PageViewType::simulation }) {
        for (bool forward : { true, false }) {
            SCOPED_TRACE(enumName(type).toStdString() + (forward ? " forward" : " back"));
            TurnTestHost host(3, kW, kB);
            // The middle of three pages, so that there is a neighbour in both directions.
            host.page = 1;
            PageController controller;
            auto animation = makePageTurnAnimation(type, host);
            animation->bind(controller);
            if (forward)
                animation->tapNextPage(QPointF(0.95 * kW, 0.95 * kB));
            else
                animation->tapPreviousPage(QPointF(0.05 * kW, 0.95 * kB));
            int frames = 0;
            // Every step is painted, because a page drawn again on a later frame is exactly what
            // the counters should catch. The limit of 100 is well above the 38 steps a full turn
            // takes.
            for (; frames < 100 && controller.isAnimating(); ++frames) {
                controller.advance(16);
                frame(*animation);
            }
            // Without this, a turn that never started would pass the check for zero mirrored
            // draws.
            ASSERT_GT(frames, 10);
            EXPECT_EQ(host.transformedDraws, 0);
            EXPECT_EQ(host.pageImages, 1);
        }
    }
}

TEST_F(CurlTurnTest, BadSchemeColourTextDrawsTurnsAndPullsInsteadOfThrowing)
{
    // A synced scheme row whose colours are not hex.
    ReaderConfig config = readerConfigDefaults();
    ReaderColorSchemaEntry scheme = builtinLightColorSchema();
    // G and Z are not hex digits, so each of the three strings fails to parse although its length
    // is that of a colour.
    scheme.backgroundColor = QStringLiteral("#GG0000");
    scheme.textColor = QStringLiteral("#ZZZZZZZZ");
    scheme.primaryColor = QStringLiteral("#12345G");
    config.lightColorSchema = scheme;
    applyReaderConfig(config);
    for (PageViewType type : { PageViewType::simulationBessel, PageViewType::simulation, PageViewType::slideHorizontal }) {
        SCOPED_TRACE(enumName(type).toStdString());
        TurnTestHost host(3, kW, kB);
        PageController controller;
        auto animation = makePageTurnAnimation(type, host);
        animation->bind(controller);
        // Checked at run time here, because the slide type joins the two curls in this loop.
        auto *turn = dynamic_cast<PageTurnAnimation *>(animation.get());
        ASSERT_TRUE(turn);
        for (PanDirection pull : { PanDirection::down, PanDirection::up }) {
            // Set directly so that a frame is painted as a pull up or down without playing the
            // gesture. It has to go back to none before the tap below starts a turn.
            turn->direction = pull;
            EXPECT_NO_THROW(frame(*animation));
        }
        turn->direction = PanDirection::none;
        animation->tapNextPage(QPointF(0.95 * kW, 0.95 * kB));
        controller.advance(100);
        QImage image;
        EXPECT_NO_THROW(image = frame(*animation));
        // Outside the turn the page is still drawn.
        if (!image.isNull())
            expectColour(image, QPointF(20, 20), TurnTestHost::colourOf(0));
    }
}

TEST_F(CurlTurnTest, NonFinitePointsStillDrawThePageUnderneath)
{
    for (PageViewType type : { PageViewType::simulationBessel, PageViewType::simulation }) {
        SCOPED_TRACE(enumName(type).toStdString());
        TurnTestHost host(3, kW, kB);
        PageController controller;
        auto animation = makePageTurnAnimation(type, host);
        animation->bind(controller);
        // A real press and a short drag to the left begin a forward turn, so that there is a fold
        // to spoil.
        animation->onPageTouch({ TouchType::down, QPointF(550, 390) });
        animation->onPageTouch({ TouchType::move, QPointF(500, 380) });
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // Sent as synthetic because such touches are not clamped, so the NaN reaches the fold
        // geometry unchanged.
        animation->onPageTouch({ TouchType::move, QPointF(nan, nan), true });
        const QImage image = frame(*animation);
        const QColor corner(image.pixel(int(kW) - 2, int(kB) - 2));
        // Either page is accepted, since no fold can be placed. What must not appear is the black
        // of the empty image.
        EXPECT_TRUE(corner == TurnTestHost::colourOf(1) || corner == TurnTestHost::colourOf(0)) << corner.name().toStdString();
    }
}

} // namespace

TEST(PageCurlGpu, ItsContextAndSurfaceGoWhenTheApplicationQuits)
{
    // Held in a static: left alone they would be destroyed after the application and its
    // platform, at process exit.
    adoptPageCurlGpuObjectsForTest();
    // Makes the final check meaningful: it could not fail if nothing had been held to begin with.
    ASSERT_TRUE(pageCurlGpuHoldsResources());
    // Posted to run once the event loop has started, because a quit called before exec has no
    // effect.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_FALSE(pageCurlGpuHoldsResources());
}
