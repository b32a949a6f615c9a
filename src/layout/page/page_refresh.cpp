/*
 * Carries a change to the pages in three stages: the configuration listener decides what the
 * change needs, refreshReaderPages runs it now or through the debouncer, and refreshAll lays out
 * and repaints. The layout finishes later, so its continuation first checks that the manager and
 * the cache still exist. Pictures are dropped and the repaint requested only after the new layout
 * and the move to the right page.
 */
#include "layout/page/page_refresh.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "layout/page/batch_layout_engine.h"
#include "layout/page/reading_position.h"
#include "view/page/reader/config/reader_text_style.h"

#include <QPointer>
#include <QPromise>

namespace {

Logger &controllerLog() { return Logger::get(QStringLiteral("ReaderController")); }

void repaintEverything(LayoutManager &manager, PageImageCache &cache, bool relayout)
{
    cache.clearPageImageCaches();
    manager.host()->requestRepaint();
    if (relayout)
        startBatchLayoutIfNeeded(manager, manager.host()->batchLayoutBook(), currentReaderConfig());
}

} // namespace

QFuture<void> refreshAll(LayoutManager &manager, PageImageCache &cache, bool keepPosition, bool relayout)
{
    ReaderPageHost *host = manager.host();
    const BookSectionPtr section = host->currentSection();
    if (!relayout || !section) {
        // Either relayout is false or there is no section here, so this branch repaints without
        // starting a whole-book run.
        repaintEverything(manager, cache, relayout && section);
        return QtFuture::makeReadyFuture();
    }
    const int index = section->sectionIndex;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QPointer<LayoutManager> guard(&manager);
    // The debouncer lives as long as the cache: it tells whether the cache is still there.
    QPointer<Debouncer> cacheAlive(&cache.repaintDebouncer);
    whenDone(
        layoutReaderSection(manager, index, QStringLiteral("refreshAll"), true), &manager,
        [guard, cacheAlive, &cache, section, index, keepPosition, promise](bool) {
            try {
                // When the manager or the cache has gone the work is skipped, but the promise
                // still finishes below, so nobody waits on it forever.
                if (guard && cacheAlive) {
                    LayoutManager &m = *guard;
                    ReaderPageHost *h = m.host();
                    m.retainSections({ index });
                    // The page count is read after the new layout: a reader on page 11 of a
                    // section that now has 9 pages moves to page 8, and an empty section gives
                    // page 0. A failure reported by the move's future is logged and does not reach
                    // the promise.
                    if (keepPosition)
                        logIfFailed(moveToLastReadPosition(m, cache), &m, QStringLiteral("move to last read position"));
                    else if (h->currentPageIndex() >= section->pageCount)
                        h->moveToSection(index, std::max(section->pageCount - 1, 0));
                    repaintEverything(m, cache, true);
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        },
        [promise](const std::exception_ptr &error) {
            promise->setException(error);
            promise->finish();
        });
    return promise->future();
}

QFuture<void> refreshReaderPages(LayoutManager &manager, PageImageCache &cache, RefreshOptions options)
{
    if (!manager.host()->currentSection())
        return QtFuture::makeReadyFuture();
    if (!options.deferred)
        return refreshAll(manager, cache, options.keepPosition, options.relayout);
    QPointer<LayoutManager> guard(&manager);
    // The debouncer belongs to the cache: it never fires once the cache is gone.
    cache.repaintDebouncer.debounce([guard, &cache, options] {
        // The current section is looked up again when this fires, so a section change during the
        // wait is respected.
        if (guard)
            logIfFailed(refreshAll(*guard, cache, options.keepPosition, options.relayout), guard.data(),
                        QStringLiteral("refresh pages"));
    });
    return QtFuture::makeReadyFuture();
}

QFuture<void> onReaderConfigChanged(LayoutManager &manager, PageImageCache &cache,
                                    const std::optional<ReaderConfig> &previous, const ReaderConfig &next)
{
    if (!previous)
        return QtFuture::makeReadyFuture();
    ReaderPageHost *host = manager.host();
    // Handled before the repaint test, so a new turn type takes effect even when nothing has to be
    // painted.
    if (previous->turnPageType != next.turnPageType)
        host->rebuildPageTurnAnimation(next.turnPageType);
    // This test comes before the one for relayout, so a setting that needs a new layout must also
    // count as needing a repaint, or it stops here.
    if (!next.needsRepaint(*previous)) {
        controllerLog().info(QStringLiteral("配置变更，但是无需重绘"));
        return QtFuture::makeReadyFuture();
    }
    const bool relayout = next.needsRelayout(*previous);
    controllerLog().info(QStringLiteral("配置变更，需要重绘，是否需要重新排版：")
                         + (relayout ? QStringLiteral("true") : QStringLiteral("false")));
    host->setSystemBarsColor(currentReaderConfig().activeColorScheme().backgroundColor);
    // A new layout moves the page breaks: the reader returns to its place, not to its page number
    // (staying at the number moved the place a page at each change).
    return refreshReaderPages(manager, cache, { .relayout = relayout, .keepPosition = relayout });
}
