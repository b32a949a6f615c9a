#pragma once

#include "sync/handlers/file_sync.h"
#include "sync/metadata/metadata_sync.h"
#include "sync/sync_config.h"
#include "sync/sync_plan.h"
#include "sync/sync_types.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QTimer>

#include <memory>
#include <optional>

class Debouncer;

QString syncTypeName(SyncResource::SyncType type); // "push", "pull", "delete"

// The sync controller of the UI thread: the queue and its run loop (one resource at a time,
// the transfer on a worker), the done list, the error text, the automatic-sync timer and the
// 120 s debouncer of metadata syncs. Passes never overlap: a pass lasts until its transfers end.
// Everything runs as continuations on the UI thread's event loop; quitting (the app's
// "detached" moment) aborts the transfers in progress and keeps the queue for the next start.
class SyncController : public QObject, public SyncPlanHost {
    Q_OBJECT
public:
    static SyncController &instance();

    // Clears "sync.metadata.sign"; with automatic sync on, queues a metadata pull and push after
    // 120 s of quiet, or at once. Callers do not wait for it.
    void scheduleMetadataSync(bool immediate = false);
    // (Re)starts the periodic automatic sync from "sync.config"; without automatic sync no timer runs.
    void startAutoSyncTimer();
    // Starts one full pass unless one runs; returns at once.
    void triggerSync();
    // Finished while no pass runs.
    QFuture<void> passCompletion() const { return m_passPromise ? m_passPromise->future() : finishedFuture(); }
    bool isBusy() const { return m_passRunning || m_running; }
    // Adds each resource not queued yet (same syncType, type and id) and starts the run loop.
    // Without a configured storage the resources are dropped with a log line.
    int enqueueSyncResources(const QList<SyncResource> &resources) override;
    int enqueueSyncResource(const SyncResource &resource) { return enqueueSyncResources({ resource }); }
    bool isStorageConfigured() const { return ::isStorageConfigured(); }
    bool autoSyncTimerActive() const { return m_autoSyncTimer.isActive(); }

    const QList<SyncResource> &queue() const { return m_queue; }
    const QList<SyncResource> &doneResources() const { return m_done; }
    // The controller's error text, else that of the first queued resource that has one.
    QString lastSyncError() const { return syncErrorText(m_lastError, m_queue); }
    // The first pull of that type and id in the queue, else in the done list.
    std::optional<SyncResource> findPullResource(const QString &type, const QString &id) const;
    // A merge stopped because it would delete much of the library; allowLargeMerge lets the
    // next pull go on.
    bool largeMergePending() const { return m_largeMergePending; }
    void allowLargeMerge();

    // Quitting: aborts the transfers, keeps the queue in "sync.pendingQueue", starts nothing more.
    void shutDown();
    bool isShutDown() const { return m_shuttingDown; }
    // Start-up: queues what the last run left ("sync.pendingQueue") and removes the folders of
    // books deleted by another device while they were open here.
    void resumePendingWork();
    // Leaves the shut-down state (tests that start the app again in one process).
    void resetForTest();

    // SyncPlanHost
    QObject *planContext() override { return this; }
    void clearDoneResources() override;
    QFuture<SyncResult> createSyncContext() override;
    void setLastSyncError(const QString &text) override;
    QList<SyncResource> planMetadataSync(const SyncContext &context) override;
    bool hasSyncError() const override { return !lastSyncError().isEmpty(); }
    QFuture<void> runCompletion() const override { return m_runPromise ? m_runPromise->future() : finishedFuture(); }
    QList<SyncFileHandler *> enabledFileHandlers() override;

Q_SIGNALS:
    // The queue, the done list, the error text or the busy state changed.
    void changed();

private:
    SyncController();
    static QFuture<void> finishedFuture();
    void runPass();
    void finishPass();
    void startRun();
    void processNext();
    QFuture<SyncResult> startTransfer(const SyncResource &resource);
    // Hands a transfer's chunk progress from the worker to the queued resource.
    filesync::FileProgress progressReporter(const SyncResource &resource);
    void updateProgress(const std::shared_ptr<SyncResourceState> &state, qint64 done, qint64 total);
    QFuture<SyncResult> pullMetadata();
    QFuture<SyncResult> pushMetadata(int attempt = 0);
    void finishResource(SyncResource resource, const SyncResult &result);
    void queueMetadataPair();
    void saveQueue();
    // The local folders of books another device deleted; one open in the reader waits until it closes.
    void removeDeletedBookFolders(const QStringList &ids);
    void removePendingBookFolders(bool atStart);

    QTimer m_autoSyncTimer;
    Debouncer *m_debouncer = nullptr;
    QList<SyncResource> m_queue;
    QList<SyncResource> m_done;
    QString m_lastError;
    bool m_passRunning = false;
    bool m_running = false;
    bool m_shuttingDown = false;
    std::shared_ptr<QPromise<void>> m_passPromise;
    std::shared_ptr<QPromise<void>> m_runPromise;
    QSet<QString> m_triedThisRun; // resource keys: syncType, type and id
    bool m_metadataPullFailed = false;
    // What the last metadata merge of this run saw of the store: a push bases its write on it.
    std::optional<metadatasync::RemoteBase> m_mergedBase;
    std::shared_ptr<SyncStorage> m_storage;
    quint64 m_changeGeneration = 0;
    bool m_allowLargeMerge = false;
    bool m_largeMergePending = false;
    BookSyncHandler m_bookHandler;
    FontSyncHandler m_fontHandler;
};

// Start-up step "sync": the work the last run left, the automatic-sync timer, then a first pass
// when automatic sync is on.
void syncStartupStep();
