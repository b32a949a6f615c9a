/*
 * Turns loaded section content into cached pages for the reader, showing the first pages of a long
 * section early and laying out the rest in short event-loop slices. A request enters through
 * layoutSection, goes through runLayout and showFirstPages, and ends in finishLayout, which
 * answers its promise. Until a section is complete, its page cache entry holds a partial list and
 * a pending entry holds the pagination that continues it. Timers advance that pagination, while
 * page queries that need more than is laid out finish it at once on the calling thread. Any step
 * may drop or replace a pending entry, so entries are looked up again by section index after such
 * calls.
 */
#include "layout/page/layout_manager.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/logger.h"
#include "layout/page/batch_layout_engine.h"
#include "layout/source/chapter_content_cache.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <limits>

nlohmann::ordered_json SectionLayoutInfo::toJson() const
{
    nlohmann::ordered_json j;
    j["sectionIndex"] = sectionIndex;
    j["totalCharCount"] = totalCharCount;
    j["chapterIndexes"] = chapterIndexes;
    return j;
}

// Requires all three keys with the right types and throws AppError otherwise, so a damaged entry
// is rejected instead of being read as zeros. Unknown keys are ignored, and an empty
// chapterIndexes list is accepted as a section of no pages.
SectionLayoutInfo SectionLayoutInfo::fromJson(const nlohmann::ordered_json &j)
{
    if (!j.is_object() || !j.contains("sectionIndex") || !j["sectionIndex"].is_number_integer()
        || !j.contains("totalCharCount") || !j["totalCharCount"].is_number_integer() || !j.contains("chapterIndexes")
        || !j["chapterIndexes"].is_array())
        throw AppError("section layout info: missing or mistyped key");
    SectionLayoutInfo info;
    info.sectionIndex = j["sectionIndex"].get<int>();
    info.totalCharCount = j["totalCharCount"].get<int>();
    for (const auto &v : j["chapterIndexes"]) {
        if (!v.is_number_integer())
            throw AppError("section layout info: chapter index is not an integer");
        info.chapterIndexes.push_back(v.get<int>());
    }
    return info;
}

LayoutManager::LayoutManager(ReaderPageHost *host, QObject *parent) : QObject(parent), m_host(host) {}

LayoutManager::~LayoutManager() { dispose(); }

// Lays the content out in one go; an exception is logged and becomes an empty optional, so callers
// test the result instead of catching.
std::optional<PageList> LayoutManager::paginateSection(const ChapterContent &content, SectionPaginator &paginator)
{
    try {
        return paginator.paginateContent(content);
    } catch (const std::exception &e) {
        Logger::get(QStringLiteral("SectionLayoutJob")).error(QStringLiteral("Layout error"), e);
    } catch (...) {
        Logger::get(QStringLiteral("SectionLayoutJob")).error(QStringLiteral("Layout error"), std::current_exception());
    }
    return std::nullopt;
}

// The future gives false when nothing was laid out for this request: no section, a layout already
// running, or the page already cached. It gives true when the attempt ended, even with an error,
// so success has to be read from the section's status.
QFuture<bool> LayoutManager::layoutSection(const BookSectionPtr &section, const QString &reason, const Loader &loader,
                                           bool force, int pageIndex, const std::optional<SectionPlace> &place)
{
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    auto give = [&](bool value) {
        promise->addResult(value);
        promise->finish();
        return future;
    };
    if (!section)
        return give(false);
    if (section->isLayouting) {
        if (!force)
            return give(false);
        // A forced refresh must not be lost behind the load it arrived during.
        PendingForce &pending = m_pendingForce[section->sectionIndex];
        // Later forced requests overwrite the reason and loader but add their promise. Three of
        // them arriving during one load cause a single rerun with the third's loader, and its
        // result answers all three.
        pending.reason = reason;
        pending.loader = loader;
        pending.promises.push_back(promise);
        return future;
    }
    section->isLayouting = true;
    // The check may itself lay out the remaining pages of a partly laid out section, when
    // pageIndex lies past those made so far.
    if (!force && isPageCached(section->sectionIndex, pageIndex)) {
        section->isLayouting = false;
        return give(false);
    }
    runLayout(section, reason, loader, force, promise, pageIndex, place);
    return future;
}

