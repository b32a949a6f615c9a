#include "layout/page/batch_layout_engine.h"
#include "layout/page/layout_manager.h"
#include "layout/page/reading_position.h"
#include "layout/page/screen_metrics.h"
#include "layout/page/text_measure.h"
#include "fake_reader_host.h"
#include "layout_test_support.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "book/store/book_store.h"
#include "support/test_env.h"

#include <QFile>
#include <QPromise>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

using FakeHost = FakeReaderHost;

bool await(QFuture<bool> f)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, 5000));
    return f.result();
}

QString longText(int paragraphs)
{
    QString t;
    for (int i = 0; i < paragraphs; ++i)
        t += QStringLiteral("第%1段，这是一段用来排版的中文文字。Some English words follow here.\n").arg(i);
    return t;
}

} // namespace

TEST(LruCache, EvictsTheLeastRecentlyUsed)
{
    LruCache<int, int> cache(10);
    for (int i = 0; i < 10; ++i)
        cache.put(i, i);
    cache.get(0);            // 0 becomes the most recent
    cache.containsKey(1);    // does not refresh 1
    cache.put(3, 33);        // replaces without evicting
    EXPECT_EQ(cache.size(), 10u);
    cache.put(10, 10);       // evicts 1
    EXPECT_FALSE(cache.containsKey(1));
    EXPECT_TRUE(cache.containsKey(0));
    EXPECT_EQ(cache.get(3), 33);
    cache.removeWhere([](const int &k, const int &) { return k % 2 == 0; });
    EXPECT_EQ(cache.size(), 4u); // 3, 5, 7, 9
    for (int k = 20; k < 26; ++k)
        cache.put(k, k);
    EXPECT_EQ(cache.size(), 10u);
    EXPECT_TRUE(cache.containsKey(5));
    cache.put(0, 0); // a removed key put again evicts the oldest live entry
    EXPECT_FALSE(cache.containsKey(5));
    EXPECT_TRUE(cache.containsKey(0));
}

TEST(LruCache, CostBoundKeepsRecencyOrder)
{
    LruCache<int, std::size_t> cache(200, 100, [](const std::size_t &v) { return v; });
    cache.put(1, 40);
    cache.put(2, 40);
    cache.get(1);
    cache.put(3, 40); // over 100: the least recent (2) goes
    EXPECT_FALSE(cache.containsKey(2));
    EXPECT_TRUE(cache.containsKey(1));
    EXPECT_EQ(cache.totalCost(), 80u);
    cache.put(4, 500); // alone over the bound: kept, everything else evicted
    EXPECT_EQ(cache.keys(), std::vector<int>{ 4 });
}

class LayoutManagerTest : public ::testing::Test {
protected:
    FixedWidths widths{ [] {
        ReaderConfig c;
        c.fontSize = 20;
        return c;
    }() };
};

TEST_F(LayoutManagerTest, LaysOutOnceAndCachesTheSection)
{
    FakeHost host({ longText(40), longText(1) });
    LayoutManager manager(&host);
    EXPECT_TRUE(await(layoutReaderSection(manager, 0, QStringLiteral("test"))));
    const BookSectionPtr s = host.sectionList[0];
    EXPECT_EQ(s->status, BookSectionStatus::success);
    EXPECT_GT(s->pageCount, 1);
    EXPECT_EQ(manager.sectionPageCount(0), s->pageCount);
    EXPECT_FALSE(s->isLayouting);
    // Cached: skipped without loading; forced: laid out again with new page objects.
    const PagePtr before = manager.cachedPage(0, 0);
    EXPECT_FALSE(await(layoutReaderSection(manager, 0, QStringLiteral("again"))));
    EXPECT_EQ(host.loads.size(), 1u);
    EXPECT_TRUE(await(layoutReaderSection(manager, 0, QStringLiteral("refreshAll"), true)));
    EXPECT_NE(manager.cachedPage(0, 0), before);
    // No section past the end.
    EXPECT_FALSE(await(layoutReaderSection(manager, 5, QStringLiteral("none"))));
}

