/*
 * Checks what a refresh of the reader pages does: drop drawn pages, repaint, lay the current
 * section out again, or nothing at all. The fixture joins a layout manager, a page image cache and
 * a fake host that counts loads and repaints. A test lays sections out, sets the host's current
 * section, calls a refresh and compares the counts with those taken before. Configuration changes
 * go the same way, but the new configuration is installed first and then handed over together with
 * the previous one. The last test covers the scheme images, which are shared by the whole process.
 */
#include "fake_reader_host.h"
#include "layout_test_support.h"

#include "layout/page/page_refresh.h"
#include "support/log_capture.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/config/scheme_images.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

QString section(int paragraphs)
{
    QString t;
    for (int i = 0; i < paragraphs; ++i)
        t += QStringLiteral("第%1段，这是一段用来排版的中文文字，写得足够长以便占满几行。\n").arg(i);
    return t;
}

ReaderConfig baseConfig()
{
    ReaderConfig c;
    c.fontSize = 20;
    return c;
}

// The order of the members matters. The widths and the configuration are installed before anything
// is laid out, and the manager holds a pointer to the host, so it is built after the host and
// destroyed before it.
class PageRefreshTest : public ::testing::Test {
protected:
    FixedWidths widths{ baseConfig(), 400, 300 };
    FakeReaderHost host{ { section(20), section(2), section(2) } };
    LayoutManager manager{ &host };
    PageImageCache cache;

    void layOut(int i) { waitDone(QFuture<void>(layoutReaderSection(manager, i, QStringLiteral("test")))); }
    // A tiny image is enough, as the tests only look at whether the entry is still in the cache.
    void putPicture(const QString &key) { cache.images.put(key, QImage(2, 2, QImage::Format_RGB32)); }
    // The installed configuration with one change (the test font kept).
    static ReaderConfig changed(const std::function<void(ReaderConfig &)> &change)
    {
        // Starts from a copy of the installed configuration and does not install the result. The
        // caller does that where it is needed.
        ReaderConfig c = currentReaderConfig();
        change(c);
        return c;
    }
};

TEST_F(PageRefreshTest, NothingHappensBeforeTheBookIsPositioned)
{
    // No current section is set on the host, so even a relayout ends without work and leaves the
    // cached image alone.
    putPicture(QStringLiteral("0_0_1"));
    ASSERT_TRUE(waitDone(refreshReaderPages(manager, cache, { .relayout = true })));
    EXPECT_EQ(host.repaints, 0);
    EXPECT_TRUE(host.loads.empty());
    EXPECT_EQ(cache.images.size(), 1u);
}

TEST_F(PageRefreshTest, ARelayoutKeepsTheCurrentSectionOnlyAndMovesBackIntoIt)
{
    layOut(0);
    layOut(1);
    const int count = host.sectionList[0]->pageCount;
    host.current = host.sectionList[0];
    host.page = count + 2; // the section had more pages before
    // Holding the old page keeps its memory in use, so a page laid out anew cannot get the same
    // address and pass for the old one.
    const PagePtr before = manager.cachedPage(0, 0);
    putPicture(QStringLiteral("0_0_1"));
    ASSERT_TRUE(waitDone(refreshReaderPages(manager, cache, { .relayout = true })));
    EXPECT_NE(manager.cachedPage(0, 0), before) << "laid out again though cached";
    EXPECT_EQ(manager.cachedSections(), std::vector<int>{ 0 });
    // The host stood at count + 2, past the end, and is moved to the last page, count - 1.
    EXPECT_EQ(host.moves, (std::vector<std::pair<int, int>>{ { 0, count - 1 } }));
    EXPECT_EQ(cache.images.size(), 0u);
    EXPECT_GT(host.repaints, 0);
    EXPECT_FALSE(manager.batchDebouncer().isPending()) << "no slot shows whole-book pages";

    // Keeping the position goes back to the last read position.
    host.lastRead = { 0, 3, 1 };
    ASSERT_TRUE(waitDone(refreshAll(manager, cache, true, true)));
    // The move may come after the refresh is reported done, so the event loop runs until the host
    // has recorded it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.positionMoves.empty(); }, 5000));
    EXPECT_EQ(host.positionMoves.back(), (std::tuple<int, int, int, std::optional<QString>>{ 0, 3, 1, std::nullopt }));
}

