/*
 * Holds the open book's sections and the current section and page, and connects layout, painting,
 * read-aloud and the stored reading progress to them. A move goes through setPage, which changes
 * the position at once, waits for the section's layout and then repaints and passes the old
 * position to jumpToPage. Painting asks pageDataOf for the page in a slot and the preparer for its
 * picture. setCollaborators and setStructure have to run before navigation; dispose sets
 * m_disposed, which the callbacks of pending moves check.
 */
#include "view/page/reader/reader_controller.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/debouncer.h"
#include "app/core/logger.h"
#include "app/core/memory_release.h"
#include "app/core/service_locator.h"
#include "app/router/app_router.h"
#include "app/window/window_geometry.h"
#include "view/page/reader/note_view_controller.h"
#include "layout/page/batch_layout_engine.h"
#include "layout/page/layout_manager.h"
#include "layout/page/page_geometry.h"
#include "layout/page/page_navigation.h"
#include "layout/page/page_refresh.h"
#include "layout/page/reader_content.h"
#include "layout/page/reading_position.h"
#include "layout/rewrite/content_rewrite.h"
#include "statistics/reading_session_tracker.h"
#include "tts/listen_controller.h"
#include "view/page/bookshelf/book_tag_writes.h"
#include "view/page/notes/note_operations.h"
#include "view/page/reader/book_notes_notifier.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/config/scheme_images.h"
#include "view/page/reader/page/page_painter.h"
#include "view/page/reader/purify_rules_state.h"
#include "view/page/reader/reader_panels.h"

#include <QPromise>
#include <QTimer>

#include <cmath>

namespace {

Logger &log() { return Logger::get(QStringLiteral("ReaderController")); }

// A negative index prints as null: -1 gives "null", 3 gives "3".
QString nullable(int index) { return index < 0 ? QStringLiteral("null") : QString::number(index); }

} // namespace

void requestReaderRepaint()
{
    if (auto *notifier = ServiceLocator::instance().tryGet<ReaderRepaintNotifier>())
        notifier->request();
}

Debouncer &readingProgressDebouncer()
{
    // One debouncer serves the whole process and is not deleted, so a save waiting in it does not
    // depend on the controller that scheduled it.
    static Debouncer *debouncer = new Debouncer(500);
    return *debouncer;
}

ReaderController::ReaderController(QObject *parent) : QObject(parent)
{
    m_preparer.onStandInReplaced = [this] { requestRepaint(); };
}

ReaderController::~ReaderController()
{
    if (m_animation)
        m_animation->unbind();
}

void ReaderController::setCollaborators(LayoutManager *layout, PageImageCache *cache, ReadingSessionTracker *tracker,
                                        ReaderRepaintNotifier *repaint)
{
    m_layout = layout;
    m_cache = cache;
    // The preparer drops its unfinished painting and its remembered pictures here, since they came
    // from the cache used before.
    m_preparer.setCache(cache);
    m_tracker = tracker;
    m_repaint = repaint;
}

void ReaderController::setStructure(QList<ContentSection> sections, QList<Chapter> chapters)
{
    // Built from m_bookDetail.book, so the book's detail has to be in place before the structure
    // is set.
    m_contentCache.emplace(newChapterContentCache(m_bookDetail.book, sections));
    m_sections.clear();
    m_sections.reserve(std::size_t(sections.size()));
    // A section's sectionIndex equals its place in m_sections, which the neighbour lookups rely
    // on. The objects are new on each call, so m_currentSection, left untouched here, matches none
    // of them until a move goes into the new list.
    for (int i = 0; i < sections.size(); ++i) {
        auto section = std::make_shared<BookSection>();
        section->section = sections[i];
        section->sectionIndex = i;
        m_sections.push_back(std::move(section));
    }
    m_chapters = std::move(chapters);
}

void ReaderController::watchBookRow(BookDao &dao)
{
    QPointer<ReaderController> self(this);
    // An empty result keeps the last known detail, so the book's data does not go blank when its
    // row disappears.
    m_bookSubscription = dao.getBookById(bookId()).listen(
        [self](const std::optional<BookDetail> &detail) {
            if (self && detail)
                self->m_bookDetail = *detail;
        },
        [](std::exception_ptr error) { log().warning(QStringLiteral("book row watch failed"), error); });
}

// ---- Navigation ----

