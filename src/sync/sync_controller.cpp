/*
 * Works through a queue of pull, push and delete tasks against the configured store, one transfer
 * at a time. A pass calls the planner and then waits for the run that empties the queue, while
 * tasks can also be enqueued without a pass. Transfers run on background workers that get copies
 * of what they need; their answers come back to the UI thread, where the queue, the storage handle
 * and the flags change. A metadata push needs the base that a successful pull leaves in the same
 * run, so pull is queued ahead of push. On quitting the queue is saved as JSON, and the startup
 * step puts it back.
 */
#include "sync/sync_controller.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "app/core/debouncer.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "app/device/network_monitor.h"
#include "app/router/router_settings.h"
#include "app/window/app_lifecycle.h"
#include "book/store/book_store.h"
#include "data/database/app_database.h"
#include "data/database/change_logs.h"
#include "data/database/dao/other_daos.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "sync/storage/sync_storage.h"
#include "sync/storage/webdav_storage.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>

namespace {

Logger &syncLog() { return Logger::get(QStringLiteral("SyncLogger")); }

// An already finished future, so that a step that fails early or needs no worker can answer with
// the same type as a transfer. The result has to be added before finish(), because a finished
// promise takes no more results.
QFuture<SyncResult> readyResult(const SyncResult &r)
{
    QPromise<SyncResult> p;
    p.start();
    p.addResult(r);
    p.finish();
    return p.future();
}

// A worker's answer turned into a SyncResult on the UI thread; the step may itself go on with
// further transfers (it answers a future).
template <class T>
QFuture<SyncResult> thenChain(QFuture<T> future, QObject *context, std::function<QFuture<SyncResult>(const T &)> onOk,
                              std::function<QFuture<SyncResult>(const std::exception_ptr &)> onError)
{
    // QPromise can be moved but not copied, and several callbacks need this one, so they share it.
    // It lives on in them after this function has returned.
    auto promise = std::make_shared<QPromise<SyncResult>>();
    promise->start();
    const auto deliver = [promise](const SyncResult &r) {
        promise->addResult(r);
        promise->finish();
    };
    // Waits for the future that a step answered and hands its result to the outer promise, so the
    // caller's future finishes only after the whole chain. An exception in that inner future
    // becomes a failed result.
    const auto forward = [context, deliver](QFuture<SyncResult> next) {
        whenDone(next, context, deliver, [deliver](const std::exception_ptr &e) { deliver(SyncResult::failed(errorText(e))); });
    };
    whenDone(future, context,
             [onOk, forward, deliver](const T &value) {
                 // Without this catch a throw from onOk would bypass deliver(), and whoever waits
                 // on the promise would get no result.
                 try {
                     forward(onOk(value));
                 } catch (...) {
                     deliver(SyncResult::failed(errorText(std::current_exception())));
                 }
             },
             [onError, forward](const std::exception_ptr &error) { forward(onError(error)); });
    return promise->future();
}

// The simple form of thenChain() for steps that answer at once: their results are wrapped in
// finished futures. Without an onError the text of the exception becomes the failure message.
template <class T>
QFuture<SyncResult> then(QFuture<T> future, QObject *context, std::function<SyncResult(const T &)> onOk,
                         std::function<SyncResult(const std::exception_ptr &)> onError = {})
{
    return thenChain<T>(future, context, [onOk](const T &value) { return readyResult(onOk(value)); },
                        [onError](const std::exception_ptr &e) {
                            return readyResult(onError ? onError(e) : SyncResult::failed(errorText(e)));
                        });
}

// Type and id are both the fixed word "metadata", so a pull and a push of it differ only in
// syncType, and a repeated request is recognised as queued already. resumePendingWork() accepts
// exactly this pair.
SyncResource metadataResource(SyncResource::SyncType type)
{
    SyncResource r;
    r.syncType = type;
    r.type = QStringLiteral("metadata");
    r.id = QStringLiteral("metadata");
    r.name = currentTranslations()->keyText("sync_resource_type_metadata");
    return r;
}

// The key used in m_triedThisRun, for example "push book 42". The sync type is part of it, so a
// pull and a push of the same file count as two tasks.
QString resourceKey(const SyncResource &r) { return syncTypeName(r.syncType) + QLatin1Char(' ') + r.type + QLatin1Char(' ') + r.id; }

// trimmed() is for the empty error that pushMetadata() passes: space left at the end of the
// sentence is dropped.
QString pullFailedText(const QString &error)
{
    return currentTranslations()->keyText("sync_errors_metadata_pull_failed", { { "error", error } }).trimmed();
}

// The change logs as the merge reads them, inside its transaction on the worker (the boxes are
// safe to read from any thread).
MergeLogs currentMergeLogs()
{
    MergeLogs logs;
    logs.deleted = deletionLog();
    for (const QString &id : createdIds())
        logs.created.insert(id);
    return logs;
}

// Text that is not a JSON array gives an empty list. Ids that fail isSafeId() are left out, since
// the rest later name folders to delete.
QStringList idsOf(const QString &json)
{
    QStringList out;
    for (const QJsonValue &v : QJsonDocument::fromJson(json.toUtf8()).array())
        if (filesync::isSafeId(v.toString()))
            out << v.toString();
    return out;
}

bool bookRowExists(const QString &id)
{
    return !ServiceLocator::instance().get<AppDatabase>().customSelect(QStringLiteral("SELECT 1 FROM book WHERE id = ?"), { sql::Value(id) }).empty();
}

// Removes the book's own folder and the cache folder with the same relative path. Whether the
// reader has the book open is for the callers to check first.
void deleteBookFolders(const QString &id)
{
    const BookFolder folder(id);
    deleteStorageFolder(folder);
    deleteStorageFolder(CacheFolder(folder.relativePath()));
}

} // namespace