namespace {

// A section of fewer elements is laid out whole before it is shown: that takes a few
// milliseconds.
constexpr std::size_t kLongSectionElements = 20000;
// Pages laid out before a long section is shown: the wanted one and two after it, so that the
// next turns and their animations find their pages.
constexpr std::size_t kPagesPastTheWantedOne = 2;
// The rest of the section is laid out in slices of about this many milliseconds, starting a
// little after the first pages (restDelayMs): the steps that move to the page and paint it each
// wait for the event loop, and a slice run between every two of them would hold the page back.
constexpr qint64 kSliceMs = 8;

} // namespace

// Runs the pagination until enough returns true or it can go no further; finishPendingPages passes
// an empty function to get everything. False means an exception was logged, and pages made before
// it stay in the pagination.
bool LayoutManager::paginateSome(SectionPagination &pagination, const std::function<bool(const PageList &)> &enough)
{
    try {
        pagination.run(enough);
        return true;
    } catch (const std::exception &e) {
        Logger::get(QStringLiteral("SectionLayoutJob")).error(QStringLiteral("Layout error"), e);
    } catch (...) {
        Logger::get(QStringLiteral("SectionLayoutJob")).error(QStringLiteral("Layout error"), std::current_exception());
    }
    return false;
}

// Resumes at the first page not yet handled, so each new batch of pages is visited once. The last
// chapter found is kept in the pending entry and passed to the next search, also across slices; a
// page without a match keeps the chapterIndex it had.
void LayoutManager::setChapters(PendingPages &pending)
{
    const PageList &pages = pending.pagination->pages();
    if (!m_host) {
        // Without a host there is no chapter list to search, so the pages are just counted as
        // handled.
        pending.chaptersSet = pages.size();
        return;
    }
    const PageChapterFinder chapters(m_host->bookChapters(), pending.section->sectionIndex);
    for (; pending.chaptersSet < pages.size(); ++pending.chaptersSet) {
        LayoutPage &page = *pages[pending.chaptersSet];
        if (const std::optional<int> found = chapters.find(page, pending.chapter)) {
            page.chapterIndex = *found;
            pending.chapter = *found;
        }
    }
}

// What one layout carries from the end of its load until its first pages are shown. It is shared
// because showFirstPages may return to wait for the whole section and later run again on the same
// state.
struct LayoutManager::StartingLayout {
    BookSectionPtr section;
    QString reason;
    bool force = false;
    std::shared_ptr<QPromise<bool>> promise;
    std::shared_ptr<QElapsedTimer> timer;
    int pageIndex = 0;
    std::optional<SectionPlace> place;
    std::shared_ptr<SectionPagination> pagination;
    // Set while the pagination holds only the first part of the section; cleared once the whole
    // has been joined.
    std::optional<QFuture<ChapterContent>> whole;
    std::function<void(const std::exception_ptr &)> fail;
    std::optional<std::size_t> placePage; // the page holding the place, once a page reaches past it
    qint64 loadMs = 0;
};

// Expects isLayouting to be set already; finishLayout clears it, on the error paths too. Skipping
// finishLayout on a new path would leave the section refusing unforced requests and its caller
// waiting.
void LayoutManager::runLayout(const BookSectionPtr &section, const QString &reason, const Loader &loader, bool force,
                              const std::shared_ptr<QPromise<bool>> &promise, int pageIndex,
                              const std::optional<SectionPlace> &place)
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    const int index = section->sectionIndex;
    // Holds the section and promise by value, since it may run long after runLayout has returned.
    auto fail = [this, section, promise](const std::exception_ptr &error) {
        classLogger<LayoutManager>().error(
            QStringLiteral("layout section error %1 %2").arg(errorText(error), errorTrace(error)));
        section->status = BookSectionStatus::fail;
        finishLayout(section, true, promise);
    };
    SectionLoad load;
    try {
        load = loader(index);
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    whenDone(
        load.content, this,
        [this, section, reason, force, promise, timer, fail, pageIndex, place,
         whole = load.whole](const ChapterContent &content) {
            try {
                if (m_host) {
                    // The book was split anew while the section loaded: the content is of the old
                    // section at this index and its pages must not be kept for the new one.
                    const std::vector<BookSectionPtr> &now = m_host->bookSections();
                    const std::size_t at = std::size_t(section->sectionIndex);
                    // Compares the pointer and not just the index, because a new split can put
                    // another section at the same place. The range test covers a shorter list:
                    // index 7 of a list that now has 5 sections is dropped.
                    if (at >= now.size() || now[at] != section) {
                        classLogger<LayoutManager>().debug(
                            QStringLiteral("section %1 loaded for replaced sections, dropped").arg(section->sectionIndex));
                        finishLayout(section, false, promise);
                        return;
                    }
                }
                auto start = std::make_shared<StartingLayout>();
                start->section = section;
                start->reason = reason;
                start->force = force;
                start->promise = promise;
                start->timer = timer;
                start->pageIndex = pageIndex;
                start->place = place;
                start->whole = whole;
                start->fail = fail;
                // restart returns the loading time and sets the clock to zero, so the same timer
                // then measures the layout.
                start->loadMs = timer->restart();
                // The last argument marks the content as a first part, so reaching its end counts
                // as starved and not as done until markComplete is called.
                start->pagination = std::make_shared<SectionPagination>(content, SectionPaginator(false), whole.has_value());
                showFirstPages(start);
            } catch (...) {
                fail(std::current_exception());
            }
        },
        fail);
}