QFuture<void> ReaderController::setPage(const BookSectionPtr &section, int pageIndex)
{
    // The position changes before the layout has run, so code that follows in the same event
    // already sees the new page. The returned future finishes once the layout callback is through,
    // and a failed layout is logged and finishes it normally too. A missing section throws at the
    // call instead of going through the future.
    if (!m_currentSection)
        throw AppError(QStringLiteral("setPage without a current section"));
    if (!section)
        throw AppError(QStringLiteral("setPage without a section"));
    const int oldSection = m_currentSection->sectionIndex;
    const int oldPage = m_currentPageIndex;
    // Turning frees pages painted earlier and sections laid out earlier: once the reader rests on
    // a page, the memory goes back to the system.
    releaseFreeMemorySoon();
    log().debug(QStringLiteral("切换页码 从 %1 %2 => %3 %4")
                    .arg(nullable(oldSection))
                    .arg(oldPage)
                    .arg(section->sectionIndex)
                    .arg(pageIndex));
    m_currentSection = section;
    // previousPage passes pageCount - 1, which is -1 for a section with no pages; that becomes
    // page 0.
    m_currentPageIndex = std::max(0, pageIndex);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QPointer<ReaderController> self(this);
    whenDone(
        layoutReaderSection(*m_layout, section->sectionIndex, QStringLiteral("setPage")), this,
        [self, oldSection, oldPage, promise](bool laidOut) {
            runReaderAction(QStringLiteral("ReaderController"), QStringLiteral("page change failed"), [&] {
                // This return leaves only the inner action: promise->finish() below still runs, so
                // whoever waits for the future is not left hanging when the controller is gone.
                if (!self || self->m_disposed)
                    return;
                if (laidOut)
                    self->requestRepaint();
                // The old position is passed along because the controller's own fields already
                // hold the new one.
                jumpToPage(*self->m_layout, oldSection, oldPage);
                // A completed page change ends the resizing state, which lets saveReadingProgress
                // store places again.
                self->windowResized = false;
            });
            promise->finish();
        },
        [promise](const std::exception_ptr &error) {
            log().error(QStringLiteral("page change failed"), error);
            promise->finish();
        });
    return promise->future();
}

// The result says only that the index was valid and the move was started; the layout behind it may
// still be running or may fail later.
bool ReaderController::moveToSection(int sectionIndex, int page, std::optional<double> scrollOffset, bool redraw)
{
    if (sectionIndex < 0 || std::size_t(sectionIndex) >= m_sections.size()) {
        log().warning(QStringLiteral("无法找到指定小节: %1").arg(sectionIndex));
        return false;
    }
    const BookSectionPtr section = m_sections[std::size_t(sectionIndex)];
    // setPage throws without a current section. On the first move the target takes that role, so
    // the old and the new section are the same one.
    if (!m_currentSection)
        m_currentSection = section;
    logIfFailed(setPage(section, page), this, QStringLiteral("move to section"));
    // Only the scroll presentation takes an offset inside the page; for the others the page index
    // alone gives the place.
    if (scrollOffset && currentReaderConfig().turnPageType == PageViewType::scroll)
        setScrollViewOffset(*scrollOffset);
    // This repaint comes at once, in addition to the one setPage requests when the section has
    // been laid out.
    if (redraw)
        requestRepaint();
    log().debug(QStringLiteral("移动到指定小节 index: %1, page: %2").arg(sectionIndex).arg(page));
    return true;
}

// The section is laid out first, because a paragraph has a page index only after layout. The move
// is then made whether or not the place was found. The future yields at.found alone, so a place
// found merely by its text moves the reader and still yields false.
QFuture<bool> ReaderController::moveToPosition(int sectionIndex, int paragraphIndex, int elementIndex,
                                               const std::optional<QString> &text, bool redraw)
{
    if (sectionIndex < 0 || std::size_t(sectionIndex) >= m_sections.size()) {
        log().warning(QStringLiteral("无法找到指定小节: %1").arg(sectionIndex));
        return QtFuture::makeReadyFuture(false);
    }
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QPointer<ReaderController> self(this);
    auto finish = [promise](bool value) {
        promise->addResult(value);
        promise->finish();
    };
    whenDone(
        layoutReaderSection(*m_layout, sectionIndex, QStringLiteral("moveToPosition"), false,
                            SectionPlace{ paragraphIndex, elementIndex }),
        this,
        [self, sectionIndex, paragraphIndex, elementIndex, text, redraw, finish](bool) {
            // Stays false when the controller has gone or was disposed during the layout, so the
            // caller gets an answer in that case as well.
            bool found = false;
            runReaderAction(QStringLiteral("ReaderController"), QStringLiteral("move to position failed"), [&] {
                if (!self || self->m_disposed)
                    return;
                const LocatedPosition at =
                    locatePosition(*self->m_layout, sectionIndex, paragraphIndex, elementIndex, text);
                if (at.found || at.textFound)
                    log().debug(QStringLiteral("找到位置 小节: %1 页码: %2. 页内偏移: %3")
                                    .arg(sectionIndex)
                                    .arg(at.pageIndex)
                                    .arg(at.scrollOffset));
                else
                    log().warning(QStringLiteral("无法定位到位置 小节: %1 段落: %2 索引: %3, 自动移动到第一页")
                                      .arg(sectionIndex)
                                      .arg(paragraphIndex)
                                      .arg(elementIndex));
                self->moveToSection(sectionIndex, at.pageIndex, at.scrollOffset, redraw);
                found = at.found;
            });
            finish(found);
        },
        [finish](const std::exception_ptr &error) {
            log().error(QStringLiteral("move to position failed"), error);
            finish(false);
        });
    return promise->future();
}

// With 5 pages in the section, index 3 has a next page of its own, while index 4 has one only when
// another section follows.
bool ReaderController::hasNextPage() const
{
    if (nextSection(*this))
        return true;
    return m_currentSection && m_currentPageIndex < m_currentSection->pageCount - 1;
}

