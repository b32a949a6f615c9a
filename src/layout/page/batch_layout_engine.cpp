/*
 * Counts the pages of a whole book in the background and keeps the counts in a per-book cache
 * file. A start first clears the manager's old totals, cancels a running batch and tries the
 * cache; a miss splits the sections over a thread pool whose workers take section indexes from one
 * shared queue. Workers build their own window metrics and configuration, paginate, and post
 * results to the application's event loop, where the run's lists are filled without a lock. When
 * the last task has reported, the result is stored only if window size and sections are still
 * those of the start and no section failed.
 */
#include "layout/page/batch_layout_engine.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/core/memory_release.h"
#include "book/store/book_store.h"
#include "layout/source/chapter_content_cache.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

// Each book's cache folder holds one such file, so a new result replaces the one for the earlier
// window size or configuration.
const QString kLayoutsFile = QStringLiteral("layouts.json");

Logger &managerLog() { return classLogger<LayoutManager>(); }

// These two status items need the page total of the whole book, which one laid out chapter can't
// give.
bool showsWholeBook(StatusItemType t) { return t == StatusItemType::pageInBook || t == StatusItemType::pageInBookPercent; }

} // namespace

// Returns a factory that each worker calls once to get its loader. Nothing is opened here: the
// work waits until a worker asks, and then happens on that worker's thread.
SectionContentLoaderFactory chapterCacheLoaderFactory(const QString &bookId, const std::optional<QString> &type,
                                                      const QList<ContentSection> &sections)
{
    // One cache, and so one opened book file, for every task of a run: each opening of an EPUB
    // converts the time of every archive entry under the C library's time-zone lock, so tasks that
    // each opened their own took turns. The source, its sections and its archive lock their own
    // state.
    auto shared = std::make_shared<std::shared_ptr<ChapterContentCache>>();
    // Both the mutex and the outer pointer live on the heap because the factory is copied with the
    // book into each task. The copies must all see the same inner pointer, which stays null until
    // the first task fills it.
    auto mutex = std::make_shared<std::mutex>();
    // The cache is made on the first task, maybe after the book was split anew: it belongs to
    // the sections of now.
    const quint64 generation = chapterCacheGeneration(bookId);
    return [bookId, type, sections, shared, mutex, generation] {
        std::shared_ptr<ChapterContentCache> cache;
        {
            // Workers start at nearly the same time; without the lock two of them could both find
            // the pointer null and make a cache each.
            std::lock_guard lock(*mutex);
            if (!*shared)
                *shared = std::make_shared<ChapterContentCache>(
                    newChapterContentCache(bookId, type, sections, generation));
            cache = *shared;
        }
        // On a layout thread the cache loads in place: the future is finished when it returns.
        return [cache](int index) { return waitFor(cache->loadChapterContent(index)); };
    };
}

BatchLayoutBook batchLayoutBookOf(const QString &bookId, const std::optional<QString> &type,
                                  const QList<ContentSection> &sections, const QList<Chapter> &chapters)
{
    // Sections and loader must come from the same list: the queue hands out positions in
    // book.sections, and those same numbers are passed to the loader.
    BatchLayoutBook book;
    book.bookId = bookId;
    book.sections = sections;
    book.chapters = chapters;
    book.loaderFactory = chapterCacheLoaderFactory(bookId, type, sections);
    return book;
}

nlohmann::ordered_json BatchLayoutResult::toJson() const
{
    nlohmann::ordered_json j;
    j["sectionInfos"] = nlohmann::ordered_json::array();
    for (const SectionLayoutInfo &info : sectionInfos)
        j["sectionInfos"].push_back(info.toJson());
    j["totalPageCount"] = totalPageCount;
    j["screen"] = screen.toJson();
    j["config"] = readerConfigToJson(config);
    // The key is left out when empty. The parser then leaves it empty as well, and fitsSections
    // falls back to comparing counts.
    if (!sectionsKey.isEmpty())
        j["sectionsKey"] = sectionsKey.toStdString();
    return j;
}

