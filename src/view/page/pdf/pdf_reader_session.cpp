/*
 * Builds the set of objects one open PDF book needs and registers them with the service locator,
 * where the views and the controller find each other. Opening runs to its end inside the call, and
 * its outcome travels in the session's future. The layout toggles change the stored reader
 * configuration first and then refit the open viewer to it.
 */
#include "view/page/pdf/pdf_reader_session.h"

#include "app/core/service_locator.h"
#include "data/database/dao/notes_dao.h"
#include "statistics/reading_session_tracker.h"
#include "view/page/reader/book_notes_notifier.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_session.h"

#include <QPromise>

namespace {
// Deletion is left to the event loop, so an object released while one of its own signals is being
// handled stays valid until that handler returns.
template <class T>
std::shared_ptr<T> scopeObject(T *object)
{
    return std::shared_ptr<T>(object, [](T *p) { p->deleteLater(); });
}
} // namespace

// All values are stored before the signal, so a slot reads a consistent set. An identical report
// emits nothing.
void PdfViewerController::report(bool ready, double zoom, std::optional<double> wholePage, double cover)
{
    if (ready == m_ready && zoom == m_zoom && wholePage == m_wholePage && cover == m_cover)
        return;
    m_ready = ready;
    m_zoom = zoom;
    m_wholePage = wholePage;
    m_cover = cover;
    Q_EMIT changed();
}

// A failure inside the try block reaches the caller through session->opened, not as a throw, and
// the session is returned either way.
std::shared_ptr<ReaderSession> openPdfReader(const BookEntry &book, const std::optional<BookNotes> &bookmark,
                                             const PdfPasswordAsk &ask)
{
    const std::shared_ptr<ReaderSession> session = beginReaderSession(book.id);
    QPromise<void> promise;
    promise.start();
    session->opened = promise.future();
    try {
        ServiceLocator &locator = ServiceLocator::instance();
        auto notes = scopeObject(new BookNotesNotifier(book.id));
        locator.registerSingleton<BookNotesNotifier>(notes, [](BookNotesNotifier &n) { n.dispose(); });
        if (NotesDao *dao = locator.tryGet<NotesDao>())
            notes->watchBookNotes(*dao, nullptr, nullptr, bookmark);
        locator.registerSingleton<PdfViewerController>(scopeObject(new PdfViewerController));
        auto tracker = std::make_shared<ReadingSessionTracker>();
        tracker->start(book.id);
        locator.registerSingleton<ReadingSessionTracker>(tracker, [](ReadingSessionTracker &t) { t.dispose(); });
        auto controller = scopeObject(new PdfReaderController);
        // Registered before the load, so the dispose hook is in place even if load throws halfway.
        // Dispose copes with parts that were never created.
        locator.registerSingleton<PdfReaderController>(controller, [](PdfReaderController &c) { c.dispose(); });
        controller->load(book, bookmark, ask);
        // Link rectangles come from a second library, read once on a worker after the first page
        // (the page view starts it sooner when that page shows).
        controller->startReadingLinksAfter(500);
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
    return session;
}

void refitPdfPages(PdfPagerType pager)
{
    ServiceLocator &locator = ServiceLocator::instance();
    PdfReaderController *controller = locator.tryGet<PdfReaderController>();
    PdfViewerController *viewer = locator.tryGet<PdfViewerController>();
    if (!controller || !viewer)
        return;
    viewer->goToPage(controller->pageIndex() + 1);
    if (const std::optional<double> whole = viewer->wholePageScale())
        viewer->setZoom(*whole / (pager == PdfPagerType::double_ ? 2 : 1));
}

void togglePdfLayoutDirection()
{
    updateReaderConfig([](const ReaderConfig &c) {
        ReaderConfig next = c;
        next.pdfLayoutDirection = c.pdfLayoutDirection == PdfLayoutDirection::horizontal ? PdfLayoutDirection::vertical
                                                                                         : PdfLayoutDirection::horizontal;
        return next;
    });
    refitPdfPages(readReaderConfigState().pdfPagerType);
}

void togglePdfPagerType()
{
    updateReaderConfig([](const ReaderConfig &c) {
        ReaderConfig next = c;
        next.pdfPagerType = c.pdfPagerType == PdfPagerType::double_ ? PdfPagerType::single : PdfPagerType::double_;
        return next;
    });
    // The pager type is read back after the update, so the zoom is fitted to the new type and not
    // the one just left.
    refitPdfPages(readReaderConfigState().pdfPagerType);
}
