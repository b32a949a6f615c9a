// The pages a turn shows are painted ahead while the reader rests, the wheel keeps them, and a
// page image is placed on whole pixels (off them the raster engine resamples it, many times slower).
// Whole-book numbers keep the page pictures, and a refresh that lands mid-turn paints no page in a
// frame of the turn: the new pictures are painted between frames.
#include "app/core/service_locator.h"
#include "layout/page/batch_layout_engine.h"
#include "layout/page/page_geometry.h"
#include "layout/page/page_navigation.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/page/page_painter.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_gestures.h"
#include "view/page/reader/ui/reader_screen.h"

#include "reader_fixture.h"
#include "support/test_env.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

using namespace readertest;

namespace {

// The services, the reader config and the scroll offset outlive a single test, so they are put
// back on both sides of it. SetUp also starts from a fresh database, so no stored progress or
// setting leaks in.
class PagePreparerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
        setScrollViewOffset(0);
    }
    void TearDown() override
    {
        // A progress save still waiting is carried out now, while the services exist; left
        // pending, it could fire after reset() or during the next test.
        readingProgressDebouncer().flush();
        ServiceLocator::instance().reset();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
        setScrollViewOffset(0);
    }

    // Switches the turn type and waits until a turn could really run. Returns false when the wait
    // runs out, so callers assert on it before they touch the page data.
    static bool useTurnType(ReaderController &controller, PageViewType type)
    {
        updateReaderConfig([type](const ReaderConfig &c) {
            ReaderConfig next = c;
            next.turnPageType = type;
            return next;
        });
        // The animation must exist with the new type, the current page must be laid out with lines
        // on it, and the next page must be ready too. The pointers are tested before they are
        // followed, because both may be null while layout runs.
        return QTest::qWaitFor([&] {
            PageDataPtr data = controller.currentPageData();
            PageDataPtr next = controller.pageDataOf(PageSlot::next);
            return controller.pageTurnAnimation() && controller.pageTurnAnimation()->type() == type && data
                && data->status == PageDataStatus::success && !data->page->lines.empty() && next
                && next->status == PageDataStatus::success;
        });
    }

    // One frame of the page view.
    static void paintFrame(ReaderController &controller)
    {
        // The frame itself is thrown away. What matters is the side effect: a page drawn without a
        // cached picture is painted and put in the cache.
        QImage frame(800, 600, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&frame);
        paintReaderPage(painter, QSizeF(800, 600), controller.pageTurnAnimation());
    }

    static QString keyOf(const PageDataPtr &data)
    {
        // Uses the cache's own key function, so a lookup here matches the entries the painter
        // made. The page must be set, as it is dereferenced.
        return PageImageCache::pageCacheKeyOf(data->sectionIndex, data->pageIndex, *data->page);
    }

    // The cached picture's identity (a picture painted again is another one); 0 when none.
    static qint64 pictureOf(ReaderController &controller, const PageDataPtr &data)
    {
        const std::optional<QImage> image = controller.pageCache()->images.get(keyOf(data));
        // Copies of a QImage share their cacheKey, while an image painted anew gets another, even
        // when its pixels are equal. That tells a kept picture from a repainted one.
        return image ? image->cacheKey() : 0;
    }
};

TEST_F(PagePreparerTest, ThePagesATurnShowsArePaintedWhileThePageRests)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("备.txt"), 3, 80, QStringLiteral("甲")));
    auto screen = openScreen(book);
    ReaderController &controller = openController();
    for (PageViewType type : { PageViewType::cover, PageViewType::scroll }) {
        SCOPED_TRACE(enumName(type).toStdString());
        ASSERT_TRUE(useTurnType(controller, type));
        // Pictures prepared during the wait above would satisfy the check below, so the round
        // starts from an empty cache.
        controller.pageCache()->clearPageImageCaches();
        paintFrame(controller);
        const QString next = keyOf(controller.pageDataOf(PageSlot::next));
        // The frame needs just the current page. That the next page's picture appears without
        // another frame shows that the preparer made it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller.pageCache()->images.containsKey(next); }, 3000));
        // Work still queued could add a picture during the turn and change the count for a reason
        // other than a frame.
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller.pagePreparer().isIdle(); }, 3000));
        // The turn's frames paint no page: every image they draw is there already.
        const std::size_t images = controller.pageCache()->images.size();
        // The point lies near the bottom right corner of the 800 by 600 page.
        controller.pageTurnAnimation()->tapNextPage(QPointF(780, 580));
        for (int frame = 0; frame < 3; ++frame) {
            controller.pageController()->advance(16);
            paintFrame(controller);
        }
        // A page painted by a frame would have been added to the cache, so an unchanged count
        // means that the three frames drew from it.
        EXPECT_EQ(controller.pageCache()->images.size(), images);
    }
}

