/*
 * Ends the process in a fixed order of stages: lifecycle notice, debounced actions, worker jobs,
 * services, boxes and finally the log. Work that may still write comes before the stores it writes
 * to are closed, and the log goes last because every stage may report to it. Each stage catches
 * its own errors and returns a bool, and these are combined into the closing log line.
 */
#include "app/window/app_shutdown.h"

#include "app/core/background.h"
#include "app/core/debouncer.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "app/window/app_lifecycle.h"
#include "settings/box_store.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace {
Logger &appLog() { return Logger::get(QStringLiteral("app")); }

// Runs one step of the shutdown; false when it failed (logged). A step returning false failed
// without throwing.
template <class F>
bool stage(const char *name, F &&f)
{
    try {
        // A step returning void counts as done unless it throws; one returning bool can also
        // report failure by its value.
        if constexpr (std::is_same_v<decltype(f()), bool>) {
            if (f())
                return true;
            appLog().error(QStringLiteral("shutdown: %1 failed").arg(QLatin1String(name)));
            return false;
        } else {
            f();
            return true;
        }
    } catch (...) {
        appLog().error(QStringLiteral("shutdown: %1 failed").arg(QLatin1String(name)), std::current_exception());
        return false;
    }
}

bool g_detachedSent = false;
} // namespace

bool flushBeforeWindowCloses()
{
    bool ok = stage("lifecycle", [] {
        if (!g_detachedSent) {
            // Set before the call, so the second run from orderlyShutdown does not send the notice
            // again, even if the first one threw.
            g_detachedSent = true;
            notifyAppLifecycle(AppLifecycleState::detached);
        }
    });
    // The stage stands left of && so that it runs even when ok is already false; swapping the two
    // would skip it after an earlier failure.
    ok = stage("debouncers", [] { Debouncer::flushAll(); }) && ok;
    return ok;
}

void orderlyShutdown()
{
    bool ok = flushBeforeWindowCloses();
    ok = stage("pending jobs", [] {
        // A finished job's continuation may write again or start another job: repeat until quiet.
        for (int round = 0; round < 100; ++round) {
            background::pool().waitForDone();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            Debouncer::flushAll();
            // waitForDone(0) returns at once and is true only when no job is queued or running,
            // which catches jobs started by the events or the flush just above.
            if (background::pool().activeThreadCount() == 0 && background::pool().waitForDone(0))
                break;
        }
    }) && ok;
    ok = stage("services", [] { return ServiceLocator::instance().reset(); }) && ok;
    ok = stage("boxes", [] { boxes::closeAll(); }) && ok;
    if (ok)
        appLog().info(QStringLiteral("shutdown: data written and closed"));
    else
        appLog().error(QStringLiteral("shutdown: closed with errors, some data may not have been written"));
    logging::flush();
    logging::shutdown();
}
