// folimo-bench turns: every frame of a tap-next turn of a stored book, painted offscreen as the
// page view paints it. The paged turns run their tween at 60 frames a second; scroll mode runs its
// 220 ms tap and then a run of wheel notches through the gesture controller. The page caches are
// emptied before each type; each type then starts from its page painted at rest, with the reader
// idle until the pages of the turn are painted ahead, as a reader turns a page well after it
// appeared. Between frames the event loop runs as it does between the frames of a 60 Hz display.
// Prints per type the first-frame, median, p95 and worst frame times, and the median and worst
// of the UI thread's CPU time per frame.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/service_locator.h"
#include "data/database/rows.h"
#include "layout/page/page_navigation.h"
#include "layout/page/screen_metrics.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/page/page_controller.h"
#include "view/page/reader/page/page_painter.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_session.h"
#include "view/page/reader/reader_gestures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = qsizetype(std::ceil(p * double(values.size()))) - 1;
    return values[std::clamp<qsizetype>(index, 0, values.size() - 1)];
}

struct TurnRun {
    QSize pixels;
    double ratio = 1;
    QString pngFolder;
    int saved = 0;
    // The window's backing store: one image painted over and over.
    QImage image;

    // The UI thread's CPU milliseconds of each frame, beside its wall time (which a loaded
    // machine stretches); work the frame hands to other threads is not in it.
    QList<double> cpu;

