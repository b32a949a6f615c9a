// folimo-bench pdf: opens a stored PDF book as the reader does (offscreen, at --size) and times
// the first page painted (cold: first opening in the process; warm: opened again), page changes
// (from the request to the new page painted from its rendered image) and the peak memory; with
// Debian's mupdf-tools installed, also `mutool draw` of the first page at the same size as a
// whole process (the reference renderer).
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/service_locator.h"
#include "book/store/book_store.h"
#include "view/page/pdf/pdf_reader_controller.h"
#include "view/page/pdf/pdf_reader_session.h"
#include "view/page/pdf/ui/pdf_page_view.h"
#include "view/page/pdf/ui/pdf_reader_screen.h"
#include "view/page/reader/reader_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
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
    if (!waitFor([&] { return view->viewComplete(); }, 20000))
        throw AppError(QStringLiteral("the first page never showed"));
    view->repaint();
    return t.nsecsElapsed() / 1e6;
}

// The median of three runs of `mutool draw` of the first page at the size, as whole processes;
// none when mutool is not installed.
std::optional<double> mupdfPageMs(const QString &file, const QSize &size)
{
    const QString mutool = QStandardPaths::findExecutable(QStringLiteral("mutool"));
    QTemporaryDir out;
    if (mutool.isEmpty() || !out.isValid())
        return std::nullopt;
    QList<double> runs;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start(mutool, { QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("png"),
                          QStringLiteral("-w"), QString::number(size.width()), QStringLiteral("-h"), QString::number(size.height()),
                          QStringLiteral("-o"), out.filePath(QStringLiteral("page.png")), file, QStringLiteral("1") });
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return std::nullopt;
        runs << t.nsecsElapsed() / 1e6;
    }
    return median(runs);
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
            // A reader rests on a page before the next: the time the view has to render ahead
            // (not timed).
            waitFor([] { return false; }, 150);
            QElapsedTimer t;
            t.start();
            // Without the 200 ms scroll animation: the time the new page's image takes.
            controller.setPdfPage(i);
            view->goToPage(i + 1, 0);
            if (!waitFor([&] { return view->currentPage() == i && view->viewComplete(); }, 10000))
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
        if (const std::optional<double> mupdf = mupdfPageMs(BookFolder(book.id).filePath(book.id), size))
            benchPrint(QStringLiteral("mupdf page ms"), QString::number(*mupdf, 'f', 1));
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pdf: %s\n", e.what());
        return 1;
    }
}

BenchRegistration registration({ "pdf", "pdf --root DIR --book ID --size WxH", runPdf });

} // namespace
