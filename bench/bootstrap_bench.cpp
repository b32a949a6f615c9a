// folimo-bench bootstrap --runs N: the start-up steps on a fresh data root per run (the
// platform data folder pointed into a temporary folder); prints the median "bootstrap took".
#include "bench.h"

#include "app/bootstrap/bootstrap.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

namespace {
int runBootstrapBench(const QStringList &args)
{
    const int runs = benchOption(args, QStringLiteral("--runs"), QStringLiteral("5")).toInt();
    if (runs < 1)
        throw AppError(QStringLiteral("--runs needs a positive number"));
    QTemporaryDir base;
    if (!base.isValid())
        throw AppError(QStringLiteral("cannot create a temporary folder"));
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        const QString dataHome = base.path() + QStringLiteral("/run-%1").arg(i);
        QDir().mkpath(dataHome);
        qputenv("XDG_DATA_HOME", dataHome.toUtf8());
        times << double(runBootstrap(startupSteps(), {}));
        QCoreApplication::processEvents();
    }
    benchPrint(QStringLiteral("runs"), QString::number(runs));
    benchPrint(QStringLiteral("bootstrap_ms_median"), QString::number(median(times)));
    benchPrint(QStringLiteral("bootstrap_ms_first"), QString::number(times.first()));
    return 0;
}

BenchRegistration registration({ "bootstrap", "--runs N", runBootstrapBench });
} // namespace