namespace {

// Joins the whole section to the first part being paginated; a whole that does not continue it
// starts the pagination again from the whole.
template <class Start>
void joinStartingWhole(Start &start, const ChapterContent &whole)
{
    ChapterContent first = start.pagination->content();
    if (joinSectionParts(first, whole)) {
        start.pagination->markComplete();
    } else {
        classLogger<LayoutManager>().warning(
            QStringLiteral("section %1: its first part differs from the whole, laid out from the whole")
                .arg(start.section->sectionIndex));
        start.pagination = std::make_shared<SectionPagination>(whole, SectionPaginator(false));
        // The page number found belongs to the discarded pagination, so the place has to be
        // searched for again.
        start.placePage.reset();
    }
    // From here on the section counts as complete: showFirstPages neither joins again nor hands a
    // whole on to the pending entry.
    start.whole.reset();
}

} // namespace

// Lays out enough pages to show, stores them in the cache and leaves the rest to a timer. It runs
// a second time when the first part was too short, continuing with the pages already made unless
// the whole did not match.
void LayoutManager::showFirstPages(const std::shared_ptr<StartingLayout> &start)
{
    // A section that came whole has its whole ready with its first part.
    if (start->whole && start->whole->isFinished())
        joinStartingWhole(*start, start->whole->result());
    const BookSectionPtr &section = start->section;
    const std::shared_ptr<SectionPagination> &pagination = start->pagination;
    // A first part counts as long whatever its size, since more is known to follow. A complete
    // section of 19999 elements is laid out in one go, one of 20000 stops early.
    const bool isLong = start->whole || pagination->content().size() >= kLongSectionElements;
    auto shown = [&](const PageList &pages) {
        if (!isLong)
            return false;
        std::size_t wanted = std::size_t(std::max(start->pageIndex, 0));
        // A place takes precedence over pageIndex. The last element of the newest page is compared
        // by paragraph, then by index: for place (12, 5) a page ending at (12, 3) is too early,
        // one ending at (12, 5) or (13, 0) holds it.
        if (start->place) {
            if (!start->placePage) {
                const std::vector<const RunBox *> runs = pages.back()->runs();
                if (!runs.empty()) {
                    const ContentElement &e = *runs.back()->element;
                    if (std::pair(e.paragraphIndex, e.indexInParagraph)
                        >= std::pair(start->place->paragraphIndex, start->place->elementIndex))
                        start->placePage = pages.size() - 1;
                }
            }
            // Until the place is reached no page count is enough, so a place past the end makes
            // the layout run through the whole section.
            if (!start->placePage)
                return false;
            wanted = *start->placePage;
        }
        // For wanted page 4 this needs more than 6 pages: indexes 0 to 6, that is page 4 with 5
        // and 6 after it.
        return pages.size() > wanted + kPagesPastTheWantedOne;
    };
    const bool paginated = paginateSome(*pagination, shown);
    // The section stays marked as layouting during this wait, so unforced requests are turned away
    // and forced ones queue up.
    if (paginated && pagination->isStarved()) {
        // The first part ends before the pages wanted: they wait for the whole section.
        QPointer<LayoutManager> self(this);
        whenDone(
            *start->whole, this,
            [self, start](const ChapterContent &whole) {
                if (!self)
                    return;
                try {
                    joinStartingWhole(*start, whole);
                    self->showFirstPages(start);
                } catch (...) {
                    start->fail(std::current_exception());
                }
            },
            start->fail);
        return;
    }
    // After a starved first part this also includes the time spent waiting for the whole section.
    const qint64 layoutMs = start->timer->elapsed();
    if (!paginated) {
        // Logged by paginateSome; the earlier pages, if any, stay cached.
        section->status = BookSectionStatus::fail;
        finishLayout(section, true, start->promise);
        return;
    }
    // The reader closed meanwhile: the pages are discarded and neither the cache nor the section's
    // status changes.
    if (m_host && !m_host->isReaderOpen()) {
        finishLayout(section, false, start->promise);
        return;
    }
    // Must come before the emplace below, which does not replace an existing entry: the old
    // pagination would otherwise stay and continue under the new pages.
    dropPendingPages(section->sectionIndex, nullptr);
    PendingPages pending{ .pagination = pagination,
                          .section = section,
                          .reason = start->reason,
                          .force = start->force,
                          .loadMs = start->loadMs,
                          .layoutMs = layoutMs,
                          .whole = start->whole };
    setChapters(pending);
    section->status = BookSectionStatus::success;
    // The cache entry has to exist before completePendingPages or the timer runs, as both give up
    // on a section that is not in the cache.
    m_sectionPages.put(section->sectionIndex, pagination->pages());
    const int sectionIndex = section->sectionIndex;
    m_pendingPages.emplace(sectionIndex, std::move(pending));
    if (pagination->isDone()) {
        completePendingPages(sectionIndex);
    } else {
        // At least one more page follows the last one laid out.
        section->pageCount = int(pagination->pages().size()) + 1;
        QTimer::singleShot(m_restDelayMs, this, [this, sectionIndex] { continuePendingPages(sectionIndex); });
    }
    // Comes last because it may start a queued forced layout of the same section right away, which
    // has to find the cache and pending entry settled.
    finishLayout(section, true, start->promise);
}