TEST_F(PagePreparerTest, WholeBookNumbersKeepThePagePictures)
{
    // The header and footer that show the numbers are painted over the pictures in every frame:
    // a whole-book run that starts, reports progress and ends repaints, it never drops a picture
    // (the next frame, often one of a turn, then painted the page again).
    updateReaderConfig([](const ReaderConfig &c) {
        // The numbers must be on screen, or the run would have no visible text to update.
        ReaderConfig next = c;
        next.statusItemTypeFooterRight = StatusItemType::pageInBook;
        return next;
    });
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("全.txt"), 6, 80, QStringLiteral("丁")));
    auto screen = openScreen(book);
    ReaderController &controller = openController();
    ASSERT_TRUE(useTurnType(controller, PageViewType::cover));
    LayoutManager &layout = *controller.layout();
    // The opening's refresh and the whole-book run it starts are over.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return layout.totalPageCount() > 0 && !layout.isBatchRunning() && !layout.batchDebouncer().isPending(); },
        10000));
    paintFrame(controller);
    const PageDataPtr current = controller.currentPageData();
    const qint64 picture = pictureOf(controller, current);
    // Without a picture both sides of the last comparison would be 0 and the test would pass for
    // nothing.
    ASSERT_NE(picture, 0);
    int repaints = 0;
    QObject::connect(&ServiceLocator::instance().get<ReaderRepaintNotifier>(), &ReaderRepaintNotifier::repaintRequested,
                     [&] { ++repaints; });
    // The second run uses the config already in use; batchConfig is emptied first so that the run
    // starts afresh and the numbers are counted again.
    layout.batchConfig.reset();
    startBatchLayout(layout, controller.batchLayoutBook(), currentReaderConfig());
    // The run being over is not enough: the total must be known as well, which rules out a run
    // that ended without numbers.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !layout.isBatchRunning() && layout.totalPageCount() > 0; }, 10000));
    EXPECT_GT(repaints, 0);
    // The same identity means that the picture was neither dropped nor painted again, although
    // repaints were asked for.
    EXPECT_EQ(pictureOf(controller, current), picture);
}

TEST_F(PagePreparerTest, APictureClearMidTurnPaintsNoPageInAFrameOfTheTurn)
{
    // The reader's own refreshes empty the picture caches (after a relayout, a scheme image, a
    // read-aloud change); one that lands mid-turn made the next frame paint two or three pages.
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("转.txt"), 3, 80, QStringLiteral("戊")));
    auto screen = openScreen(book);
    ReaderController &controller = openController();
    int repaints = 0;
    QObject::connect(&ServiceLocator::instance().get<ReaderRepaintNotifier>(), &ReaderRepaintNotifier::repaintRequested,
                     [&] { ++repaints; });
    for (PageViewType type : { PageViewType::cover, PageViewType::slideHorizontal, PageViewType::simulation,
                               PageViewType::simulationBessel, PageViewType::scroll }) {
        SCOPED_TRACE(enumName(type).toStdString());
        // Each round leaves the reader a page further on, so the next one starts again from the
        // first page.
        controller.moveToSection(0, 0, 0.0);
        ASSERT_TRUE(useTurnType(controller, type));
        paintFrame(controller);
        // With the preparer at rest, no work from before the turn can put a picture in the cache
        // after it is cleared.
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller.pagePreparer().isIdle(); }, 3000));
        controller.pageTurnAnimation()->tapNextPage(QPointF(780, 580));
        controller.pageController()->advance(16);
        paintFrame(controller);
        // The clear has to fall inside a running turn; a turn that had ended after its first 16 ms
        // would prove nothing.
        ASSERT_TRUE(controller.pageController()->isAnimating());
        controller.pageCache()->clearPageImageCaches();
        // Every frame to the one that ends the turn, on the page it lands on.
        int frame = 0;
        // The body runs before the condition is tested, so the frame in which the turn ends is
        // checked too. The limit of 100 frames, 1.6 seconds of animation, keeps a turn that does
        // not stop from hanging the test.
        do {
            controller.pageController()->advance(16);
            paintFrame(controller);
            // Pages painted in a frame are cached, so an empty cache shows that the frame did
            // without painting one. No events are processed in this loop, so work queued for
            // between frames cannot run here.
            EXPECT_EQ(controller.pageCache()->images.size(), 0u) << "frame " << frame;
        } while (controller.pageController()->isAnimating() && ++frame < 100);
        // The pictures come between frames, and the page is painted again with them.
        repaints = 0;
        // Read after the turn, so this is the page it landed on.
        const PageDataPtr current = controller.currentPageData();
        EXPECT_TRUE(QTest::qWaitFor([&] { return pictureOf(controller, current) != 0 && repaints > 0; }, 3000));
        // The offset is shared by all readers, and the scroll type may leave it changed.
        setScrollViewOffset(0);
    }
}