// These words are stored in the saved queue and in the sync history. resumePendingWork() compares
// with "pull" and "delete" and reads anything else as a push, so renaming one here would change
// the meaning of queues already saved.
QString syncTypeName(SyncResource::SyncType type)
{
    switch (type) {
    case SyncResource::Push:
        return QStringLiteral("push");
    case SyncResource::Pull:
        return QStringLiteral("pull");
    case SyncResource::Delete:
        return QStringLiteral("delete");
    }
    return QString();
}

SyncController::SyncController()
{
    m_autoSyncTimer.setParent(this); // moves with the controller to the UI thread
    m_debouncer = new Debouncer(120000, this);
    connect(&m_autoSyncTimer, &QTimer::timeout, this, [this] {
        // Wi-Fi only lets Ethernet through too, or a wired desktop would never sync.
        if (currentSyncConfig().onlyWIFI && !(isWifi() || isOnline())) {
            syncLog().info(QStringLiteral("not wifi, skip sync"));
            return;
        }
        triggerSync();
    });
    // The listener keeps a plain this, so the controller has to live as long as lifecycle events
    // can arrive. A repeated detached does no harm, as shutDown() returns at once the second time.
    addAppLifecycleListener([this](AppLifecycleState state) {
        if (state == AppLifecycleState::detached)
            shutDown();
    });
    // The reader closed (or moved to another book): folders kept for it can go now.
    connect(&lastReadBookCodeSetting(), &SettingEntryBase::changed, this, [this] { removePendingBookFolders(false); });
}

SyncController &SyncController::instance()
{
    // A function-local static is initialised once, so the first caller builds the controller on
    // its own thread and later callers get the same object.
    static SyncController *single = onUiThread(new SyncController);
    return *single;
}

QFuture<void> SyncController::finishedFuture()
{
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
}

// Notes a local change. The counter goes up even with auto sync off, because a push in progress
// compares it to learn whether data changed under it. Clearing the saved sign keeps
// planMetadataSync() from concluding that there is nothing to do.
void SyncController::scheduleMetadataSync(bool immediate)
{
    ++m_changeGeneration;
    // Called after every database write: skip the disk write while the sign is already clear.
    if (!readSetting(syncMetadataSignSetting()).isEmpty())
        writeSetting(syncMetadataSignSetting(), QString());
    if (!currentSyncConfig().autoSync || m_shuttingDown)
        return;
    // A debounced call may still be waiting; left alone, it could queue the same pair again after
    // this one has finished.
    if (immediate) {
        m_debouncer->cancelDebounce();
        queueMetadataPair();
    } else {
        m_debouncer->debounce([this] { queueMetadataPair(); });
    }
}

// Pull comes first because processNext() searches from the front and pushMetadata() builds on the
// base the pull leaves. A half of the pair that is still queued is not added again.
void SyncController::queueMetadataPair()
{
    enqueueSyncResources({ metadataResource(SyncResource::Pull), metadataResource(SyncResource::Push) });
}

// Can be called again after the settings change: the old timer is stopped first and starts anew
// only if auto sync is on and the interval is above zero.
void SyncController::startAutoSyncTimer()
{
    m_autoSyncTimer.stop();
    const SyncConfig config = currentSyncConfig();
    if (!config.autoSync || config.autoSyncInterval <= 0 || m_shuttingDown)
        return;
    syncLog().info(QStringLiteral("enable auto sync, interval: %1 seconds").arg(config.autoSyncInterval));
    // The setting is in seconds and QTimer takes milliseconds, so 300 becomes 300000.
    m_autoSyncTimer.start(config.autoSyncInterval * 1000);
}

