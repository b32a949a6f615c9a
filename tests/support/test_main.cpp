// Test entry: an offscreen QApplication with HOME and the XDG folders inside a temporary
// folder, so no test can touch the real user folders.
#include "support/test_env.h"

#include "app/core/background.h"
#include "app/core/process_signals.h"
#include "layout/page/batch_layout_engine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace {

// The platform speech engine starts a speech-dispatcher for this process's runtime folder; with
// no sound server it hangs (it does not even act on SIGTERM) and outlived every test run. It goes
// with the folder: only the daemon whose pid file lies there and whose socket is there.
void stopSpeechDispatcher(const QString &runtime)
{
    QFile pidFile(runtime + QStringLiteral("/speech-dispatcher/pid/speech-dispatcher.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return;
    bool ok = false;
    const int pid = pidFile.readAll().trimmed().toInt(&ok);
    if (!ok || pid <= 1)
        return;
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!commandLine.open(QIODevice::ReadOnly) || !commandLine.readAll().contains(QFile::encodeName(runtime)))
        return;
    ::kill(pid_t(pid), SIGTERM);
    for (int i = 0; i < 20 && QFile::exists(commandLine.fileName()); ++i)
        QThread::msleep(25);
    if (QFile::exists(commandLine.fileName()))
        ::kill(pid_t(pid), SIGKILL);
}

// Jobs still running on the worker pools (a thumbnail, a whole-book layout) end before the
// application object goes: Qt's locale and resources they use go with it.
void waitForWorkers()
{
    for (QThreadPool *pool : { &background::pool(), &batchLayoutPool() }) {
        // Their continuations may need the event loop; a job that never ends is left after a minute.
        for (int i = 0; i < 1200 && !pool->waitForDone(50); ++i)
            QCoreApplication::processEvents();
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString home = testenv::tempRoot() + QStringLiteral("/home");
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/.runtime")).toUtf8());
    QDir().mkpath(home + QStringLiteral("/.runtime"));
    QFile::setPermissions(home + QStringLiteral("/.runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // As the application starts: a speech server that goes away must not end the test process.
    ignoreBrokenPipes();
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Folimo"));
    const int result = RUN_ALL_TESTS();
    waitForWorkers();
    stopSpeechDispatcher(home + QStringLiteral("/.runtime"));
    return result;
}