// Compares the objects and not just the indexes: after setStructure the old section may carry
// index 2 and still differ from the new entry at 2.
bool ReaderController::standsOnItsSections() const
{
    if (!m_currentSection)
        return false;
    const int s = m_currentSection->sectionIndex;
    return s >= 0 && std::size_t(s) < m_sections.size() && m_sections[std::size_t(s)] == m_currentSection;
}

BookSectionPtr ReaderController::previousSection() const
{
    // Between a re-split's new sections taking over and the move into them, the current section
    // is none of them and has no neighbour among them.
    if (!standsOnItsSections() || m_currentSection->sectionIndex < 1)
        return nullptr;
    return m_sections[std::size_t(m_currentSection->sectionIndex - 1)];
}

bool ReaderController::hasPreviousPage() const { return previousSection() || m_currentPageIndex >= 1; }

// Whether there is a page two steps ahead. In a section of 5 pages, index 2 reaches index 4
// directly. Index 3 takes one step to index 4 and the second into the next section. Index 4 needs
// a next section with at least two pages, or one more section after it.
bool ReaderController::hasNextPlusPage() const
{
    if (!m_currentSection)
        return false;
    if (m_currentPageIndex < m_currentSection->pageCount - 2)
        return true;
    const BookSectionPtr next = nextSection(*this);
    if (!next)
        return false;
    if (m_currentPageIndex >= m_currentSection->pageCount - 1)
        return next->pageCount > 1 || sectionAfterNext(*this);
    return true;
}

// Returns whether a turn was started, not whether its layout succeeded.
bool ReaderController::nextPage()
{
    log().debug(QStringLiteral("翻到下一页 %1").arg(m_currentPageIndex));
    if (!hasNextPage() || !m_currentSection)
        return false;
    QFuture<void> moved;
    // hasNextPage held above, so one of these two branches runs and moved is a real future, not a
    // default-constructed one.
    if (m_currentPageIndex < m_currentSection->pageCount - 1)
        moved = setPage(m_currentSection, m_currentPageIndex + 1);
    else if (const BookSectionPtr next = nextSection(*this))
        moved = setPage(next, 0);
    logIfFailed(moved, this, QStringLiteral("next page"));
    // A section that is not laid out yet has no pages: whether this is the end is known only once
    // the move has laid it out.
    QPointer<ReaderController> self(this);
    // The error handler stays empty because logIfFailed already reports a failure of the same
    // future.
    whenDone(
        moved, this,
        [self] {
            if (self)
                self->markFinishedAtTheEnd();
        },
        [](const std::exception_ptr &) {});
    return true;
}

void ReaderController::markFinishedAtTheEnd()
{
    // Until its layout succeeds, a section's page count proves nothing: with a count of 0, index 0
    // would already look like the last page. A book that has a finish time is left alone, so
    // coming back to the last page does not write it again.
    if (m_disposed || !m_currentSection || m_currentSection->status != BookSectionStatus::success || hasNextPage()
        || m_bookDetail.book.readFinishTime)
        return;
    // Marking is a side effect of the turn, so an error from it is logged and the page change
    // stands.
    try {
        setBookFinished(bookId(), true);
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("cannot mark the book finished"), e);
    }
}

bool ReaderController::previousPage()
{
    const QString title = m_currentSection ? m_currentSection->section.title.value_or(QString()) : QString();
    log().debug(QStringLiteral("翻到上一页: 当前页 (%1,%2)").arg(title).arg(m_currentPageIndex));
    const BookSectionPtr previous = previousSection();
    if (!previous && m_currentPageIndex < 1)
        return false;
    // previous is not null in this branch: page 0 without a previous section has already returned.
    if (m_currentPageIndex < 1) {
        // Its last page must be known: a long section may still be laying out its end.
        m_layout->finishPendingPages(previous->sectionIndex);
        logIfFailed(setPage(previous, previous->pageCount - 1), this, QStringLiteral("previous page"));
    } else {
        logIfFailed(setPage(m_currentSection, m_currentPageIndex - 1), this, QStringLiteral("previous page"));
    }
    return true;
}

namespace {
// Whether a run on the page belongs to the element at this place. Absent parts of the place count
// as 0, so an empty place matches element 0 of paragraph 0 in section 0.
bool holdsPlace(const LayoutPage &page, const SavedReadPosition &place)
{
    for (const RunBox *run : page.runs()) {
        const ContentElement *e = run->element.get();
        if (e && e->sectionIndex == place.sectionIndex.value_or(0) && e->paragraphIndex == place.paragraphIndex.value_or(0)
            && e->indexInParagraph == place.elementIndex.value_or(0))
            return true;
    }
    return false;
}
} // namespace