// A call during a pass is ignored, not remembered. Flag and promise are set before the deferred
// start, so a second call that comes before runPass() is ignored too, and the promise already
// exists for anyone waiting on the pass.
void SyncController::triggerSync()
{
    if (m_passRunning || m_shuttingDown)
        return;
    m_passRunning = true;
    m_passPromise = std::make_shared<QPromise<void>>();
    m_passPromise->start();
    syncLog().info(QStringLiteral("trigger sync"));
    emit changed();
    QTimer::singleShot(0, this, [this] { runPass(); });
}

void SyncController::runPass()
{
    // Quitting can fall between triggerSync() and this deferred call. finishPass() does nothing if
    // shutDown() has already ended the pass.
    if (m_shuttingDown)
        return finishPass();
    if (!isStorageConfigured()) {
        if (!m_queue.isEmpty())
            syncLog().info(QStringLiteral("no storage configured: %1 queued tasks dropped").arg(m_queue.size()));
        // The states are finished before the list is cleared, so that nobody keeps waiting for the
        // completion of a dropped task.
        for (const SyncResource &r : std::as_const(m_queue))
            r.state->finish();
        m_queue.clear();
        finishPass();
        return;
    }
    // Failed resources of the last pass are planned anew; only deletes are kept for a retry.
    QList<SyncResource> kept;
    // Tasks without an error, such as those still waiting or in transfer, stay in the queue as
    // well.
    for (const SyncResource &r : std::as_const(m_queue))
        if (!r.state->error() || r.syncType == SyncResource::Delete)
            kept << r;
    m_queue = kept;
    // Dropping the handle makes its next user build one from the current settings. A run in
    // progress still needs it, so then it stays.
    if (!m_running)
        m_storage.reset();
    // Runs after a planning error too, since tasks queued earlier may still be in work and the
    // pass should not end before them.
    const auto afterPlan = [this] {
        whenDone(runCompletion(), this, [this] {
            writeSetting(syncLastTimeSetting(), QDateTime::currentMSecsSinceEpoch());
            finishPass();
        }, [this](const std::exception_ptr &) { finishPass(); });
    };
    whenDone(planSync(*this), this, afterPlan, [this, afterPlan](const std::exception_ptr &error) {
        syncLog().error(QStringLiteral("sync failed"), errorText(error));
        m_lastError = errorText(error);
        afterPlan();
    });
}

// Can be reached twice for one pass, from shutDown() and later from the pass's own callback. The
// flag check turns the second call into nothing, so the promise is finished once.
void SyncController::finishPass()
{
    if (!m_passRunning)
        return;
    m_passRunning = false;
    if (!m_running)
        m_storage.reset(); // the next pass or run reads the configuration again
    if (m_passPromise)
        m_passPromise->finish();
    syncLog().info(QStringLiteral("trigger sync done"));
    emit changed();
}

// Returns how many resources were new; sync type, type and id decide whether two are the same. A
// failed task that is still queued also counts as present: asking for it again adds 0, but starts
// a new run that retries it, unless a run is already going.
int SyncController::enqueueSyncResources(const QList<SyncResource> &resources)
{
    if (resources.isEmpty())
        return 0;
    if (!isStorageConfigured()) {
        syncLog().info(QStringLiteral("no storage configured: %1 resources dropped").arg(resources.size()));
        return 0;
    }
    int added = 0;
    for (const SyncResource &r : resources) {
        const bool queued = std::any_of(m_queue.begin(), m_queue.end(), [&](const SyncResource &q) {
            return q.syncType == r.syncType && q.type == r.type && q.id == r.id;
        });
        if (!queued) {
            m_queue << r;
            ++added;
        }
    }
    syncLog().info(QStringLiteral("add %1 tasks").arg(added));
    if (added > 0)
        emit changed();
    if (m_shuttingDown) {
        saveQueue(); // kept for the next start
        return added;
    }
    if (!m_queue.isEmpty())
        startRun();
    return added;
}

// The queue is searched before the finished tasks, so a pull requested again is found with its new
// state and not the old one. The answer is a copy that shares its state object with the listed
// entry.
std::optional<SyncResource> SyncController::findPullResource(const QString &type, const QString &id) const
{
    for (const QList<SyncResource> *list : { &m_queue, &m_done })
        for (const SyncResource &r : *list)
            if (r.syncType == SyncResource::Pull && r.type == type && r.id == id)
                return r;
    return std::nullopt;
}

// Gives consent for one merge, which pullMetadata() uses up whatever comes of it. Nothing is
// started here; a pull has to be queued separately.
void SyncController::allowLargeMerge()
{
    m_allowLargeMerge = true;
    m_largeMergePending = false;
    emit changed();
}

void SyncController::clearDoneResources()
{
    m_done.clear();
    emit changed();
}

void SyncController::setLastSyncError(const QString &text)
{
    m_lastError = text;
    emit changed();
}

