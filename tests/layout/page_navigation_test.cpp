/*
 * Checks how the reader steps from page to page, finds the run under a point, orders selected
 * pages and bounds its caches of drawn pages. The stepping tests need only sections with a page
 * count. The others install fixed text widths and a window size, build a layout manager on a fake
 * host, and mostly lay sections out before setting the host's current section and page. The
 * functions under test read that position and the cached pages, and the host records what they ask
 * of it. The scroll offset is shared between tests, so whoever changes it must set it back.
 */
#include "layout/page/page_navigation.h"
#include "fake_reader_host.h"
#include "layout_test_support.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// The sections hold an index and a page count but no laid out pages, which is enough for stepping.
// The index is taken before the push, so it starts at 0.
std::vector<BookSectionPtr> sectionsWithPages(std::initializer_list<int> counts)
{
    std::vector<BookSectionPtr> out;
    for (int c : counts) {
        auto s = std::make_shared<BookSection>();
        s->sectionIndex = int(out.size());
        s->pageCount = c;
        out.push_back(s);
    }
    return out;
}
} // namespace

TEST(PageNavigation, NextPageAndNextSpread)
{
    using P = std::optional<PagePosition>;
    // The last pages of these sections are 9, 0 and 4, as page indexes start at 0.
    const auto book = sectionsWithPages({ 10, 1, 5 });
    EXPECT_EQ(nextPagePosition(book, 0, 3), P(PagePosition{ 0, 4 }));
    EXPECT_EQ(nextPagePosition(book, 0, 9), P(PagePosition{ 1, 0 }));
    EXPECT_EQ(nextPagePosition(book, 2, 4), std::nullopt) << "the end of the book is no page";
    // Two pages on from 8 would be 10, past the last page 9, so the step ends on the first page of
    // the next section.
    EXPECT_EQ(nextSpreadPagePosition(book, 0, 8), P(PagePosition{ 1, 0 }));
    EXPECT_EQ(nextSpreadPagePosition(book, 0, 9), P(PagePosition{ 2, 0 })) << "the next section has one page";
    // One page on is page 0 of section 1, two on is its page 1.
    EXPECT_EQ(nextSpreadPagePosition(sectionsWithPages({ 10, 3 }), 0, 9), P(PagePosition{ 1, 1 }));
    // One more page exists, but not two, and the step does not settle for the nearer one.
    EXPECT_EQ(nextSpreadPagePosition(sectionsWithPages({ 10, 1 }), 0, 9), std::nullopt);
    EXPECT_EQ(nextSpreadPagePosition(book, 2, 4), std::nullopt);
}

TEST(PageNavigation, RunAtPoint)
{
    ReaderConfig c;
    c.fontSize = 20;
    // Without an indent the first run starts at the left edge of the line.
    c.paragraphIndent = ReaderParaIntent::none;
    FixedWidths widths(c, 240);
    SectionPaginator paginator(false);
    ChapterContent content = markedText(QStringLiteral("ab\n字字字"));
    const PageList pages = paginator.paginateContent(content);
    const LayoutPage &page = *pages[0];
    // The results are compared by address, so these must be references into the page and not
    // copies.
    const RunBox &a = page.lines[0]->runs[0];
    const RunBox &b = page.lines[0]->runs[1];
    // On the border between two runs: the earlier one.
    EXPECT_EQ(runAtPoint(page, QPointF(a.offset.x() + a.width, a.offset.y() + 5)), &a);
    EXPECT_EQ(runAtPoint(page, QPointF(b.offset.x() + 3, b.offset.y() + 5)), &b);
    // In the paragraph spacing below the first line: nothing exact, else the line whose slot holds it.
    const LayoutLine &first = *page.lines[0];
    // With no spacing the point below would not fall into a gap and the next checks would prove
    // nothing.
    ASSERT_GT(first.spaceBelow, 0);
    // A line's slot is the space above, the line and the space below. With an offset of 0, nothing
    // above, a height of 30 and 10 below, the point is at y 35. Its x lies within the first run,
    // so the inexact search finds that one.
    const QPointF gap(a.offset.x() + 2, first.offset.y() + first.spaceAbove + first.height + first.spaceBelow / 2);
    EXPECT_EQ(runAtPoint(page, gap), nullptr);
    EXPECT_EQ(runAtPoint(page, gap, false), &a);
    // Right of a short line: its last run.
    EXPECT_EQ(runAtPoint(page, QPointF(190, a.offset.y() + 5), false), &b);
}