// Fingerprint of the division into sections, used to tell whether stored counts still belong to
// the book. It depends on order as well as content, so moving a section changes it too.
QString sectionsLayoutKey(const QList<ContentSection> &sections)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const ContentSection &s : sections) {
        hash.addData(sectionCacheKey(s).toUtf8());
        // The separator keeps neighbouring keys apart: without it "ab", "c" and "a", "bc" would
        // feed the hash the same bytes.
        hash.addData(QByteArrayView("\n"));
    }
    // 16 hex digits keep 64 of the 160 bits of SHA-1, enough to notice a change. Another length
    // would make every stored key differ, so that old cache files are dropped on loading.
    return QString::fromLatin1(hash.result().toHex().left(16));
}

// Same key for the host's form of the sections. It goes through the other overload so that a run's
// key and the host's key can be compared directly.
QString sectionsLayoutKey(const std::vector<BookSectionPtr> &sections)
{
    QList<ContentSection> list;
    list.reserve(qsizetype(sections.size()));
    for (const BookSectionPtr &s : sections)
        list << s->section;
    return sectionsLayoutKey(list);
}

namespace {

// Whether a result fits the book's sections now: its key, or for a file without one, a count
// for every section.
bool fitsSections(const BatchLayoutResult &result, const LayoutManager &manager)
{
    // Without a host there are no sections to compare with, so the result is accepted and the
    // later checks of configuration and screen decide.
    if (!manager.host())
        return true;
    const std::vector<BookSectionPtr> &sections = manager.host()->bookSections();
    if (!result.sectionsKey.isEmpty())
        return result.sectionsKey == sectionsLayoutKey(sections);
    if (result.sectionInfos.size() != sections.size())
        return false;
    // With 12 sections the indexes 0 to 11 pass; a negative one or 12 rejects the whole result.
    for (const SectionLayoutInfo &info : result.sectionInfos) {
        if (info.sectionIndex < 0 || std::size_t(info.sectionIndex) >= sections.size())
            return false;
    }
    return true;
}

} // namespace

// Orders the sections by size so that long ones start early and a run doesn't end with one worker
// busy on a big section while the others idle. A section without a word count is given the average
// of the known ones: counts of 300, none and 900 become 300, 600 and 900, giving the order 2, 1,
// 0. If no count is known all sizes are 0 and the book order stays.
BatchLayoutQueue::BatchLayoutQueue(const QList<ContentSection> &sections)
{
    qint64 known = 0;
    int counted = 0;
    for (const ContentSection &s : sections) {
        if (s.wordCount) {
            known += *s.wordCount;
            ++counted;
        }
    }
    const qint64 average = counted ? known / counted : 0;
    std::vector<std::pair<qint64, int>> sized;
    sized.reserve(std::size_t(sections.size()));
    for (int i = 0; i < sections.size(); ++i)
        sized.emplace_back(sections[i].wordCount.value_or(average), i);
    // Largest first; equal sizes in book order.
    std::stable_sort(sized.begin(), sized.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[size, index] : sized)
        m_order.push_back(index);
}

std::optional<int> BatchLayoutQueue::next()
{
    // The atomic step gives each position to one caller, so workers need no lock. After the end
    // the counter goes on growing and each further call gets nullopt, which is why several workers
    // may ask past the end.
    const std::size_t at = m_next.fetch_add(1);
    if (at >= m_order.size())
        return std::nullopt;
    return m_order[at];
}

QThreadPool &batchLayoutPool()
{
    // Created on first use and never deleted, so no destructor waits for its threads when the
    // program exits.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool();
        p->setMaxThreadCount(5);
        // Threads that stay keep their widths for the next whole-book run.
        p->setExpiryTimeout(-1);
        p->setObjectName(QStringLiteral("BatchLayoutEngine"));
        return p;
    }();
    return *pool;
}