// Collects what planning needs in one trip to a worker: the connection check, the remote metadata
// info and the book and font indexes. The first step that fails ends it with that failure, so the
// planner gets a complete context or none.
QFuture<SyncResult> SyncController::createSyncContext()
{
    std::shared_ptr<SyncStorage> storage = m_storage ? m_storage : createConfiguredStorage();
    if (!storage)
        return readyResult(SyncResult::failed(currentTranslations()->keyText("sync_not_set")));
    // Kept so that processNext() transfers through the handle the plan was made with. A run that
    // ends during a pass leaves it in place.
    m_storage = storage;
    QFuture<SyncResult> future = runInBackground([storage] {
        SyncResult r = storage->checkConnection();
        if (!r.success)
            return r;
        SyncContext context;
        context.storage = storage;
        try {
            context.remoteMetadata = metadatasync::readRemoteInfo(*storage);
        } catch (const std::exception &e) {
            return SyncResult::failed(QString::fromUtf8(e.what()));
        }
        for (const QString &type : { QStringLiteral("book"), QStringLiteral("font") }) {
            filesync::Index index;
            r = filesync::readIndex(*storage, type, &index);
            if (!r.success)
                return r;
            context.remoteIndex.insert(filesync::remoteFolder(type), filesync::indexToJson(index));
        }
        return SyncResult::ok(QVariant::fromValue(context));
    });
    // The worker marks a refused login by a fixed value in data. It is exchanged for a translated
    // message here, on the UI thread; other failures keep the message they came with.
    return then<SyncResult>(future, this, [](const SyncResult &answer) {
        SyncResult result = answer;
        if (!result.success && result.data.toString() == QLatin1String(WebDavStorage::kUnauthorized))
            result.message = currentTranslations()->keyText("sync_webdav_error_unauthorized");
        return result;
    });
}

// With nothing in the store a push alone is planned; finding no base, it still goes through
// pullMetadata() first. If the remote sign equals the one saved after this device's last push,
// neither side has changed, since a local write clears the saved one. Otherwise both directions
// are needed.
QList<SyncResource> SyncController::planMetadataSync(const SyncContext &context)
{
    if (!context.remoteMetadata)
        return { metadataResource(SyncResource::Push) };
    const QString remoteSign = context.remoteMetadata->value(QStringLiteral("sign")).toString();
    const QString localSign = readSetting(syncMetadataSignSetting());
    // An empty local sign stands for local changes. Without the first test it would equal a
    // missing remote sign, which also reads as empty, and the changes would not be sent.
    if (!localSign.isEmpty() && remoteSign == localSign)
        return {};
    return { metadataResource(SyncResource::Pull), metadataResource(SyncResource::Push) };
}

QList<SyncFileHandler *> SyncController::enabledFileHandlers()
{
    const SyncConfig config = currentSyncConfig();
    QList<SyncFileHandler *> out;
    if (config.dataFontFile)
        out << &m_fontHandler;
    if (config.dataBookFile)
        out << &m_bookHandler;
    return out;
}

// A call during a run is ignored, because processNext() searches the queue anew after each task
// and so finds entries added meanwhile. The tried keys, the pull failure and the merged base
// belong to one run and are reset here.
void SyncController::startRun()
{
    if (m_running || m_shuttingDown)
        return;
    m_running = true;
    m_runPromise = std::make_shared<QPromise<void>>();
    m_runPromise->start();
    m_triedThisRun.clear();
    m_metadataPullFailed = false;
    m_mergedBase.reset();
    emit changed();
    QTimer::singleShot(0, this, [this] { processNext(); });
}

// Takes the first task not yet tried in this run. Failed tasks stay in the queue, so without the
// tried keys the same one would be picked over and over. With A and B queued and A failing, A is
// tried, then B is done and moved out; nothing untried is left and the run ends with A still
// queued.
void SyncController::processNext()
{
    const auto next = std::find_if(m_queue.begin(), m_queue.end(),
                                   [this](const SyncResource &r) { return !m_triedThisRun.contains(resourceKey(r)); });
    if (next == m_queue.end() || m_shuttingDown) {
        // Cleared before the promise finishes, so that code reacting to the end of this run can
        // start another.
        m_running = false;
        if (!m_passRunning)
            m_storage.reset();
        m_runPromise->finish();
        emit changed();
        return;
    }
    // A copy, because the queue may grow or shrink during the transfer and the iterator would not
    // survive that. The copy shares its state object with the entry, and finishResource() finds
    // the entry again by it.
    SyncResource resource = *next;
    m_triedThisRun.insert(resourceKey(resource));
    resource.state->start();
    next->transferredBytes = 0;
    emit changed();
    QFuture<SyncResult> transfer;
    // Anything thrown while a transfer is being set up becomes a failed result, so the run goes on
    // to the next task instead of stopping with m_running set.
    try {
        if (!m_storage)
            m_storage = createConfiguredStorage();
        transfer = m_storage ? startTransfer(resource) : readyResult(SyncResult::failed(currentTranslations()->keyText("sync_not_set")));
    } catch (...) {
        transfer = readyResult(SyncResult::failed(errorText(std::current_exception())));
    }
    // The next task starts only from these callbacks, after the last one is recorded. That keeps
    // transfers one at a time and makes a push wait for the pull queued ahead of it.
    whenDone(transfer, this,
             [this, resource](const SyncResult &r) {
                 finishResource(resource, r);
                 processNext();
             },
             [this, resource](const std::exception_ptr &error) {
                 finishResource(resource, SyncResult::failed(errorText(error)));
                 processNext();
             });
}

