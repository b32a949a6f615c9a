#include "sync/sync_controller.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/device/network_monitor.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
Logger &syncLog() { return Logger::get(QStringLiteral("SyncLogger")); }
} // namespace

SyncConfig SyncConfig::fromJsonText(const QString &text)
{
    SyncConfig config;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return config;
    const QJsonObject o = doc.object();
    config.autoSync = o.value(QStringLiteral("autoSync")).toBool(false);
    config.autoSyncInterval = o.value(QStringLiteral("autoSyncInterval")).toInt(0);
    config.onlyWIFI = o.value(QStringLiteral("onlyWIFI")).toBool(false);
    return config;
}

SettingEntry<QString> &syncConfigSetting()
{
    static SettingEntry<QString> &entry = defineSetting<QString>(QStringLiteral("sync.config"), QString());
    return entry;
}

SettingEntry<QString> &syncMetadataSignSetting()
{
    static SettingEntry<QString> &entry = defineSetting<QString>(QStringLiteral("sync.metadata.sign"), QString());
    return entry;
}

SyncController::SyncController()
{
    m_autoSyncTimer.setParent(this); // moves with the controller to the UI thread
    connect(&m_autoSyncTimer, &QTimer::timeout, this, [this] {
        if (SyncConfig::fromJsonText(readSetting(syncConfigSetting())).onlyWIFI && !isWifi()) {
            syncLog().info(QStringLiteral("not wifi, skip sync"));
            return;
        }
        triggerSync();
    });
}

SyncController &SyncController::instance()
{
    static SyncController *single = [] {
        auto *object = new SyncController;
        moveToUiThread(object);
        return object;
    }();
    return *single;
}

void SyncController::scheduleMetadataSync(bool)
{
    // Called after every database write: skip the disk write while the sign is already clear.
    if (!readSetting(syncMetadataSignSetting()).isEmpty())
        writeSetting(syncMetadataSignSetting(), QString());
}

void SyncController::startAutoSyncTimer()
{
    m_autoSyncTimer.stop();
    const SyncConfig config = SyncConfig::fromJsonText(readSetting(syncConfigSetting()));
    if (!config.autoSync || config.autoSyncInterval <= 0)
        return;
    syncLog().info(QStringLiteral("enable auto sync, interval: %1 seconds").arg(config.autoSyncInterval));
    m_autoSyncTimer.start(config.autoSyncInterval * 1000);
}

void SyncController::triggerSync()
{
    if (m_busy)
        return;
    m_busy = true;
    syncLog().info(QStringLiteral("trigger sync"));
    m_busy = false;
    syncLog().info(QStringLiteral("trigger sync done"));
}

void syncStartupStep()
{
    SyncController &controller = SyncController::instance();
    controller.startAutoSyncTimer();
    if (SyncConfig::fromJsonText(readSetting(syncConfigSetting())).autoSync)
        controller.triggerSync();
}

int SyncController::enqueueSyncResources(const QList<SyncResource> &resources)
{
    if (!resources.isEmpty())
        Logger::get(QStringLiteral("SyncController"))
            .info(QStringLiteral("no sync back-end: %1 resources dropped").arg(resources.size()));
    return 0;
}