namespace {

// Sets this thread up as a layout worker and measures a few characters, so that fonts are already
// loaded when the first section comes.
void warmThisThread(const ReaderConfig &config, const nlohmann::ordered_json &screen)
{
    // Pool threads outlive a run, so the metrics go back to their defaults before the new ones are
    // read in. The configuration is applied before the environment is taken, since the text styles
    // measured below depend on it.
    ScreenMetrics::current() = ScreenMetrics();
    screenMetricsFromJson(ScreenMetrics::current(), screen);
    applyReaderConfig(config);
    const LayoutEnvironment env = LayoutEnvironment::current();
    // The body's and the titles' own weights only: every other face costs the font thread its
    // memory whether the book uses it or not.
    for (const ReaderTextStyle *text : { &env.body, &env.title }) {
        // A Latin letter and digit, an ideograph and a full-width mark: the engines of the Latin
        // family and of the CJK one.
        StyleWidths &widths = GlyphWidthCache::current().entry(measureStyleOf(*text, nullptr));
        for (const char16_t *sample : { u"a", u"1", u"中", u"，" })
            widths.glyphWidth(QStringView(sample));
    }
}

} // namespace

// Starts as many warm-up tasks as the pool may have threads and returns a future that finishes
// when the last of them is through. Nobody has to wait for it: a layout run works without warmed
// threads, only with a slower start.
QFuture<void> warmBatchLayoutThreads(const ReaderConfig &config, const nlohmann::ordered_json &screen)
{
    QThreadPool &pool = batchLayoutPool();
    const int threads = std::max(1, pool.maxThreadCount());
    // Shared by all tasks of one warm-up and kept alive by their copies of the pointer. Both
    // counters are changed only under the mutex.
    struct Gate {
        std::mutex mutex;
        std::condition_variable arrived;
        int waiting = 0;
        int done = 0;
        QPromise<void> promise;
    };
    auto gate = std::make_shared<Gate>();
    gate->promise.start();
    QFuture<void> future = gate->promise.future();
    for (int t = 0; t < threads; ++t) {
        pool.start([gate, threads, config, screen] {
            try {
                warmThisThread(config, screen);
            } catch (const std::exception &e) {
                // A failed warm-up is only reported. The task must still go on to the gate, or the
                // count would never be reached and the future would not finish.
                std::fprintf(stdout, "batch layout warm-up error: %s\n", errorText(e).toUtf8().constData());
            }
            std::unique_lock lock(gate->mutex);
            // Each task holds its thread until all have arrived, so that each warms a thread of
            // its own; busy threads are not waited for long.
            ++gate->waiting;
            // The last task to arrive wakes the others. If 2 of 5 threads are busy with layout,
            // the 3 waiting ones give up after 500 ms, and the 2 late tasks run when a thread is
            // free.
            gate->arrived.notify_all();
            gate->arrived.wait_for(lock, std::chrono::milliseconds(500), [&] { return gate->waiting >= threads; });
            // The lock is held again after the wait, so exactly one task sees the full count and
            // finishes the promise once.
            if (++gate->done == threads)
                gate->promise.finish();
        });
    }
    return future;
}