TEST_F(PageRefreshTest, ARepaintOnlyRefreshLaysNothingOut)
{
    layOut(0);
    host.current = host.sectionList[0];
    putPicture(QStringLiteral("0_0_1"));
    // Laying the section out above has already added to the loads, so only the difference counts.
    const std::size_t loads = host.loads.size();
    ASSERT_TRUE(waitDone(refreshReaderPages(manager, cache)));
    EXPECT_EQ(host.loads.size(), loads);
    // The drawn images go even when the layout stays, since they show the old look.
    EXPECT_EQ(cache.images.size(), 0u);
    EXPECT_EQ(host.repaints, 1);
}

TEST_F(PageRefreshTest, DeferredRefreshesRunOnceWithTheLastFlags)
{
    layOut(0);
    host.current = host.sectionList[0];
    const std::size_t loads = host.loads.size();
    refreshReaderPages(manager, cache, { .relayout = true, .deferred = true });
    // This request replaces the one before it, flags included. They are not merged, so the
    // relayout asked for first is dropped.
    refreshReaderPages(manager, cache, { .deferred = true });
    EXPECT_EQ(host.repaints, 0) << "nothing before the quiet time";
    // Waits for both the idle timer and the repaint, so that a second repaint still pending would
    // not be missed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cache.repaintDebouncer.isPending() && host.repaints > 0; }, 5000));
    EXPECT_EQ(host.repaints, 1);
    EXPECT_EQ(host.loads.size(), loads) << "the last request did not lay out";

    refreshReaderPages(manager, cache, { .deferred = true });
    // The same pair the other way round: the last request asks for a relayout, which gives one
    // more load and one more repaint, two in total.
    refreshReaderPages(manager, cache, { .relayout = true, .deferred = true });
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.loads.size() == loads + 1 && host.repaints == 2; }, 5000));
    // Disposing drops a pending refresh.
    refreshReaderPages(manager, cache, { .deferred = true });
    cache.dispose();
    EXPECT_FALSE(cache.repaintDebouncer.isPending());
}

TEST_F(PageRefreshTest, ARelayoutStartsTheWholeBookRunWhenASlotShowsBookPages)
{
    // Installed before the refresh, because the whole-book run is started only if a status slot
    // shows pages of the book.
    applyReaderConfig(changed([](ReaderConfig &c) { c.statusItemTypeFooterRight = StatusItemType::pageInBook; }));
    layOut(0);
    host.current = host.sectionList[0];
    ASSERT_TRUE(waitDone(refreshReaderPages(manager, cache, { .relayout = true })));
    EXPECT_TRUE(manager.batchDebouncer().isPending());
    // Cancelled so that the run does not start after the check.
    manager.batchDebouncer().cancelDebounce();
}

