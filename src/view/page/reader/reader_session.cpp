#include "view/page/reader/reader_session.h"

#include "theme/font/font_manager.h"
#include "view/page/reader/config/scheme_images.h"
#include "view/page/reader/reader_config_store.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/core/memory_release.h"
#include "app/window/window_geometry.h"
#include "book/store/book_store.h"
#include "data/database/app_database.h"
#include "data/database/dao/book_dao.h"
#include "data/database/table_ops.h"
#include "layout/page/layout_manager.h"
#include "layout/page/page_navigation.h"
#include "layout/page/page_refresh.h"
#include "layout/page/reading_position.h"
#include "statistics/reading_session_tracker.h"
#include "sync/sync_controller.h"
#include "view/page/bookshelf/cover_cache.h"
#include "data/database/dao/notes_dao.h"
#include "view/page/reader/book_notes_notifier.h"
#include "view/page/reader/book_search_state.h"
#include "view/page/reader/note_view_controller.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/purify_rules_state.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_gestures.h"
#include "view/page/reader/reader_notices.h"
#include "view/page/reader/reader_panels.h"
#include "view/page/reader/screen_awake.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QPointer>
#include <QPromise>

namespace {

Logger &readerLog() { return Logger::get(QStringLiteral("reader")); }

std::shared_ptr<ReaderSession> &current()
{
    static std::shared_ptr<ReaderSession> session;
    return session;
}

// QObjects of the scope are deleted from the event loop: a dispose hook may run inside one of
// their own callbacks.
template <class T>
std::shared_ptr<T> scopeObject(T *object)
{
    return std::shared_ptr<T>(object, [](T *p) { p->deleteLater(); });
}

struct BookStructure {
    QList<ContentSection> sections;
    QList<Chapter> chapters;
};

// The first opening of a book notes when its reading started; only that column is written.
void recordReadStart(ReaderController &controller)
{
    BookEntry book = controller.bookDetail().book;
    if (book.readStartTime)
        return;
    const Timestamp now = Timestamp::nowLocal();
    BookTableCompanion c;
    c.readStartTime = std::optional<Timestamp>(now);
    const BoundStatement st = buildUpdateById(BookEntry::table(), c.toColumns(), book.id);
    ServiceLocator::instance().get<AppDatabase>().update(st.sqlText, st.args);
    book.readStartTime = now;
    controller.setBookDetail(BookDetail{ book, {} });
    Logger::get(QStringLiteral("ReaderController"))
        .debug(QStringLiteral("首次阅读，记录阅读时间 《%1》 %2").arg(bookNameForLog(book), now.toString()));
}

// loadReaderBook: the book's part of the opening. Finishes once the reader is at its position.
QFuture<void> loadReaderBook(ReaderController &controller, const std::optional<BookNotes> &bookmark)
{
    recordReadStart(controller);
    controller.listenToWindowAndReadAloud();
    if (BookDao *dao = ServiceLocator::instance().tryGet<BookDao>())
        controller.watchBookRow(*dao);
    const QString bookId = controller.bookId();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto fail = [promise](const std::exception_ptr &error) {
        promise->setException(error);
        promise->finish();
    };
    QPointer<ReaderController> self(&controller);
    // loadBookStructure: sections.json and toc.json, read off the UI thread.
    whenDone(
        runInBackground([bookId] {
            const BookFolder folder(bookId);
            return BookStructure{ readSectionsFile(SectionsFile{ folder }), readTocFile(TocFileReader{ folder }) };
        }),
        &controller,
        [self, bookmark, promise, fail](const BookStructure &structure) {
            try {
                if (!self || self->isDisposed()) {
                    promise->finish();
                    return;
                }
                self->setStructure(structure.sections, structure.chapters);
                whenDone(
                    moveToLastReadPosition(*self->layout(), *self->pageCache(), bookmark), self.data(),
                    [self, promise]() {
                        if (self && !self->isDisposed())
                            logIfFailed(refreshReaderPages(*self->layout(), *self->pageCache(),
                                                           { .relayout = true, .deferred = true }),
                                        self.data(), QStringLiteral("refresh after opening"));
                        promise->finish();
                    },
                    fail);
            } catch (...) {
                fail(std::current_exception());
            }
        },
        fail);
    return promise->future();
}

} // namespace

std::shared_ptr<ReaderSession> currentReaderSession() { return current(); }

std::shared_ptr<ReaderSession> beginReaderSession(const QString &bookId)
{
    // Opening another book goes through the route, which closes the open reader first; a close
    // still pending is done here, before the new scope exists.
    if (const std::shared_ptr<ReaderSession> open = current(); open && !open->closed) {
        readerLog().info(QStringLiteral("closing the open book before opening another"));
        closeReader(open);
    }
    auto session = std::make_shared<ReaderSession>();
    session->bookId = bookId;
    current() = session;
    setReaderOpen(true);
    session->scope = ServiceLocator::instance().pushScope(QStringLiteral("reader"));
    return session;
}

