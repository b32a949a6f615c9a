#pragma once

#include "app/core/app_enums.h"
#include "app/core/background.h"
#include "app/core/debouncer.h"
#include "app/core/logger.h"
#include "book/store/book_info.h"
#include "layout/page/lru_cache.h"
#include "layout/page/reader_page_host.h"
#include "layout/page/section_paginator.h"

#include <QFuture>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The whole-book result of one section: its element count and the chapter of each page.
struct SectionLayoutInfo {
    int sectionIndex = 0;
    int totalCharCount = 0;
    std::vector<int> chapterIndexes;

    bool operator==(const SectionLayoutInfo &) const = default;
    nlohmann::ordered_json toJson() const;
    // Requires the three keys with their types; throws AppError.
    static SectionLayoutInfo fromJson(const nlohmann::ordered_json &json);
};

class BatchLayoutRun;

// Lays out the sections the reader needs and keeps the pages of the ten most recent ones; holds
// the whole-book page counts. Lives in the "reader" scope; everything runs on the UI thread.
class LayoutManager : public QObject {
    Q_OBJECT
public:
    using Loader = std::function<SectionLoad(int sectionIndex)>;
    static constexpr std::size_t kSectionCacheCapacity = 10;

    explicit LayoutManager(ReaderPageHost *host, QObject *parent = nullptr);
    ~LayoutManager() override;

    ReaderPageHost *host() const { return m_host; }

    // Lays the section out unless it is laid out already (or, when forced, lays it out again).
    // Gives true when a layout ran (successfully or not), false when skipped. A forced request
    // for a section that is loading runs again when that load ends.
    // A long section (20,000 elements or more) is paginated up to a little past the page wanted (the page index, or the
    // page holding `place`) and the future completes then; its other pages follow in short
    // slices on the event loop, and anything asking for pages not laid out yet finishes them at
    // once. The section's page count meanwhile is a lower bound (one more than those laid out).
    QFuture<bool> layoutSection(const BookSectionPtr &section, const QString &reason, const Loader &loader, bool force,
                                int pageIndex, const std::optional<SectionPlace> &place = std::nullopt);
    // Run boxes and pages of a content; none after a layout error (logged once).
    static std::optional<PageList> paginateSection(const ChapterContent &content, SectionPaginator &paginator);
    // Runs the pagination until `enough` (none: to the end); false after an error (logged).
    static bool paginateSome(SectionPagination &pagination, const std::function<bool(const PageList &)> &enough);

    bool isPageCached(int sectionIndex, int pageIndex);
    PagePtr cachedPage(int sectionIndex, int pageIndex);
    int sectionPageCount(int sectionIndex);
    // All pages of the section (finishing a pending pagination first).
    std::optional<PageList> sectionPagesOf(int sectionIndex);
    // The pages laid out so far, without finishing a pending pagination.
    std::optional<PageList> laidOutPagesOf(int sectionIndex);
    bool hasPendingPages(int sectionIndex) const { return m_pendingPages.contains(sectionIndex); }
    // How long after the first pages of a long section the rest of it starts; tests lengthen it
    // so that nothing of the rest runs before they have looked at the first pages.
    void setRestDelayMs(int ms) { m_restDelayMs = ms; }
    // Lays out the rest of a section whose pages are pending, now.
    void finishPendingPages(int sectionIndex);
    void retainSections(const std::vector<int> &sectionIndexes);
    std::vector<int> cachedSections() const { return m_sectionPages.keys(); }

    // Whole-book numbers: pages of the sections before this one.
    int pagesBeforeSection(int sectionIndex) const;
    int totalPageCount() const { return m_totalPageCount; }
    double batchProgress() const { return m_batchProgress; }
    bool isBatchRunning() const { return m_runningBatch != nullptr; }
    const std::vector<SectionLayoutInfo> &sectionInfos() const { return m_sectionInfos; }
    void setBatchResult(std::vector<SectionLayoutInfo> infos, int total);