// Body of one worker: prepares the thread, then takes sections until the queue is empty or the run
// is cancelled. Each section taken ends in one report, either ok or failed. Both callbacks run on
// the worker's thread, so the caller has to carry the results over.
void layoutQueuedSections(const BatchLayoutBook &book, const ReaderConfig &config, const nlohmann::ordered_json &screen,
                          BatchLayoutQueue &queue, const std::atomic<bool> &cancelled,
                          const std::function<void(const SectionLayoutInfo &)> &ok, const std::function<void(int)> &failed)
{
    SectionContentLoader load;
    try {
        // The worker's own window and configuration: geometry and text styles read these.
        ScreenMetrics::current() = ScreenMetrics();
        screenMetricsFromJson(ScreenMetrics::current(), screen);
        applyReaderConfig(config);
        load = book.loaderFactory();
    } catch (const std::exception &e) {
        std::fprintf(stdout, "batch layout error: %s\n", errorText(e).toUtf8().constData());
        std::fflush(stdout);
        // Without a loader this worker can lay out nothing. It empties the queue and reports those
        // sections as failed, so that the run counts as incomplete and its result is not stored.
        while (const std::optional<int> s = queue.next())
            failed(*s);
        return;
    }
    // Cancelling is looked at between sections only: one already begun is finished first.
    while (!cancelled.load()) {
        const std::optional<int> next = queue.next();
        if (!next)
            break;
        const int s = *next;
        try {
            const ChapterContent content = load(s);
            SectionLayoutInfo info;
            info.sectionIndex = s;
            info.totalCharCount = int(content.size());
            const PageChapterFinder chapters(book.chapters, s);
            // Carries over from page to page, since a page for which no chapter is found belongs
            // to the one before. Pages finding none, 2, none, 3 are recorded as 0, 2, 2, 3.
            int chapter = 0;
            // Each page is counted and dropped as it ends: the thread holds one page's lines
            // and runs, not the section's.
            SectionPagination pagination(content, SectionPaginator(true));
            pagination.setPageSink([&](const PagePtr &page) {
                const std::optional<int> found = chapters.find(*page, chapter);
                if (found)
                    chapter = *found;
                // One entry per page, so the length of this list is also the section's page count.
                info.chapterIndexes.push_back(chapter);
            });
            // The error is caught just below and turns into a failed report for this section
            // alone; the worker goes on with the next one.
            if (!LayoutManager::paginateSome(pagination, {}))
                throw AppError(QStringLiteral("section %1 could not be paginated").arg(s));
            ok(info);
        } catch (const std::exception &e) {
            std::fprintf(stdout, "batch layout error: %s\n", errorText(e).toUtf8().constData());
            std::fflush(stdout);
            failed(s);
        }
    }
}

// Creates the run and starts its tasks, then returns without waiting. The caller sets onDone on
// the returned run; as every call of it comes through the event loop, it can be set after this
// returns when called on the application's thread.
std::shared_ptr<BatchLayoutRun> splitBatchLayout(LayoutManager &manager, const BatchLayoutBook &book,
                                                 const ReaderConfig &config, std::function<void(double)> onProgress)
{
    auto run = std::make_shared<BatchLayoutRun>();
    run->stopwatch.start();
    const int n = int(book.sections.size());
    run->sectionCount = n;
    // One task per thread of the pool, each taking sections from the queue until it is empty.
    const int tasks = std::min(n, std::max(1, batchLayoutPool().maxThreadCount()));
    run->tasks = tasks;
    Logger::get(QStringLiteral("BatchLayoutEngine"))
        .debug(QStringLiteral("layout start: 总节数: %1 节, 分%2个任务").arg(n).arg(tasks));
    // A snapshot of the window at the start. Workers build their own metrics from it, and the run
    // keeps a copy to compare with the window at the end.
    const nlohmann::ordered_json screen = ScreenMetrics::current().toJson();
    screenMetricsFromJson(run->screen, screen);
    run->sectionsKey = sectionsLayoutKey(book.sections);
    QPointer<LayoutManager> guard(&manager);
    // Runs on the application's thread, once per task. Each worker posts it after its results, and
    // events posted by one thread arrive in order, so all results are in the lists when the last
    // task is counted.
    auto taskEnded = [run, guard] {
        if (!guard)
            return;
        if (++run->tasksDone == run->tasks && run->onDone)
            run->onDone();
    };
    if (n == 0) {
        // Nothing to lay out: the run ends at once, on the event loop like any other.
        QMetaObject::invokeMethod(
            &manager, [run] { if (run->onDone) run->onDone(); }, Qt::QueuedConnection);
        return run;
    }
    const AppFolders folders = AppFolders::current();
    auto queue = std::make_shared<BatchLayoutQueue>(book.sections);
    for (int t = 0; t < tasks; ++t) {
        batchLayoutPool().start([run, guard, book, config, screen, folders, queue, onProgress, taskEnded] {
            // The manager may go on the UI thread at any time, so this thread never looks at it:
            // the results go to the application and are checked against the manager there.
            auto post = [guard](std::function<void()> f) {
                QCoreApplication *app = QCoreApplication::instance();
                if (!app)
                    return; // the application is closing
                QMetaObject::invokeMethod(
                    app,
                    [guard, f = std::move(f)] {
                        if (guard)
                            f();
                    },
                    Qt::QueuedConnection);
            };
            try {
                background::detail::beginJob(folders, false);
            } catch (const std::exception &e) {
                std::fprintf(stdout, "batch layout error: %s\n", errorText(e).toUtf8().constData());
                // The job could not be set up, yet the run must still end: the remaining sections
                // are recorded as failed and the end of the task is posted like any other. endJob
                // is not called, as the job did not begin.
                while (const std::optional<int> s = queue->next())
                    post([run, s = *s] { run->failedSections.push_back(s); });
                post(taskEnded);
                return;
            }
            layoutQueuedSections(
                book, config, screen, *queue, *run->cancelled,
                [&](const SectionLayoutInfo &info) {
                    post([run, info, onProgress] {
                        // Results can still be in the event queue when the run is cancelled.
                        // Dropping them here keeps an old run from overwriting the progress of the
                        // next.
                        if (run->isCancelled())
                            return;
                        run->infos.push_back(info);
                        if (onProgress && run->sectionCount > 0)
                            onProgress(double(run->infos.size()) / run->sectionCount);
                    });
                },
                [&](int section) { post([run, section] { run->failedSections.push_back(section); }); });
            background::detail::endJob(false);
            post(taskEnded);
        });
    }
    return run;
}