TEST_F(LayoutManagerTest, FailuresMarkTheSectionAndKeepOldPages)
{
    FakeHost host({ longText(3) });
    LayoutManager manager(&host);
    EXPECT_TRUE(await(layoutReaderSection(manager, 0, QStringLiteral("first"))));
    host.failing.insert(0);
    EXPECT_TRUE(await(layoutReaderSection(manager, 0, QStringLiteral("refreshAll"), true)));
    EXPECT_EQ(host.sectionList[0]->status, BookSectionStatus::fail);
    EXPECT_FALSE(host.sectionList[0]->isLayouting);
    EXPECT_EQ(manager.sectionPageCount(0), 1) << "earlier pages stay";
}

TEST_F(LayoutManagerTest, PaginationErrorIsAFailureNotAnEmptySuccess)
{
    struct Capture : LogOutput {
        QStringList lines;
        void write(const LogRecord &r) override { lines << r.message; }
    };
    auto capture = std::make_shared<Capture>();
    logging::addOutput(capture);
    FakeHost host({ QString() });
    LayoutManager manager(&host);
    ChapterContent broken = textToChapterContent(QStringLiteral("ab"));
    broken.elements().push_back(nullptr); // an element of no known kind
    EXPECT_TRUE(await(manager.layoutSection(host.sectionList[0], QStringLiteral("t"), [&](int) { return readyFuture(broken); },
                                            false, 0)));
    logging::removeOutput(capture);
    EXPECT_EQ(host.sectionList[0]->status, BookSectionStatus::fail);
    EXPECT_EQ(manager.sectionPagesOf(0), std::nullopt);
    EXPECT_EQ(capture->lines.count(QStringLiteral("Layout error")), 1);
}

TEST_F(LayoutManagerTest, SecondRequestDuringALoadIsDroppedButAForcedOneRunsAfter)
{
    FakeHost host({ longText(2) });
    LayoutManager manager(&host);
    host.held = true;
    QFuture<bool> first = layoutReaderSection(manager, 0, QStringLiteral("setPage"));
    QFuture<bool> dropped = layoutReaderSection(manager, 0, QStringLiteral("preLayout"));
    EXPECT_TRUE(dropped.isFinished());
    EXPECT_FALSE(dropped.result());
    QFuture<bool> forced = layoutReaderSection(manager, 0, QStringLiteral("refreshAll"), true);
    EXPECT_FALSE(forced.isFinished());
    host.release();
    EXPECT_TRUE(await(first));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.pending.size() == 1; }, 5000)) << "the forced layout loads again";
    host.release();
    EXPECT_TRUE(await(forced));
    EXPECT_EQ(host.loads, (std::vector<int>{ 0, 0 }));
    EXPECT_FALSE(host.sectionList[0]->isLayouting);
}

// A section still loading when the book is split anew loaded the old section at its index: its
// pages are not kept for the new one.
TEST_F(LayoutManagerTest, ALoadBegunBeforeTheSectionsWereReplacedIsDropped)
{
    FakeHost host({ longText(2), longText(3) });
    LayoutManager manager(&host);
    host.held = true;
    QFuture<bool> first = layoutReaderSection(manager, 0, QStringLiteral("setPage"));
    std::vector<BookSectionPtr> replaced;
    for (const BookSectionPtr &old : host.sectionList) {
        auto fresh = std::make_shared<BookSection>();
        fresh->section = old->section;
        fresh->sectionIndex = old->sectionIndex;
        replaced.push_back(fresh);
    }
    host.sectionList = replaced;
    manager.retainSections({});
    host.release();
    EXPECT_FALSE(await(first));
    EXPECT_EQ(manager.laidOutPagesOf(0), std::nullopt);
    EXPECT_EQ(host.sectionList[0]->status, BookSectionStatus::init);
    // The new section lays out as usual.
    host.held = false;
    EXPECT_TRUE(await(layoutReaderSection(manager, 0, QStringLiteral("setPage"))));
    EXPECT_NE(manager.laidOutPagesOf(0), std::nullopt);
}