// Returns true when the pending pagination has the section's full content. False means there is no
// entry, the whole is not ready yet (only without wait), or joining it failed and the entry was
// dropped. Callers must look the entry up again before using it.
bool LayoutManager::completeContent(int sectionIndex, bool wait)
{
    auto it = m_pendingPages.find(sectionIndex);
    if (it == m_pendingPages.end())
        return false;
    PendingPages &pending = it->second;
    if (!pending.whole)
        return true;
    QFuture<ChapterContent> whole = *pending.whole;
    if (!whole.isFinished()) {
        if (!wait) {
            // One watcher per entry is enough; without the flag each starved slice would add
            // another continuation.
            if (!pending.awaitingWhole) {
                pending.awaitingWhole = true;
                // Identifies the pagination that asked without keeping it alive. If a new layout
                // has replaced it by the time the whole arrives, the comparison fails and the new
                // entry is left alone.
                const std::weak_ptr<SectionPagination> of = pending.pagination;
                whenDone(
                    QFuture<void>(whole), this,
                    [this, sectionIndex, of] {
                        auto at = m_pendingPages.find(sectionIndex);
                        if (at != m_pendingPages.end() && at->second.pagination == of.lock())
                            continuePendingPages(sectionIndex);
                    },
                    [](const std::exception_ptr &) {});
            }
            return false;
        }
        // Someone needs the section's pages now (its page count, a page past those laid out):
        // the whole is being made on a worker that waits for nothing of this thread.
        whole.waitForFinished();
    }
    try {
        // result() rethrows an exception of the loading task here, so failed loads and failed
        // joins are handled alike.
        joinWhole(pending, whole.result());
    } catch (const std::exception &e) {
        classLogger<LayoutManager>().error(QStringLiteral("loading the rest of section %1 failed").arg(sectionIndex), e);
        dropPendingPages(sectionIndex, "failed");
        return false;
    }
    return true;
}

