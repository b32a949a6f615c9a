#pragma once

// The built program started as a child process on a home folder of its own.
#include "support/test_env.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>

#include <functional>

inline namespace childstart {
struct ChildRun {
    int exitCode = -1;
    QByteArray errorOutput;
};

inline QString logText(const QString &root)
{
    QFile f(root + QStringLiteral("/cache/logs/app.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Starts folimo with the home folder; when it keeps running, stops it once its log (or, when it
// logs there, its error output) shows the n-th "bootstrap took". `inChild` runs in the child
// before the program starts (limits, signals).
inline ChildRun runFolimoBinary(const QString &home, int expectedStarts, std::function<void()> inChild = {})
{
    QProcessEnvironment env = testenv::environmentWithHome(home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(env);
    if (inChild)
        process.setChildProcessModifier(inChild);
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../src/folimo"), {});
    ChildRun run;
    if (!process.waitForStarted(30000))
        return run;
    const QString root = home + QStringLiteral("/.local/share/Folimo");
    for (int i = 0; i < 600 && process.state() == QProcess::Running; ++i) {
        run.errorOutput += process.readAllStandardError();
        // Started: the steps ended and the library check spoke (a damaged library stops the
        // program on its own instead).
        const QString log = logText(root);
        if ((log.count(QStringLiteral("bootstrap took [")) >= expectedStarts && log.count(QStringLiteral("library check: ")) >= expectedStarts)
            || (run.errorOutput.count("bootstrap took [") >= expectedStarts && run.errorOutput.count("library check: ") >= expectedStarts))
            break;
        process.waitForFinished(50);
    }
    if (process.state() == QProcess::Running) {
        process.terminate();
        process.waitForFinished(30000);
        run.exitCode = 0; // still running after its start: it started
    } else {
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    run.errorOutput += process.readAllStandardError();
    return run;
}

} // namespace childstart
