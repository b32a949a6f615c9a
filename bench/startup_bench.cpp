// folimo-bench startup --books N [--root DIR] [--runs R]: a data root with N books (tags,
// formats, authors and notes), then the program started on it R times, each time as a new process
// of this binary running the program's own start-up offscreen: the milliseconds from starting the
// process to the Home page's first paint, and to the shelf painted with its books when the shelf
// is opened right after that first paint; and the peak RSS.
// Beside them, started the same way and interleaved with them, a bare Qt Widgets window of the
// same binary (the same libraries loaded): its first paint. Prints medians.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/data_root.h"
#include "app/core/service_locator.h"
#include "app/router/app_router.h"
#include "app/ui/app_main.h"
#include "data/database/register_database.h"
#include "view/page/bookshelf/ui/bookshelf_page.h"
#include "view/page/bookshelf/ui/shelf_books_view.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <ctime>

namespace {

qint64 monotonicNs()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// In the child: prints "<what> <monotonic ns>" once, after the paint pass that painted the
// widget has ended.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(bool bare) : m_bare(bare) {}

    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !object->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(object);
        QWidget *window = widget->window();
        if (!m_home && (m_bare || window->objectName() == QLatin1String("MainWindow"))) {
            m_home = true;
            QTimer::singleShot(0, [this] {
                report("home");
                // Then to the shelf, as the sidebar's entry goes there.
                if (!m_bare)
                    appRouter().replace(routes::BookshelfRoute);
            });
        }
        if (m_bare) {
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            return false;
        }
        if (!m_shelf) {
            for (QWidget *w = widget; w; w = w->parentWidget()) {
                auto *page = qobject_cast<BookshelfPage *>(w);
                if (page && !page->loading() && !page->shownBooks().isEmpty() && widget == page->booksView()->viewport()) {
                    m_shelf = true;
                    QTimer::singleShot(0, [this] {
                        report("shelf");
                        std::printf("rss %lld\n", static_cast<long long>(peakRssKiB()));
                        std::fflush(stdout);
                        QCoreApplication::exit(0);
                    });
                    break;
                }
            }
        }
        return false;
    }

private:
    static void report(const char *what)
    {
        std::printf("%s %lld\n", what, static_cast<long long>(monotonicNs()));
        std::fflush(stdout);
    }

    bool m_bare;
    bool m_home = false;
    bool m_shelf = false;
};

// The child process: the program's start-up ("app") or a bare window ("bare").
int runStartupChild(const QStringList &args)
{
    const bool bare = benchOption(args, QStringLiteral("--mode")) == QLatin1String("bare");
    PaintWatch watch(bare);
    qApp->installEventFilter(&watch);
    if (bare) {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Folimo"));
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("Folimo")));
        window.resize(1200, 800);
        window.show();
        return QApplication::exec();
    }
    // A start that runs for more than a minute is a failure.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(3); });
    return runFolimo(startupSteps());
}

struct ChildRun {
    double homeMs = -1;
    double shelfMs = -1;
    qint64 rssKiB = 0;
};

ChildRun startChild(const QString &xdgDataHome, const QString &mode)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), xdgDataHome);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 started = monotonicNs();
    process.start(QCoreApplication::applicationFilePath(), { QStringLiteral("startup-run"), QStringLiteral("--mode"), mode });
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished(5000);
        throw AppError(QStringLiteral("the %1 start did not end within 90 s").arg(mode));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw AppError(QStringLiteral("the %1 start failed with exit code %2").arg(mode).arg(process.exitCode()));
    ChildRun run;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() != 2)
            continue;
        const qint64 value = parts[1].toLongLong();
        if (parts[0] == "home")
            run.homeMs = double(value - started) / 1e6;
        else if (parts[0] == "shelf")
            run.shelfMs = double(value - started) / 1e6;
        else if (parts[0] == "rss")
            run.rssKiB = value;
    }
    if (run.homeMs < 0 || (mode == QLatin1String("app") && run.shelfMs < 0))
        throw AppError(QStringLiteral("the %1 start painted nothing").arg(mode));
    return run;
}

int runStartupBench(const QStringList &args)
{
    const int books = benchOption(args, QStringLiteral("--books"), QStringLiteral("1000")).toInt();
    const int runs = benchOption(args, QStringLiteral("--runs"), QStringLiteral("5")).toInt();
    if (books < 1 || runs < 1)
        throw AppError(QStringLiteral("--books and --runs take positive numbers"));
    QTemporaryDir temp;
    QString xdg = benchOption(args, QStringLiteral("--root"));
    if (xdg.isEmpty())
        xdg = temp.path();
    QDir().mkpath(xdg);
    xdg = QDir(xdg).absolutePath();
    // The data root the program resolves under that folder, filled as the app fills it.
    qputenv("XDG_DATA_HOME", xdg.toUtf8());
    setAppFolders(resolveDataRoot().root);
    benchOpenFreshDatabase();
    seedDatabaseDefaults();
    benchFillLibrary(ServiceLocator::instance().get<AppDatabase>(), books);
    ServiceLocator::instance().reset();
    benchPrint(QStringLiteral("books"), QString::number(books));

    QList<double> home, shelf, bareHome;
    qint64 rss = 0;
    for (int r = 0; r < runs; ++r) {
        const ChildRun app = startChild(xdg, QStringLiteral("app"));
        home << app.homeMs;
        shelf << app.shelfMs;
        rss = std::max(rss, app.rssKiB);
        bareHome << startChild(xdg, QStringLiteral("bare")).homeMs;
    }
    benchPrint(QStringLiteral("home painted ms"), QString::number(median(home), 'f', 1));
    benchPrint(QStringLiteral("shelf painted ms"), QString::number(median(shelf), 'f', 1));
    benchPrint(QStringLiteral("peak rss KiB"), QString::number(rss));
    benchPrint(QStringLiteral("bare window painted ms"), QString::number(median(bareHome), 'f', 1));
    benchPrint(QStringLiteral("home over bare"), QString::number(median(home) / std::max(1.0, median(bareHome)), 'f', 2));
    return 0;
}

const BenchRegistration registration({ "startup", "--books N [--root DIR] [--runs R]", runStartupBench });
// The child process the startup subcommand starts; not for direct use.
const BenchRegistration child({ "startup-run", "--mode app|bare (started by startup)", runStartupChild });

} // namespace
