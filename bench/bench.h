#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// A subcommand of folimo-bench: gets its arguments (after the subcommand name), prints
// "name: value" lines, returns the process exit code.
struct BenchCommand {
    const char *name;
    const char *usage;
    std::function<int(const QStringList &args)> run;
};

// Subcommands register themselves from their own files with a static BenchRegistration.
void registerBenchCommand(BenchCommand command);
struct BenchRegistration {
    explicit BenchRegistration(BenchCommand command) { registerBenchCommand(std::move(command)); }
};

// Helpers for subcommands.
QString benchOption(const QStringList &args, const QString &name, const QString &fallback = QString());
bool benchFlag(const QStringList &args, const QString &name);
QStringList benchPositional(const QStringList &args);
// Sets the data root to --root (created when missing) or a new temporary folder.
QString benchUseRoot(const QStringList &args);
void benchPrint(const QString &name, const QString &value);
double median(QList<double> values);
qint64 peakRssKiB();