// Prefers the place already kept over the page's first element. If paragraph 7 is kept and a wider
// window makes the page start at paragraph 5 while it still shows 7, the answer stays 7. Taking 5
// instead would let the place drift backwards with each relayout.
std::optional<SavedReadPosition> ReaderController::placeOnScreen(QString *textForm)
{
    if (!m_layout || !m_currentSection)
        return std::nullopt;
    const std::optional<PageRun> first = firstRunOnScreen(*m_layout);
    if (!first || !first->run || !first->run->element)
        return std::nullopt;
    const ContentElement &e = *first->run->element;
    // This is the text of the first run on screen even when the kept place is returned below; the
    // progress save uses it only for its log line.
    if (textForm)
        *textForm = e.textForm();
    const SavedReadPosition kept = lastReadPosition();
    // A relayout moves the page breaks: the page that holds the place still shows it.
    if (first->page && holdsPlace(*first->page, kept))
        return kept;
    return SavedReadPosition{ e.sectionIndex, e.paragraphIndex, e.indexInParagraph };
}

// The progress as last scheduled for saving, which runs ahead of the book row while the debouncer
// waits. Before any save it is read from the row, with absent position columns taken as 0.
ReaderController::StoredProgress ReaderController::storedProgress() const
{
    if (m_stored)
        return *m_stored;
    const BookEntry &book = m_bookDetail.book;
    StoredProgress stored;
    stored.position = SavedReadPosition{ int(book.lastReadSectionIndex.value_or(0)), int(book.lastReadParaIndex.value_or(0)),
                                         int(book.lastReadElementIndex.value_or(0)) };
    stored.progress = book.readProgress;
    return stored;
}

void ReaderController::saveReadingProgress()
{
    // While the window is being resized, the first element shown depends on a passing size, so
    // nothing is stored until setPage clears the flag.
    if (windowResized || !m_layout || !m_currentSection)
        return;
    // Note view mode keeps the position stored before it.
    if (const NoteViewController *noteView = ServiceLocator::instance().tryGet<NoteViewController>();
        noteView && noteView->active())
        return;
    QString textForm;
    const std::optional<SavedReadPosition> place = placeOnScreen(&textForm);
    if (!place)
        return;
    // lastReadPosition prefers m_place to the book row, so a relayout comes back to this place
    // even before the save is written.
    m_place = place;
    // The row keeps 1/10000s of the book; rounded, so that the shelf reads what the header shows.
    auto stored = [](double share) { return qint64(std::llround(share * 10000)); };
    std::optional<qint64> progress;
    bool headerMeasure = false;
    const int total = m_layout->totalPageCount();
    // A run waiting to start counts as running: the counts held are those of the old layout.
    const bool counting = m_layout->isBatchRunning() || m_layout->batchDebouncer().isPending();
    if (total > 0 && !counting) {
        const int before = m_layout->pagesBeforeSection(m_currentSection->sectionIndex);
        // The added 1 counts the current page as read. With 30 pages before the section, index 6
        // and 200 pages in all, this gives 37 * 100 / 200 = 18.5, stored as 1850; the last page of
        // the book gives 10000.
        const double percent = double((before + m_currentPageIndex + 1) * 100) / total;
        progress = stored(percent / 100);
        headerMeasure = true;
    } else if (!wantsWholeBookCount(currentReaderConfig())) {
        // Nothing counts the book's pages: the section's share is the measure.
        const int sections = int(m_sections.size());
        // Counts the sections before the current one: index 3 of 12 gives 0.25, stored as 2500.
        // Even in the last of the 12 the figure is 11/12, stored as 9167.
        progress = stored(sections > 0 ? double(place->sectionIndex.value_or(0)) / sections : 0.0);
    }
    // Otherwise the whole-book count is on its way: the stored progress stays until it comes.
    scheduleProgressSave(*place, textForm, progress, headerMeasure);
}

void ReaderController::scheduleProgressSave(const SavedReadPosition &position, const QString &textForm,
                                            std::optional<qint64> progress, bool headerMeasure)
{
    const StoredProgress stored = storedProgress();
    // With the place unchanged, a header figure of 1900 over a stored 1850 is saved, while a
    // section share of 2500 is dropped.
    const bool moved = !(stored.position == position);
    // Without a move only the header's own figure replaces the stored one (a relayout changed
    // the page count); the section share never overwrites a figure of another measure.
    // `stored` already counts a save still waiting, which stays as it is.
    if (!moved && !(headerMeasure && progress != stored.progress))
        return;
    const std::optional<qint64> value = progress;
    // Updated when the save is scheduled, so the next call compares with this save and not with
    // the older row. Without a new figure the known one is kept here, while the DAO is handed the
    // empty value.
    m_stored = StoredProgress{ position, value ? value : stored.progress };
    // The delayed action works on copies alone, because the controller may have moved on or be
    // gone when the debouncer fires.
    const QString id = bookId();
    const int section = position.sectionIndex.value_or(0);
    const int paragraph = position.paragraphIndex.value_or(0);
    const int index = position.elementIndex.value_or(0);
    readingProgressDebouncer().debounce([=] {
        runReaderAction(QStringLiteral("ReaderController"), QStringLiteral("save reading progress failed"), [&] {
            log().debug(QStringLiteral("保存阅读进度 小节: %1 段落: %2 索引：%3. 内容：%4")
                            .arg(section)
                            .arg(paragraph)
                            .arg(index)
                            .arg(textForm));
            BookDao *dao = ServiceLocator::instance().tryGet<BookDao>();
            if (!dao)
                throw AppError(QStringLiteral("no book data access"));
            dao->saveReadingPosition(id, section, paragraph, index, value);
        });
    });
}