void LayoutManager::joinWhole(PendingPages &pending, const ChapterContent &whole)
{
    // Cleared first, so completeContent reports the content as complete from now on and does not
    // join it a second time.
    pending.whole.reset();
    ChapterContent first = pending.pagination->content();
    if (joinSectionParts(first, whole)) {
        pending.pagination->markComplete();
        return;
    }
    // Never expected: the pages shown are laid out again from the whole, as many as there were.
    classLogger<LayoutManager>().warning(
        QStringLiteral("section %1: its first part differs from the whole, laid out again").arg(pending.section->sectionIndex));
    // If 7 pages were laid out, at least 7 are made again where the text allows, so page indexes
    // already in use still find a page.
    const std::size_t shown = pending.pagination->pages().size();
    pending.pagination = std::make_shared<SectionPagination>(whole, SectionPaginator(false));
    pending.chaptersSet = 0;
    pending.chapter = 0;
    // The exception is caught in completeContent, which drops the entry and marks the section as
    // failed.
    if (!paginateSome(*pending.pagination, [shown](const PageList &pages) { return pages.size() >= shown; }))
        throw AppError(QStringLiteral("layout of the whole section failed"));
    setChapters(pending);
    // Only a section still in the cache is updated; an unconditional put would bring back one that
    // has been removed.
    if (m_sectionPages.containsKey(pending.section->sectionIndex))
        m_sectionPages.put(pending.section->sectionIndex, pending.pagination->pages());
    if (m_host)
        m_host->requestRepaint();
}

// Runs one slice and schedules the next with a zero timer, which lets other events in between. The
// timers carry only the section index, so the chain ends by itself once the entry is gone.
void LayoutManager::continuePendingPages(int sectionIndex)
{
    auto it = m_pendingPages.find(sectionIndex);
    if (it == m_pendingPages.end())
        return;
    // With the reader closed or the section out of the cache nobody would see the pages, so the
    // rest is given up instead of laid out.
    if ((m_host && !m_host->isReaderOpen()) || !m_sectionPages.containsKey(sectionIndex)) {
        dropPendingPages(sectionIndex, "gone");
        return;
    }
    QElapsedTimer slice;
    slice.start();
    const bool whole = completeContent(sectionIndex, false);
    // completeContent may have erased the entry or given it another pagination. When the whole is
    // not there yet, a first part with text left is still worked on; only a starved one waits.
    it = m_pendingPages.find(sectionIndex);
    if (it == m_pendingPages.end() || (!whole && it->second.pagination->isStarved()))
        return; // goes on once the whole section is there
    PendingPages &pending = it->second;
    // The clock started before the join above, so time spent there counts towards the slice.
    if (!paginateSome(*pending.pagination, [&](const PageList &) { return slice.elapsed() >= kSliceMs; })) {
        dropPendingPages(sectionIndex, "failed");
        return;
    }
    pending.layoutMs += slice.elapsed();
    // The slice used up the first part. If the whole can be joined now, the next slice is
    // scheduled here; if it is still loading, completeContent has arranged for this method to be
    // called when it arrives.
    if (pending.pagination->isStarved()) {
        if (completeContent(sectionIndex, false))
            QTimer::singleShot(0, this, [this, sectionIndex] { continuePendingPages(sectionIndex); });
        return;
    }
    if (!pending.pagination->isDone()) {
        QTimer::singleShot(0, this, [this, sectionIndex] { continuePendingPages(sectionIndex); });
        return;
    }
    completePendingPages(sectionIndex);
    if (m_host)
        m_host->requestRepaint();
}

// Lays out everything left before returning, and blocks for the whole content if it is still
// loading. Afterwards the section has no pending entry, whether this succeeded or failed.
void LayoutManager::finishPendingPages(int sectionIndex)
{
    auto it = m_pendingPages.find(sectionIndex);
    if (it == m_pendingPages.end())
        return;
    QElapsedTimer timer;
    timer.start();
    if (!completeContent(sectionIndex, true))
        return;
    // The entry exists here because completeContent returned true, but joining may have given it a
    // new pagination.
    it = m_pendingPages.find(sectionIndex);
    if (!paginateSome(*it->second.pagination, {})) {
        dropPendingPages(sectionIndex, "failed");
        return;
    }
    it->second.layoutMs += timer.elapsed();
    completePendingPages(sectionIndex);
}