// Only sets the flag and returns at once. Workers finish their present section and report their
// end as usual, so onDone still runs and has to check for cancelling itself.
void cancelBatchLayout(BatchLayoutRun &run)
{
    run.cancelled->store(true);
    Logger::get(QStringLiteral("BatchLayoutRun"))
        .info(QStringLiteral("layout cancel: 耗时：%1ms").arg(run.stopwatch.isValid() ? run.stopwatch.elapsed() : 0));
}

// The whole book is counted only if one of the four header and footer slots shows a whole-book
// item or the configuration asks for full page processing; otherwise the work is spared.
bool wantsWholeBookCount(const ReaderConfig &config)
{
    return showsWholeBook(config.statusItemTypeHeaderLeft) || showsWholeBook(config.statusItemTypeHeaderRight)
           || showsWholeBook(config.statusItemTypeFooterLeft) || showsWholeBook(config.statusItemTypeFooterRight)
           || config.processType == ProcessType::fullPage;
}

// Entry point for callers whose configuration may change several times in a row. Book and
// configuration are copied into the delayed call, and the manager is guarded because it may be
// gone by then.
void startBatchLayoutIfNeeded(LayoutManager &manager, const BatchLayoutBook &book, const ReaderConfig &config)
{
    if (!wantsWholeBookCount(config))
        return;
    // The pool's threads load their fonts while the run waits for quiet.
    warmBatchLayoutThreads(config, ScreenMetrics::current().toJson());
    QPointer<LayoutManager> guard(&manager);
    manager.batchDebouncer().debounce([guard, book, config] {
        if (guard)
            startBatchLayout(*guard, book, config);
    });
}

