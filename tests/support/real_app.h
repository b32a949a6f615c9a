#pragma once

// The real program under a virtual X server, driven with xdotool (packages xvfb, xdotool).
#include "support/test_env.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>

namespace testenv {

// Runs a short command and returns its standard output.
inline QString runCommand(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Starts Xvfb on a free display; the environment with DISPLAY set, empty when it could not start.
// The server does not reset when its last client leaves (a program started right after another
// one ended would meet the reset and fail to connect).
inline QProcessEnvironment startXvfb(QProcess &xvfb, const QString &screen = QStringLiteral("1280x800x24"))
{
    xvfb.start(QStringLiteral("Xvfb"), { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                         QStringLiteral("-noreset") });
    if (!xvfb.waitForStarted(10000))
        return {};
    QString display;
    for (int i = 0; i < 200 && display.isEmpty(); ++i) {
        xvfb.waitForReadyRead(100);
        display = QString::fromLatin1(xvfb.readAllStandardOutput()).trimmed();
    }
    if (display.isEmpty())
        return {};
    QProcessEnvironment x = QProcessEnvironment::systemEnvironment();
    x.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + display);
    return x;
}

inline QString folimoBinary() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/folimo"); }

// The id of the visible window titled "Folimo", waiting while the program starts; empty when
// none showed or the program ended.
inline QString waitForFolimoWindow(QProcess &folimo, const QProcessEnvironment &x)
{
    QString window;
    for (int i = 0; i < 300 && window.isEmpty() && folimo.state() == QProcess::Running; ++i) {
        window = runCommand(QStringLiteral("xdotool"), { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                         QStringLiteral("--name"), QStringLiteral("^Folimo$") },
                            x)
                     .section(QLatin1Char('\n'), 0, 0);
        if (window.isEmpty())
            folimo.waitForFinished(100);
    }
    return window;
}

// The window's geometry as xdotool gives it (X, Y, WIDTH, HEIGHT).
inline int windowField(const QString &shell, const char *name)
{
    return QRegularExpression(QStringLiteral("%1=(\\d+)").arg(QLatin1String(name))).match(shell).captured(1).toInt();
}

// Clicks the close button of the caption strip: the last one, 8 px before the right edge.
inline void clickCloseButton(const QString &window, const QProcessEnvironment &x)
{
    const QString shell = runCommand(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window }, x);
    const int cx = windowField(shell, "X") + windowField(shell, "WIDTH") - 8 - 11;
    const int cy = windowField(shell, "Y") + 12;
    runCommand(QStringLiteral("xdotool"), { QStringLiteral("mousemove"), QString::number(cx), QString::number(cy),
                                            QStringLiteral("click"), QStringLiteral("1") },
               x);
}

} // namespace testenv