// ---- Page-turn animation ----

void ReaderController::attachPageController(PageController *controller)
{
    // The animation lets go of the old controller before that is deleted. deleteLater puts the
    // deletion off to the event loop, so code still running in the old controller can return
    // first.
    if (m_pageController && m_pageController != controller) {
        if (m_animation)
            m_animation->unbind();
        m_pageController->deleteLater();
    }
    m_pageController = controller;
    createPageTurnAnimation(currentReaderConfig().turnPageType, false);
}

void ReaderController::createPageTurnAnimation(PageViewType type, bool detachOld)
{
    if (detachOld && m_animation)
        m_animation->unbind();
    m_animation = makePageTurnAnimation(type, *this);
    // Without a controller the animation stays unbound; attachPageController comes back through
    // here and makes a bound one.
    if (m_pageController) {
        // A run of the old presentation must not end in the new one, which would take its
        // completion for a release and turn back.
        m_pageController->reset();
        m_animation->bind(*m_pageController);
    }
    // An offset left by the old presentation would shift the first frame of the new one.
    setScrollViewOffset(0);
}

// ---- Listeners ----

int ReaderController::addPageChangeNotifier(std::function<void()> callback)
{
    // Both kinds of listener draw their ids from one counter, so an id names a single entry and
    // removeListener can simply try both maps.
    const int id = m_nextListenerId++;
    m_pageChangeNotifier.emplace(id, std::move(callback));
    return id;
}

int ReaderController::addPageChangeListener(PageChangeListener listener)
{
    const int id = m_nextListenerId++;
    m_pageChangeListeners.emplace(id, std::move(listener));
    return id;
}

void ReaderController::removeListener(int id)
{
    m_pageChangeNotifier.erase(id);
    m_pageChangeListeners.erase(id);
}

void ReaderController::notifyPageChange(int previousSectionIndex, int previousPageIndex, int sectionIndex, int pageIndex)
{
    // Both loops run over copies, because a callback may add or remove listeners and so invalidate
    // an iterator into the map. A listener removed during a round can therefore still be called in
    // it. The plain notifiers run before the listeners that receive the positions.
    const auto notifiers = m_pageChangeNotifier;
    for (const auto &[id, callback] : notifiers)
        callback();
    const auto listeners = m_pageChangeListeners;
    for (const auto &[id, listener] : listeners)
        listener(previousSectionIndex, previousPageIndex, sectionIndex, pageIndex);
}

// ---- Pages ----

PageDataPtr ReaderController::currentPageData() { return ::currentPageData(*m_layout); }

PageDataPtr ReaderController::previousPageData()
{
    if (!m_currentSection)
        return nullptr;
    if (m_currentPageIndex > 0)
        return createPageData(*m_layout, m_currentSection, m_currentPageIndex - 1);
    const BookSectionPtr previous = previousSection();
    if (!previous)
        return nullptr;
    // The last page's index is final only once the section's pending pages are done. A section
    // without pages gives index 0 here instead of -1.
    m_layout->finishPendingPages(previous->sectionIndex);
    return createPageData(*m_layout, previous, std::max(previous->pageCount - 1, 0));
}

PageDataPtr ReaderController::pageDataOf(PageSlot slot)
{
    // Null once disposed or before a layout manager is set; drawPage then skips the slot and
    // pageHeight gives 0.
    if (!m_layout || m_disposed)
        return nullptr;
    switch (slot) {
    case PageSlot::current: return currentPageData();
    case PageSlot::next: return nextPageData(*m_layout);
    case PageSlot::nextPlus: return nextSpreadPageData(*m_layout);
    case PageSlot::previous: return previousPageData();
    }
    return nullptr;
}

void ReaderController::preparePages(double devicePixelRatio)
{
    if (!m_disposed)
        m_preparer.request(devicePixelRatio);
}

// The order of the list is the order of painting, as the preparer takes the first page without a
// ready image. Entries may be null where a slot has no page, and the preparer passes over them.
QList<PageDataPtr> ReaderController::pagesToPrepare()
{
    QList<PageDataPtr> pages;
    if (!m_layout || m_disposed || !m_currentSection)
        return pages;
    // Between new sections taking over and the move into them (a re-split) the current section
    // is not one of them: nothing is prepared until the reader stands on its new sections.
    if (!standsOnItsSections())
        return pages;
    const int s = m_currentSection->sectionIndex;
    // The current page first: a frame of a turn may be showing its last picture meanwhile.
    pages << pageDataOf(PageSlot::current) << pageDataOf(PageSlot::next);
    if (m_animation && m_animation->type() == PageViewType::scroll) {
        pages << pageDataOf(PageSlot::nextPlus);
        // One page further: a fast scroll reaches the next section's first pages laid out.
        const std::optional<PagePosition> plus = nextSpreadPagePosition(m_sections, s, m_currentPageIndex);
        if (const std::optional<PagePosition> after = plus ? nextPagePosition(m_sections, plus->sectionIndex, plus->pageIndex)
                                                           : std::nullopt)
            pages << createPageData(*m_layout, m_sections[std::size_t(after->sectionIndex)], after->pageIndex);
    }
    // Inside a section the previous page is always wanted. At page 0 it lies in the previous
    // section and is added only if its last page is already cached; otherwise pageDataOf would
    // have to finish that section's layout, long work for the idle time between frames.
    const BookSectionPtr previous = m_currentPageIndex > 0 ? nullptr : previousSection();
    if (m_currentPageIndex > 0 || (previous && m_layout->cachedPage(previous->sectionIndex, previous->pageCount - 1)))
        pages << pageDataOf(PageSlot::previous);
    return pages;
}

