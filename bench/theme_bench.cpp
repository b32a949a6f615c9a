// folimo-bench theme: switching an open reader between light and dark mode with background
// images on both schemes (the repaint alone, images already decoded), decoding a 4000 x 3000
// JPEG background and taking its average colour.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/service_locator.h"
#include "layout/page/page_refresh.h"
#include "layout/page/screen_metrics.h"
#include "theme/bg_image_manager.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/config/scheme_images.h"
#include "view/page/reader/page/page_controller.h"
#include "view/page/reader/page/page_painter.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

namespace {

// Opens a stored book at a fixed window size, times ten switches of the colour mode, then times
// decoding and averaging a generated JPEG, and prints the medians. The setup order matters: the
// root, the database and the worker pool come first, then the screen size and the two colour
// schemes, and only then the reader. Pictures and page are waited for and checked before the clock
// starts, because a missing one would make the timings look better than they are. A failed step
// throws, and the guarded entry point turns that into an exit code.
double msSince(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// A photo-like 4000 x 3000 picture: gradients and noise, so the JPEG is not trivially small.
QString writeLargeJpeg(const QString &folder)
{
    // The constructor leaves the pixels uninitialised; the gradient fill below covers the whole
    // rectangle, so none of that memory reaches the JPEG.
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 4000, 3000);
    g.setColorAt(0, QColor(0xE8, 0xDC, 0xC0));
    g.setColorAt(1, QColor(0x8A, 0x7A, 0x60));
    p.fillRect(image.rect(), g);
    // The fixed seed gives the same lines on every run of a build, so decode times of two runs can
    // be compared.
    QRandomGenerator rng(7);
    for (int i = 0; i < 4000; ++i) {
        p.setPen(QColor::fromRgb(rng.bounded(256), rng.bounded(256), rng.bounded(256), 60));
        p.drawLine(rng.bounded(4000), rng.bounded(3000), rng.bounded(4000), rng.bounded(3000));
    }
    // Painting has to be finished before the image is saved.
    p.end();
    const QString path = folder + QStringLiteral("/large-background.jpg");
    if (!image.save(path, "JPEG", 85))
        throw AppError(QStringLiteral("cannot write ") + path);
    return path;
}

// Paints the current page into a new image that is then thrown away. Allocating that image is part
// of the time when the call is timed.
void paintOnce(ReaderController &controller)
{
    QImage target(int(ScreenMetrics::current().width), int(ScreenMetrics::current().height), QImage::Format_RGB32);
    QPainter painter(&target);
    paintReaderPage(painter, QSizeF(target.size()), controller.pageTurnAnimation());
}

int runTheme(const QStringList &args)
{
    const QString root = benchUseRoot(args);
    benchOpenDatabase();
    background::initWorkerPool();
    const QString bookId = benchOption(args, QStringLiteral("--book"));
    if (bookId.isEmpty())
        throw AppError(QStringLiteral("--book is required"));
    WindowFacts facts;
    facts.width = 1000;
    facts.height = 700;
    ScreenMetrics::current().updateFromWindow(facts);
    ReaderConfigStore::instance().resetForTest();

    // Both schemes carry a built-in picture.
    const QStringList builtins = BgImageManager::builtinBackgroundImages();
    ReaderColorSchemaEntry light = builtinLightColorSchema();
    light.backgroundImageUrl = builtins.at(7);
    ReaderColorSchemaEntry dark = builtinDarkColorSchema();
    dark.backgroundImageUrl = builtins.at(0);
    // The mode starts as light, so the first timed toggle goes to dark and the directions
    // alternate from there.
    updateReaderConfig([&](const ReaderConfig &c) {
        ReaderConfig next = c;
        next.lightColorSchema = light;
        next.darkColorSchema = dark;
        next.useDarkMode = false;
        return next;
    });
    waitOn(loadSchemeBackgroundImages());

    const BookEntry book = benchBookRow(bookId);
    PageController pages;
    const std::shared_ptr<ReaderSession> session = openEpubReader(book, std::nullopt, &pages);
    waitOn(session->opened);
    waitOn(loadSchemeBackgroundImages());
    ReaderController &controller = ServiceLocator::instance().get<ReaderController>();
    // Settled covers failure too, which is why the status is checked separately afterwards.
    waitOn(controller.currentPageData()->settled);
    if (controller.currentPageData()->status != PageDataStatus::success)
        throw AppError(QStringLiteral("the page did not lay out"));
    if (schemeImages().lightImage.isNull() || schemeImages().darkImage.isNull())
        throw AppError(QStringLiteral("the scheme images did not decode"));
    // This paint is not timed, so work done just once for the first paint is not charged to the
    // first switch.
    paintOnce(controller);

    QList<double> switches;
    for (int i = 0; i < 10; ++i) {
        // The old configuration is taken before the toggle, since the change handler needs both
        // states to compare.
        const ReaderConfig previous = readReaderConfigState();
        QElapsedTimer t;
        t.start();
        toggleDarkMode();
        waitOn(onReaderConfigChanged(*controller.layout(), *controller.pageCache(), previous, readReaderConfigState()));
        waitOn(controller.currentPageData()->settled);
        paintOnce(controller);
        switches << msSince(t);
    }
    closeReader(session);

    const QString path = writeLargeJpeg(root);
    const QString name = BgImageManager::importBackgroundImage(path);
    const std::optional<QByteArray> bytes = BgImageManager::readBackgroundImageBytes(name);
    if (name.isEmpty() || !bytes)
        throw AppError(QStringLiteral("the large background did not import"));
    QList<double> decodes;
    QList<double> averages;
    // With three rounds the median is the middle value, so a single slow round does not show in
    // the result.
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        const QImage image = BgImageManager::decodeBackgroundImage(*bytes);
        decodes << msSince(t);
        if (image.size() != QSize(4000, 3000))
            throw AppError(QStringLiteral("the large background decoded wrongly"));
        // The call below gets the encoded bytes and not the decoded image, so any decoding it does
        // counts towards its own time.
        t.restart();
        averageImageColor(*bytes);
        averages << msSince(t);
    }
    const double switchMs = median(switches);
    const double decodeMs = median(decodes);
    const double averageMs = median(averages);
    benchPrint(QStringLiteral("mode switch ms"), QString::number(switchMs, 'f', 1));
    benchPrint(QStringLiteral("mode switch worst ms"), QString::number(*std::max_element(switches.begin(), switches.end()), 'f', 1));
    benchPrint(QStringLiteral("decode 4000x3000 jpeg ms"), QString::number(decodeMs, 'f', 1));
    benchPrint(QStringLiteral("average color ms"), QString::number(averageMs, 'f', 1));
    // This is the largest of the three medians, not the slowest sample: medians of 12, 80 and 95
    // ms give 95 even if one switch took 110.
    benchPrint(QStringLiteral("worst ms"), QString::number(std::max({ switchMs, decodeMs, averageMs }), 'f', 1));
    // A pending progress save is cancelled before the services go away, so it cannot run after the
    // reset.
    readingProgressDebouncer().cancelDebounce();
    ServiceLocator::instance().reset();
    return 0;
}

int runThemeGuarded(const QStringList &args)
{
    try {
        return runTheme(args);
    } catch (const std::exception &e) {
        // The temporary byte array lives until the call ends, so the pointer stays valid while the
        // message is printed.
        std::fprintf(stderr, "theme: %s\n", errorText(e).toUtf8().constData());
        return 1;
    }
}

const BenchRegistration registration{
    { "theme", "--root DIR --book ID", runThemeGuarded },
};

} // namespace