    // Paints one frame as the page view does and gives its milliseconds; then, as between two
    // frames of a 60 Hz display, the event loop runs for the rest of the frame's 16.7 ms.
    double frame(ReaderController &controller, const QString &name, const std::function<void()> &step)
    {
        if (image.size() != pixels) {
            image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::white);
        }
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        step();
        QPainter painter(&image);
        paintReaderPage(painter, QSizeF(pixels) / ratio, controller.pageTurnAnimation());
        painter.end();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        cpu << threadCpuMs() - cpuStart;
        if (!pngFolder.isEmpty())
            image.save(QDir(pngFolder).filePath(QStringLiteral("%1-%2.png").arg(name).arg(saved++, 3, 10, QLatin1Char('0'))));
        constexpr qint64 frameNs = 1000000000 / 60;
        while (timer.nsecsElapsed() < frameNs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, int(std::max<qint64>(1, (frameNs - timer.nsecsElapsed()) / 1000000)));
        return ms;
    }

    // The page at rest, painted once, and then the reader idle until the pages a turn shows are
    // ready (a reader turns a page well after it appeared): the turn starts from there.
    void rest(ReaderController &controller, const QString &name)
    {
        // The page view paints again whenever the reader asks for it (a section laid out anew,
        // whole-book numbers that changed).
        bool asked = true;
        const QMetaObject::Connection repaints = QObject::connect(
            &ServiceLocator::instance().get<ReaderRepaintNotifier>(), &ReaderRepaintNotifier::repaintRequested, [&] { asked = true; });
        QElapsedTimer waited;
        waited.start();
        while ((asked || !controller.pagePreparer().isIdle()) && waited.elapsed() < 5000) {
            if (asked) {
                asked = false;
                frame(controller, name, [] {});
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        QObject::disconnect(repaints);
        if (asked || !controller.pagePreparer().isIdle())
            throw AppError(QStringLiteral("the page did not come to rest within 5 s"));
    }
};

QList<double> runTurn(ReaderController &controller, PageController &pages, PageViewType type, TurnRun &run)
{
    const QString name = enumName(type);
    run.saved = 0;
    ReaderConfig config = currentReaderConfig();
    config.turnPageType = type;
    applyReaderConfig(config);
    controller.createPageTurnAnimation(type);
    if (PageImageCache *cache = controller.pageCache())
        cache->clearPageImageCaches();
    PageGestureAnimation *animation = controller.pageTurnAnimation();
    if (!animation)
        throw AppError(QStringLiteral("no page-turn presentation for ") + name);
    if (!controller.hasNextPage())
        throw AppError(QStringLiteral("the book has no page after the opening one"));

    const double w = PageGeometry::current().readerAreaWidth;
    const double h = pageAreaHeight();
    constexpr double frameMs = 1000.0 / 60;
    run.rest(controller, name);
    run.saved = 0;
    run.cpu.clear();
    QList<double> frames;
    // The tap itself paints the first frame.
    frames << run.frame(controller, name, [&] { animation->tapNextPage(QPointF(w * 0.95, h * 0.95)); });
    for (int i = 0; i < 200 && pages.isAnimating(); ++i)
        frames << run.frame(controller, name, [&] { pages.advance(frameMs); });
    if (type == PageViewType::scroll) {
        // Wheel notches as the page view hands them over.
        auto &gestures = ServiceLocator::instance().get<ReaderGestureController>();
        for (int i = 0; i < 30; ++i)
            frames << run.frame(controller, name, [&] { gestures.onReaderPointerSignal(QPointF(w / 2, h / 2), QPointF(0, 120)); });
    }
    return frames;
}

int runTurns(const QStringList &args)
{
    benchUseRoot(args);
    benchOpenDatabase();
    background::initWorkerPool();
    const QString bookId = benchOption(args, QStringLiteral("--book"));
    const QStringList size = benchOption(args, QStringLiteral("--size"), QStringLiteral("1600x900")).split(QLatin1Char('x'));
    const QString typeName = benchOption(args, QStringLiteral("--type"), QStringLiteral("all"));
    TurnRun run;
    run.ratio = benchOption(args, QStringLiteral("--dpr"), QStringLiteral("1")).toDouble();
    run.pngFolder = benchOption(args, QStringLiteral("--png"));
    if (run.ratio <= 0)
        run.ratio = 1;
    if (!run.pngFolder.isEmpty())
        QDir().mkpath(run.pngFolder);
    WindowFacts facts;
    facts.width = size.value(0).toDouble();
    facts.height = size.value(1).toDouble();
    facts.devicePixelRatio = run.ratio;
    ScreenMetrics::current().updateFromWindow(facts);
    applyReaderConfig(readerConfigDefaults());
    run.pixels = QSize(int(facts.width * run.ratio), int(facts.height * run.ratio));

    QList<PageViewType> types;
    if (typeName == QStringLiteral("all")) {
        types = { PageViewType::cover, PageViewType::slideHorizontal, PageViewType::simulation,
                  PageViewType::simulationBessel, PageViewType::scroll };
    } else {
        const std::optional<PageViewType> one = enumByName<PageViewType>(typeName);
        if (!one) {
            std::fprintf(stderr, "unknown --type %s\n", typeName.toUtf8().constData());
            return 2;
        }
        types = { *one };
    }

    int failures = 0;
    std::shared_ptr<ReaderSession> session;
    try {
        const BookEntry book = benchBookRow(bookId);
        PageController pages;
        session = openEpubReader(book, std::nullopt, &pages);
        waitOn(session->opened);
        ReaderController &controller = ServiceLocator::instance().get<ReaderController>();
        for (PageViewType type : types) {
            const QString name = enumName(type);
            try {
                // Every type turns from the same page: the book's first one, laid out.
                controller.moveToSection(0, 0, 0.0);
                waitOn(controller.setPage(controller.bookSections().front(), 0));
                setScrollViewOffset(0);
                const QList<double> frames = runTurn(controller, pages, type, run);
                if (frames.size() < 2)
                    throw AppError(QStringLiteral("the turn painted no frame after the tap"));
                benchPrint(name + QStringLiteral(" frames"), QString::number(frames.size()));
                benchPrint(name + QStringLiteral(" first frame ms"), QString::number(frames.front(), 'f', 2));
                benchPrint(name + QStringLiteral(" median frame ms"), QString::number(median(frames), 'f', 2));
                benchPrint(name + QStringLiteral(" p95 frame ms"), QString::number(percentile(frames, 0.95), 'f', 2));
                benchPrint(name + QStringLiteral(" worst frame ms"),
                           QString::number(*std::max_element(frames.begin(), frames.end()), 'f', 2));
                benchPrint(name + QStringLiteral(" median frame cpu ms"), QString::number(median(run.cpu), 'f', 2));
                benchPrint(name + QStringLiteral(" worst frame cpu ms"),
                           QString::number(*std::max_element(run.cpu.begin(), run.cpu.end()), 'f', 2));
            } catch (const std::exception &e) {
                ++failures;
                std::fprintf(stderr, "%s: %s\n", name.toUtf8().constData(), errorText(e).toUtf8().constData());
            }
        }
        closeReader(session);
    } catch (const std::exception &e) {
        ++failures;
        std::fprintf(stderr, "%s\n", errorText(e).toUtf8().constData());
    }
    readingProgressDebouncer().cancelDebounce();
    ServiceLocator::instance().reset();
    return failures ? 1 : 0;
}

const BenchRegistration registration{
    { "turns", "--root DIR --book ID [--size WxH] [--dpr R] [--type cover|slideHorizontal|simulation|simulationBessel|scroll|all] [--png OUTDIR]",
      runTurns },
};

} // namespace