TEST_F(LayoutManagerTest, ClosedReaderCachesNothing)
{
    FakeHost host({ longText(2) });
    LayoutManager manager(&host);
    host.open = false;
    EXPECT_FALSE(await(layoutReaderSection(manager, 0, QStringLiteral("late"))));
    EXPECT_EQ(manager.sectionPagesOf(0), std::nullopt);
    EXPECT_FALSE(host.sectionList[0]->isLayouting);
}

TEST_F(LayoutManagerTest, TenSectionsStayCachedAndPreLayoutTakesTheNeighbours)
{
    QStringList texts;
    for (int i = 0; i < 12; ++i)
        texts << QStringLiteral("节%1\n").arg(i);
    FakeHost host(texts);
    LayoutManager manager(&host);
    for (int i = 0; i < 11; ++i)
        await(layoutReaderSection(manager, i, QStringLiteral("t")));
    EXPECT_EQ(manager.cachedSections().size(), 10u);
    EXPECT_FALSE(manager.isPageCached(0, 0));
    manager.retainSections({ 5 });
    EXPECT_EQ(manager.cachedSections(), std::vector<int>{ 5 });

    host.loads.clear();
    preLayout(manager, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.cachedSections().size() == 4; }, 5000));
    EXPECT_EQ(host.loads, (std::vector<int>{ 0, 2, 3 }));
    FakeHost one({ QStringLiteral("x") });
    LayoutManager single(&one);
    preLayout(single, 0);
    EXPECT_TRUE(one.loads.empty());
}

