// folimo-bench session: a long reading session over every book of the root, as a reader spends
// one: each book opened in the reader screen (offscreen), pages turned and painted, the side
// panels opened and closed, reading settings changed, then the book closed and the next one
// opened, round after round until the turns are done. Prints the resident size with the first
// book open at the start and with it open again at the end, and the turns made.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/memory_release.h"
#include "app/core/service_locator.h"
#include "layout/page/page_navigation.h"
#include "layout/page/screen_metrics.h"
#include "statistics/ui/reading_statistics_panel.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/page/page_controller.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/ui/book_search_panel.h"
#include "view/page/reader/ui/reader_contents_panel.h"
#include "view/page/reader/ui/reader_screen.h"
#include "view/page/reader/ui/reading_settings_sheet.h"
#include "view/widgets/page_scaffold.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>

namespace {

// Turns made in one book before it is closed and the next one opened.
constexpr int kTurnsPerVisit = 40;
// A reader's pause: on the shelf between two books, on a page before the sizes are read.
constexpr int kRestMs = kReleaseFreeMemoryQuietMs + 500;

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until `done` holds; throws after the limit (a hang, not a measure).
void waitUntil(const std::function<bool()> &done, const QString &what, int limitMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            throw AppError(what + QStringLiteral(" did not happen within %1 s").arg(limitMs / 1000));
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

ReaderController &openController() { return ServiceLocator::instance().get<ReaderController>(); }

// The book's page is laid out (or failed) and no layout of its section waits.
bool settled()
{
    ReaderController &controller = openController();
    if (controller.pageCache() && controller.pageCache()->repaintDebouncer.isPending())
        return false;
    const BookSectionPtr section = controller.currentSection();
    return !section || (!section->isLayouting && controller.currentPageData()->status != PageDataStatus::loading);
}

std::unique_ptr<ReaderScreen> openBook(const QString &bookId, QSize size)
{
    auto screen = std::make_unique<ReaderScreen>(benchBookRow(bookId), std::nullopt);
    screen->resize(size);
    screen->show();
    waitUntil([&] { return !screen->isLoading() || !screen->errorText().isEmpty(); }, QStringLiteral("the opening of ") + bookId);
    if (!screen->errorText().isEmpty())
        throw AppError(QStringLiteral("book %1 did not open: %2").arg(bookId, screen->errorText()));
    waitUntil(settled, QStringLiteral("the first page of ") + bookId);
    return screen;
}

// Back to the shelf for a moment.
void closeBook(std::unique_ptr<ReaderScreen> &screen)
{
    screen.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    spin(kRestMs);
}

// One tap on the page's right edge (left edge going back), the turn's frames painted as the
// page view paints them, then the reader waits for the new page.
bool turn(ReaderScreen &screen, bool forward)
{
    ReaderController &controller = openController();
    if (forward ? !controller.hasNextPage() : !controller.hasPreviousPage())
        return false;
    auto *pages = screen.findChild<PageController *>();
    PageGestureAnimation *animation = controller.pageTurnAnimation();
    if (!pages || !animation)
        throw AppError(QStringLiteral("the reader has no page-turn presentation"));
    const QSizeF area = screen.size();
    if (forward)
        animation->tapNextPage(QPointF(area.width() * 0.95, area.height() * 0.9));
    else
        animation->tapPreviousPage(QPointF(area.width() * 0.05, area.height() * 0.9));
    for (int i = 0; i < 200 && pages->isAnimating(); ++i) {
        pages->advance(1000.0 / 60);
        screen.repaint();
        QApplication::processEvents();
    }
    waitUntil(settled, QStringLiteral("the page after a turn"));
    screen.repaint();
    QApplication::processEvents();
    return true;
}

// A panel slid in, shown a moment and closed, as a reader glances at it.
void glanceAt(QWidget *panel)
{
    showReaderPanel({ .panel = panel });
    spin(250);
    closeReaderPanel();
    spin(250);
}

void changeSetting(int round)
{
    updateReaderConfig([round](const ReaderConfig &c) {
        ReaderConfig next = c;
        next.fontSize = round % 2 ? c.fontSize + 1 : c.fontSize - 1;
        static const PageViewType types[] = { PageViewType::cover, PageViewType::slideHorizontal, PageViewType::simulation };
        next.turnPageType = types[round % 3];
        next.useDarkMode = round % 4 >= 2;
        return next;
    });
}

int runSession(const QStringList &args)
{
    benchUseRoot(args);
    benchOpenDatabase();
    background::initWorkerPool();
    const int turns = benchOption(args, QStringLiteral("--turns"), QStringLiteral("2000")).toInt();
    if (turns <= 0)
        throw AppError(QStringLiteral("--turns must be a positive count"));
    const QStringList size = benchOption(args, QStringLiteral("--size"), QStringLiteral("1000x700")).split(QLatin1Char('x'));
    const QSize window(size.value(0).toInt(), size.value(1).toInt());
    if (window.width() <= 0 || window.height() <= 0)
        throw AppError(QStringLiteral("--size must be WxH"));
    WindowFacts facts;
    facts.width = window.width();
    facts.height = window.height();
    ScreenMetrics::current().updateFromWindow(facts);
    ReaderConfigStore::instance().resetForTest();
    updateReaderConfig([](const ReaderConfig &) { return readerConfigDefaults(); });

    QStringList books;
    const sql::ResultSet rows = ServiceLocator::instance().get<AppDatabase>().select(QStringLiteral("SELECT id FROM book ORDER BY id"));
    for (int i = 0; i < rows.size(); ++i)
        books << sql::valueText(rows.row(i).at(0));
    if (books.isEmpty())
        throw AppError(QStringLiteral("the root holds no book"));

    // The resident size is read with the first book open, once the reader has rested on its
    // page as a reader does: at the start of the session and again at its end, when the first
    // book is opened once more after every turn.
    auto restedRss = [] {
        spin(kRestMs);
        return currentRssKiB();
    };
    std::unique_ptr<ReaderScreen> screen = openBook(books[0], window);
    const qint64 rssStart = restedRss();
    int made = 0;
    int visit = 0;
    int madeBeforeRound = 0;
    while (made < turns) {
        if (visit > 0 && visit % books.size() == 0) {
            if (made == madeBeforeRound)
                throw AppError(QStringLiteral("no book of the root could turn a page"));
            madeBeforeRound = made;
        }
        const QString bookId = books[visit % books.size()];
        if (!screen)
            screen = openBook(bookId, window);
        bool forward = true;
        for (int i = 0; i < kTurnsPerVisit && made < turns; ++i) {
            if (!turn(*screen, forward)) {
                // At an end of the book the reader goes back the other way.
                forward = !forward;
                if (!turn(*screen, forward))
                    break;
            }
            ++made;
            if (made % 10 == 0) {
                switch ((made / 10) % 4) {
                case 0: glanceAt(new ReaderContentsPanel); break;
                case 1: glanceAt(new ReadingSettingsSheet); break;
                case 2: glanceAt(new BookSearchPanel); break;
                case 3: glanceAt(new ReadingStatisticsPanel(bookId)); break;
                }
            }
            if (made % 50 == 0) {
                changeSetting(made / 50);
                waitUntil(settled, QStringLiteral("the page after a settings change"));
            }
        }
        ++visit;
        closeBook(screen);
    }
    screen = openBook(books[0], window);
    const qint64 rssEnd = restedRss();
    closeBook(screen);
    readingProgressDebouncer().flush();
    ServiceLocator::instance().reset();
    benchPrint(QStringLiteral("books"), QString::number(books.size()));
    benchPrint(QStringLiteral("openings"), QString::number(visit));
    benchPrint(QStringLiteral("turns"), QString::number(made));
    benchPrint(QStringLiteral("rss start KiB"), QString::number(rssStart));
    benchPrint(QStringLiteral("rss end KiB"), QString::number(rssEnd));
    return 0;
}

int runSessionGuarded(const QStringList &args)
{
    try {
        return runSession(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "session: %s\n", errorText(e).toUtf8().constData());
        return 1;
    }
}

const BenchRegistration registration{
    { "session", "--root DIR --turns N [--size WxH]", runSessionGuarded },
};

} // namespace