void LayoutManager::completePendingPages(int sectionIndex)
{
    auto it = m_pendingPages.find(sectionIndex);
    if (it == m_pendingPages.end())
        return;
    // Moved out before the erase, so that the pagination and its pages outlive the map entry for
    // the steps below.
    PendingPages pending = std::move(it->second);
    m_pendingPages.erase(it);
    setChapters(pending);
    const PageList &pages = pending.pagination->pages();
    pending.section->pageCount = int(pages.size());
    // The partial list may have left the cache meanwhile; then so do the pages.
    if (!m_sectionPages.containsKey(sectionIndex))
        return;
    // Replaces the partial list stored by showFirstPages with the full one.
    m_sectionPages.put(sectionIndex, pages);
    classLogger<LayoutManager>().debug(
        QStringLiteral("排版小节完成%1 %2. 页数: %3. 强制排版: %4 触发描述: %5 加载内容耗时: %6 排版耗时: %7")
            .arg(sectionIndex)
            .arg(pending.section->section.uri.value_or(QString()))
            .arg(pages.size())
            .arg(pending.force ? QStringLiteral("true") : QStringLiteral("false"), pending.reason)
            .arg(pending.loadMs)
            .arg(pending.layoutMs));
}

// The reason decides what is left behind. A null reason only removes the entry, "failed" keeps the
// cached pages and marks the section as failed, and any other reason also removes the pages from
// the cache.
void LayoutManager::dropPendingPages(int sectionIndex, const char *why)
{
    auto it = m_pendingPages.find(sectionIndex);
    if (it == m_pendingPages.end())
        return;
    // Both values are taken before the erase destroys the entry they come from.
    const BookSectionPtr section = it->second.section;
    const int laidOut = int(it->second.pagination->pages().size());
    m_pendingPages.erase(it);
    if (!why)
        return; // replaced by a new layout
    // Only the pages laid out are known: a failed rest fails the section, a dropped one is laid
    // out again when asked for.
    section->pageCount = laidOut;
    if (QLatin1String(why) == QLatin1String("failed"))
        section->status = BookSectionStatus::fail;
    else
        m_sectionPages.remove(sectionIndex);
}

// Ends a layout and starts the forced one that queued up behind it, if there is one.
void LayoutManager::finishLayout(const BookSectionPtr &section, bool result, const std::shared_ptr<QPromise<bool>> &promise)
{
    section->isLayouting = false;
    promise->addResult(result);
    promise->finish();
    auto it = m_pendingForce.find(section->sectionIndex);
    if (it == m_pendingForce.end())
        return;
    PendingForce pending = std::move(it->second);
    m_pendingForce.erase(it);
    // Set again before the rerun, so that requests arriving during it are refused or queued as for
    // a first layout.
    section->isLayouting = true;
    auto rerun = std::make_shared<QPromise<bool>>();
    rerun->start();
    // The rerun has its own promise, whose outcome is passed on to every caller that was waiting.
    whenDone(
        rerun->future(), this,
        [promises = pending.promises](bool value) {
            for (const auto &p : promises) {
                p->addResult(value);
                p->finish();
            }
        },
        [promises = pending.promises](const std::exception_ptr &) {
            for (const auto &p : promises) {
                p->addResult(true);
                p->finish();
            }
        });
    // Uses the page current now, as the reader may have moved since the forced request, and no
    // place.
    runLayout(section, pending.reason, pending.loader, true, rerun, m_host ? m_host->currentPageIndex() : 0, std::nullopt);
}

// Not a plain lookup: with 7 pages laid out, asking for page 3 answers at once, while asking for
// page 9 first finishes the section, which can block.
bool LayoutManager::isPageCached(int sectionIndex, int pageIndex)
{
    if (hasPendingPages(sectionIndex) && pageIndex >= sectionPageCountSoFar(sectionIndex))
        finishPendingPages(sectionIndex);
    const std::optional<PageList> pages = m_sectionPages.get(sectionIndex);
    return pages && int(pages->size()) > pageIndex;
}

// Finishes the section in the same way when the page lies past those laid out. Gives null for a
// section not in the cache and for an index out of range.
PagePtr LayoutManager::cachedPage(int sectionIndex, int pageIndex)
{
    if (hasPendingPages(sectionIndex) && pageIndex >= sectionPageCountSoFar(sectionIndex))
        finishPendingPages(sectionIndex);
    const std::optional<PageList> pages = m_sectionPages.get(sectionIndex);
    if (!pages || pageIndex < 0 || pageIndex >= int(pages->size()))
        return nullptr;
    return (*pages)[std::size_t(pageIndex)];
}

// Counts only sections still being laid out. A finished one gives 0 here, so callers check
// hasPendingPages first.
int LayoutManager::sectionPageCountSoFar(int sectionIndex) const
{
    const auto it = m_pendingPages.find(sectionIndex);
    return it == m_pendingPages.end() ? 0 : int(it->second.pagination->pages().size());
}