// Replaces the manager's whole-book counts, from the cache if it fits and by a new run if not.
// Failures are logged and leave the manager without a running batch.
void startBatchLayout(LayoutManager &manager, const BatchLayoutBook &book, const ReaderConfig &config)
{
    try {
        managerLog().debug(QStringLiteral("开始批量排版"));
        // Old totals go first, so that the page on show doesn't combine the new layout with counts
        // from the old one while the run works.
        manager.setBatchResult({}, 0);
        manager.setBatchProgress(0);
        manager.refreshCurrentPage();
        manager.batchConfig = config;
        // Cancelled before the cache is tried, so that a cache hit isn't overwritten later by a
        // run still at work. Its tasks hold the run, so letting go of it here is fine.
        if (manager.runningBatch()) {
            managerLog().debug(QStringLiteral("取消之前的排版任务"));
            cancelBatchLayout(*manager.runningBatch());
            manager.runningBatch().reset();
        }
        if (loadBatchLayoutCache(manager, book.bookId, config)) {
            managerLog().debug(QStringLiteral("使用缓存排版"));
            manager.refreshCurrentPage();
            return;
        }
        managerLog().debug(QStringLiteral("缓存无效，开始新的排版"));
        QPointer<LayoutManager> guard(&manager);
        auto run = splitBatchLayout(manager, book, config, [guard](double progress) {
            if (!guard)
                return;
            guard->setBatchProgress(progress);
            guard->refreshCurrentPage();
        });
        manager.runningBatch() = run;
        // The run owns onDone, so a strong pointer inside it would keep the run alive forever. The
        // tasks and their posted functions hold it until the last one has called onDone.
        std::weak_ptr<BatchLayoutRun> weak = run;
        run->onDone = [guard, weak, bookId = book.bookId, config] {
            auto run = weak.lock();
            if (!guard || !run)
                return;
            LayoutManager &m = *guard;
            // The run's threads freed every section they laid out.
            releaseFreeMemorySoon();
            try {
                int total = 0;
                // Sections of 12, 8 and 20 pages give a total of 40.
                for (const SectionLayoutInfo &info : run->infos)
                    total += int(info.chapterIndexes.size());
                Logger::get(QStringLiteral("BatchLayoutRun"))
                    .debug(QStringLiteral("layout done: 耗时：%1ms. 总页数：%2").arg(run->stopwatch.elapsed()).arg(total));
                // Leaves runningBatch alone: a newer run may already be there.
                if (run->isCancelled()) {
                    managerLog().debug(QStringLiteral("排版任务被取消. 不存储排版结果"));
                    return;
                }
                // Cleared before the checks below, so that each way out leaves the manager without
                // a running batch.
                if (m.runningBatch() == run)
                    m.runningBatch().reset();
                if (!run->screen.sameLayoutSize(ScreenMetrics::current())) {
                    // Counts for the old window would be stored under the new one and trusted
                    // on the next opening: the run the resize starts counts again.
                    managerLog().debug(QStringLiteral("batch layout result dropped: the window changed during the run"));
                    m.refreshCurrentPage();
                    return;
                }
                if (m.host() && run->sectionsKey != sectionsLayoutKey(m.host()->bookSections())) {
                    // The book was split anew during the run: its counts are for the old sections.
                    managerLog().debug(QStringLiteral("batch layout result dropped: the sections changed during the run"));
                    m.refreshCurrentPage();
                    return;
                }
                if (!run->failedSections.empty()) {
                    // Page numbers after a missing section would all be off: keep none.
                    managerLog().warning(QStringLiteral("batch layout incomplete: %1 sections failed, result not stored")
                                             .arg(run->failedSections.size()));
                    m.refreshCurrentPage();
                    return;
                }
                std::vector<SectionLayoutInfo> infos = run->infos;
                // Sections finish in the order of size and thread speed, but whole-book page
                // numbers add up the sections in book order.
                std::sort(infos.begin(), infos.end(),
                          [](const SectionLayoutInfo &a, const SectionLayoutInfo &b) { return a.sectionIndex < b.sectionIndex; });
                // Must come before saving, which reads the counts back from the manager.
                m.setBatchResult(std::move(infos), total);
                saveBatchLayoutCache(m, bookId, config);
                m.refreshCurrentPage();
            } catch (const std::exception &e) {
                managerLog().error(QStringLiteral("batch layout error: ") + errorText(e));
                if (m.runningBatch() == run)
                    m.runningBatch().reset();
                m.refreshCurrentPage();
            }
        };
    } catch (const std::exception &e) {
        managerLog().error(QStringLiteral("batch layout error: ") + errorText(e));
        manager.runningBatch().reset();
        manager.refreshCurrentPage();
    }
}

