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

template <class F>
void stage(const char *name, F &&f)
{
    try {
        f();
    } catch (...) {
        appLog().error(QStringLiteral("shutdown: %1 failed").arg(QLatin1String(name)), std::current_exception());
    }
}

bool g_detachedSent = false;
} // namespace

void flushBeforeWindowCloses()
{
    stage("lifecycle", [] {
        if (!g_detachedSent) {
            g_detachedSent = true;
            notifyAppLifecycle(AppLifecycleState::detached);
        }
    });
    stage("debouncers", [] { Debouncer::flushAll(); });
}

void orderlyShutdown()
{
    flushBeforeWindowCloses();
    stage("pending jobs", [] {
        // A finished job's continuation may write again or start another job: repeat until quiet.
        for (int round = 0; round < 100; ++round) {
            background::pool().waitForDone();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            Debouncer::flushAll();
            if (background::pool().activeThreadCount() == 0 && background::pool().waitForDone(0))
                break;
        }
    });
    stage("services", [] { ServiceLocator::instance().reset(); });
    stage("boxes", [] { boxes::closeAll(); });
    appLog().info(QStringLiteral("shutdown: data written and closed"));
    logging::flush();
    logging::shutdown();
}