std::shared_ptr<ReaderSession> openEpubReader(const BookEntry &book, const std::optional<BookNotes> &bookmark,
                                              PageController *pageController)
{
    QElapsedTimer watch;
    watch.start();
    // The reading font is registered before the first page is measured.
    if (const std::optional<QString> &font = readReaderConfigState().fontFamily; font && *font != FontManager::kDefaultFontId)
        FontManager::instance().loadFont(*font);
    const std::shared_ptr<ReaderSession> session = beginReaderSession(book.id);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    session->opened = promise->future();
    auto fail = [promise](const std::exception_ptr &error) {
        promise->setException(error);
        promise->finish();
    };
    try {
        ServiceLocator &locator = ServiceLocator::instance();

        auto repaint = scopeObject(new ReaderRepaintNotifier);
        locator.registerSingleton<ReaderRepaintNotifier>(repaint);
        auto controller = scopeObject(new ReaderController);
        controller->setBookDetail(BookDetail{ book, {} });
        locator.registerSingleton<ReaderController>(controller, [](ReaderController &c) { c.dispose(); });
        auto tracker = std::make_shared<ReadingSessionTracker>();
        tracker->start(book.id);
        locator.registerSingleton<ReadingSessionTracker>(tracker, [](ReadingSessionTracker &t) { t.dispose(); });
        auto layout = scopeObject(new LayoutManager(controller.get()));
        locator.registerSingleton<LayoutManager>(layout, [](LayoutManager &m) { m.dispose(); });
        auto cache = std::make_shared<PageImageCache>();
        controller->setCollaborators(layout.get(), cache.get(), tracker.get(), repaint.get());
        auto notes = scopeObject(new BookNotesNotifier(book.id));
        locator.registerSingleton<BookNotesNotifier>(notes, [](BookNotesNotifier &n) { n.dispose(); });
        auto noteView = scopeObject(new NoteViewController(*notes));
        noteView->moveToNote = [layout = layout.get(), cache = cache.get()](const BookNotes &note) {
            moveToSavedPosition(*layout, *cache, note);
        };
        noteView->moveToStoredPosition = [layout = layout.get(), cache = cache.get()] {
            moveToLastReadPosition(*layout, *cache);
        };
        noteView->saveProgress = [c = controller.get()] { c->saveReadingProgress(); };
        notes->onNoteToShow = [view = noteView.get()](int index) { view->startNoteView(index); };
        locator.registerSingleton<NoteViewController>(noteView, [](NoteViewController &v) { v.exitNoteView(); });
        if (NotesDao *dao = locator.tryGet<NotesDao>())
            notes->watchBookNotes(*dao, layout.get(), cache.get(), bookmark);
        auto rules = scopeObject(new PurifyRulesState(book.id, *layout, *cache));
        locator.registerSingleton<PurifyRulesState>(rules, [](PurifyRulesState &r) { r.dispose(); });
        rules->watch();
        locator.registerSingleton<PageImageCache>(cache, [](PageImageCache &c) { c.dispose(); });
        // The whole-book numbers show in the header and footer, which every frame paints over
        // the page pictures: a repaint shows them, and the pictures stay (dropping them made the
        // next frame, often one of a turn, paint the page anew).
        layout->onBatchNumbersChanged = [layout = layout.get(), c = controller.get()] {
            c->requestRepaint();
            // The whole-book count has come: the shelf gets the measure the header now shows.
            if (!layout->isBatchRunning() && layout->totalPageCount() > 0)
                c->saveReadingProgress();
        };
        // A scheme image that finishes decoding shows on the pages at once.
        QObject::connect(&SchemeImagesNotifier::instance(), &SchemeImagesNotifier::changed, controller.get(),
                         [cache = cache.get()] {
                             cache->clearPageImageCaches();
                             requestReaderRepaint();
                         });
        loadSchemeBackgroundImages();
        auto gestures = scopeObject(new ReaderGestureController(*controller));
        locator.registerSingleton<ReaderGestureController>(gestures);
        locator.registerSingleton<TextSelector>(gestures->selectorPointer(),
                                                [](TextSelector &s) { s.resetTextSelector(); });
        auto search = scopeObject(new BookSearchState(*controller));
        locator.registerSingleton<BookSearchState>(search, [](BookSearchState &s) { s.resetBookSearch(); });

        setWakelock(readSetting(screenWakelockSetting()));
        ScreenAwakeController::instance().startScreenAwake();

        QPointer<ReaderController> self(controller.get());
        QPointer<PageController> pages(pageController);
        whenDone(
            loadReaderBook(*controller, bookmark), controller.get(),
            [self, pages, promise, session, watch]() {
                try {
                    if (self && !session->closed) {
                        self->attachPageController(pages.data());
                        readerLog().debug(QStringLiteral("阅读书籍加载完成. 耗时: %1ms").arg(watch.elapsed()));
                    }
                } catch (...) {
                    promise->setException(std::current_exception());
                }
                promise->finish();
            },
            fail);
    } catch (...) {
        fail(std::current_exception());
    }
    return session;
}

void restoreMainWindow() { applyMainWindowGeometry(); }

void closeReader(const std::shared_ptr<ReaderSession> &session)
{
    if (!session || session->closed)
        return;
    session->closed = true;
    const bool open = current() == session;
    if (open) {
        setReaderOpen(false);
        // After the next frame: the shelf's covers reload, and the reader's focus is given up.
        QTimer::singleShot(0, [] {
            coverRefreshCounter().bump();
            releaseReaderFocus();
        });
        disableWakelock();
        ScreenAwakeController::instance().stopScreenTimeout();
    }
    // The last page's position is written now: a book opened again at once must find it in its row.
    readingProgressDebouncer().flush();
    // Only the scope this session pushed, with whatever was pushed above it.
    ServiceLocator::instance().popScope(session->scope);
    if (open) {
        // After the scope: the closed book does not lay itself out for the main window's size.
        runReaderAction(QStringLiteral("app"), QStringLiteral("restoring the main window failed"), [] { restoreMainWindow(); });
        current().reset();
        SyncController::instance().scheduleMetadataSync(true);
        readerPanelVisible().set(false);
    }
    // The closed book's pages, contents and pictures were freed: their memory goes back too.
    releaseFreeMemorySoon();
    Logger::get(QStringLiteral("app")).debug(QStringLiteral("释放阅读器"));
}

void closeReader() { closeReader(current()); }