QFuture<SyncResult> SyncController::startTransfer(const SyncResource &r)
{
    // The worker lambdas take their own share of the store, so it stays alive for the transfer
    // even if m_storage is reset meanwhile.
    const std::shared_ptr<SyncStorage> storage = m_storage;
    if (r.type == QLatin1String("metadata")) {
        if (r.syncType == SyncResource::Pull)
            return pullMetadata();
        if (r.syncType == SyncResource::Push)
            return pushMetadata();
        return readyResult(SyncResult::failed(QStringLiteral("metadata cannot be deleted")));
    }
    const QString type = r.type;
    const QString id = r.id;
    const QString name = r.name;
    const filesync::FileProgress progress = progressReporter(r);
    if (r.syncType == SyncResource::Push)
        return runInBackground([storage, type, id, name, progress] { return filesync::pushFile(*storage, type, id, name, progress); });
    if (r.syncType == SyncResource::Delete)
        return runInBackground([storage, type, id] { return filesync::deleteFile(*storage, type, id); });
    QFuture<SyncResult> pulled = runInBackground([storage, type, id, progress] { return filesync::pullFile(*storage, type, id, progress); });
    // A pull succeeds only once the follow-up for its type has succeeded, and that step's result
    // replaces the one of the download. The font step answers at once, the book step with a future
    // of its own.
    return thenChain<SyncResult>(
        pulled, this,
        [type, id](const SyncResult &result) {
            if (!result.success)
                return readyResult(result);
            if (type == QLatin1String("font"))
                return readyResult(afterFontDownload(id));
            return afterBookDownload(id);
        },
        [](const std::exception_ptr &e) { return readyResult(SyncResult::failed(errorText(e))); });
}

filesync::FileProgress SyncController::progressReporter(const SyncResource &resource)
{
    // Chunks come faster than the UI draws: at most one hand-over waits, carrying the latest figures.
    struct Latest {
        std::atomic<qint64> done { 0 };
        std::atomic<qint64> total { 0 };
        std::atomic<bool> posted { false };
    };
    auto latest = std::make_shared<Latest>();
    const std::weak_ptr<SyncResourceState> state = resource.state; // the state itself stays on the UI thread
    // Called from the worker, so it only stores to the atomics and posts to the UI thread; the
    // queue is not touched here.
    return [this, latest, state](qint64 done, qint64 total) {
        latest->done = done;
        latest->total = total;
        // exchange() gives the former value. If it was true, a hand-over is already waiting and
        // will read the figures just stored, so no second one is posted.
        if (latest->posted.exchange(true))
            return;
        QMetaObject::invokeMethod(this, [this, latest, state] {
            // Has to come before the figures are read. The other way round, a chunk arriving
            // between the reading and the clearing would post nothing, and its figures could stay
            // unseen.
            latest->posted = false;
            if (const std::shared_ptr<SyncResourceState> s = state.lock())
                updateProgress(s, latest->done, latest->total);
        }, Qt::QueuedConnection);
    };
}

void SyncController::updateProgress(const std::shared_ptr<SyncResourceState> &state, qint64 done, qint64 total)
{
    // Looked up by state object and not by type and id, so a late report cannot land on a newer
    // task for the same file.
    const auto at = std::find_if(m_queue.begin(), m_queue.end(), [&](const SyncResource &r) { return r.state == state; });
    if (at == m_queue.end() || at->state->completion().isFinished())
        return; // finished meanwhile
    if (total > 0)
        at->totalBytes = total; // the store's size, when the row had none
    if (at->transferredBytes == done)
        return;
    at->transferredBytes = done;
    emit changed();
}

