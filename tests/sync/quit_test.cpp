// Quitting the real program while a pass waits on a slow WebDAV server: the process ends within
// 2 s, and the next start finishes what was queued.
#include "sync_devices.h"

#include "raw_http.h"
#include "settings/app_settings.h"

#include "support/real_app.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Gives an empty string when the file can't be opened, so a poll on a log that does not exist yet
// simply finds nothing and goes on.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// This process plays both the other device and the WebDAV server, while the real program runs as a
// child. The program is started twice on the same data folder: first against a stalled archive
// download, then against a store that answers at once. Its log, read after each run, shows what
// was kept and resumed.
TEST(QuitDuringAPass, TheProcessEndsWithinTwoSecondsAndTheNextStartCompletesThePass)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "Xvfb and xdotool are needed (packages xvfb, xdotool)";
    FakeDav dav;
    // Writes to whichever device is current, so it serves first for the other device and later for
    // the program's own folder.
    const auto configure = [&dav] {
        SyncConfig config;
        config.storage = QStringLiteral("webdav");
        config.autoSync = true;
        writeSetting(syncConfigSetting(), config.toJsonText());
        writeSetting(syncWebDavSetting(), WebDavConfig { dav.url(), QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("f") }.toJsonText());
    };
    // Another device's state in the store, so that the program's first pass pulls an archive.
    newDevice(configure);
    seedDatabaseDefaults(); // as every device has them
    addNote(QStringLiteral("0123456789ABCDEF0123456789ABCDEF"), QStringLiteral("from the other device"));
    runPass();
    ASSERT_EQ(SyncController::instance().lastSyncError(), QString());
    // Kept as the baseline: the interrupted run must leave the store's metadata byte for byte the
    // same.
    const QByteArray infoBefore = dav.files.value(QStringLiteral("metadata.json"));
    ASSERT_FALSE(infoBefore.isEmpty());

    // The program's data folder, set up as the sync page would leave it.
    const QString home = testenv::makeTempDir(QStringLiteral("quithome"));
    // This folder lies below the home that the program's environment is built with further down,
    // so both sides have to agree on it.
    const QString root = home + QStringLiteral("/.local/share/Folimo");
    useDevice(root);
    configure();
    ServiceLocator::instance().reset();
    boxes::closeAll();

    bool trickling = false;
    dav.before = [&](const RawHttpServer::Request &r, QTcpSocket *socket) {
        // Other requests fall through to the normal answers, so the pass gets as far as its first
        // archive before it stalls.
        if (r.method != "GET" || !FakeDav::pathOf(r).endsWith(QLatin1String(".zip")))
            return false;
        trickling = true;
        // At one byte per 500 ms an archive of 1000 bytes takes over 8 minutes, so the download
        // can't finish by itself within the time allowed for the exit.
        RawHttpServer::trickle(socket, 200, dav.files.value(FakeDav::pathOf(r)), 500);
        return true;
    };

    QProcess xvfb;
    const QProcessEnvironment x = testenv::startXvfb(xvfb);
    ASSERT_FALSE(x.isEmpty()) << "Xvfb did not start";
    QProcessEnvironment env = testenv::environmentWithHome(home, x);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // True only if the window appeared, the condition was met, and the program ended by itself
    // with exit code 0. The time is left untouched when the program fails to start.
    const auto runProgram = [&](const std::function<bool()> &readyToClose, qint64 *msToExit) {
        QProcess folimo;
        folimo.setProcessEnvironment(env);
        folimo.setProcessChannelMode(QProcess::ForwardedChannels);
        folimo.start(testenv::folimoBinary(), {});
        if (!folimo.waitForStarted(30000))
            return false;
        const QString window = testenv::waitForFolimoWindow(folimo, x);
        const bool ready = !window.isEmpty() && testenv::waitUntil(readyToClose, 60000);
        if (ready)
            testenv::clickCloseButton(window, x);
        // Timing starts once the click has been sent. If the program never became ready, no click
        // was made, and the wait runs out after 15 s and ends in the kill.
        QElapsedTimer clock;
        clock.start();
        // Served meanwhile: the store lives in this process.
        const bool ended = testenv::waitUntil([&] { return folimo.state() == QProcess::NotRunning; }, 15000);
        *msToExit = clock.elapsed();
        if (!ended) {
            folimo.kill();
            folimo.waitForFinished();
        }
        return ready && ended && folimo.exitCode() == 0;
    };

    qint64 ms = 0;
    EXPECT_TRUE(runProgram([&] { return trickling; }, &ms)) << "the window did not close";
    EXPECT_LT(ms, 2000) << "the process took " << ms << " ms to end after the close";
    // Taken between the two runs: its length and its line count later separate what the second run
    // adds to the log.
    const QString firstLog = readText(root + QStringLiteral("/cache/logs/app.log"));
    EXPECT_EQ(dav.files.value(QStringLiteral("metadata.json")), infoBefore); // nothing pushed unmerged

    // The next start: the store answers at once now, the kept work and the pass complete.
    dav.before = {};
    // Lines of the first run must not satisfy the wait below: with 1 counted here, the second run
    // has to bring the count to 2.
    const qsizetype passesBefore = firstLog.count(QStringLiteral("trigger sync done"));
    EXPECT_TRUE(runProgram([&] {
        const QString log = readText(root + QStringLiteral("/cache/logs/app.log"));
        return log.count(QStringLiteral("trigger sync done")) > passesBefore && log.contains(QStringLiteral("metadata merged"));
    }, &ms));
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    const QString log = readText(root + QStringLiteral("/cache/logs/app.log"));
    EXPECT_TRUE(log.contains(QStringLiteral("resuming 2 tasks the last run left"))) << log.toStdString();
    // Only the text after the first run's log is searched, as the interrupted run may have logged
    // a failure of its own.
    EXPECT_FALSE(log.mid(firstLog.size()).contains(QStringLiteral("sync task failed"))) << log.toStdString();
    EXPECT_TRUE(firstLog.contains(QStringLiteral("tasks kept for the next start"))) << firstLog.toStdString();
}

} // namespace