TEST_F(PagePreparerTest, AFrameOfAMovingPageShowsTheLastPictureOnlyOfTheSamePlace)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("替.txt"), 2, 80, QStringLiteral("己")));
    auto screen = openScreen(book);
    ReaderController &controller = openController();
    ASSERT_TRUE(useTurnType(controller, PageViewType::cover));
    PagePreparer &preparer = controller.pagePreparer();
    PageImageCache &cache = *controller.pageCache();
    const PageDataPtr shown = controller.currentPageData();
    // ratio and moving are passed to framePicture; change alters the copied page data before that.
    // standIn tells whether the earlier picture is expected back in place of a new one.
    struct Case {
        const char *name;
        std::function<void(PageData &)> change;
        double ratio;
        bool moving;
        bool standIn;
    };
    const QList<Case> cases = {
        // The section laid out again: another page object, the same place.
        { "laid out again, moving", [](PageData &) {}, 1, true, true },
        { "laid out again, at rest", [](PageData &) {}, 1, false, false },
        { "a page of the section never drawn", [](PageData &d) { d.pageIndex += 5; }, 1, true, false },
        { "another section", [](PageData &d) { ++d.sectionIndex; }, 1, true, false },
        { "another pixel ratio", [](PageData &) {}, 2, true, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QTest::qWaitFor([&] { return preparer.isIdle(); }, 3000));
        // Drawn at rest, so this is a real picture of the page, which the preparer can then hold
        // as the last one for its place.
        const QImage last = preparer.framePicture(*shown, 1, false);
        // With the cache empty, the old picture can come back just from what the preparer
        // remembers.
        cache.clearPageImageCaches();
        PageData data = *shown;
        // A copied page is a new object with the same lines, as after a relayout. The data is
        // copied too, so the change leaves the shown page alone.
        data.page = std::make_shared<LayoutPage>(*shown->page);
        c.change(data);
        const QImage picture = preparer.framePicture(data, c.ratio, c.moving);
        EXPECT_EQ(picture.cacheKey() == last.cacheKey(), c.standIn);
        // A page painted in the frame is cached; a stand-in is not, its page is prepared.
        EXPECT_EQ(cache.images.containsKey(keyOf(std::make_shared<PageData>(data))), !c.standIn);
        EXPECT_EQ(preparer.isIdle(), !c.standIn);
        // Drops the queued page, so the next case starts without work left from this one.
        preparer.cancel();
    }
}

TEST_F(PagePreparerTest, AWheelNotchWithoutASelectionKeepsTheCachedPages)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("滚.txt"), 2, 80, QStringLiteral("乙")));
    auto screen = openScreen(book);
    ReaderController &controller = openController();
    ASSERT_TRUE(useTurnType(controller, PageViewType::scroll));
    // A frame puts the current page in the cache; the assertion below makes sure there is
    // something for the wheel to keep.
    paintFrame(controller);
    const QString current = keyOf(controller.currentPageData());
    ASSERT_TRUE(controller.pageCache()->images.containsKey(current));
    // In Qt a wheel delta of 120 is one notch.
    ServiceLocator::instance().get<ReaderGestureController>().onReaderPointerSignal(QPointF(200, 200), QPointF(0, 120));
    EXPECT_TRUE(controller.pageCache()->images.containsKey(current));
}