void ReaderController::drawPage(QPainter &painter, PageSlot slot, QPointF at)
{
    if (!m_cache)
        return;
    if (const PageDataPtr data = pageDataOf(slot))
        drawPageAt(painter, framePicture(painter, *data), *data, at);
}

QImage ReaderController::framePicture(const QPainter &painter, const PageData &data)
{
    // A painter without a device counts as ratio 1. paintingMotion decides whether the preparer
    // may answer with an older picture of the page or has to paint it before returning.
    return m_preparer.framePicture(data, painter.device() ? painter.device()->devicePixelRatioF() : 1, paintingMotion);
}

void ReaderController::drawPageContent(QPainter &painter, PageSlot slot, QPointF at)
{
    if (!m_cache)
        return;
    if (const PageDataPtr data = pageDataOf(slot))
        drawPageContentAt(painter, framePicture(painter, *data), at);
}

void ReaderController::drawStatusBands(QPainter &painter)
{
    const PageDataPtr data = pageDataOf(PageSlot::current);
    if (!data)
        return;
    // The page background is repainted behind each band, which covers content that has scrolled
    // beneath it. Each band has its own save and restore, so the painter settings of one do not
    // reach the other.
    painter.save();
    paintHeader(painter, *data, true);
    painter.restore();
    painter.save();
    paintFooter(painter, *data, true);
    painter.restore();
}

double ReaderController::pageHeight(PageSlot slot)
{
    const PageDataPtr data = pageDataOf(slot);
    return data && data->page ? data->page->height : 0;
}

// Gives how far to scroll so that the line at the bottom right corner of the content area comes to
// its top; a line cut off at the lower edge is thus shown whole after the step. No value means
// that the corner meets no page with lines, or no run.
std::optional<double> ReaderController::scrollNextStep()
{
    if (!m_layout || m_disposed)
        return std::nullopt;
    const PageGeometry g = PageGeometry::current();
    const QPointF corner = g.contentOrigin + QPointF(g.contentAreaWidth, g.contentAreaHeight);
    SelectionPages pages;
    const std::optional<PageHit> hit = hitTestPage(*m_layout, pages, corner);
    if (!hit || hit->page.lines().empty())
        return std::nullopt;
    const RunBox *run = ::runAtPoint(*hit->page.page, hit->local, false);
    if (!run)
        return std::nullopt;
    // The run's top on the screen: the corner less how far into its page the corner lies.
    const double top = corner.y() - hit->local.y() + run->offset.y();
    // With the content origin at 40 and the run's top at 700, the step is 700 - 40 - 10 = 650,
    // which leaves the run 10 below the origin.
    return top - g.contentOrigin.y() - 10;
}

bool ReaderController::currentPageHasBookmark()
{
    const PageDataPtr data = pageDataOf(PageSlot::current);
    if (!data || !data->page)
        return false;
    for (const RunBox *run : data->page->runs()) {
        if (run->element && run->element->bookmark())
            return true;
    }
    return false;
}

void ReaderController::dropCurrentPagePictures()
{
    const PageDataPtr data = pageDataOf(PageSlot::current);
    // The key is derived from the page itself, so while that stays the same the old picture would
    // go on being found and drawn.
    if (m_cache && data && data->page)
        m_cache->clearPageImageCaches(PageImageCache::pageCacheKeyOf(data->sectionIndex, data->pageIndex, *data->page));
}

std::function<void(ReaderController &)> &ReaderController::toggleBookmarkHook()
{
    // Shared by all controllers and constructed on the first call, so it can be set from any
    // static initialiser.
    static std::function<void(ReaderController &)> hook;
    return hook;
}

void ReaderController::toggleBookmark()
{
    // A hook that is set replaces the ordinary toggle altogether; it does not run beside it.
    if (const auto &hook = toggleBookmarkHook())
        hook(*this);
    else
        ::toggleBookmark(*this);
}

void ReaderController::exitReader()
{
    // Left to the event loop, so the handler that asked for the exit returns before the reader
    // closes. With this as the context object, the call lapses if the controller is destroyed
    // first.
    QTimer::singleShot(0, this, [] { ::exitReader(); });
}

bool ReaderController::hasBackgroundImage()
{
    const PageDataPtr data = pageDataOf(PageSlot::current);
    // The page's own background image counts first; the scheme's image for the current light or
    // dark mode is looked at only without one.
    if (data && data->page && data->page->background && !data->page->background->image.isNull())
        return true;
    const SchemeImages &images = schemeImages();
    return !(currentReaderConfig().useDarkMode ? images.darkImage : images.lightImage).isNull();
}