    // Cancels whole-book pagination and empties every cache.
    void dispose();

    // Whole-book pagination state, driven by the batch engine.
    Debouncer &batchDebouncer() { return m_batchDebouncer; }
    std::optional<ReaderConfig> batchConfig;
    std::shared_ptr<BatchLayoutRun> &runningBatch() { return m_runningBatch; }
    void setBatchProgress(double progress) { m_batchProgress = progress; }
    // Set by the reader: paints the current page again when the whole-book numbers change.
    std::function<void()> onBatchNumbersChanged;
    void refreshCurrentPage()
    {
        if (onBatchNumbersChanged)
            onBatchNumbersChanged();
    }

private:
    void runLayout(const BookSectionPtr &section, const QString &reason, const Loader &loader, bool force,
                   const std::shared_ptr<QPromise<bool>> &promise, int pageIndex,
                   const std::optional<SectionPlace> &place);
    // A layout between its content's arrival and its first pages shown.
    struct StartingLayout;
    // Paginates until the wanted page shows; a first part that runs out before waits for the
    // whole section first.
    void showFirstPages(const std::shared_ptr<StartingLayout> &start);
    void finishLayout(const BookSectionPtr &section, bool result, const std::shared_ptr<QPromise<bool>> &promise);

    struct PendingForce {
        QString reason;
        Loader loader;
        std::vector<std::shared_ptr<QPromise<bool>>> promises;
    };
    // A section shown before all its pages were laid out.
    struct PendingPages {
        std::shared_ptr<SectionPagination> pagination;
        BookSectionPtr section;
        std::size_t chaptersSet = 0; // pages whose chapter is found
        int chapter = 0;             // the chapter of the last of them
        QString reason;
        bool force = false;
        qint64 loadMs = 0;
        qint64 layoutMs = 0;
        // The whole section while the pagination has only its first part.
        std::optional<QFuture<ChapterContent>> whole;
        bool awaitingWhole = false;
    };
    // The pending section's content becomes whole (waiting for it when `wait`); false when it
    // is not there yet or the section's pending pages were dropped.
    bool completeContent(int sectionIndex, bool wait);
    // Puts the whole content into the pagination; a whole that does not continue the first
    // part lays the section out again from it, up to the pages shown.
    void joinWhole(PendingPages &pending, const ChapterContent &whole);
    void setChapters(PendingPages &pending);
    void continuePendingPages(int sectionIndex);
    // The section's pages are all laid out: they replace the partial list.
    void completePendingPages(int sectionIndex);
    void dropPendingPages(int sectionIndex, const char *why);
    int sectionPageCountSoFar(int sectionIndex) const;

    ReaderPageHost *m_host;
    LruCache<int, PageList> m_sectionPages{ kSectionCacheCapacity };
    std::vector<SectionLayoutInfo> m_sectionInfos;
    int m_totalPageCount = 0;
    double m_batchProgress = 0;
    Debouncer m_batchDebouncer{ 300 };
    std::shared_ptr<BatchLayoutRun> m_runningBatch;
    std::map<int, PendingForce> m_pendingForce;
    std::map<int, PendingPages> m_pendingPages;
    int m_restDelayMs = 40;
};

// The reader's request for a section: the section at that index (none past the end), its
// content loaded through the host, the host's current page.
QFuture<bool> layoutReaderSection(LayoutManager &manager, int sectionIndex, const QString &reason, bool force = false,
                                  const std::optional<SectionPlace> &place = std::nullopt);

// After the current section changed: lays out the two sections on each side that are not
// laid out (i - 1, i - 2, i + 1, i + 2).
void preLayout(LayoutManager &manager, int sectionIndex);

// Logs the error of a future that nobody waits for, so that it is never lost.
template <class T>
void logIfFailed(const QFuture<T> &future, QObject *context, const QString &what)
{
    whenDone(
        future, context, [](auto &&...) {},
        [what](const std::exception_ptr &error) { classLogger<LayoutManager>().error(what + QStringLiteral(" failed"), error); });
}