// Reads a stored result back, or gives nullopt if it can't be used. Screen, integer page total and
// configuration are required, since the cache is judged by them; section infos and sections key
// may be absent. Whatever is thrown while parsing or converting also counts as unusable, so a
// damaged file leads to a new count.
std::optional<BatchLayoutResult> parseBatchLayoutResult(const QString &text)
{
    try {
        const auto j = nlohmann::ordered_json::parse(text.toStdString());
        BatchLayoutResult r;
        if (!j.is_object() || !j.contains("screen") || !j["screen"].is_object())
            return std::nullopt;
        screenMetricsFromJson(r.screen, j["screen"]);
        if (j.contains("sectionInfos") && !j["sectionInfos"].is_null()) {
            if (!j["sectionInfos"].is_array())
                return std::nullopt;
            for (const auto &info : j["sectionInfos"])
                r.sectionInfos.push_back(SectionLayoutInfo::fromJson(info));
        }
        if (!j.contains("totalPageCount") || !j["totalPageCount"].is_number_integer())
            return std::nullopt;
        r.totalPageCount = j["totalPageCount"].get<int>();
        if (!j.contains("config") || !j["config"].is_object())
            return std::nullopt;
        r.config = readerConfigFromJson(j["config"]);
        if (j.contains("sectionsKey") && j["sectionsKey"].is_string())
            r.sectionsKey = QString::fromStdString(j["sectionsKey"].get<std::string>());
        return r;
    } catch (...) {
        return std::nullopt;
    }
}

// Takes the stored counts over into the manager if they fit the sections, the configuration and
// the window size. A result failing one of these is deleted, while a missing or unreadable one
// just gives false; in either case the caller starts a run.
bool loadBatchLayoutCache(LayoutManager &manager, const QString &bookId, const ReaderConfig &config)
{
    const CacheFolder folder = BookCacheFolder(bookId);
    const std::optional<QString> text = readBookFileText(folder, kLayoutsFile);
    if (!text)
        return false;
    const std::optional<BatchLayoutResult> cached = parseBatchLayoutResult(*text);
    if (!cached)
        return false;
    if (!fitsSections(*cached, manager)) {
        managerLog().debug(QStringLiteral("批量排版缓存失效. 因为分章变更"));
        deleteBatchLayoutCache(bookId);
        return false;
    }
    if (cached->config.needsRelayout(config)) {
        managerLog().debug(QStringLiteral("批量排版缓存失效. 因为配置变更"));
        deleteBatchLayoutCache(bookId);
        return false;
    }
    const ScreenMetrics &screen = ScreenMetrics::current();
    // Compares only what matters to layout, so a stored screen may differ in other values and
    // still be used.
    if (cached->screen.sameLayoutSize(screen)) {
        manager.setBatchResult(cached->sectionInfos, cached->totalPageCount);
        return true;
    }
    managerLog().debug(QStringLiteral("批量排版缓存失效. 因为屏幕尺寸变更. old: %1 new: %2")
                           .arg(QString::fromStdString(cached->screen.toJson().dump()),
                                QString::fromStdString(screen.toJson().dump())));
    deleteBatchLayoutCache(bookId);
    return false;
}

// Writes what the manager holds now together with the current window size. The caller must have
// checked that the counts were made for this window and these sections, as onDone does, or they
// would be accepted wrongly on the next load.
void saveBatchLayoutCache(LayoutManager &manager, const QString &bookId, const ReaderConfig &config)
{
    BatchLayoutResult r;
    r.sectionInfos = manager.sectionInfos();
    r.totalPageCount = manager.totalPageCount();
    r.screen = ScreenMetrics::current();
    r.config = config;
    if (manager.host())
        r.sectionsKey = sectionsLayoutKey(manager.host()->bookSections());
    writeStoredText(BookCacheFolder(bookId), kLayoutsFile, QByteArray::fromStdString(r.toJson().dump()));
}

void deleteBatchLayoutCache(const QString &bookId)
{
    // The result is ignored because a file that isn't there is already the wanted state.
    QFile::remove(BookCacheFolder(bookId).filePath(kLayoutsFile));
}
