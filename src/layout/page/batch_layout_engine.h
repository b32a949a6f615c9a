#pragma once

#include "app/core/app_folders.h"
#include "layout/page/layout_manager.h"

#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <memory>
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

    nlohmann::ordered_json toJson() const;
};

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
    QElapsedTimer stopwatch;
    std::function<void()> onDone; // on the UI thread once every task has ended
    bool isCancelled() const { return cancelled->load(); }
};

// Section ranges of the tasks: about kBatchLayoutTasks equal chunks, so that every thread of the
// pool has work until the end (a few large chunks left most of the threads idle) and one long
// section holds up little else.
inline constexpr int kBatchLayoutTasks = 20;
int batchLayoutChunkSize(int sectionCount);
std::vector<std::pair<int, int>> batchLayoutChunks(int sectionCount);

// The pool of the whole-book runs (five threads), apart from the shared worker pool.
QThreadPool &batchLayoutPool();

// Lays out [start, end) of the book in worker mode on the calling thread, with the given
// configuration and window installed there; reports each section as it ends.
void layoutSectionRange(const BatchLayoutBook &book, const ReaderConfig &config, const nlohmann::ordered_json &screen,
                        int start, int end, const std::atomic<bool> &cancelled,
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
