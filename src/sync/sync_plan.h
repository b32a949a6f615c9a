#pragma once

#include "sync/sync_types.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

class QObject;

// A handler of files (books or fonts) as far as planning needs it.
class SyncFileHandler {
public:
    virtual ~SyncFileHandler() = default;
    // The push resources of local items the remote index lacks; may run on any thread.
    virtual QFuture<QList<SyncResource>> planFilePush(const SyncContext &context) = 0;
};

// What the planning pass needs of the sync controller.
class SyncPlanHost {
public:
    virtual ~SyncPlanHost() = default;
    // The object the plan's continuations run on (the UI thread's).
    virtual QObject *planContext() = 0;
    virtual void clearDoneResources() = 0;
    virtual QFuture<SyncResult> createSyncContext() = 0; // data holds a SyncContext on success
    virtual void setLastSyncError(const QString &text) = 0;
    virtual QList<SyncResource> planMetadataSync(const SyncContext &context) = 0;
    virtual int enqueueSyncResources(const QList<SyncResource> &resources) = 0;
    virtual bool hasSyncError() const = 0;
    // Finished when no run is in progress.
    virtual QFuture<void> runCompletion() const = 0;
    // Fonts before books; metadata is never among them.
    virtual QList<SyncFileHandler *> enabledFileHandlers() = 0;
    // How long one file plan may take.
    virtual int filePlanTimeoutMs() const { return 60000; }
};

Q_DECLARE_METATYPE(SyncContext)

// A file plan that did not answer in time.
class SyncPlanTimeout : public std::runtime_error {
public:
    SyncPlanTimeout() : std::runtime_error("sync plan timed out") {}
};

// The error the sync views show: the controller's text, else that of the first queued resource
// that has one, with every "Exception: " removed and trimmed.
QString syncErrorText(const QString &controllerError, const QList<SyncResource> &queue);

// Plans one full pass: metadata first, its pull finished, then the file pushes. Runs as
// continuations on the host's context (no event loop of its own, so quitting can end it at any
// point); the future finishes once the plan is queued, or fails with what a file plan raised,
// or SyncPlanTimeout.
QFuture<void> planSync(SyncPlanHost &controller);

// Calls done on the context's thread once the resource's transfer has ended; a run that starts
// the resource again makes it wait on for the new transfer.
void whenResourceSettled(const SyncResource &resource, QObject *context, std::function<void()> done);
