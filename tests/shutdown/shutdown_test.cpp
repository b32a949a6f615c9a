// The end of the process: the orderly shutdown in place, and the real program closed through its
// caption button under a virtual X server.
#include "app/core/background.h"
#include "app/core/debouncer.h"
#include "app/core/service_locator.h"
#include "app/window/app_lifecycle.h"
#include "app/window/app_shutdown.h"
#include "data/database/app_database.h"
#include "data/database/register_database.h"
#include "settings/app_settings.h"
#include "settings/box_store.h"
#include "support/log_capture.h"
#include "support/real_app.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace {
// A file that cannot be opened gives an empty string, so a missing log fails the later text check
// instead of stopping the test here.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
} // namespace

// Shutdown has to finish outstanding work before it closes the stores that this work writes to.
// The test leaves one save and one job open, shuts down, and then reads the settings back from
// disk.
TEST(OrderlyShutdown, RunsPendingSavesAndJobResultsThenClosesEverything)
{
    const QString root = testenv::useFreshDatabase();
    seedDatabaseDefaults(); // the database file is open now
    background::initWorkerPool();
    QStringList lifecycle;
    appLifecycleListeners().push_back([&](AppLifecycleState s) { lifecycle << QString::number(int(s)); });

    // A save waiting in its debouncer, and a job whose result is written when it arrives.
    Debouncer progress(60000);
    // The delay of 60000 ms is far longer than the test, so 222 can reach the store only if the
    // shutdown runs the pending save.
    progress.debounce([] { writeSetting(sidebarWidthSetting(), 222.0); });
    QObject context;
    // The 50 ms sleep makes it likely that the job is still running when the shutdown begins. Its
    // result is written by the callback, so the shutdown must wait for the job and also deliver
    // the result before the settings box closes.
    whenDone(runInBackground([] {
                 QThread::msleep(50);
                 return 7;
             }),
             &context, [](int v) { writeSetting(bookTagVersionSetting(), qint64(v)); }, [](std::exception_ptr) {});

    orderlyShutdown();

    EXPECT_EQ(lifecycle, QStringList { QString::number(int(AppLifecycleState::detached)) });
    EXPECT_FALSE(progress.isPending());
    // The open box and the database service must both be gone from their registries, not merely
    // flushed.
    EXPECT_EQ(boxes::find(QStringLiteral("settings")), nullptr);
    EXPECT_EQ(ServiceLocator::instance().tryGet<AppDatabase>(), nullptr);
    // With the live box closed, the folder is opened again as a detached box. The values found
    // there must therefore have been written to disk.
    auto settings = boxes::openDetached(root + QStringLiteral("/databases"), QStringLiteral("settings"));
    EXPECT_EQ(settings->get(QStringLiteral("sidebarWidth")), QVariant(222.0));
    EXPECT_EQ(settings->get(QStringLiteral("bookTagVersion")).toLongLong(), 7);
}

TEST(OrderlyShutdown, AServiceThatFailsToCloseIsReportedNotCoveredBySuccess)
{
    struct Service {};
    struct Other {};
    struct Failures {
        const char *name;
        std::function<void(Service &)> dispose;
    };
    // One case throws a standard exception and the other an int, so handling only std::exception
    // would not be enough.
    for (const Failures &c : { Failures { "standard exception", [](Service &) { throw std::runtime_error("disk gone"); } },
                               Failures { "other exception", [](Service &) { throw 42; } } }) {
        testenv::useFreshSettingsStore();
        // Drops services that an earlier test may have left registered, so that only the two below
        // are closed.
        ServiceLocator::instance().reset();
        bool otherClosed = false;
        // This second service shows that one failing dispose does not keep the others from being
        // closed.
        ServiceLocator::instance().registerSingleton<Other>(std::make_shared<Other>(), [&](Other &) { otherClosed = true; });
        ServiceLocator::instance().registerSingleton<Service>(std::make_shared<Service>(), c.dispose);
        testenv::LogCapture log;

        orderlyShutdown();

        EXPECT_TRUE(otherClosed) << c.name;
        // A service whose dispose threw is still removed, so nobody can fetch it half closed.
        EXPECT_EQ(ServiceLocator::instance().tryGet<Service>(), nullptr) << c.name;
        // The success line must be missing and the error line present; logging both would hide the
        // failure.
        EXPECT_FALSE(log.contains(QStringLiteral("data written and closed"))) << c.name;
        EXPECT_TRUE(log.contains(QStringLiteral("shutdown: closed with errors"))) << c.name;
    }
}

TEST(Program, ClosingTheWindowOutsideTheReaderEndsWithExitCodeZeroAfterTheShutdown)
{
    QProcess xvfb;
    // An empty environment means that the virtual X server did not start, and nothing below can
    // run without it.
    const QProcessEnvironment x = testenv::startXvfb(xvfb);
    ASSERT_FALSE(x.isEmpty()) << "Xvfb is needed (package xvfb)";

    const QString home = testenv::makeTempDir(QStringLiteral("home"));
    // The program gets a temporary home, so it starts without stored settings and opens at its
    // default size. Its log and data can then be found below that folder.
    QProcessEnvironment env = testenv::environmentWithHome(home, x);
    // xdotool works on X11 windows, so Qt must use its xcb platform and not an offscreen one
    // inherited from the test run.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess folimo;
    folimo.setProcessEnvironment(env);
    folimo.start(testenv::folimoBinary(), {});
    ASSERT_TRUE(folimo.waitForStarted(30000));

    const QString window = testenv::waitForFolimoWindow(folimo, x);
    ASSERT_FALSE(window.isEmpty()) << "no window (package xdotool)";
    // With --shell, xdotool prints KEY=VALUE lines, from which windowField() picks WIDTH and
    // HEIGHT.
    const QString shell = testenv::runCommand(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window }, x);
    EXPECT_EQ(testenv::windowField(shell, "WIDTH"), 1000);
    EXPECT_EQ(testenv::windowField(shell, "HEIGHT"), 700);
    testenv::clickCloseButton(window, x);

    // The result is kept and not asserted at once. A failed ASSERT leaves the function, which
    // would skip stopping the program and the X server below.
    const bool ended = folimo.waitForFinished(30000);
    if (!ended) {
        folimo.kill();
        folimo.waitForFinished();
    }
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    ASSERT_TRUE(ended) << "the window did not close";
    // A crash also ends the process, so the exit status is checked besides the code.
    EXPECT_EQ(folimo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(folimo.exitCode(), 0) << folimo.readAllStandardError().constData();

    const QString root = home + QStringLiteral("/.local/share/Folimo");
    const QString log = readAll(root + QStringLiteral("/cache/logs/app.log"));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO app: shutdown: data written and closed\n"))) << log.toStdString();
    auto settings = boxes::openDetached(root + QStringLiteral("/databases"), QStringLiteral("settings"));
    const QString main = settings->get(QStringLiteral("window.main.info")).toString();
    // The text stops after "x": because the position depends on where the window was placed; only
    // the size is fixed.
    EXPECT_TRUE(main.startsWith(QStringLiteral(R"({"width":1000.0,"height":700.0,"x":)"))) << main.toStdString();
}