TEST_F(LayoutManagerTest, ALongSectionShowsItsWantedPageFirstAndFinishesAfter)
{
    FakeHost host({ longText(1200), longText(40) });
    LayoutManager manager(&host);
    // Long enough that a loaded machine never starts the rest before the first pages are looked at.
    manager.setRestDelayMs(1000);
    const BookSectionPtr s = host.sectionList[0];
    SectionPaginator whole(false);
    const PageList all = whole.paginateContent(awaitResult(host.loadSectionContent(0)));
    ASSERT_GT(all.size(), 20u);
    // A short section is laid out whole at once.
    EXPECT_TRUE(await(layoutReaderSection(manager, 1, QStringLiteral("preLayout"))));
    EXPECT_FALSE(manager.hasPendingPages(1));
    SectionPaginator shortOne(false);
    EXPECT_EQ(host.sectionList[1]->pageCount,
              int(shortOne.paginateContent(awaitResult(host.loadSectionContent(1))).size()));

    // Opened at page 0: the first pages come at once, the page count is a lower bound.
    EXPECT_TRUE(await(layoutReaderSection(manager, 0, QStringLiteral("initPageDataStatus: need layout"))));
    ASSERT_TRUE(manager.hasPendingPages(0));
    const std::size_t early = manager.laidOutPagesOf(0)->size();
    EXPECT_EQ(early, 3u);
    EXPECT_EQ(s->pageCount, int(early) + 1);
    EXPECT_FALSE(s->isLayouting);
    // The rest follows on the event loop, with the same page breaks as one run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.hasPendingPages(0); }, 5000));
    EXPECT_EQ(s->pageCount, int(all.size()));
    const PageList done = *manager.laidOutPagesOf(0);
    ASSERT_EQ(done.size(), all.size());
    for (std::size_t p = 0; p < all.size(); ++p)
        ASSERT_EQ(pageTextOf(*done[p]), pageTextOf(*all[p])) << "page " << p;
    EXPECT_GT(host.repaints, 0) << "the page count shown is brought up to date";

    // Moving to an element deep in the section lays out to its page, and asking for a page past
    // those laid out finishes the section at once.
    const int deep = int(all.size()) * 2 / 3;
    const ContentElement &target = *all[std::size_t(deep)]->runs().front()->element;
    EXPECT_TRUE(await(manager.layoutSection(
        s, QStringLiteral("moveToPosition"), [&](int i) { return host.loadSectionContent(i); }, true, 0,
        SectionPlace{ target.paragraphIndex, target.indexInParagraph })));
    ASSERT_TRUE(manager.hasPendingPages(0));
    EXPECT_EQ(manager.laidOutPagesOf(0)->size(), std::size_t(deep) + 3);
    const LocatedPosition at = locatePosition(manager, 0, target.paragraphIndex, target.indexInParagraph, std::nullopt);
    EXPECT_TRUE(at.found);
    EXPECT_EQ(at.pageIndex, deep);
    EXPECT_TRUE(manager.hasPendingPages(0)) << "found among the pages laid out";
    EXPECT_NE(manager.cachedPage(0, int(all.size()) - 1), nullptr);
    EXPECT_FALSE(manager.hasPendingPages(0));
    EXPECT_EQ(s->pageCount, int(all.size()));
    EXPECT_TRUE(manager.cachedPage(0, int(all.size()) - 1)->isSectionEnd);

    // A position past the pages laid out is found after finishing them.
    EXPECT_TRUE(await(layoutReaderSection(manager, 0, QStringLiteral("refreshAll"), true)));
    ASSERT_TRUE(manager.hasPendingPages(0));
    const LocatedPosition last = locatePosition(manager, 0, target.paragraphIndex, target.indexInParagraph, std::nullopt);
    EXPECT_EQ(last.pageIndex, deep);
    EXPECT_FALSE(manager.hasPendingPages(0));

    // A long section before the current one is entered at its end: pre-layout lays it out whole.
    manager.retainSections({});
    preLayout(manager, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.laidOutPagesOf(0).has_value(); }, 5000));
    EXPECT_FALSE(manager.hasPendingPages(0));
    EXPECT_EQ(s->pageCount, int(all.size()));

    // Closing the reader drops what is pending.
    EXPECT_TRUE(await(layoutReaderSection(manager, 0, QStringLiteral("refreshAll"), true)));
    ASSERT_TRUE(manager.hasPendingPages(0));
    host.open = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.hasPendingPages(0); }, 5000));
    EXPECT_EQ(manager.laidOutPagesOf(0), std::nullopt);
}

TEST(BatchLayout, TheQueueHandsOutEverySectionOnceLargestFirst)
{
    auto sections = [](std::vector<std::optional<qint64>> counts) {
        QList<ContentSection> out;
        for (const auto &c : counts) {
            ContentSection s;
            s.wordCount = c;
            out << s;
        }
        return out;
    };
    auto drain = [](BatchLayoutQueue &q) {
        std::vector<int> out;
        while (const std::optional<int> s = q.next())
            out.push_back(*s);
        return out;
    };
    BatchLayoutQueue none(sections({}));
    EXPECT_EQ(drain(none), std::vector<int>{});
    // A book whose first section holds a third of the text: that one first, then by size, equal
    // sizes in book order; a section without a count stands as the average (here 400).
    BatchLayoutQueue q(sections({ 1000, 100, 300, std::nullopt, 100, 500 }));
    EXPECT_EQ(drain(q), (std::vector<int>{ 0, 5, 3, 2, 1, 4 }));
    EXPECT_EQ(q.next(), std::nullopt);
    // Many threads at once take every section exactly once.
    QList<ContentSection> many = sections(std::vector<std::optional<qint64>>(5000, 7));
    BatchLayoutQueue shared(many);
    std::vector<std::vector<int>> taken(8);
    std::vector<std::thread> threads;
    for (auto &t : taken)
        threads.emplace_back([&shared, &t] {
            while (const std::optional<int> s = shared.next())
                t.push_back(*s);
        });
    for (auto &t : threads)
        t.join();
    std::vector<int> all;
    for (const auto &t : taken)
        all.insert(all.end(), t.begin(), t.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 5000u);
    for (int i = 0; i < 5000; ++i)
        EXPECT_EQ(all[std::size_t(i)], i);
}

class BatchLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDataRoot();
        config.statusItemTypeFooterRight = StatusItemType::pageInBook;
        window.emplace(config, 1000, 700);
        QStringList texts;
        for (int i = 0; i < 60; ++i)
            texts << longText(1 + i % 7);
        host = std::make_unique<FakeHost>(texts);
        for (int i = 0; i < 60; i += 10) {
            Chapter c;
            c.title = QStringLiteral("c%1").arg(i);
            c.index = host->chapters.size();
            c.sectionIndex = i;
            host->chapters << c;
        }
        manager = std::make_unique<LayoutManager>(host.get());
    }
    void TearDown() override
    {
        manager.reset();
        window.reset();
    }
    BatchLayoutBook book(QSet<int> failing = {})
    {
        host->failing = failing;
        return host->batchLayoutBook();
    }
    bool runToEnd()
    {
        return QTest::qWaitFor([&] { return manager->totalPageCount() > 0 || (!manager->isBatchRunning()); }, 20000);
    }
    QString layoutsFile() const
    {
        return AppFolders::current().cache() + QStringLiteral("/books/") + host->bookId() + QStringLiteral("/layouts.json");
    }

    ReaderConfig config;
    std::optional<ReaderWindow> window;
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<LayoutManager> manager;
};

TEST_F(BatchLayoutTest, WholeBookCountsEqualTheReadersAndAreReusedFromLayoutsJson)
{
    startBatchLayout(*manager, book(), config);
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(manager->sectionInfos().size(), 60u);
    int expected = 0;
    for (int i = 0; i < 60; ++i) {
        await(layoutReaderSection(*manager, i, QStringLiteral("t")));
        const int pages = host->sectionList[i]->pageCount;
        EXPECT_EQ(int(manager->sectionInfos()[i].chapterIndexes.size()), pages) << "section " << i;
        EXPECT_EQ(manager->pagesBeforeSection(i), expected);
        expected += pages;
    }
    EXPECT_EQ(manager->totalPageCount(), expected);
    EXPECT_EQ(manager->sectionInfos()[10].chapterIndexes.front(), 1);
    EXPECT_EQ(manager->sectionInfos()[15].chapterIndexes.front(), 0) << "no chapter in the section: the start value";
    ASSERT_TRUE(QFile::exists(layoutsFile()));

    // Same configuration and window: restored without a run.
    LayoutManager reopened(host.get());
    EXPECT_TRUE(loadBatchLayoutCache(reopened, host->bookId(), config));
    EXPECT_EQ(reopened.totalPageCount(), expected);
    // A setting that only repaints keeps it.
    ReaderConfig repaintOnly = config;
    repaintOnly.useDarkMode = true;
    EXPECT_TRUE(loadBatchLayoutCache(reopened, host->bookId(), repaintOnly));
    // A weight change lays out again: the file goes.
    ReaderConfig heavier = config;
    heavier.fontWeight = ReaderFontWeight::bold;
    EXPECT_FALSE(loadBatchLayoutCache(reopened, host->bookId(), heavier));
    EXPECT_FALSE(QFile::exists(layoutsFile()));
}

TEST_F(BatchLayoutTest, ADifferentWindowHeightDropsLayoutsJson)
{
    startBatchLayout(*manager, book(), config);
    ASSERT_TRUE(runToEnd());
    ASSERT_TRUE(QFile::exists(layoutsFile()));
    WindowFacts f;
    f.width = 1000;
    f.height = 650;
    ScreenMetrics::current().updateFromWindow(f);
    EXPECT_FALSE(loadBatchLayoutCache(*manager, host->bookId(), config));
    EXPECT_FALSE(QFile::exists(layoutsFile()));
}