// Needs the final number, so it finishes the section first; 0 when the section is not in the
// cache.
int LayoutManager::sectionPageCount(int sectionIndex)
{
    finishPendingPages(sectionIndex);
    const std::optional<PageList> pages = m_sectionPages.get(sectionIndex);
    return pages ? int(pages->size()) : 0;
}

std::optional<PageList> LayoutManager::sectionPagesOf(int sectionIndex)
{
    finishPendingPages(sectionIndex);
    return m_sectionPages.get(sectionIndex);
}

// Unlike sectionPagesOf it finishes nothing, so it returns quickly but the list may be partial.
std::optional<PageList> LayoutManager::laidOutPagesOf(int sectionIndex) { return m_sectionPages.get(sectionIndex); }

void LayoutManager::retainSections(const std::vector<int> &keep)
{
    m_sectionPages.removeWhere(
        [&keep](const int &key, const PageList &) { return std::find(keep.begin(), keep.end(), key) == keep.end(); });
    // Pending entries go together with their cached pages; a timer still running for one finds no
    // entry and stops.
    std::erase_if(m_pendingPages, [&keep](const auto &entry) {
        return std::find(keep.begin(), keep.end(), entry.first) == keep.end();
    });
}

// Adds up the entries of chapterIndexes, one for each page. The infos may be in any order, so all
// are checked: with section 2 of 4 pages, section 0 of 3 and section 1 of 5, the pages before
// section 2 are 8. Without a whole-book result the sum is 0.
int LayoutManager::pagesBeforeSection(int sectionIndex) const
{
    int sum = 0;
    for (const SectionLayoutInfo &info : m_sectionInfos) {
        if (info.sectionIndex < sectionIndex)
            sum += int(info.chapterIndexes.size());
    }
    return sum;
}

void LayoutManager::setBatchResult(std::vector<SectionLayoutInfo> infos, int total)
{
    m_sectionInfos = std::move(infos);
    m_totalPageCount = total;
}

// Can be called more than once; the destructor calls it again. The batch run is cancelled before
// the manager lets go of it, since its tasks would otherwise keep running.
void LayoutManager::dispose()
{
    if (m_runningBatch) {
        cancelBatchLayout(*m_runningBatch);
        m_runningBatch.reset();
    }
    m_pendingPages.clear();
    m_sectionPages.clear();
    m_batchDebouncer.cancelDebounce();
    m_sectionInfos.clear();
    m_totalPageCount = 0;
}

// Needs a manager with a host. An index out of range becomes a null section, for which
// layoutSection gives false.
QFuture<bool> layoutReaderSection(LayoutManager &manager, int sectionIndex, const QString &reason, bool force,
                                  const std::optional<SectionPlace> &place)
{
    ReaderPageHost *host = manager.host();
    const auto &sections = host->bookSections();
    BookSectionPtr section =
        sectionIndex >= 0 && std::size_t(sectionIndex) < sections.size() ? sections[std::size_t(sectionIndex)] : nullptr;
    // The loader captures the host and place by value because a forced request may keep it until
    // the running layout ends.
    return manager.layoutSection(
        section, reason, [host, place](int index) { return host->loadSectionParts(index, place); }, force,
        host->currentPageIndex(), place);
}

// Requests the missing sections up to two on either side of i, the nearer one first on each side:
// for i = 5 of 8 sections the order is 4, 3, 6, 7, and for i = 0 of 2 it is only 1.
void preLayout(LayoutManager &manager, int i)
{
    const int n = int(manager.host()->bookSections().size());
    std::vector<int> targets;
    if (i > 0)
        targets.push_back(i - 1);
    if (i > 1)
        targets.push_back(i - 2);
    if (i < n - 1)
        targets.push_back(i + 1);
    if (i < n - 2)
        targets.push_back(i + 2);
    // A section before this one is entered at its last page: it is laid out whole (a place past
    // its end is never reached), not up to the current page.
    const SectionPlace pastTheEnd{ std::numeric_limits<int>::max(), std::numeric_limits<int>::max() };
    for (int x : targets) {
        // One cached page is enough to skip a section, so a neighbour still being laid out in
        // slices is not started again.
        if (!manager.isPageCached(x, 0))
            layoutReaderSection(manager, x, QStringLiteral("preLayout"), false,
                                x < i ? std::optional<SectionPlace>(pastTheEnd) : std::nullopt);
    }
}