TEST_F(PageRefreshTest, ConfigurationChangesRelayoutRepaintOrNothing)
{
    layOut(0);
    host.current = host.sectionList[0];
    // The flags say what the change must cause: a repaint, a new layout of the section, and a new
    // page turn animation.
    struct Case {
        const char *name;
        std::function<void(ReaderConfig &)> change;
        bool repaint;
        bool relayout;
        bool newTurn;
    };
    // Leaving the paged turns for the scroll view needs a new layout, while going from one paged
    // turn to another only needs a repaint. The pager speed changes nothing on the page.
    const Case cases[] = {
        { "font size", [](ReaderConfig &c) { c.fontSize = 24; }, true, true, false },
        { "font weight changes widths", [](ReaderConfig &c) { c.fontWeight = ReaderFontWeight::bold; }, true, true, false },
        { "dark mode", [](ReaderConfig &c) { c.useDarkMode = true; }, true, false, false },
        { "another paged turn", [](ReaderConfig &c) { c.turnPageType = PageViewType::slideHorizontal; }, true, false, true },
        { "into the scroll view", [](ReaderConfig &c) { c.turnPageType = PageViewType::scroll; }, true, true, true },
        { "whole-book pages shown",
          [](ReaderConfig &c) { c.statusItemTypeFooterLeft = StatusItemType::pageInBook; }, true, true, false },
        { "auto pager speed", [](ReaderConfig &c) { c.autoPagerSpeed = 0.5; }, false, false, false },
    };
    const ReaderConfig previous = currentReaderConfig();
    for (const Case &c : cases) {
        // The change is made to the installed configuration. Each round ends by installing the
        // previous one again, so the cases do not add up.
        const ReaderConfig next = changed(c.change);
        applyReaderConfig(next);
        host.repaints = 0;
        host.animations.clear();
        host.barColors.clear();
        const std::size_t loads = host.loads.size();
        // A new capture for each case, so a message logged by an earlier one cannot satisfy the
        // check.
        testenv::LogCapture logs;
        ASSERT_TRUE(waitDone(onReaderConfigChanged(manager, cache, previous, next))) << c.name;
        EXPECT_EQ(host.repaints > 0, c.repaint) << c.name;
        EXPECT_EQ(host.loads.size() > loads, c.relayout) << c.name;
        EXPECT_EQ(!host.animations.empty(), c.newTurn) << c.name;
        // With a repaint the message ends in true or false for the relayout. Without one, another
        // message is expected.
        EXPECT_EQ(logs.contains(c.repaint ? QStringLiteral("配置变更，需要重绘，是否需要重新排版：")
                                          + (c.relayout ? QStringLiteral("true") : QStringLiteral("false"))
                                          : QStringLiteral("配置变更，但是无需重绘"),
                                LogLevel::Info),
                  true)
            << c.name;
        if (c.repaint) {
            // The bars get the background of the new configuration, exactly once.
            EXPECT_EQ(host.barColors, QStringList{ next.activeColorScheme().backgroundColor }) << c.name;
        }
        // The case with whole-book pages can leave this run pending, which would disturb the next
        // case.
        manager.batchDebouncer().cancelDebounce();
        applyReaderConfig(previous);
    }
    // Without a previous configuration nothing happens.
    host.repaints = 0;
    // With no previous configuration there is nothing to compare, and the call still has to
    // finish.
    ASSERT_TRUE(waitDone(onReaderConfigChanged(manager, cache, std::nullopt, previous)));
    EXPECT_EQ(host.repaints, 0);
}

TEST(SchemeImages, InstallingAConfigurationForgetsTheImageOfASchemeWithoutOne)
{
    ReaderColorSchemaEntry withImage = builtinLightColorSchema();
    withImage.backgroundImageUrl = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    ReaderConfig config;
    config.lightColorSchema = withImage;
    // A reference to the shared images, so the test can fill them in directly as if they had been
    // loaded.
    SchemeImages &images = schemeImages();
    images.lightImage = QImage(2, 2, QImage::Format_RGB32);
    // The same name as in the light scheme, so this image still belongs to the configuration and
    // is kept.
    images.lightPath = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    images.darkImage = QImage(2, 2, QImage::Format_RGB32);
    images.darkPath = QStringLiteral("night.png");
    applyReaderConfig(config);
    EXPECT_FALSE(images.lightImage.isNull()) << "the light scheme has an image";
    EXPECT_TRUE(images.darkImage.isNull()) << "the built-in dark scheme has none";
    EXPECT_EQ(images.darkPath, std::nullopt);
    // The default schemes have no image, so the light one goes too. This also leaves the shared
    // images empty for later tests.
    applyReaderConfig(readerConfigDefaults());
    EXPECT_TRUE(images.lightImage.isNull());
    EXPECT_EQ(images.lightPath, std::nullopt);
}

} // namespace
