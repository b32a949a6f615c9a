/*
 * Drives an open reader through taps, wheel steps, trackpad drags and touches, and checks the
 * scroll offset, the run found at a point and the bookmark hook. Tests choose a turn type where
 * they need one, send input, then step the page controller by hand until its animation ends. The
 * scroll offset, config store, services and hook are global, so the fixture resets them around
 * each test.
 */
#include "app/core/service_locator.h"
#include "layout/page/page_geometry.h"
#include "layout/page/page_navigation.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_gestures.h"
#include "view/page/reader/selection/scroll_ticker.h"
#include "view/page/reader/ui/reader_screen.h"

#include "reader_fixture.h"
#include "support/test_env.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace readertest;

namespace {

class ReaderTurnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The database is replaced first, so that the config store starts over against the new
        // one.
        testenv::useFreshDatabase();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
        setScrollViewOffset(0);
    }
    void TearDown() override
    {
        // The hook may hold a lambda that refers to a test's local vector, which is gone by now.
        ReaderController::toggleBookmarkHook() = nullptr;
        // Runs a pending progress save while the services still exist; the next line removes them.
        readingProgressDebouncer().flush();
        ServiceLocator::instance().reset();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
        setScrollViewOffset(0);
    }

    // Advances the animation in simulated steps of 16 ms without real waiting. The cap of 500
    // steps, 8 seconds of animation time, ends the loop if the animation does not; callers then
    // fail on their own checks.
    static void runToEnd(PageController &pages)
    {
        for (int i = 0; i < 500 && pages.isAnimating(); ++i)
            pages.advance(16);
    }

    // Switches the open reader to the type and waits for its page laid out anew.
    static bool useTurnType(ReaderController &controller, PageViewType type)
    {
        updateReaderConfig([type](const ReaderConfig &c) {
            ReaderConfig next = c;
            next.turnPageType = type;
            return next;
        });
        // The config change takes effect asynchronously. The new type alone is not enough: the
        // current page must also have loaded with at least one line, since tests look up runs on
        // it straight away.
        return QTest::qWaitFor([&] {
            PageDataPtr data = controller.currentPageData();
            return controller.pageTurnAnimation() && controller.pageTurnAnimation()->type() == type && data
                && data->status == PageDataStatus::success && data->page && !data->page->lines.empty();
        });
    }
};

TEST_F(ReaderTurnsTest, ScrollTapNextPutsTheCutLineTenPixelsBelowTheContentTop)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("卷.txt"), 2, 60, QStringLiteral("甲")));
    auto screen = openScreen(book);
    ReaderController &controller = openController();
    ASSERT_TRUE(useTurnType(controller, PageViewType::scroll));
    LayoutManager &layout = *controller.layout();
    const PageGeometry g = PageGeometry::current();
    // The bottom right corner of the content area; the run found there is the one cut by the
    // page's lower edge.
    const QPointF corner = g.contentOrigin + QPointF(g.contentAreaWidth, g.contentAreaHeight);
    SelectionPages pages;
    const RunBox *cut = runAtPoint(layout, pages, corner, false);
    ASSERT_NE(cut, nullptr);
    // The element is kept, not the run box, because its address identifies the same piece of text
    // after the scroll.
    const ContentElement *element = cut->element.get();
    // The horizontal middle of the run, so the lookup after the scroll probes the same column.
    const double x = g.contentOrigin.x() + cut->offset.x() + cut->width / 2;

    controller.pageTurnAnimation()->tapNextPage(QPointF(x, 10));
    ASSERT_NE(controller.pageController(), nullptr);
    runToEnd(*controller.pageController());

    // The run now 10 px (and a little) below the content top is the one that was cut.
    SelectionPages after;
    // If the run now starts 10 px below the content top, adding half its height hits its vertical
    // middle, which leaves room for small rounding differences.
    const RunBox *top = runAtPoint(layout, after, QPointF(x, g.contentOrigin.y() + 10 + cut->height / 2), true);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->element.get(), element);
    EXPECT_LT(scrollViewOffset(), 0);
}

TEST_F(ReaderTurnsTest, TheWheelScrollsTheScrollViewAndStopsAtTheBookStart)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("轮.txt"), 2, 60, QStringLiteral("乙")));
    auto screen = openScreen(book);
    ReaderController &controller = openController();
    ASSERT_TRUE(useTurnType(controller, PageViewType::scroll));
    // The reader must stand on the first page of the first section, else the backward wheel step
    // would have somewhere to go.
    ASSERT_EQ(controller.currentPageIndex(), 0);
    ASSERT_EQ(controller.currentSection()->sectionIndex, 0);
    auto &gestures = ServiceLocator::instance().get<ReaderGestureController>();
    // A negative step asks to go back before the book's start and is held at 0. The positive step
    // then moves the offset to -120: forward is negative. The trackpad's 30 adds to that, giving
    // -150.
    gestures.onReaderPointerSignal(QPointF(200, 200), QPointF(0, -120));
    EXPECT_EQ(scrollViewOffset(), 0);
    gestures.onReaderPointerSignal(QPointF(200, 200), QPointF(0, 120));
    EXPECT_DOUBLE_EQ(scrollViewOffset(), -120);
    // A trackpad drag scrolls the same way; in a paged view it does nothing.
    gestures.onTrackpadScroll(QPointF(200, 200), 30);
    EXPECT_DOUBLE_EQ(scrollViewOffset(), -150);
}

TEST_F(ReaderTurnsTest, APullDownOnTheOpenBookCallsTheBookmarkToggleOnce)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("签.txt"), 2, 30, QStringLiteral("丙")));
    auto screen = openScreen(book);
    ReaderController &controller = openController();
    std::vector<ReaderController *> calls;
    ReaderController::toggleBookmarkHook() = [&](ReaderController &c) { calls.push_back(&c); };
    // A 40 px downward pull, from y = 100 to y = 140, then release.
    forwardPageTouch(controller, { TouchType::down, QPointF(300, 100) });
    forwardPageTouch(controller, { TouchType::move, QPointF(300, 140) });
    forwardPageTouch(controller, { TouchType::up, QPointF(300, 140) });
    ASSERT_NE(controller.pageController(), nullptr);
    // Release alone does not call the hook; the call comes while the page settles back in
    // runToEnd.
    EXPECT_TRUE(calls.empty());
    runToEnd(*controller.pageController());
    // Comparing whole vectors checks both the number of calls and that the hook got this
    // controller.
    EXPECT_EQ(calls, std::vector<ReaderController *>{ &controller });
    EXPECT_EQ(scrollViewOffset(), 0);
}

} // namespace
