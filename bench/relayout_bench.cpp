// folimo-bench relayout: the open book (offscreen, at its largest section) takes one change per
// reading-settings row as the settings sheet makes it; for each, the ms from updateReaderConfig
// to the new page painted; then the time of the whole-book pagination behind the page.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/service_locator.h"
#include "data/database/app_database.h"
#include "layout/page/batch_layout_engine.h"
#include "layout/page/page_refresh.h"
#include "layout/page/screen_metrics.h"
#include "layout/source/chapter_content_cache.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/page/page_controller.h"
#include "view/page/reader/page/page_painter.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>

namespace {

// One timed setting change. `name` becomes the label of the printed row, with " ms" appended;
// `apply` edits a copy of the current configuration in place.
struct Change {
    const char *name;
    std::function<void(ReaderConfig &)> apply;
};

// The changes in the order they are applied. They stack: runRelayout never goes back to the
// defaults between rows, so each row is timed on top of all rows before it. The order therefore
// matters. "double page gap" stands between "double page" and "single page" so that the gap is
// changed while two pages are shown, and moving or adding a row changes what the later rows
// measure.
const QList<Change> &changes()
{
    static const QList<Change> list = {
        { "font size", [](ReaderConfig &c) { c.fontSize = 23; } },
        { "letter spacing", [](ReaderConfig &c) { c.letterSpacing = 0.5; } },
        { "line spacing", [](ReaderConfig &c) { c.lineSpacing = 20; } },
        { "paragraph spacing", [](ReaderConfig &c) { c.paragraphSpacing = 30; } },
        { "alignment", [](ReaderConfig &c) { c.contentAlign = ReaderTextAlign::left; } },
        { "double page", [](ReaderConfig &c) { c.doublePageType = DoublePageType::doublePage; } },
        { "double page gap", [](ReaderConfig &c) { c.doublePageGap = 90; } },
        { "single page", [](ReaderConfig &c) { c.doublePageType = DoublePageType::singlePage; } },
        { "paragraph indent", [](ReaderConfig &c) { c.paragraphIndent = ReaderParaIntent::none; } },
        { "content top margin", [](ReaderConfig &c) { c.headerPaddingBottom = 20; } },
        { "content bottom margin", [](ReaderConfig &c) { c.footerPaddingTop = 20; } },
        { "page top margin", [](ReaderConfig &c) { c.headerPaddingTop = 20; } },
        { "page bottom margin", [](ReaderConfig &c) { c.footerPaddingBottom = 20; } },
        { "left margin", [](ReaderConfig &c) { c.paddingLeft = 30; } },
        { "right margin", [](ReaderConfig &c) { c.paddingRight = 30; } },
        { "title size", [](ReaderConfig &c) { c.titleFontSizeDiff = 8; } },
        { "title top margin", [](ReaderConfig &c) { c.titlePaddingTop = 30; } },
        { "title bottom margin", [](ReaderConfig &c) { c.titlePaddingBottom = 50; } },
        { "status slot", [](ReaderConfig &c) { c.statusItemTypeFooterRight = StatusItemType::pageInBook; } },
        { "turn to scroll", [](ReaderConfig &c) { c.turnPageType = PageViewType::scroll; } },
        { "turn to slide", [](ReaderConfig &c) { c.turnPageType = PageViewType::slideHorizontal; } },
        { "t2s", [](ReaderConfig &c) { c.openccType = OpenccType::t2s; } },
        { "progress mode", [](ReaderConfig &c) { c.processType = ProcessType::fullPage; } },
    };
    return list;
}

// Paints the current page into a throwaway image of the ScreenMetrics size, so the metrics must be
// set before the first call. The painter is declared after the image and so ends before the image
// is destroyed.
void paintOnce(ReaderController &controller)
{
    QImage target(int(ScreenMetrics::current().width), int(ScreenMetrics::current().height), QImage::Format_RGB32);
    QPainter painter(&target);
    paintReaderPage(painter, QSizeF(target.size()), controller.pageTurnAnimation());
}

// Blocks until the current page's layout has settled, and throws when there is no page or its
// layout failed. The status is read from a new currentPageData() call, because the page that is
// current after the wait need not be the object that was waited on.
void waitForPage(ReaderController &controller)
{
    PageDataPtr data = controller.currentPageData();
    if (!data)
        throw AppError(QStringLiteral("no page"));
    waitOn(data->settled);
    if (controller.currentPageData()->status != PageDataStatus::success)
        throw AppError(QStringLiteral("the page did not lay out"));
}

// Prepares the book and opens it untimed, times each change in turn, then times one whole-book
// pagination. Errors leave as exceptions, which runRelayoutGuarded turns into an exit code. The
// per-change rows print as they are measured, the summary only after the session is closed.
int runRelayout(const QStringList &args)
{
    benchUseRoot(args);
    benchOpenDatabase();
    background::initWorkerPool();
    const QString bookId = benchOption(args, QStringLiteral("--book"));
    if (bookId.isEmpty())
        throw AppError(QStringLiteral("--book is required"));
    // A missing part reads as 0: "1000" gives width 1000 and height 0, which the check below
    // rejects.
    const QStringList size = benchOption(args, QStringLiteral("--size"), QStringLiteral("1000x700")).split(QLatin1Char('x'));
    WindowFacts facts;
    facts.width = size.value(0).toDouble();
    facts.height = size.value(1).toDouble();
    if (facts.width <= 0 || facts.height <= 0)
        throw AppError(QStringLiteral("--size must be WxH"));
    ScreenMetrics::current().updateFromWindow(facts);
    // Every run starts from readerConfigDefaults(), so that the stacked changes go through the
    // same configurations each time.
    ReaderConfigStore::instance().resetForTest();
    updateReaderConfig([](const ReaderConfig &) { return readerConfigDefaults(); });

    BookEntry book = benchBookRow(bookId);
    const BenchBook stored = benchStoredBook(bookId);
    // Only the section index is used; the element count in `second` is dropped. The search loads
    // every section, which is why it happens before anything is timed.
    const int section = largestSection(book, stored.sections).first;
    // The reader opens at the position stored in the book's row, so the row is pointed at the
    // start of the chosen section.
    ServiceLocator::instance().get<AppDatabase>().update(
        QStringLiteral("UPDATE book SET last_read_section_index = ?, last_read_para_index = 0, "
                       "last_read_element_index = 0 WHERE id = ?"),
        { qint64(section), bookId });
    // The entry read earlier still holds the old position, so it is read again after the update.
    book = benchBookRow(bookId);
    PageController pages;
    const std::shared_ptr<ReaderSession> session = openEpubReader(book, std::nullopt, &pages);
    waitOn(session->opened);
    ReaderController &controller = ServiceLocator::instance().get<ReaderController>();
    // The first page is laid out and painted before the loop, which keeps the cost of opening the
    // book out of the first change's time.
    waitForPage(controller);
    paintOnce(controller);
    benchPrint(QStringLiteral("section"), QString::number(section));

    QList<double> times;
    for (const Change &change : changes()) {
        // Taken before the update, since onReaderConfigChanged needs both the old and the new
        // configuration.
        const ReaderConfig previous = readReaderConfigState();
        QElapsedTimer t;
        t.start();
        updateReaderConfig([&](const ReaderConfig &c) {
            ReaderConfig next = c;
            change.apply(next);
            return next;
        });
        // Waits for the refresh before looking at the page; waitForPage then waits for the layout
        // of whichever page is current by then. The measured time covers the update, the refresh,
        // the layout and one paint.
        waitOn(onReaderConfigChanged(*controller.layout(), *controller.pageCache(), previous, readReaderConfigState()));
        waitForPage(controller);
        paintOnce(controller);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        times << ms;
        benchPrint(QString::fromLatin1(change.name) + QStringLiteral(" ms"), QString::number(ms, 'f', 1));
    }
    if (times.isEmpty())
        throw AppError(QStringLiteral("nothing measured"));

    // The whole-book pagination the page-in-book slot asks for runs behind the page: once the
    // runs the changes scheduled have ended, one fresh run for the last configuration.
    LayoutManager &layout = *controller.layout();
    // Idle means that no run is scheduled and none is in progress. Checking isBatchRunning() alone
    // would miss a run still held back by the debouncer. Events are processed between checks so
    // that this thread's timers and callbacks can go on, and the wait gives up after 300000 ms,
    // five minutes.
    auto waitIdle = [&] {
        QElapsedTimer limit;
        limit.start();
        while (layout.batchDebouncer().isPending() || layout.isBatchRunning()) {
            if (limit.elapsed() > 300000)
                throw AppError(QStringLiteral("the whole-book pagination did not end"));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    };
    waitIdle();
    // Deleted only once idle, so that no earlier run is still at work on the cache, and before the
    // clock starts, so that the timed run counts the pages anew.
    deleteBatchLayoutCache(bookId);
    QElapsedTimer whole;
    whole.start();
    startBatchLayout(layout, layout.host()->batchLayoutBook(), currentReaderConfig());
    waitIdle();
    const double wholeMs = double(whole.nsecsElapsed()) / 1e6;
    // Read while the session is still open: `layout` is a reference obtained through the
    // controller and is not used after closeReader and the reset below.
    const int wholePages = layout.totalPageCount();
    closeReader(session);
    // A pending progress save is dropped, not flushed, before the services are reset.
    readingProgressDebouncer().cancelDebounce();
    ServiceLocator::instance().reset();
    if (wholePages <= 0)
        throw AppError(QStringLiteral("the whole-book pagination counted no pages"));

    benchPrint(QStringLiteral("median ms"), QString::number(median(times), 'f', 1));
    // max_element has an element to point to here, because an empty list has already thrown above.
    benchPrint(QStringLiteral("worst ms"), QString::number(*std::max_element(times.begin(), times.end()), 'f', 1));
    benchPrint(QStringLiteral("whole book pagination ms"), QString::number(wholeMs, 'f', 1));
    benchPrint(QStringLiteral("whole book pages"), QString::number(wholePages));
    return 0;
}

// Turns an exception from runRelayout into a message on stderr and exit code 1.
int runRelayoutGuarded(const QStringList &args)
{
    try {
        return runRelayout(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "relayout: %s\n", errorText(e).toUtf8().constData());
        return 1;
    }
}

const BenchRegistration registration{
    { "relayout", "--root DIR --book ID --size WxH", runRelayoutGuarded },
};

} // namespace