TEST_F(BatchLayoutTest, AWindowResizedDuringARunKeepsNoCountsForTheNewSize)
{
    startBatchLayout(*manager, book(), config);
    ASSERT_TRUE(manager->isBatchRunning());
    // The window changes while the tasks lay out for the old size.
    WindowFacts f;
    f.width = 1000;
    f.height = 650;
    ScreenMetrics::current().updateFromWindow(f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->isBatchRunning(); }, 20000));
    EXPECT_EQ(manager->totalPageCount(), 0);
    EXPECT_FALSE(loadBatchLayoutCache(*manager, host->bookId(), config));
    EXPECT_EQ(manager->totalPageCount(), 0);
}

// Whole-book counts are for one list of sections: layouts.json of an earlier split (its key, or
// for a file without one, another number of sections) is not used.
TEST_F(BatchLayoutTest, LayoutsJsonOfOtherSectionsIsNotUsed)
{
    startBatchLayout(*manager, book(), config);
    ASSERT_TRUE(runToEnd());
    ASSERT_GT(manager->totalPageCount(), 0);
    ASSERT_TRUE(QFile::exists(layoutsFile()));
    QFile f(layoutsFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray saved = f.readAll();
    f.close();
    auto put = [&](const QByteArray &bytes) {
        QFile w(layoutsFile());
        ASSERT_TRUE(w.open(QIODevice::WriteOnly | QIODevice::Truncate));
        w.write(bytes);
    };
    LayoutManager reopened(host.get());
    EXPECT_TRUE(loadBatchLayoutCache(reopened, host->bookId(), config));
    // The same book split anew: other byte ranges at the same indexes.
    for (const BookSectionPtr &s : host->sectionList)
        s->section.startOffset = s->section.startOffset.value_or(0) + 1;
    LayoutManager split(host.get());
    EXPECT_FALSE(loadBatchLayoutCache(split, host->bookId(), config));
    EXPECT_EQ(split.totalPageCount(), 0);
    // A file of an earlier version has no key: its counts must cover every section.
    auto json = nlohmann::ordered_json::parse(saved.toStdString());
    json.erase("sectionsKey");
    put(QByteArray::fromStdString(json.dump()));
    LayoutManager unkeyed(host.get());
    EXPECT_TRUE(loadBatchLayoutCache(unkeyed, host->bookId(), config));
    json["sectionInfos"].erase(json["sectionInfos"].size() - 1);
    put(QByteArray::fromStdString(json.dump()));
    LayoutManager shorter(host.get());
    EXPECT_FALSE(loadBatchLayoutCache(shorter, host->bookId(), config));
}

TEST_F(BatchLayoutTest, ARunWithAFailedSectionIsNotStored)
{
    startBatchLayout(*manager, book({ 7 }), config);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->isBatchRunning(); }, 20000));
    EXPECT_EQ(manager->totalPageCount(), 0);
    EXPECT_FALSE(QFile::exists(layoutsFile()));
}

TEST_F(BatchLayoutTest, UnreadableLayoutsJsonIsIgnoredAndKept)
{
    writeStoredText(CacheFolder(QStringLiteral("books/") + host->bookId()), QStringLiteral("layouts.json"), "{not json");
    EXPECT_FALSE(loadBatchLayoutCache(*manager, host->bookId(), config));
    EXPECT_TRUE(QFile::exists(layoutsFile()));
    // Without sectionInfos: an empty list with the stored total.
    nlohmann::ordered_json j;
    j["totalPageCount"] = 12;
    j["screen"] = ScreenMetrics::current().toJson();
    j["config"] = readerConfigToJson(config);
    const auto parsed = parseBatchLayoutResult(QString::fromStdString(j.dump()));
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->sectionInfos.empty());
    EXPECT_EQ(parsed->totalPageCount, 12);
}

