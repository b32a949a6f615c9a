/*
 * Checks the timed scrolling that feeds synthetic touches to a page, and the loading of the
 * page-curl shader text. The ticker tests start a ScrollTicker, call its tick by hand and look at
 * the touches handed to the callback. The shader tests load a program into shared state, read it
 * back, and restore it after a failed load.
 */
#include "view/page/reader/selection/scroll_ticker.h"

#include "layout/page/page_geometry.h"
#include "layout/page/screen_metrics.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/page/impl/page_curl_shader.h"

#include <QFile>

#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace {

class ScrollTickerTest : public ::testing::Test {
protected:
    // The expected positions come from the page geometry, which depends on this window size and
    // the default config.
    void SetUp() override
    {
        WindowFacts facts;
        facts.width = 800;
        facts.height = 600;
        ScreenMetrics::current().updateFromWindow(facts);
        applyReaderConfig(readerConfigDefaults());
    }
    void TearDown() override { applyReaderConfig(readerConfigDefaults()); }
};

TEST_F(ScrollTickerTest, EachTickSendsDownMoveAndAMoveByTheStepFromTheContentEdge)
{
    const PageGeometry g = PageGeometry::current();
    const double top = g.contentOrigin.y();
    const double bottom = top + g.contentAreaHeight;
    const double step = 0.01 * g.contentAreaHeight;
    // Direction 1 starts at the top edge and moves down, -1 starts at the bottom and moves up, so
    // a step goes into the content area in both cases.
    const struct {
        int direction;
        double startY;
    } cases[] = { { 1, top }, { -1, bottom } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.direction);
        std::vector<PageTouchEvent> touches;
        std::vector<QPointF> steps;
        ScrollTicker ticker([&](const PageTouchEvent &t) { touches.push_back(t); });
        ticker.onStep = [&](QPointF p) { steps.push_back(p); };
        ticker.start(c.direction, 0.01);
        EXPECT_TRUE(ticker.isRunning());
        EXPECT_DOUBLE_EQ(ticker.step(), step);
        // Called directly while no event loop runs, so the three touches counted next come from
        // this one tick.
        ticker.tick();
        ASSERT_EQ(touches.size(), 3u);
        EXPECT_EQ(touches[0].touchType, TouchType::down);
        EXPECT_EQ(touches[1].touchType, TouchType::move);
        EXPECT_EQ(touches[2].touchType, TouchType::move);
        EXPECT_EQ(touches[0].position, QPointF(0, c.startY));
        EXPECT_EQ(touches[1].position, QPointF(0, c.startY));
        EXPECT_NEAR(touches[2].position.y() - touches[1].position.y(), c.direction * step, 1e-9);
        // The callback gets the starting point of the step, not the moved one, and gets it once
        // per tick.
        EXPECT_EQ(steps, std::vector<QPointF>{ QPointF(0, c.startY) });
    }
}

TEST_F(ScrollTickerTest, DirectionZeroOnlyStopsAndANewStartReplacesTheOldTimer)
{
    int touches = 0;
    ScrollTicker ticker([&](const PageTouchEvent &) { ++touches; });
    ticker.start(1, 0.01);
    ticker.start(-1, 0.02);
    EXPECT_TRUE(ticker.isRunning());
    EXPECT_EQ(ticker.direction(), -1);
    ticker.start(0, 0.01);
    EXPECT_FALSE(ticker.isRunning());
    // After the stop, even a direct tick sends nothing.
    ticker.tick();
    EXPECT_EQ(touches, 0);
}

TEST(PageCurlAsset, TheProgramShipsInTheResources)
{
    QFile asset(QStringLiteral(":/assets/shaders/page_curl.frag"));
    ASSERT_TRUE(asset.open(QIODevice::ReadOnly));
    loadPageCurlShader();
    const QByteArray text = pageCurlShader();
    EXPECT_EQ(text, asset.readAll());
    for (const char *input : { "uniform vec2 resolution;", "uniform vec2 pointer;", "uniform vec2 origin;",
                               "uniform sampler2D image;" })
        EXPECT_TRUE(text.contains(input)) << input;
}

TEST(PageCurlAsset, AMissingProgramIsLoggedAsAWarning)
{
    testenv::LogCapture log;
    // The failed load replaces the program with an empty one instead of keeping the former text.
    // That state is shared, so the real program is loaded again at the end for tests that run
    // later.
    loadPageCurlShaderFrom(QStringLiteral(":/assets/shaders/no_such.frag"));
    EXPECT_TRUE(pageCurlShader().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("page-curl shader missing"), LogLevel::Warning));
    loadPageCurlShader();
    EXPECT_FALSE(pageCurlShader().isEmpty());
}

} // namespace