// Merges the store's metadata into the local database on a worker, then does the follow-ups on the
// UI thread. Success leaves m_mergedBase for the push. A failure, in the merge or in the settings
// import, sets m_metadataPullFailed, which makes a push later in this run fail as well.
QFuture<SyncResult> SyncController::pullMetadata()
{
    const std::shared_ptr<SyncStorage> storage = m_storage;
    compactSyncLogs();
    const QByteArray password = syncArchivePassword();
    // Reads and clears the consent in one step, so it covers this pull only; another large merge
    // has to be confirmed again.
    const bool allow = std::exchange(m_allowLargeMerge, false);
    QFuture<metadatasync::PullOutcome> future = runInBackground([storage, password, allow] {
        return metadatasync::pull(*storage, ServiceLocator::instance().get<AppDatabase>(), currentMergeLogs, password, allow);
    }, true);
    return then<metadatasync::PullOutcome>(
        future, this,
        [this](const metadatasync::PullOutcome &out) {
            QString settingsError;
            if (out.merged) {
                const MergeOutcome &m = out.merge;
                syncLog().info(QStringLiteral("metadata merged: %1 inserted, %2 replaced, %3 deleted, %4 skipped")
                                   .arg(m.inserted).arg(m.replaced).arg(m.deleted).arg(m.skipped));
                ServiceLocator::instance().get<SyncDao>().notifyAllTablesChanged();
                // The follow-ups of the merge run whatever the settings import does.
                try {
                    metadatasync::importSyncedSettings(out.settingsJson);
                } catch (...) {
                    settingsError = errorText(std::current_exception());
                }
                if (!m.collisionLosers.isEmpty())
                    recordDeletions(m.collisionLosers);
                removeDeletedBookFolders(m.deletedBooks);
            }
            if (!settingsError.isEmpty()) {
                // Pushing now would send this device's settings over the store's newer ones.
                m_metadataPullFailed = true;
                m_mergedBase.reset();
                syncLog().error(QStringLiteral("metadata pull failed: the synced settings cannot be stored"), settingsError);
                return SyncResult::failed(pullFailedText(settingsError));
            }
            // Set even when there was nothing to merge: without a base pushMetadata() would start
            // another pull.
            m_mergedBase = out.base;
            return SyncResult::ok();
        },
        [this](const std::exception_ptr &error) {
            m_metadataPullFailed = true;
            m_mergedBase.reset();
            // Thrown again only to tell the types apart. LargeMergeDeletion is a question to the
            // user: m_largeMergePending is set, and a new pull can go ahead after
            // allowLargeMerge(). The empty catch lets other exceptions reach the general message
            // below.
            try {
                std::rethrow_exception(error);
            } catch (const LargeMergeDeletion &large) {
                m_largeMergePending = true;
                syncLog().warning(QStringLiteral("metadata merge stopped: it would delete %1 of %2 local rows")
                                      .arg(large.deletes).arg(large.localRows));
                return SyncResult::failed(pairedText("合并将删除本地 %1 行（共 %2 行），请在同步页面确认",
                                                     "The merge would delete %1 of %2 local rows; confirm it on the sync page")
                                              .arg(large.deletes).arg(large.localRows));
            } catch (...) {
            }
            syncLog().error(QStringLiteral("metadata pull failed"), errorText(error));
            return SyncResult::failed(pullFailedText(errorText(error)));
        });
}

// Uploads the local metadata on top of the state last merged. Without such a base it merges first
// and comes back here; if the store turns out to have changed since, it merges and tries again.
QFuture<SyncResult> SyncController::pushMetadata(int attempt)
{
    // Pushing the unmerged state over the remote one would drop other devices' changes.
    if (m_metadataPullFailed)
        return readyResult(SyncResult::failed(pullFailedText(QString())));
    if (!m_mergedBase) {
        // No merge in this run yet (a push an earlier run left queued): merge first.
        return thenChain<SyncResult>(
            pullMetadata(), this,
            [this, attempt](const SyncResult &pulled) { return pulled.success ? pushMetadata(attempt) : readyResult(pulled); },
            [](const std::exception_ptr &e) { return readyResult(SyncResult::failed(errorText(e))); });
    }
    const std::shared_ptr<SyncStorage> storage = m_storage;
    // The log entries this push covers: those present now, if unchanged when it succeeded.
    const QHash<QString, qint64> deleted = deletionLog();
    const QHash<QString, qint64> created = creationLog();
    // Compared again after the upload. If it was 7 here and is 8 by then, a write came in between,
    // so the new sign is not saved and the next plan does not take the two sides for equal.
    const quint64 generation = m_changeGeneration;
    const QByteArray settingsJson = metadatasync::buildSettingsSnapshot();
    const QByteArray password = syncArchivePassword();
    // Copied for the worker, since the member belongs to the UI thread and may be reset there.
    const metadatasync::RemoteBase base = *m_mergedBase;
    QFuture<metadatasync::PushOutcome> future = runInBackground([storage, settingsJson, password, base] {
        return metadatasync::push(*storage, ServiceLocator::instance().get<AppDatabase>(), settingsJson, password, base);
    }, true);
    return thenChain<metadatasync::PushOutcome>(
        future, this,
        [this, deleted, created, generation, attempt](const metadatasync::PushOutcome &out) {
            if (out.conflict) {
                // Another device wrote since this merge: merge its state, then push again.
                m_mergedBase.reset();
                // The count is handed through the merge in between and goes up by one with each
                // conflict. A conflict at 5 or above gives up, so devices writing in turn cannot
                // keep this going for ever.
                if (attempt >= 5) {
                    syncLog().error(QStringLiteral("metadata push failed: the store keeps changing"));
                    return readyResult(SyncResult::failed(currentTranslations()->keyText(
                        "sync_errors_metadata_push_failed",
                        { { "error", pairedText("其他设备一直在写入", "other devices keep writing to the store") } })));
                }
                syncLog().info(QStringLiteral("metadata changed in the store meanwhile: merging again"));
                // With the base reset, this call takes the merging branch at the top before it
                // uploads.
                return pushMetadata(attempt + 1);
            }
            syncLog().info(out.uploaded ? QStringLiteral("metadata pushed") : QStringLiteral("metadata unchanged, push skipped"));
            m_mergedBase = out.now;
            // A change made meanwhile may be missing from what went up: leave the sign clear.
            if (generation == m_changeGeneration)
                writeSetting(syncMetadataSignSetting(), out.sign);
            clearSyncLogEntries(deleted, created);
            return readyResult(SyncResult::ok());
        },
        [](const std::exception_ptr &error) {
            syncLog().error(QStringLiteral("metadata push failed"), errorText(error));
            return readyResult(SyncResult::failed(
                currentTranslations()->keyText("sync_errors_metadata_push_failed", { { "error", errorText(error) } })));
        });
}

