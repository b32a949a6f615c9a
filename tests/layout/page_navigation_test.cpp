#include "layout/page/page_navigation.h"
#include "fake_reader_host.h"
#include "layout_test_support.h"

#include <gtest/gtest.h>

namespace {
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
    const auto book = sectionsWithPages({ 10, 1, 5 });
    EXPECT_EQ(nextPagePosition(book, 0, 3), P(PagePosition{ 0, 4 }));
    EXPECT_EQ(nextPagePosition(book, 0, 9), P(PagePosition{ 1, 0 }));
    EXPECT_EQ(nextPagePosition(book, 2, 4), std::nullopt) << "the end of the book is no page";
    EXPECT_EQ(nextSpreadPagePosition(book, 0, 8), P(PagePosition{ 1, 0 }));
    EXPECT_EQ(nextSpreadPagePosition(book, 0, 9), P(PagePosition{ 2, 0 })) << "the next section has one page";
    EXPECT_EQ(nextSpreadPagePosition(sectionsWithPages({ 10, 3 }), 0, 9), P(PagePosition{ 1, 1 }));
    EXPECT_EQ(nextSpreadPagePosition(sectionsWithPages({ 10, 1 }), 0, 9), std::nullopt);
    EXPECT_EQ(nextSpreadPagePosition(book, 2, 4), std::nullopt);
}

TEST(PageNavigation, RunAtPoint)
{
    ReaderConfig c;
    c.fontSize = 20;
    c.paragraphIndent = ReaderParaIntent::none;
    FixedWidths widths(c, 240);
    SectionPaginator paginator(false);
    ChapterContent content = markedText(QStringLiteral("ab\n字字字"));
    const PageList pages = paginator.paginateContent(content);
    const LayoutPage &page = *pages[0];
    const RunBox &a = page.lines[0]->runs[0];
    const RunBox &b = page.lines[0]->runs[1];
    // On the border between two runs: the earlier one.
    EXPECT_EQ(runAtPoint(page, QPointF(a.offset.x() + a.width, a.offset.y() + 5)), &a);
    EXPECT_EQ(runAtPoint(page, QPointF(b.offset.x() + 3, b.offset.y() + 5)), &b);
    // In the paragraph spacing below the first line: nothing exact, else the line whose slot holds it.
    const LayoutLine &first = *page.lines[0];
    ASSERT_GT(first.spaceBelow, 0);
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
    EXPECT_EQ(findPageOfParagraph(manager, 0, 0), -1) << "not cached";
}

TEST(PageImageCache, KeysEvictionAndByteBound)
{
    EXPECT_EQ(PageImageCache::pageImageKey(3, 7, 1234), QStringLiteral("3_7_1234"));
    EXPECT_EQ(PageImageCache::pageImageKey(3), QStringLiteral("3_"));
    PageImageCache cache;
    const QImage small(10, 10, QImage::Format_RGB32);
    for (const char *key : { "3_7_1", "3_70_1", "3_8_2", "4_7_1" })
        cache.images.put(QString::fromLatin1(key), small);
    cache.evictPageImages(7, 3);
    EXPECT_FALSE(cache.images.containsKey(QStringLiteral("3_7_1")));
    EXPECT_TRUE(cache.images.containsKey(QStringLiteral("3_70_1")));
    cache.evictPageImages(-1, 3);
    EXPECT_EQ(cache.images.keys(), std::vector<QString>{ QStringLiteral("4_7_1") });
    // 2000 x 1500 x 4 bytes = 12 MB a page: the byte bound keeps about 22 of them.
    const QImage big(2000, 1500, QImage::Format_RGB32);
    for (int i = 0; i < 40; ++i)
        cache.images.put(PageImageCache::pageImageKey(9, i, 0), big);
    EXPECT_LE(cache.images.totalCost(), PageImageCache::kMaxImageBytes);
    EXPECT_EQ(cache.images.size(), PageImageCache::kMaxImageBytes / std::size_t(big.sizeInBytes()));
    EXPECT_TRUE(cache.images.containsKey(PageImageCache::pageImageKey(9, 39, 0)));
    EXPECT_FALSE(cache.images.containsKey(PageImageCache::pageImageKey(9, 0, 0)));
}