TEST(PageNavigation, FindPageOfParagraph)
{
    ReaderConfig c;
    c.fontSize = 20;
    FixedWidths widths(c, 240, 200);
    FakeReaderHost host({ QString() });
    LayoutManager manager(&host);
    // The answer is -1 and not 0, which would be a real page.
    EXPECT_EQ(findPageOfParagraph(manager, 0, 0), -1) << "not cached";
}

TEST(PageImageCache, KeysEvictionAndByteBound)
{
    // The key joins section, page and image width, so a page drawn at another width has its own
    // entry.
    EXPECT_EQ(PageImageCache::pageImageKey(3, 7, 1234), QStringLiteral("3_7_1234"));
    // With the section alone the key is a prefix. Its closing underscore keeps section 3 from
    // matching the keys of section 30.
    EXPECT_EQ(PageImageCache::pageImageKey(3), QStringLiteral("3_"));
    PageImageCache cache;
    const QImage small(10, 10, QImage::Format_RGB32);
    // Page 70 begins with the same digit as page 7, and section 4 has a page 7 too: neither may go
    // when page 7 of section 3 is evicted.
    for (const char *key : { "3_7_1", "3_70_1", "3_8_2", "4_7_1" })
        cache.images.put(QString::fromLatin1(key), small);
    // The page comes first here and the section second, the reverse of the key.
    cache.evictPageImages(7, 3);
    EXPECT_FALSE(cache.images.containsKey(QStringLiteral("3_7_1")));
    EXPECT_TRUE(cache.images.containsKey(QStringLiteral("3_70_1")));
    // A page of -1 evicts the whole section.
    cache.evictPageImages(-1, 3);
    EXPECT_EQ(cache.images.keys(), std::vector<QString>{ QStringLiteral("4_7_1") });
    // Raster pages are megabytes (2000 x 1500 x 4 bytes = 12 MB): whatever their size, the cache
    // keeps kRasterPages of them, the latest; after a resize it follows the new page size.
    for (const QSize size : { QSize(2000, 1500), QSize(1000, 700), QSize(2400, 1600) }) {
        SCOPED_TRACE(size.width());
        const QImage page(size, QImage::Format_RGB32);
        for (int i = 0; i < 40; ++i)
            cache.putImage(PageImageCache::pageImageKey(9, i, size.width()), page);
        EXPECT_EQ(cache.images.size(), PageImageCache::kRasterPages);
        // The bound uses the bytes of the current size. After the step from 2000 x 1500 to 1000 x
        // 700 a page takes 2.8 MB, so left-over pages of 12 MB would break it.
        EXPECT_LE(cache.images.totalCost(), PageImageCache::kRasterPages * std::size_t(page.sizeInBytes()));
        EXPECT_TRUE(cache.images.containsKey(PageImageCache::pageImageKey(9, 39, size.width())));
        // The newest page that had to go: with n pages kept, 39 - n + 1 to 39 remain.
        EXPECT_FALSE(cache.images.containsKey(PageImageCache::pageImageKey(9, 39 - int(PageImageCache::kRasterPages), size.width())));
    }

    // A recorded page holds its own (compressed) copy of every picture drawn on it: pages of
    // pictures are bounded in bytes too. Noise does not compress.
    QImage photo(2000, 1500, QImage::Format_RGB32);
    // A fixed seed gives the same noise on every run.
    QRandomGenerator noise(3);
    // An RGB32 pixel is one 32-bit value, so a row takes as many values as the image is wide.
    for (int y = 0; y < photo.height(); ++y)
        noise.fillRange(reinterpret_cast<quint32 *>(photo.scanLine(y)), photo.width());
    QPicture drawing;
    {
        // The painter must be destroyed before the size of the recording is read, as that ends the
        // recording. Hence the block.
        QPainter painter(&drawing);
        painter.drawImage(QRectF(0, 0, 500, 375), photo);
    }
    // Proves that the photo is recorded at full size although it is drawn at 500 x 375. Forty such
    // entries come to more than 160 MB.
    ASSERT_GT(drawing.size(), 4 * 1024 * 1024);
    for (int i = 0; i < 40; ++i)
        cache.drawings.put(PageImageCache::pageImageKey(9, i, 0), drawing);
    EXPECT_LE(cache.drawings.totalCost(), PageImageCache::kMaxImageBytes);
    // An upper bound alone would also hold for a cache that kept nothing or counted no cost.
    EXPECT_GT(cache.drawings.totalCost(), 0u);
    EXPECT_TRUE(cache.drawings.containsKey(PageImageCache::pageImageKey(9, 39, 0)));
    EXPECT_FALSE(cache.drawings.containsKey(PageImageCache::pageImageKey(9, 0, 0)));
}