// Records the outcome of one task. On success its entry moves from the queue to m_done; on failure
// it stays queued with the error in its state, until runPass() drops it or, for a delete, keeps it
// for another try.
void SyncController::finishResource(SyncResource resource, const SyncResult &result)
{
    if (m_shuttingDown && !result.success) {
        // Ended by quitting: it stays queued (and saved) for the next start, unrecorded.
        resource.state->finish(result.message);
        return;
    }
    // A history row that cannot be written is only logged; the result of the transfer stands.
    try {
        SyncHistoryTableCompanion row = SyncHistoryTableCompanion::insert(resource.id, resource.type,
                                                                          syncTypeName(resource.syncType), resource.name);
        if (!result.success)
            row.error = std::optional<QString>(result.message);
        ServiceLocator::instance().get<SyncHistoryDao>().insertSyncHistory(row);
    } catch (const std::exception &e) {
        syncLog().warning(QStringLiteral("cannot write the sync history"), e);
    }
    const auto at = std::find_if(m_queue.begin(), m_queue.end(),
                                 [&](const SyncResource &r) { return r.state == resource.state; });
    if (result.success) {
        if (at != m_queue.end()) {
            // The last progress report may still be on its way, and updateProgress() ignores it
            // once the entry has left the queue, so the full count is set here. The entry is
            // copied before erase() makes the iterator invalid.
            at->transferredBytes = at->totalBytes;
            m_done << *at;
            m_queue.erase(at);
        }
        resource.state->finish();
        // shutDown() saved the queue with this task still in it. Saving again takes it out, or the
        // next start would repeat a finished transfer.
        if (m_shuttingDown)
            saveQueue();
    } else {
        syncLog().error(QStringLiteral("sync task failed: %1 %2 %3").arg(syncTypeName(resource.syncType), resource.type, resource.id),
                        result.message);
        resource.state->finish(result.message);
    }
    emit changed();
}

