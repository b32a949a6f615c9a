#pragma once

#include "app/core/app_error.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <exception>
#include <functional>

// One named start-up step. The name is used only in log lines.
struct InitStep {
    QString name;
    std::function<void()> action;
};

// The seventeen steps of a start, in order.
QList<InitStep> startupSteps();

namespace bootstrap::detail {
void logStepStarting(const QString &name);
void logStepDone(const QString &name, qint64 ms);
void logStepFailed(const QString &name, const std::exception_ptr &error);
} // namespace bootstrap::detail

// Runs one step with its log lines on the logger "bootstrap": "initializing [name]", then
// "[name] initialized in Nms", or "[name] error initializing" with the error before the same
// error is re-raised.
template <class F>
auto runInitStep(const QString &name, F &&action) -> decltype(action())
{
    QElapsedTimer watch;
    watch.start();
    bootstrap::detail::logStepStarting(name);
    try {
        if constexpr (std::is_void_v<decltype(action())>) {
            action();
            bootstrap::detail::logStepDone(name, watch.elapsed());
        } else {
            auto result = action();
            bootstrap::detail::logStepDone(name, watch.elapsed());
            return result;
        }
    } catch (...) {
        bootstrap::detail::logStepFailed(name, std::current_exception());
        throw;
    }
}

// Runs the steps one after another; a failing step stops start-up and its error propagates
// (failedStep receives its name). After the steps: removes the cache folder "share", clears
// "firstLaunch", logs "bootstrap took [Nms]" and starts the root view. Returns the milliseconds
// of the whole start.
qint64 runBootstrap(const QList<InitStep> &steps, const std::function<void()> &startRootView,
                    QString *failedStep = nullptr);

// The handler of errors nothing else caught: sends it to the crash reporter when that runs and
// logs "global: " with the error and its trace on the logger "app".
void reportUncaughtError(const std::exception_ptr &error);

// The steps "paths" and "logger".
void initDataFolders();
void initLogging();
