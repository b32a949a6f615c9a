/*
 * Re-splits an open TXT book as a chain of asynchronous steps. The file is parsed first, then the
 * chapter cache is dropped and the new sections and chapters are read back, and then the
 * controller takes them over and moves to the first page, which is laid out again. The steps share
 * one promise, whose future the caller gets, and a guarded pointer to the controller, which may
 * vanish between steps. The order matters: stored data changes after a successful parse, and pages
 * are refreshed after the new structure is set.
 */
#include "view/page/reader/txt_resplit.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "book/import/book_reparse.h"
#include "book/store/book_store.h"
#include "data/database/dao/book_dao.h"
#include "layout/page/batch_layout_engine.h"
#include "layout/page/layout_manager.h"
#include "layout/page/page_navigation.h"
#include "layout/page/page_refresh.h"
#include "layout/source/chapter_content_cache.h"
#include "layout/source/stored_files.h"
#include "tts/listen_controller.h"
#include "view/page/reader/reader_controller.h"

#include <QPointer>
#include <QPromise>

namespace {

// Carries both lists out of the file-reading step together, so that the controller receives
// sections and chapters of the same split.
struct ResplitResult {
    QList<ContentSection> sections;
    QList<Chapter> chapters;
};

} // namespace

QFuture<void> resplitTxtBook(ReaderController &controller, const QString &rule)
{
    // For another book type the caller still gets a future, already finished, and the loading flag
    // is not touched.
    if (controller.bookDetail().book.type != QStringLiteral("txt"))
        return QtFuture::makeReadyFuture();
    const QString bookId = controller.bookId();
    controller.loading().set(true);
    // Shared because several callbacks hold it after this function has returned, and a QPromise
    // itself cannot be copied.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QPointer<ReaderController> self(&controller);
    // Common error end of the chain: the flag is cleared if the controller still exists, and the
    // exception is stored before finish() so that the future reports it.
    auto fail = [self, promise](const std::exception_ptr &error) {
        if (self)
            self->loading().set(false);
        promise->setException(error);
        promise->finish();
    };
    // Parse and structure files first: a failed parse leaves the old files and the cache alone.
    QFuture<BookInfo> parsed = reparseBookWithRule(bookId, BookType::txt, rule);
    // Inherit keeps this step under the launch policy of the parse. If the parse throws, the step
    // is skipped and the exception travels on to the failure callback. It captures the book id
    // alone, so it does not need the controller.
    QFuture<ResplitResult> stored = parsed.then(QtFuture::Launch::Inherit, [bookId](const BookInfo &) {
        clearChapterCache(bookId);
        const BookFolder folder(bookId);
        return ResplitResult{ readSectionsFile(SectionsFile{ folder }), readTocFile(TocFileReader{ folder }) };
    });
    whenDone(
        stored, &controller,
        [self, bookId, rule, promise, fail](const ResplitResult &result) {
            // A throw inside this callback is passed to the shared promise, so the caller sees it
            // like a failed parse.
            try {
                if (!self || self->isDisposed()) {
                    promise->finish();
                    return;
                }
                if (BookDao *dao = ServiceLocator::instance().tryGet<BookDao>())
                    dao->updateBookOutlineRule(bookId, rule, result.sections.size());
                // Changes a copy and hands it back whole, so that the controller's detail matches
                // the rule and section count written to the row.
                BookDetail detail = self->bookDetail();
                detail.book.outlineRule = rule;
                detail.book.sectionNum = result.sections.size();
                self->setBookDetail(detail);
                // Again, just before the new sections take over: what layouts started meanwhile
                // from the old ones wrote goes too (the folder is nearly empty by now).
                clearChapterCache(bookId);
                self->setStructure(result.sections, result.chapters);
                // Pages laid out from the old sections must not be shown for the new ones, and a
                // whole-book run over the old ones counts for nothing.
                self->layout()->retainSections({});
                // The reference is to the layout's own pointer: the run is cancelled while still
                // reachable, then reset() empties that slot.
                if (std::shared_ptr<BatchLayoutRun> &run = self->layout()->runningBatch()) {
                    cancelBatchLayout(*run);
                    run.reset();
                }
                // Read-aloud loads through a list of its own: it reads the book anew.
                ListenController &listen = ListenController::instance();
                // Listening to another book, or to none, goes on undisturbed.
                if (listen.bookId() == bookId && listen.book())
                    listen.loadBook(detail.book);
                self->pageCache()->clearPageImageCaches();
                // Old positions mean nothing in the new sections, so the reader goes to the start
                // before pages are laid out.
                whenDone(
                    self->moveToPosition(0, 0, 0, std::nullopt, false), self.data(),
                    [self, promise, fail](bool) {
                        // A controller gone by now is not an error: the future finishes normally.
                        if (!self) {
                            promise->finish();
                            return;
                        }
                        whenDone(
                            refreshReaderPages(*self->layout(), *self->pageCache(),
                                               { .relayout = true, .deferred = false, .keepPosition = false }),
                            self.data(),
                            [self, promise]() {
                                if (self)
                                    self->loading().set(false);
                                promise->finish();
                            },
                            fail);
                    },
                    fail);
            } catch (...) {
                fail(std::current_exception());
            }
        },
        fail);
    return promise->future();
}

QFuture<void> applyTocRule(ReaderController &controller, const TxtChapterRule &rule)
{
    return resplitTxtBook(controller, rule.rule);
}