TEST_F(BatchLayoutTest, ACancelledRunStoresNothing)
{
    startBatchLayout(*manager, book(), config);
    ASSERT_TRUE(manager->isBatchRunning());
    auto run = manager->runningBatch();
    cancelBatchLayout(*run);
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->tasksDone == run->tasks; }, 20000));
    QTest::qWait(50);
    EXPECT_EQ(manager->totalPageCount(), 0);
    EXPECT_FALSE(QFile::exists(layoutsFile()));
}

// Every thread of the pool has measured the configuration's fonts before a run takes it, none
// of them the UI thread.
TEST_F(BatchLayoutTest, WarmingGivesEveryPoolThreadItsFontsOffTheUiThread)
{
    QThreadPool &pool = batchLayoutPool();
    const int threads = pool.maxThreadCount();
    ASSERT_GT(threads, 1);
    QFuture<void> warmed = warmBatchLayoutThreads(config, ScreenMetrics::current().toJson());
    ASSERT_TRUE(QTest::qWaitFor([&] { return warmed.isFinished(); }, 20000));

    // As many tasks as threads, each held until all have started: one on every thread.
    std::mutex mutex;
    std::condition_variable allStarted;
    int started = 0;
    std::set<std::thread::id> seen;
    std::vector<qsizetype> known;
    const std::thread::id ui = std::this_thread::get_id();
    for (int t = 0; t < threads; ++t) {
        pool.start([&] {
            const qsizetype widths = GlyphWidthCache::current().entry(measureStyleOf(currentBodyStyle(), nullptr)).charWidths.size();
            std::unique_lock lock(mutex);
            seen.insert(std::this_thread::get_id());
            known.push_back(widths);
            ++started;
            allStarted.notify_all();
            allStarted.wait(lock, [&] { return started == threads; });
        });
    }
    pool.waitForDone();
    EXPECT_EQ(int(seen.size()), threads);
    EXPECT_FALSE(seen.count(ui));
    for (const qsizetype widths : known)
        EXPECT_GE(widths, 3) << "a thread measured nothing before its first section";
}

namespace {

// The first `paragraphs` lines of a text.
QString firstLines(const QString &text, int paragraphs)
{
    qsizetype at = 0;
    for (int i = 0; i < paragraphs; ++i)
        at = text.indexOf(QLatin1Char('\n'), at) + 1;
    return text.left(at);
}

// A section load whose first part is ready and whose whole comes when the test gives it.
struct HeldParts {
    std::shared_ptr<QPromise<ChapterContent>> whole = std::make_shared<QPromise<ChapterContent>>();
    ChapterContent first;

    HeldParts(const QString &firstText, int section)
    {
        first = textToChapterContent(firstText, section);
        markWords(first);
        whole->start();
    }
    SectionLoad load() const
    {
        SectionLoad l(readyFuture(first));
        l.whole = whole->future();
        return l;
    }
    void give(const ChapterContent &content) const
    {
        whole->addResult(content);
        whole->finish();
    }
};

std::vector<QString> pageTexts(const PageList &pages)
{
    std::vector<QString> out;
    for (const PagePtr &p : pages)
        out.push_back(pageTextOf(*p));
    return out;
}

} // namespace

