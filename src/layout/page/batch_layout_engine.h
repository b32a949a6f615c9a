#pragma once

#include "app/core/app_folders.h"
#include "layout/page/layout_manager.h"

#include <QElapsedTimer>
#include <QFuture>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThreadPool;

// Gives a worker thread a function that loads one section's content (no replacement rules, no
// script conversion); each task makes its own on its thread.
using SectionContentLoader = std::function<ChapterContent(int sectionIndex)>;
using SectionContentLoaderFactory = std::function<SectionContentLoader()>;

// What a whole-book run needs of the open book, copied into every task.
struct BatchLayoutBook {
    QString bookId;
    QList<ContentSection> sections;
    QList<Chapter> chapters;
    SectionContentLoaderFactory loaderFactory;
};

// The loader hook of a stored book: every thread makes its own chapter cache of the book and
// loads through it (cached or generated content, word marks; no rules, no conversion).
SectionContentLoaderFactory chapterCacheLoaderFactory(const QString &bookId, const std::optional<QString> &type,
                                                      const QList<ContentSection> &sections);
// A whole-book run's view of a stored book, loading through chapterCacheLoaderFactory.
BatchLayoutBook batchLayoutBookOf(const QString &bookId, const std::optional<QString> &type,
                                  const QList<ContentSection> &sections, const QList<Chapter> &chapters);

// The content of layouts.json.
struct BatchLayoutResult {
    std::vector<SectionLayoutInfo> sectionInfos;
    int totalPageCount = 0;
    ScreenMetrics screen;
    ReaderConfig config;
    // The sections the counts are for (sectionsLayoutKey); empty in files of earlier versions.
    QString sectionsKey;

    nlohmann::ordered_json toJson() const;
};

// One text standing for a book's whole list of sections as the cache files know them: a result
// counted for another list (an earlier split of the book) is not used.
QString sectionsLayoutKey(const QList<ContentSection> &sections);
QString sectionsLayoutKey(const std::vector<BookSectionPtr> &sections);

// One whole-book run: tasks on the engine's own thread pool, results posted back to the UI thread.
class BatchLayoutRun {
public:
    std::vector<SectionLayoutInfo> infos; // in arrival order
    std::vector<int> failedSections;
    int sectionCount = 0;
    int tasks = 0;
    int tasksDone = 0;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    ScreenMetrics screen; // the window the tasks lay out for
    QString sectionsKey;  // the sections the tasks lay out
    QElapsedTimer stopwatch;
    std::function<void()> onDone; // on the UI thread once every task has ended
    bool isCancelled() const { return cancelled->load(); }
};

// The sections of a whole-book run in the order the workers take them, one at a time: the
// largest first by their stored word counts (a section without one counts as the average), so
// that every worker has work until near the end and the last sections taken are short.
class BatchLayoutQueue {
public:
    explicit BatchLayoutQueue(const QList<ContentSection> &sections);
    // The next section to lay out, none when every one has been taken. Any thread.
    std::optional<int> next();
    const std::vector<int> &order() const { return m_order; }

private:
    std::vector<int> m_order;
    std::atomic<std::size_t> m_next{ 0 };
};

// The pool of the whole-book runs (five threads), apart from the shared worker pool.
QThreadPool &batchLayoutPool();

// Has every thread of the pool learn the first widths of the configuration's text styles, off
// the UI thread and before a run needs them: the font thread loads the styles' font engines
// once (under Qt's font-database lock), and a warm thread only looks its widths up. The future
// ends when every thread has warmed (or, with some of them busy, half a second after the first).
QFuture<void> warmBatchLayoutThreads(const ReaderConfig &config, const nlohmann::ordered_json &screen);

// Lays out sections taken from the queue in worker mode on the calling thread until it is empty,
// with the given configuration and window installed there once; reports each section as it
// ends. When the thread cannot be set up, the sections it takes are reported as failed.
void layoutQueuedSections(const BatchLayoutBook &book, const ReaderConfig &config, const nlohmann::ordered_json &screen,
                          BatchLayoutQueue &queue, const std::atomic<bool> &cancelled,
                          const std::function<void(const SectionLayoutInfo &)> &ok, const std::function<void(int)> &failed);

// Starts every task of a run; results reach the manager on the UI thread.
std::shared_ptr<BatchLayoutRun> splitBatchLayout(LayoutManager &manager, const BatchLayoutBook &book,
                                                 const ReaderConfig &config, std::function<void(double)> onProgress);

// Stops the run's tasks at their next section; the run then stores nothing.
void cancelBatchLayout(BatchLayoutRun &run);

// A status slot shows whole-book pages or the progress counts the whole book: the reader then
// runs the whole book for its page numbers.
bool wantsWholeBookCount(const ReaderConfig &config);
// Schedules a run (after 300 ms of quiet) when wantsWholeBookCount.
void startBatchLayoutIfNeeded(LayoutManager &manager, const BatchLayoutBook &book, const ReaderConfig &config);
// Restores layouts.json or runs the whole book and stores the result. A run with a failed
// section is neither installed nor saved.
void startBatchLayout(LayoutManager &manager, const BatchLayoutBook &book, const ReaderConfig &config);

// layouts.json of a book: valid only for an equal layout configuration and the same window size.
bool loadBatchLayoutCache(LayoutManager &manager, const QString &bookId, const ReaderConfig &config);
void saveBatchLayoutCache(LayoutManager &manager, const QString &bookId, const ReaderConfig &config);
void deleteBatchLayoutCache(const QString &bookId);
std::optional<BatchLayoutResult> parseBatchLayoutResult(const QString &text);