TEST_F(PagePreparerTest, APageImagePaintedInSlicesIsTheImageOfOnePass)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("片.txt"), 1, 60, QStringLiteral("丙")));
    auto screen = openScreen(book);
    ReaderController &controller = openController();
    ASSERT_TRUE(useTurnType(controller, PageViewType::cover));
    const PageDataPtr data = controller.currentPageData();
    // With too few lines the slices would hardly differ from a single pass.
    ASSERT_GT(data->page->lines.size(), 3u);
    // A cache of its own, so the whole image is painted here and not taken from the reader's
    // pictures.
    PageImageCache cache;
    const QImage whole = pageImageOf(cache, *data, 1);
    PageImagePainting painting(*data, 1);
    int slices = 1;
    // A budget of 0 paints one line per call, and paintFor returns true on the call that finishes.
    // That last call is not counted by the loop, so slices begins at 1: four lines give false
    // three times, then true, and the count is 4.
    while (!painting.paintFor(0))
        ++slices;
    EXPECT_EQ(std::size_t(slices), data->page->lines.size());
    // QImage compares pixels here, so the slices must match the single pass exactly.
    EXPECT_EQ(painting.image(), whole);
}

TEST(PageImageCacheRemovals, AnImagePaintedAheadIsKeptOnlyWhenNothingMeantForItWasRemoved)
{
    struct Case {
        const char *name;
        std::function<void(PageImageCache &)> remove;
        bool dropped;
    };
    // Section 3, page 7, then a part that belongs to the page's content. evictPageImages takes the
    // page first and the section second, so (7, 3) hits this key; a page of -1 stands for the
    // whole section.
    const QString key = QStringLiteral("3_7_1234");
    const QList<Case> cases = {
        { "nothing", [](PageImageCache &) {}, false },
        { "another page's key", [](PageImageCache &c) { c.clearPageImageCaches(QStringLiteral("3_8_99")); }, false },
        { "another section", [](PageImageCache &c) { c.evictPageImages(-1, 30); }, false },
        { "its own key", [&](PageImageCache &c) { c.clearPageImageCaches(key); }, true },
        { "its page", [](PageImageCache &c) { c.evictPageImages(7, 3); }, true },
        { "its section", [](PageImageCache &c) { c.evictPageImages(-1, 3); }, true },
        { "everything", [](PageImageCache &c) { c.clearPageImageCaches(); }, true },
        // More removals than are remembered: the worst is assumed.
        { "a long run of others",
          [](PageImageCache &c) {
              // None of these removals touches section 3, yet the answer is "dropped": once the
              // list of removals is too short to tell, a needless repaint is the lesser harm than
              // keeping an outdated picture.
              for (int i = 0; i < 100; ++i)
                  c.evictPageImages(i, 40);
          },
          true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PageImageCache cache;
        // This removal comes before the generation is taken, so it must not count against the
        // picture.
        cache.evictPageImages(1, 1);
        const quint64 started = cache.generation();
        c.remove(cache);
        // The question a painter asks when its picture is ready: was anything removed since it
        // began that would have covered this key?
        EXPECT_EQ(cache.removedSince(started, key), c.dropped);
    }
}

// pixelAligned takes and returns logical coordinates; the rounding happens in device pixels, after
// the painter's shift and the pixel ratio are applied.
TEST(PageBlit, APageIsPlacedOnWholeDevicePixelsUnlessThePainterTurnsOrScales)
{
    struct Case {
        const char *name;
        double ratio;
        QTransform transform;
        QPointF at;
        QPointF placed;
    };
    // Under the shift, 10.4 + 0.3 = 10.7 rounds to device pixel 11, which is 10.7 in the painter's
    // coordinates. At ratio 2, 10.3 is device pixel 20.6, rounds to 21 and comes back as 10.5,
    // while 0.8 becomes 1.6, then 2, then 1. Under a scale the point is returned as it came.
    const QList<Case> cases = {
        { "whole", 1, QTransform(), QPointF(-200, 10), QPointF(-200, 10) },
        { "fraction", 1, QTransform(), QPointF(-200.6, 10.4), QPointF(-201, 10) },
        { "under a shift", 1, QTransform::fromTranslate(0.3, 0), QPointF(10.4, 0), QPointF(10.7, 0) },
        { "ratio 2", 2, QTransform(), QPointF(10.3, 0.8), QPointF(10.5, 1) },
        { "scaled", 1, QTransform::fromScale(0.5, 0.5), QPointF(10.4, 0.4), QPointF(10.4, 0.4) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(c.ratio);
        QPainter painter(&canvas);
        painter.setWorldTransform(c.transform);
        const QPointF placed = pixelAligned(painter, c.at);
        // Taking the shift off again is not exact in floating point, hence the small tolerance.
        EXPECT_NEAR(placed.x(), c.placed.x(), 1e-9);
        EXPECT_NEAR(placed.y(), c.placed.y(), 1e-9);
    }
}

} // namespace
