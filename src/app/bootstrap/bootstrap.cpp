#include "app/bootstrap/bootstrap.h"

#include "ai/ai_settings_controller.h"
#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "app/core/data_root.h"
#include "app/core/logger.h"
#include "app/core/startup_notices.h"
#include "app/device/battery_monitor.h"
#include "app/device/device_identity.h"
#include "app/device/network_monitor.h"
#include "app/window/desktop_window.h"
#include "data/database/register_database.h"
#include "i18n/translations.h"
#include "settings/app_settings.h"
#include "settings/crash_report.h"
#include "settings/update_checker.h"
#include "settings/usage_tracker.h"
#include "sync/sync_controller.h"
#include "theme/font/font_manager.h"
#include "tts/voice_list.h"
#include "view/page/reader/config/reader_config_startup.h"
#include "view/page/reader/page/impl/page_curl_shader.h"

#include <QGuiApplication>

namespace {
Logger &bootstrapLog() { return Logger::get(QStringLiteral("bootstrap")); }
Logger &appLog() { return Logger::get(QStringLiteral("app")); }

// A chosen data root that could not be used, logged once the log file exists.
QString g_dataRootWarning;

// The "di" step: the services every later subsystem takes from the ServiceLocator.
void registerServices()
{
    registerUpdateChecker();
    registerDatabase();
    checkLibraryDatabase();
    installDatabaseRegistrar();
    registerAiSettingsController();
}

// What the first paint needs and no step provides, begun on threads of their own while the steps
// run: the font database (filled by listing the families, which step "fonts" takes) and the
// translations. Their users wait for them.
void startPrefetch()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        desktopSystemFontsScan();
    background::startOwnThreadJob(preloadTranslations);
}
} // namespace

namespace bootstrap::detail {
void logStepStarting(const QString &name) { bootstrapLog().debug(QStringLiteral("initializing [%1]").arg(name)); }

void logStepDone(const QString &name, qint64 ms)
{
    bootstrapLog().debug(QStringLiteral("[%1] initialized in %2ms").arg(name).arg(ms));
}

void logStepFailed(const QString &name, const std::exception_ptr &error)
{
    bootstrapLog().error(QStringLiteral("[%1] error initializing").arg(name), error);
}
} // namespace bootstrap::detail

void initDataFolders()
{
    const ResolvedDataRoot resolved = resolveDataRoot();
    g_dataRootWarning = resolved.warning;
    setAppFolders(resolved.root);
}

void initLogging()
{
    logging::setUpFileLogging();
    appLog().info(QStringLiteral("appDataDir: ") + AppFolders::current().root());
    if (!g_dataRootWarning.isEmpty()) {
        appLog().warning(g_dataRootWarning);
        g_dataRootWarning.clear();
    }
}

QList<InitStep> startupSteps()
{
    return {
        { QStringLiteral("paths"), initDataFolders },
        { QStringLiteral("logger"), initLogging },
        { QStringLiteral("settings"), openSettingsStore },
        { QStringLiteral("crash report"), initCrashReporting },
        { QStringLiteral("device info"), [] { initDeviceIdentity(); } },
        { QStringLiteral("analysis"), initUsageTracking },
        { QStringLiteral("di"), registerServices },
        { QStringLiteral("db"), [] { seedDatabaseDefaults(); removeStrayBookFolders(); } },
        { QStringLiteral("reader"), loadReaderConfigAtStartup },
        { QStringLiteral("shader"), loadPageCurlShader },
        { QStringLiteral("fonts"), initFontList },
        { QStringLiteral("battery"), initBatteryMonitor },
        { QStringLiteral("desktop window"), initDesktopWindow },
        { QStringLiteral("tts_voices"), initVoiceList },
        { QStringLiteral("network"), initNetworkMonitor },
        { QStringLiteral("sync"), syncStartupStep },
        { QStringLiteral("worker pool"), background::initWorkerPool },
    };
}

qint64 runBootstrap(const QList<InitStep> &steps, const std::function<void()> &startRootView, QString *failedStep)
{
    QElapsedTimer watch;
    watch.start();
    startPrefetch();
    for (const InitStep &step : steps) {
        try {
            runInitStep(step.name, step.action);
        } catch (...) {
            if (failedStep)
                *failedStep = step.name;
            throw;
        }
    }
    // Neither of these two may stop start-up.
    try {
        deleteStorageFolder(CacheFolder(QStringLiteral("share")));
    } catch (...) {
        reportUncaughtError(std::current_exception());
    }
    if (readSetting(firstLaunchSetting()))
        writeSetting(firstLaunchSetting(), false);
    // Some are noted before the log file exists.
    for (const StartupNotice &notice : pendingStartupNotices())
        appLog().warning(QStringLiteral("startup notice: ") + notice.en);
    const qint64 ms = watch.elapsed();
    bootstrapLog().info(QStringLiteral("bootstrap took [%1ms]").arg(ms));
    if (startRootView)
        startRootView();
    return ms;
}

void reportUncaughtError(const std::exception_ptr &error)
{
    // No crash reporter runs in this build (isCrashReporterRunning); the log always gets it.
    appLog().error(QStringLiteral("global: "), error);
    logging::flush();
}
