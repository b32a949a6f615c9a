// folimo-bench pdf: opens a stored PDF book as the reader does (offscreen, at --size) and times
// the first page painted (cold: first opening in the process; warm: opened again), page changes
// (from the request to the new page painted from its rendered image) and the peak memory.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/service_locator.h"
#include "view/page/pdf/pdf_reader_controller.h"
#include "view/page/pdf/pdf_reader_session.h"
#include "view/page/pdf/ui/pdf_page_view.h"
#include "view/page/pdf/ui/pdf_reader_screen.h"
#include "view/page/reader/reader_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

namespace {

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Opens the book and waits until the current page shows from its rendered image; returns ms.
double openAndPaint(const BookEntry &book, const QSize &size, std::unique_ptr<PdfReaderBody> &body,
                    std::shared_ptr<ReaderSession> &session)
{
    QElapsedTimer t;
    t.start();
    session = openPdfReader(book, std::nullopt, {});
    session->opened.waitForFinished();
    body = std::make_unique<PdfReaderBody>();
    body->resize(size);
    body->show();

    PdfReaderView *view = body->view();
    if (!waitFor([&] { return view->pendingRenders() == 0 && view->cachedBytes() > 0; }, 20000))
        throw AppError(QStringLiteral("the first page never showed"));
    view->repaint();
    return t.nsecsElapsed() / 1e6;
}

int runPdf(const QStringList &args)
{
    benchUseRoot(args);
    benchOpenDatabase();
    const QString id = benchOption(args, QStringLiteral("--book"));
    const QStringList sizeParts = benchOption(args, QStringLiteral("--size"), QStringLiteral("1000x700")).split(QLatin1Char('x'));
    const QSize size(sizeParts.value(0).toInt(), sizeParts.value(1).toInt());
    if (size.width() < 100 || size.height() < 100) {
        std::fprintf(stderr, "pdf: --size WxH, at least 100x100\n");
        return 2;
    }
    try {
        const BookEntry book = benchBookRow(id);
        std::unique_ptr<PdfReaderBody> body;
        std::shared_ptr<ReaderSession> session;
        const double cold = openAndPaint(book, size, body, session);
        body.reset();
        closeReader(session);
        const double warm = openAndPaint(book, size, body, session);
        PdfReaderController &controller = ServiceLocator::instance().get<PdfReaderController>();
        PdfReaderView *view = body->view();
        QList<double> changes;
        const int pages = controller.pageCount();
        for (int i = 1; i < std::min(pages, 40); ++i) {
            QElapsedTimer t;
            t.start();
            // Without the 200 ms scroll animation: the time the new page's image takes.
            controller.setPdfPage(i);
            view->goToPage(i + 1, 0);
            if (!waitFor([&] { return view->currentPage() == i && view->pendingRenders() == 0; }, 10000))
                throw AppError(QStringLiteral("page %1 never showed").arg(i + 1));
            view->repaint();
            changes << t.nsecsElapsed() / 1e6;
        }
        body.reset();
        closeReader(session);
        if (changes.isEmpty() && pages > 1)
            throw AppError(QStringLiteral("no page change was measured"));
        benchPrint(QStringLiteral("pages"), QString::number(pages));
        benchPrint(QStringLiteral("first page cold ms"), QString::number(cold, 'f', 1));
        benchPrint(QStringLiteral("first page warm ms"), QString::number(warm, 'f', 1));
        benchPrint(QStringLiteral("page change median ms"), QString::number(median(changes), 'f', 1));
        benchPrint(QStringLiteral("page change worst ms"),
                   QString::number(changes.isEmpty() ? 0 : *std::max_element(changes.begin(), changes.end()), 'f', 1));
        benchPrint(QStringLiteral("peak rss KiB"), QString::number(peakRssKiB()));
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pdf: %s\n", e.what());
        return 1;
    }
}

BenchRegistration registration({ "pdf", "pdf --root DIR --book ID --size WxH", runPdf });

} // namespace