void ReaderController::listenToWindowAndReadAloud()
{
    QPointer<ReaderController> self(this);
    // The returned ids are kept because dispose needs them to unregister. The callbacks hold a
    // guarded pointer, so one that arrives after destruction does nothing.
    m_screenListener = ScreenMetrics::current().addScreenChangeListener([self] {
        if (self)
            runReaderAction(QStringLiteral("ReaderController"), QStringLiteral("window resize failed"),
                            [&] { self->onReaderWindowResized(); });
    });
    ListenController &listen = ListenController::instance();
    m_paragraphListener = listen.addParagraphListener([self](int section, int paragraph) {
        if (!self || !self->m_layout || !self->m_cache)
            return;
        // When the section has its pages, or the reader is looking elsewhere than at the
        // read-aloud position, there is no reason to lay anything out and syncTtsPage is called
        // directly.
        if (self->m_layout->sectionPagesOf(section) || !isAtTtsPosition(*self)) {
            syncTtsPage(*self->m_layout, *self->m_cache, section, paragraph);
            return;
        }
        // Read-aloud went on into a section the reader follows it to but has not laid out yet
        // (the next chapter at a chapter's end): lay it out first, then follow.
        whenDone(
            layoutReaderSection(*self->m_layout, section, QStringLiteral("readAloud")), self.data(),
            [self, section, paragraph](bool laidOut) {
                // Tested again because the controller may have been destroyed while the layout
                // ran.
                if (laidOut && self && self->m_layout && self->m_cache)
                    syncTtsPage(*self->m_layout, *self->m_cache, section, paragraph);
            },
            [](const std::exception_ptr &error) {
                log().error(QStringLiteral("layout for read-aloud failed"), error);
            });
    });
    m_stateListener = listen.addStateListener([self] {
        // A change of read-aloud state asks for a refresh without requesting a relayout, unlike a
        // resize.
        if (self && self->m_layout && self->m_cache)
            logIfFailed(refreshReaderPages(*self->m_layout, *self->m_cache), self.data(),
                        QStringLiteral("refresh after a read-aloud change"));
    });
}

void ReaderController::onReaderWindowResized()
{
    // The place to come back to is the one of the page shown as the resizing begins.
    if (!windowResized)
        if (const std::optional<SavedReadPosition> place = placeOnScreen())
            m_place = place;
    // Set only after the place is taken: later events of the same drag find the flag set and leave
    // m_place alone, so twenty resize steps still return to the place shown before the first.
    windowResized = true;
    const ScreenMetrics &screen = ScreenMetrics::current();
    auto decimal = [](double v) {
        // Whole values are logged with a trailing .0: 1280 appears as 1280.0, and 1280.5 stays as
        // it is.
        return v == std::floor(v) ? QString::number(qint64(v)) + QStringLiteral(".0") : QString::number(v);
    };
    log().debug(QStringLiteral("窗口大小变化，重绘页面. %1 %2 isSmall: %3")
                    .arg(decimal(screen.width), decimal(screen.height),
                         screen.isSmall ? QStringLiteral("true") : QStringLiteral("false")));
    if (m_layout && m_cache)
        logIfFailed(refreshReaderPages(*m_layout, *m_cache, { .relayout = true, .deferred = true, .keepPosition = true }),
                    this, QStringLiteral("refresh after a resize"));
    closeSelectionMenu();
    closeTopReaderPanel();
}

void ReaderController::dispose()
{
    // The listeners go first, so that no window or read-aloud event reaches a controller that is
    // partly taken down. An id of 0 means that no screen listener was registered.
    if (m_screenListener)
        ScreenMetrics::current().removeScreenChangeListener(m_screenListener);
    ListenController::instance().removeParagraphListener(m_paragraphListener);
    ListenController::instance().removeStateListener(m_stateListener);
    m_screenListener = m_paragraphListener = m_stateListener = 0;
    m_disposed = true;
    // A null cache also stops the preparer's timer and drops the page being painted, so no later
    // tick asks for pages of the sections cleared below.
    m_preparer.setCache(nullptr);
    m_bookSubscription.cancel();
    m_contentCache.reset();
    m_chapters.clear();
    m_sections.clear();
    m_currentSection.reset();
    m_pageChangeNotifier.clear();
    m_pageChangeListeners.clear();
    if (m_animation)
        m_animation->unbind();
    log().debug(QStringLiteral("释放 ReaderController 资源"));
}

// ---- ReaderPageHost ----

SavedReadPosition ReaderController::lastReadPosition() const
{
    // The place taken in this session wins, since the book row follows only after the debounced
    // save.
    if (m_place)
        return *m_place;
    const BookEntry &book = m_bookDetail.book;
    SavedReadPosition saved;
    if (book.lastReadSectionIndex)
        saved.sectionIndex = int(*book.lastReadSectionIndex);
    if (book.lastReadParaIndex)
        saved.paragraphIndex = int(*book.lastReadParaIndex);
    if (book.lastReadElementIndex)
        saved.elementIndex = int(*book.lastReadElementIndex);
    // A saved section the book does not have, such as index 12 among 10 sections, sends the reader
    // to the start. With no sections loaded every saved index is out of range, so setStructure has
    // to come before this is asked. Absent columns stay absent here instead of becoming 0.
    if (saved.sectionIndex && (*saved.sectionIndex < 0 || std::size_t(*saved.sectionIndex) >= m_sections.size()))
        saved = SavedReadPosition{ 0, 0, 0 };
    return saved;
}

