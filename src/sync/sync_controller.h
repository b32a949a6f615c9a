#pragma once

#include "settings/setting_entry.h"
#include "sync/sync_types.h"

#include <QObject>
#include <QTimer>

// The fields of "sync.config" that start-up and the settings read.
struct SyncConfig {
    bool autoSync = false;
    int autoSyncInterval = 0; // seconds
    bool onlyWIFI = false;

    // An empty or undecodable text gives the defaults.
    static SyncConfig fromJsonText(const QString &text);
};

SettingEntry<QString> &syncConfigSetting();       // "sync.config", JSON text, default ""
SettingEntry<QString> &syncMetadataSignSetting(); // "sync.metadata.sign", default ""

// One unit of sync work: a push, pull or delete of a book, font or the metadata.
struct SyncResource {
    enum SyncType { Push, Pull, Delete };
    SyncType syncType = Push;
    QString type; // "book", "font", "metadata"
    QString id;
    QString name;
    qint64 totalBytes = 0;
    // Error text and completion, shared by the copies of this resource.
    std::shared_ptr<SyncResourceState> state = std::make_shared<SyncResourceState>();
};

// The sync controller of the UI thread. No storage back-end exists yet: a sync pass runs no
// tasks, and a metadata sync only clears the sign.
class SyncController : public QObject {
    Q_OBJECT
public:
    static SyncController &instance();

    // Clears "sync.metadata.sign"; callers do not wait for it.
    void scheduleMetadataSync(bool immediate = false);
    // (Re)starts the periodic automatic sync from "sync.config"; without automatic sync no timer runs.
    void startAutoSyncTimer();
    // One sync pass.
    void triggerSync();
    bool isBusy() const { return m_busy; }
    // No back-end exists on this build: the resources are dropped with a log line; returns the
    // number queued (0).
    int enqueueSyncResources(const QList<SyncResource> &resources);
    bool isStorageConfigured() const { return false; }
    bool autoSyncTimerActive() const { return m_autoSyncTimer.isActive(); }

private:
    SyncController();
    QTimer m_autoSyncTimer;
    bool m_busy = false;
};

// Start-up step "sync": the automatic-sync timer, then a first pass when automatic sync is on.
void syncStartupStep();