// An empty queue is stored as an empty string, which resumePendingWork() takes as nothing to do.
// Progress is not kept, so a resumed task counts from zero. Sizes pass through a double, which is
// exact up to 2^53 bytes.
void SyncController::saveQueue()
{
    QJsonArray list;
    for (const SyncResource &r : std::as_const(m_queue))
        list.append(QJsonObject { { QStringLiteral("syncType"), syncTypeName(r.syncType) },
                                  { QStringLiteral("type"), r.type },
                                  { QStringLiteral("id"), r.id },
                                  { QStringLiteral("name"), r.name },
                                  { QStringLiteral("totalBytes"), double(r.totalBytes) } });
    try {
        writeSetting(syncPendingQueueSetting(), list.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    } catch (const std::exception &e) {
        syncLog().warning(QStringLiteral("cannot keep the sync queue"), e);
    }
}

// The flag goes up first, so that finishResource() takes the failure caused by abort() as quitting
// and leaves the task unrecorded. The task in transfer is still in m_queue, so it is saved with
// the rest. finishPass() releases those waiting on the pass.
void SyncController::shutDown()
{
    if (m_shuttingDown)
        return;
    m_shuttingDown = true;
    m_debouncer->cancelDebounce();
    m_autoSyncTimer.stop();
    saveQueue();
    if (m_storage)
        m_storage->abort(); // the transfer in progress ends within a tick of its loop
    syncLog().info(QStringLiteral("sync stopped for quitting: %1 tasks kept for the next start").arg(m_queue.size()));
    finishPass();
}

// Makes the single controller usable again after shutDown(). The running flags are not touched, so
// a run or pass must have ended before this is called.
void SyncController::resetForTest()
{
    m_shuttingDown = false;
    m_storage.reset();
    m_queue.clear();
    m_done.clear();
    m_lastError.clear();
}

void SyncController::resumePendingWork()
{
    removePendingBookFolders(true);
    const QString saved = readSetting(syncPendingQueueSetting());
    if (saved.isEmpty())
        return;
    // Cleared before the tasks are queued, so that a later start does not take up the same list
    // twice. From here they exist only in memory until the queue is saved again, and
    // enqueueSyncResources() drops them if no back-end is configured any more.
    writeSetting(syncPendingQueueSetting(), QString());
    QList<SyncResource> resources;
    for (const QJsonValue &v : QJsonDocument::fromJson(saved.toUtf8()).array()) {
        const QJsonObject o = v.toObject();
        SyncResource r;
        const QString syncType = o.value(QStringLiteral("syncType")).toString();
        r.syncType = syncType == QLatin1String("pull") ? SyncResource::Pull
            : syncType == QLatin1String("delete")      ? SyncResource::Delete
                                                       : SyncResource::Push;
        r.type = o.value(QStringLiteral("type")).toString();
        r.id = o.value(QStringLiteral("id")).toString();
        r.name = o.value(QStringLiteral("name")).toString();
        r.totalBytes = qint64(o.value(QStringLiteral("totalBytes")).toDouble());
        const bool metadata = r.type == QLatin1String("metadata") && r.id == QLatin1String("metadata");
        // Metadata has to be the fixed pair, while books and fonts need an id that passes
        // isSafeId(). Other entries are left out, because type and id go on to file operations.
        if (metadata || ((r.type == QLatin1String("book") || r.type == QLatin1String("font")) && filesync::isSafeId(r.id)))
            resources << r;
    }
    syncLog().info(QStringLiteral("resuming %1 tasks the last run left").arg(resources.size()));
    enqueueSyncResources(resources);
}

// Called after a merge with the books it deleted. Their folders go at once, except for the book
// open in the reader, whose id joins the saved pending list.
void SyncController::removeDeletedBookFolders(const QStringList &ids)
{
    const QString open = readSetting(lastReadBookCodeSetting());
    QStringList pending = idsOf(readSetting(syncPendingBookFoldersSetting()));
    const qsizetype before = pending.size();
    for (const QString &id : ids) {
        if (!filesync::isSafeId(id))
            continue;
        if (id == open) {
            // Not from under the reader: when it closes, or at the next start.
            syncLog().info(QStringLiteral("book %1 was deleted elsewhere; its files go when the reader closes").arg(id));
            if (!pending.contains(id))
                pending << id;
            continue;
        }
        deleteBookFolders(id);
    }
    // Ids are only added above, so a different size is enough to tell that the list has to be
    // written.
    if (pending.size() != before)
        writeSetting(syncPendingBookFoldersSetting(), QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(pending)).toJson(QJsonDocument::Compact)));
}

// Works through the pending list. Ids that are open or whose removal throws stay for another try;
// an id that has a book row again leaves the list with its folders untouched. With a and b pending
// and a open, b's folders go and only a is written back.
void SyncController::removePendingBookFolders(bool atStart)
{
    const QString saved = readSetting(syncPendingBookFoldersSetting());
    if (saved.isEmpty())
        return;
    // At start no reader is open, whatever the setting says after a crash inside one.
    const QString open = atStart ? QString() : readSetting(lastReadBookCodeSetting());
    QStringList kept;
    for (const QString &id : idsOf(saved)) {
        if (id == open) {
            kept << id;
            continue;
        }
        try {
            if (!bookRowExists(id)) // imported again meanwhile: the folder is its own again
                deleteBookFolders(id);
        } catch (const std::exception &e) {
            syncLog().warning(QStringLiteral("cannot remove the folders of a deleted book"), e);
            kept << id;
        }
    }
    writeSetting(syncPendingBookFoldersSetting(),
                 kept.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(kept)).toJson(QJsonDocument::Compact)));
}

// Saved tasks go back into the queue first, so they are there when the pass begins. They are
// resumed even with auto sync off, whereas the timer and the immediate pass depend on it.
void syncStartupStep()
{
    SyncController &controller = SyncController::instance();
    controller.resumePendingWork();
    controller.startAutoSyncTimer();
    if (currentSyncConfig().autoSync)
        controller.triggerSync();
}