// A long section is shown from its first part while the rest is made: its first pages come at
// once, nothing past the first part is laid out before the whole is there, whoever needs all
// pages waits for it, and the pages equal one run over the whole section.
TEST_F(LayoutManagerTest, APartedSectionShowsItsFirstPagesAndWaitsForTheWholeWhereItMust)
{
    const QString text = longText(1200);
    FakeHost host({ text });
    LayoutManager manager(&host);
    manager.setRestDelayMs(0);
    const BookSectionPtr s = host.sectionList[0];
    const std::vector<QString> all = pageTexts(SectionPaginator(false).paginateContent(host.content(0)));
    ASSERT_GT(all.size(), 40u);

    const HeldParts parts(firstLines(text, 80), 0);
    EXPECT_TRUE(await(manager.layoutSection(s, QStringLiteral("t"), [&](int) { return parts.load(); }, false, 0)));
    ASSERT_TRUE(manager.hasPendingPages(0));
    EXPECT_EQ(manager.laidOutPagesOf(0)->size(), 3u);
    EXPECT_EQ(s->pageCount, 4) << "a lower bound while the rest is pending";
    // The rest of the first part is laid out on the event loop, then the pages wait.
    QTest::qWait(50);
    EXPECT_TRUE(manager.hasPendingPages(0));
    for (std::size_t p = 0; p < manager.laidOutPagesOf(0)->size(); ++p)
        EXPECT_EQ(pageTextOf(*(*manager.laidOutPagesOf(0))[p]), all[p]) << "page " << p;

    // A page past them needs the whole: made on another thread, waited for here.
    std::thread maker([&] { parts.give(host.content(0)); });
    const PagePtr last = manager.cachedPage(0, int(all.size()) - 1);
    maker.join();
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->isSectionEnd);
    EXPECT_FALSE(manager.hasPendingPages(0));
    EXPECT_EQ(s->pageCount, int(all.size()));
    EXPECT_EQ(pageTexts(*manager.laidOutPagesOf(0)), all);
    // The first part's elements stay those of the pages shown, the rest joins them.
    EXPECT_EQ((*manager.laidOutPagesOf(0))[0]->runs().front()->element, parts.first.elements().front());
}

TEST_F(LayoutManagerTest, APlaceBeyondTheFirstPartIsShownOnceTheWholeIsThere)
{
    const QString text = longText(1200);
    FakeHost host({ text });
    LayoutManager manager(&host);
    manager.setRestDelayMs(1000);
    const BookSectionPtr s = host.sectionList[0];
    const ChapterContent whole = host.content(0);
    const PageList all = SectionPaginator(false).paginateContent(whole);
    const int deep = int(all.size()) / 2;
    const ContentElement &target = *all[std::size_t(deep)]->runs().front()->element;

    const HeldParts parts(firstLines(text, 80), 0);
    QFuture<bool> shown = manager.layoutSection(s, QStringLiteral("moveToPosition"), [&](int) { return parts.load(); },
                                                false, 0, SectionPlace{ target.paragraphIndex, target.indexInParagraph });
    QTest::qWait(30);
    EXPECT_FALSE(shown.isFinished()) << "the place is not in the first part";
    EXPECT_TRUE(s->isLayouting);
    parts.give(whole);
    EXPECT_TRUE(await(shown));
    EXPECT_EQ(manager.laidOutPagesOf(0)->size(), std::size_t(deep) + 3);
    const LocatedPosition at = locatePosition(manager, 0, target.paragraphIndex, target.indexInParagraph, std::nullopt);
    EXPECT_TRUE(at.found);
    EXPECT_EQ(at.pageIndex, deep);
}

TEST_F(LayoutManagerTest, AFirstPartThatDiffersFromTheWholeIsLaidOutAgainFromTheWhole)
{
    const QString text = longText(1200);
    FakeHost host({ text });
    LayoutManager manager(&host);
    manager.setRestDelayMs(1000);
    const BookSectionPtr s = host.sectionList[0];
    const std::vector<QString> all = pageTexts(SectionPaginator(false).paginateContent(host.content(0)));
    // Its first paragraph is not the whole's (say, a rule that looks ahead had matched).
    const HeldParts parts(QStringLiteral("别的开头\n") + firstLines(text, 80).section(QLatin1Char('\n'), 1), 0);
    EXPECT_TRUE(await(manager.layoutSection(s, QStringLiteral("t"), [&](int) { return parts.load(); }, false, 0)));
    ASSERT_TRUE(manager.hasPendingPages(0));
    parts.give(host.content(0));
    manager.finishPendingPages(0);
    EXPECT_FALSE(manager.hasPendingPages(0));
    EXPECT_EQ(pageTexts(*manager.laidOutPagesOf(0)), all);
    EXPECT_EQ(s->pageCount, int(all.size()));
}