namespace {

// The number in each paragraph makes the pages differ, so that a page can be told by its text.
QString longSection(int paragraphs)
{
    QString t;
    for (int i = 0; i < paragraphs; ++i)
        t += QStringLiteral("第%1段，这是一段用来排版的中文文字，写得足够长以便占满几行。\n").arg(i);
    return t;
}

ReaderConfig navigationConfig(PageViewType turn = PageViewType::cover)
{
    ReaderConfig c;
    c.fontSize = 20;
    c.turnPageType = turn;
    return c;
}

// Blocks until the section is laid out, so its pages can be read from the cache right after.
void layOut(LayoutManager &manager, int section)
{
    waitDone(QFuture<void>(layoutReaderSection(manager, section, QStringLiteral("test"))));
}

} // namespace

TEST(PageNavigation, JumpToPageCountsSavesNotifiesAndLaysOutAhead)
{
    FixedWidths widths(navigationConfig(), 400, 300);
    FakeReaderHost host({ longSection(20), longSection(1), longSection(1), longSection(1), longSection(1) });
    LayoutManager manager(&host);
    layOut(manager, 0);
    // Read before the jump, as the text expected to be counted is that of the page being left.
    const QString leftText = pageTextOf(*manager.cachedPage(0, 2));
    // Within a section: no layout ahead.
    host.current = host.sectionList[0];
    host.page = 3;
    host.loads.clear();
    // The arguments name the page that was left. The host must already stand on the new one, here
    // page 3.
    jumpToPage(manager, 0, 2);
    EXPECT_EQ(host.countedTexts, QStringList{ leftText });
    EXPECT_EQ(host.progressSaves, 1);
    // The old section and page, then the new section and page.
    EXPECT_EQ(host.pageChanges, (std::vector<std::tuple<int, int, int, int>>{ { 0, 2, 0, 3 } }));
    EXPECT_TRUE(host.loads.empty());
    // Into section 2: sections 1, 0 (cached already), 3 and 4 are laid out ahead.
    host.current = host.sectionList[2];
    host.page = 0;
    jumpToPage(manager, 0, 3);
    // The section jumped to is not laid out by the jump itself, so four of the five sections end
    // up cached: 0, 1, 3 and 4.
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.cachedSections().size() == 4; }, 5000));
    EXPECT_EQ(host.loads, (std::vector<int>{ 1, 3, 4 }));
    EXPECT_EQ(std::get<2>(host.pageChanges.back()), 2);
    // The first page of a book has no page before it: an empty text, no error.
    host.countedTexts.clear();
    jumpToPage(manager, -1, 0);
    EXPECT_EQ(host.countedTexts, QStringList{ QString() });
}

TEST(PageNavigation, SelectionPagesKeepReadingOrderWithoutRepeats)
{
    // Empty pages will do, because entries are told apart by the page object and its indexes.
    const PagePtr a = std::make_shared<LayoutPage>();
    const PagePtr b = std::make_shared<LayoutPage>();
    const PagePtr c = std::make_shared<LayoutPage>();
    SelectionPages selection;
    addSelectionPage(selection, b, 1, 4);
    addSelectionPage(selection, b, 1, 4);
    EXPECT_EQ(selection.pages.size(), 1u);
    addSelectionPage(selection, a, 1, 3); // before the first: in front
    addSelectionPage(selection, c, 2, 0);
    ASSERT_EQ(selection.pages.size(), 3u);
    EXPECT_EQ(selection.pages[0].page, a);
    EXPECT_EQ(selection.pages[1].page, b);
    EXPECT_EQ(selection.pages[2].page, c);
    // The same indexes with other lines (a page laid out anew) are another entry.
    addSelectionPage(selection, std::make_shared<LayoutPage>(), 2, 0);
    EXPECT_EQ(selection.pages.size(), 4u);

    // Clicks on a later page, an earlier one, then one in between: still in reading order.
    SelectionPages clicks;
    // The section is compared before the page, so 3/0 goes in front of 3/2 although it is added
    // last.
    for (auto [section, page] : { std::pair{ 3, 2 }, std::pair{ 1, 0 }, std::pair{ 2, 5 }, std::pair{ 3, 0 } })
        addSelectionPage(clicks, std::make_shared<LayoutPage>(), section, page);
    std::vector<std::pair<int, int>> order;
    for (const PageLine &p : clicks.pages)
        order.emplace_back(p.chapterIndex, p.pageIndex);
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{ { 1, 0 }, { 2, 5 }, { 3, 0 }, { 3, 2 } }));
}