bool ReaderController::isReaderOpen() const { return !m_disposed && ::isReaderOpen(); }

namespace {

// The content cache of the open book; an error before the book is loaded.
const ChapterContentCache &loadedSections(const std::optional<ChapterContentCache> &cache)
{
    if (!cache)
        throw AppError(QStringLiteral("the book's sections are not loaded"));
    return *cache;
}

// The book's notes, which the loaded content marks.
std::vector<BookNotePtr> bookNotes()
{
    if (auto *notifier = ServiceLocator::instance().tryGet<BookNotesNotifier>())
        return notifier->value();
    // Without the notifier the content is loaded with no note marks.
    return {};
}

// About how many elements the first screens of a section hold at the window's size: six pages
// (spreads) of narrow letters, so that the page wanted and the two after it come from the first
// part (a part that ends before them only makes them wait for the whole section).
std::size_t firstScreensElements()
{
    const PageGeometry g = PageGeometry::current();
    const ReaderConfig config = currentReaderConfig();
    // The lower limits on font size, column width and content height keep the divisions valid and
    // the estimate usable while the window has no proper size yet.
    const double font = std::max(config.effectiveFontSize(), 8.0);
    const double perLine = std::max(g.columnWidth, 100.0) / (font * 0.5);
    const double lines = std::max(g.contentAreaHeight, 100.0) / (font + std::max(config.effectiveLineSpacing(), 0.0));
    const double columns = g.twoPageMode ? 2 : 1;
    // A column 600 wide at font size 20 holds 600 / 10 = 60 narrow letters a line, and a height of
    // 900 with line spacing 10 holds 30 lines: 6 * 60 * 30 = 10800 elements, or 21600 with two
    // columns. A small window that comes to 3600 is raised to 4000.
    return std::max<std::size_t>(4000, std::size_t(6 * perLine * lines * columns));
}

} // namespace

QFuture<ChapterContent> ReaderController::loadSectionContent(int sectionIndex)
{
    // Throws at the call, not through the future, when setStructure has not run or dispose has
    // dropped the cache. The rewrite rules and notes are those of this moment; a later change
    // shows only after another load.
    const ChapterContentCache &sections = loadedSections(m_contentCache);
    return loadReaderSectionContent(sections, sectionIndex, readerContentRewrite(), bookNotes());
}

SectionLoad ReaderController::loadSectionParts(int sectionIndex, const std::optional<SectionPlace> &place)
{
    const ChapterContentCache &sections = loadedSections(m_contentCache);
    // Takes the same rules and notes as loadSectionContent, so a section reads the same whether it
    // is loaded whole or in parts; the place and the element count serve only the division into
    // parts.
    return loadReaderSectionParts(sections, sectionIndex, readerContentRewrite(), bookNotes(), place,
                                  firstScreensElements());
}

ContentRewrite readerContentRewrite()
{
    // Without a rules state no replacement is applied, and the rewrite is left with the configured
    // openccType.
    const PurifyRulesState *rules = ServiceLocator::instance().tryGet<PurifyRulesState>();
    return makeContentRewrite(rules ? rules->rules() : QList<PurifyRule>(), currentReaderConfig().openccType);
}

BatchLayoutBook ReaderController::batchLayoutBook() const
{
    QList<ContentSection> sections;
    // The batch receives the section descriptions in book order and not the BookSection objects,
    // which navigation goes on changing.
    for (const BookSectionPtr &s : m_sections)
        sections.append(s->section);
    return batchLayoutBookOf(bookId(), m_bookDetail.book.type, sections, m_chapters);
}

void ReaderController::setCurrentPosition(const BookSectionPtr &section, int pageIndex)
{
    // Sets the position and nothing else: unlike setPage it starts no layout, requests no repaint
    // and leaves windowResized alone.
    m_currentSection = section;
    m_currentPageIndex = std::max(0, pageIndex);
}

void ReaderController::countPageWords(const QString &pageText)
{
    if (m_tracker)
        m_tracker->countPageWords(pageText);
}

ReadAloudState ReaderController::readAloudState() const
{
    const ListenController &listen = ListenController::instance();
    ReadAloudState state;
    state.bookId = listen.bookId();
    state.isShutDown = listen.isShutDown();
    state.sectionIndex = listen.currentSectionIndex();
    // While read-aloud is shut down, its last paragraph is withheld and -2 reported, a number
    // below any paragraph index, so that no paragraph is taken for the one being read.
    state.paragraphIndex = listen.isShutDown() ? -2 : listen.currentParagraphIndex();
    return state;
}

void ReaderController::requestRepaint()
{
    if (m_repaint)
        m_repaint->request();
}

void ReaderController::resetPageTurnDragOffset() { setScrollViewOffset(0); }