TEST(PageNavigation, HitTestingInTheScrollViewGoesOnToTheNextPages)
{
    FixedWidths widths(navigationConfig(PageViewType::scroll), 400, 300);
    FakeReaderHost host({ longSection(12), longSection(1) });
    LayoutManager manager(&host);
    layOut(manager, 0);
    layOut(manager, 1);
    // The test starts on the last page of the section, so that the next page down belongs to
    // another section.
    const int last = host.sectionList[0]->pageCount - 1;
    ASSERT_GT(last, 0);
    host.current = host.sectionList[0];
    host.page = last;
    const QPointF origin = PageGeometry::current().contentOrigin;
    const double height = manager.cachedPage(0, last)->height;
    SelectionPages selection;
    // The point is given in window coordinates. The hit's local point has the content origin taken
    // off.
    const std::optional<PageHit> inCurrent = hitTestPage(manager, selection, origin + QPointF(5, 10));
    ASSERT_TRUE(inCurrent);
    EXPECT_EQ(inCurrent->page.pageIndex, last);
    EXPECT_EQ(inCurrent->local, QPointF(5, 10));
    // 30 below the current page: page 0 of the next section, at 30.
    const std::optional<PageHit> below = hitTestPage(manager, selection, origin + QPointF(5, height + 30));
    ASSERT_TRUE(below);
    EXPECT_EQ(below->page.chapterIndex, 1);
    EXPECT_EQ(below->page.pageIndex, 0);
    EXPECT_DOUBLE_EQ(below->local.y(), 30);
    // Hit testing also adds the page it finds to the selection, one entry for each of the two
    // pages hit.
    EXPECT_EQ(selection.pages.size(), 2u);
    // The scrolled amount moves the point down.
    setScrollViewOffset(-20);
    // The offset is subtracted: 10 - (-20) = 30.
    EXPECT_DOUBLE_EQ(hitTestPage(manager, selection, origin + QPointF(5, 10))->local.y(), 30);
    // Left at -20 it would shift the points of later tests.
    setScrollViewOffset(0);
    // Below the end of the book: no page and no run, not an error.
    host.current = host.sectionList[1];
    host.page = 0;
    // The check needs page 0 to be the only page of the last section, otherwise the point would
    // fall on the next one.
    const double lastHeight = manager.cachedPage(1, 0)->height;
    EXPECT_EQ(hitTestPage(manager, selection, origin + QPointF(5, lastHeight + 30)), std::nullopt);
    EXPECT_EQ(runAtPoint(manager, selection, origin + QPointF(5, lastHeight + 30)), nullptr);
}

TEST(PageNavigation, PagedViewsTestTheCurrentPageOnly)
{
    FixedWidths widths(navigationConfig(), 400, 300);
    FakeReaderHost host({ longSection(12), longSection(1) });
    LayoutManager manager(&host);
    layOut(manager, 0);
    host.current = host.sectionList[0];
    host.page = 0;
    SelectionPages selection;
    // Far below the 300 high window, and still the current page is hit. The scroll view would go
    // on to the following pages.
    const std::optional<PageHit> hit = hitTestPage(manager, selection, QPointF(50, 5000));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->page.pageIndex, 0);
    EXPECT_EQ(hit->page.chapterIndex, 0);
}

TEST(PageNavigation, FirstRunOnScreenIsTheReadingPosition)
{
    // An indented first line has no run at the left edge: its last run is taken.
    for (const ReaderParaIntent indent : { ReaderParaIntent::double_, ReaderParaIntent::none }) {
        ReaderConfig config = navigationConfig();
        config.paragraphIndent = indent;
        FixedWidths widths(config, 400, 300);
        FakeReaderHost host({ longSection(12), QString() });
        LayoutManager manager(&host);
        layOut(manager, 0);
        // The empty section is laid out as well, so the missing run at the end is due to an empty
        // page and not to an uncached one.
        layOut(manager, 1);
        host.current = host.sectionList[0];
        host.page = 0;
        const std::optional<PageRun> run = firstRunOnScreen(manager);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->page, manager.cachedPage(0, 0));
        const LayoutLine &first = *run->page->lines.front();
        if (indent == ReaderParaIntent::none) {
            EXPECT_EQ(run->run, &first.runs.front());
        } else {
            // Makes sure the line really is indented, or this case would repeat the other one.
            EXPECT_GT(first.indent, 0);
            EXPECT_EQ(run->run, &first.runs.back());
        }
        // An empty section's page has no run.
        host.current = host.sectionList[1];
        EXPECT_EQ(firstRunOnScreen(manager), std::nullopt);
    }
}
