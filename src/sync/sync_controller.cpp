#include "sync/sync_controller.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "book/store/book_store.h"
#include "app/core/debouncer.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "app/device/network_monitor.h"
#include "data/database/app_database.h"
#include "data/database/change_logs.h"
#include "data/database/dao/other_daos.h"
#include "i18n/locale_settings.h"
#include "sync/metadata/metadata_sync.h"
#include "sync/storage/sync_storage.h"
#include "sync/storage/webdav_storage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QJsonObject>

#include <atomic>

namespace {

Logger &syncLog() { return Logger::get(QStringLiteral("SyncLogger")); }

// A worker's answer turned into a SyncResult on the UI thread.
template <class T>
QFuture<SyncResult> then(QFuture<T> future, QObject *context, std::function<SyncResult(const T &)> onOk,
                         std::function<SyncResult(const std::exception_ptr &)> onError = {})
{
    auto promise = std::make_shared<QPromise<SyncResult>>();
    promise->start();
    whenDone(future, context,
             [promise, onOk](const T &value) {
                 SyncResult r;
                 try {
                     r = onOk(value);
                 } catch (...) {
                     r = SyncResult::failed(errorText(std::current_exception()));
                 }
                 promise->addResult(r);
                 promise->finish();
             },
             [promise, onError](const std::exception_ptr &error) {
                 promise->addResult(onError ? onError(error) : SyncResult::failed(errorText(error)));
                 promise->finish();
             });
    return promise->future();
}

QFuture<SyncResult> readyResult(const SyncResult &r)
{
    QPromise<SyncResult> p;
    p.start();
    p.addResult(r);
    p.finish();
    return p.future();
}

SyncResource metadataResource(SyncResource::SyncType type)
{
    SyncResource r;
    r.syncType = type;
    r.type = QStringLiteral("metadata");
    r.id = QStringLiteral("metadata");
    r.name = currentTranslations()->keyText("sync_resource_type_metadata");
    return r;
}

} // namespace

namespace syncdetail {
void serveUntilFinished(const QFuture<void> &future)
{
    if (future.isFinished())
        return;
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
}
} // namespace syncdetail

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

QFuture<void> SyncController::finishedFuture()
{
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
}

void SyncController::scheduleMetadataSync(bool immediate)
{
    ++m_changeGeneration;
    // Called after every database write: skip the disk write while the sign is already clear.
    if (!readSetting(syncMetadataSignSetting()).isEmpty())
        writeSetting(syncMetadataSignSetting(), QString());
    if (!currentSyncConfig().autoSync)
        return;
    if (immediate) {
        m_debouncer->cancelDebounce();
        queueMetadataPair();
    } else {
        m_debouncer->debounce([this] { queueMetadataPair(); });
    }
}

void SyncController::queueMetadataPair()
{
    enqueueSyncResources({ metadataResource(SyncResource::Pull), metadataResource(SyncResource::Push) });
}

void SyncController::startAutoSyncTimer()
{
    m_autoSyncTimer.stop();
    const SyncConfig config = currentSyncConfig();
    if (!config.autoSync || config.autoSyncInterval <= 0)
        return;
    syncLog().info(QStringLiteral("enable auto sync, interval: %1 seconds").arg(config.autoSyncInterval));
    m_autoSyncTimer.start(config.autoSyncInterval * 1000);
}

void SyncController::triggerSync()
{
    if (m_passRunning)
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
    if (!isStorageConfigured()) {
        if (!m_queue.isEmpty())
            syncLog().info(QStringLiteral("no storage configured: %1 queued tasks dropped").arg(m_queue.size()));
        for (const SyncResource &r : std::as_const(m_queue))
            r.state->finish();
        m_queue.clear();
        finishPass();
        return;
    }
    // Failed resources of the last pass are planned anew; only deletes are kept for a retry.
    QList<SyncResource> kept;
    for (const SyncResource &r : std::as_const(m_queue))
        if (!r.state->error() || r.syncType == SyncResource::Delete)
            kept << r;
    m_queue = kept;
    m_storage.reset();
    try {
        planSync(*this);
        awaitServingEvents(runCompletion());
    } catch (const std::exception &e) {
        syncLog().error(QStringLiteral("sync failed"), e);
        m_lastError = QString::fromUtf8(e.what());
        awaitServingEvents(runCompletion());
    }
    writeSetting(syncLastTimeSetting(), QDateTime::currentMSecsSinceEpoch());
    finishPass();
}

void SyncController::finishPass()
{
    m_passRunning = false;
    if (m_passPromise)
        m_passPromise->finish();
    syncLog().info(QStringLiteral("trigger sync done"));
    emit changed();
}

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
    if (!m_queue.isEmpty())
        startRun();
    return added;
}

std::optional<SyncResource> SyncController::findPullResource(const QString &type, const QString &id) const
{
    for (const QList<SyncResource> *list : { &m_queue, &m_done })
        for (const SyncResource &r : *list)
            if (r.syncType == SyncResource::Pull && r.type == type && r.id == id)
                return r;
    return std::nullopt;
}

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

SyncResult SyncController::createSyncContext()
{
    std::shared_ptr<SyncStorage> storage = createConfiguredStorage();
    if (!storage)
        return SyncResult::failed(currentTranslations()->keyText("sync_not_set"));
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
        for (const QString type : { QStringLiteral("book"), QStringLiteral("font") }) {
            filesync::Index index;
            r = filesync::readIndex(*storage, type, &index);
            if (!r.success)
                return r;
            context.remoteIndex.insert(filesync::remoteFolder(type), filesync::indexToJson(index));
        }
        return SyncResult::ok(QVariant::fromValue(context));
    });
    SyncResult result;
    try {
        result = awaitServingEvents(future);
    } catch (const std::exception &e) {
        result = SyncResult::failed(QString::fromUtf8(e.what()));
    }
    if (!result.success && result.data.toString() == QLatin1String(WebDavStorage::kUnauthorized))
        result.message = currentTranslations()->keyText("sync_webdav_error_unauthorized");
    return result;
}

QList<SyncResource> SyncController::planMetadataSync(const SyncContext &context)
{
    if (!context.remoteMetadata)
        return { metadataResource(SyncResource::Push) };
    const QString remoteSign = context.remoteMetadata->value(QStringLiteral("sign")).toString();
    const QString localSign = readSetting(syncMetadataSignSetting());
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

void SyncController::startRun()
{
    if (m_running)
        return;
    m_running = true;
    m_runPromise = std::make_shared<QPromise<void>>();
    m_runPromise->start();
    m_triedThisRun.clear();
    m_metadataPullFailed = false;
    emit changed();
    QTimer::singleShot(0, this, [this] { processNext(); });
}

void SyncController::processNext()
{
    const auto next = std::find_if(m_queue.begin(), m_queue.end(),
                                   [this](const SyncResource &r) { return !m_triedThisRun.contains(r.state.get()); });
    if (next == m_queue.end()) {
        m_running = false;
        m_storage.reset();
        m_runPromise->finish();
        emit changed();
        return;
    }
    SyncResource resource = *next;
    m_triedThisRun.insert(resource.state.get());
    resource.state->start();
    next->transferredBytes = 0;
    emit changed();
    QFuture<SyncResult> transfer;
    try {
        if (!m_storage)
            m_storage = createConfiguredStorage();
        transfer = m_storage ? startTransfer(resource) : readyResult(SyncResult::failed(currentTranslations()->keyText("sync_not_set")));
    } catch (...) {
        transfer = readyResult(SyncResult::failed(errorText(std::current_exception())));
    }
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
    const std::shared_ptr<SyncStorage> storage = m_storage;
    if (r.type == QLatin1String("metadata")) {
        if (r.syncType == SyncResource::Pull)
            return pullMetadata();
        if (r.syncType == SyncResource::Push) {
            // Pushing the unmerged state over the remote one would drop other devices' changes.
            if (m_metadataPullFailed)
                return readyResult(SyncResult::failed(
                currentTranslations()->keyText("sync_errors_metadata_pull_failed", { { "error", QString() } }).trimmed()));
            return pushMetadata();
        }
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
    auto promise = std::make_shared<QPromise<SyncResult>>();
    promise->start();
    const auto answer = [promise](const SyncResult &result) {
        promise->addResult(result);
        promise->finish();
    };
    whenDone(pulled, this,
             [answer, type, id](const SyncResult &result) {
                 if (!result.success)
                     return answer(result);
                 if (type == QLatin1String("font"))
                     return answer(afterFontDownload(id));
                 QFuture<SyncResult> parsed = afterBookDownload(id);
                 whenDone(parsed, qApp, answer,
                          [answer](const std::exception_ptr &e) { answer(SyncResult::failed(errorText(e))); });
             },
             [answer](const std::exception_ptr &e) { answer(SyncResult::failed(errorText(e))); });
    return promise->future();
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
    return [this, latest, state](qint64 done, qint64 total) {
        latest->done = done;
        latest->total = total;
        if (latest->posted.exchange(true))
            return;
        QMetaObject::invokeMethod(this, [this, latest, state] {
            latest->posted = false;
            if (const std::shared_ptr<SyncResourceState> s = state.lock())
                updateProgress(s, latest->done, latest->total);
        }, Qt::QueuedConnection);
    };
}

void SyncController::updateProgress(const std::shared_ptr<SyncResourceState> &state, qint64 done, qint64 total)
{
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

QFuture<SyncResult> SyncController::pullMetadata()
{
    const std::shared_ptr<SyncStorage> storage = m_storage;
    compactSyncLogs();
    MergeLogs logs;
    logs.deleted = deletionLog();
    for (const QString &id : createdIds())
        logs.created.insert(id);
    const QByteArray password = syncArchivePassword();
    const bool allow = std::exchange(m_allowLargeMerge, false);
    QFuture<std::optional<metadatasync::PullOutcome>> future = runInBackground([storage, logs, password, allow] {
        std::optional<metadatasync::PullOutcome> out;
        if (metadatasync::readRemoteInfo(*storage)) // nothing to merge in an empty store
            out = metadatasync::pull(*storage, ServiceLocator::instance().get<AppDatabase>(), logs, password, allow);
        return out;
    }, true);
    return then<std::optional<metadatasync::PullOutcome>>(
        future, this,
        [this](const std::optional<metadatasync::PullOutcome> &out) {
            if (out) {
                const MergeOutcome &m = out->merge;
                syncLog().info(QStringLiteral("metadata merged: %1 inserted, %2 replaced, %3 deleted, %4 skipped")
                                   .arg(m.inserted).arg(m.replaced).arg(m.deleted).arg(m.skipped));
                ServiceLocator::instance().get<SyncDao>().notifyAllTablesChanged();
                metadatasync::importSyncedSettings(out->settingsJson);
                if (!m.collisionLosers.isEmpty())
                    recordDeletions(m.collisionLosers);
                // Books another device deleted: their files here would stay forever otherwise.
                for (const QString &id : m.deletedBooks) {
                    if (!filesync::isSafeId(id))
                        continue;
                    const BookFolder folder(id);
                    deleteStorageFolder(folder);
                    deleteStorageFolder(CacheFolder(folder.relativePath()));
                }
            }
            return SyncResult::ok();
        },
        [this](const std::exception_ptr &error) {
            m_metadataPullFailed = true;
            try {
                std::rethrow_exception(error);
            } catch (const LargeMergeDeletion &large) {
                m_largeMergePending = true;
                syncLog().warning(QStringLiteral("metadata merge stopped: it would delete %1 of %2 local rows")
                                      .arg(large.deletes).arg(large.localRows));
                return SyncResult::failed(QStringLiteral("The merge would delete %1 of %2 local rows; confirm it on the sync page")
                                              .arg(large.deletes).arg(large.localRows));
            } catch (...) {
            }
            syncLog().error(QStringLiteral("metadata pull failed"), errorText(error));
            return SyncResult::failed(currentTranslations()->keyText("sync_errors_metadata_pull_failed", { { "error", errorText(error) } }));
        });
}

QFuture<SyncResult> SyncController::pushMetadata()
{
    const std::shared_ptr<SyncStorage> storage = m_storage;
    // The log entries this push covers: those present now, if unchanged when it succeeded.
    const QHash<QString, qint64> deleted = deletionLog();
    const QHash<QString, qint64> created = creationLog();
    const quint64 generation = m_changeGeneration;
    const QByteArray settingsJson = metadatasync::buildSettingsSnapshot();
    const QByteArray password = syncArchivePassword();
    QFuture<metadatasync::PushOutcome> future = runInBackground([storage, settingsJson, password] {
        return metadatasync::push(*storage, ServiceLocator::instance().get<AppDatabase>(), settingsJson, password);
    }, true);
    return then<metadatasync::PushOutcome>(
        future, this,
        [this, deleted, created, generation](const metadatasync::PushOutcome &out) {
            syncLog().info(out.uploaded ? QStringLiteral("metadata pushed") : QStringLiteral("metadata unchanged, push skipped"));
            // A change made meanwhile may be missing from what went up: leave the sign clear.
            if (generation == m_changeGeneration)
                writeSetting(syncMetadataSignSetting(), out.sign);
            clearSyncLogEntries(deleted, created);
            return SyncResult::ok();
        },
        [](const std::exception_ptr &error) {
            syncLog().error(QStringLiteral("metadata push failed"), errorText(error));
            return SyncResult::failed(currentTranslations()->keyText("sync_errors_metadata_push_failed", { { "error", errorText(error) } }));
        });
}

void SyncController::finishResource(SyncResource resource, const SyncResult &result)
{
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
            at->transferredBytes = at->totalBytes;
            m_done << *at;
            m_queue.erase(at);
        }
        resource.state->finish();
    } else {
        syncLog().error(QStringLiteral("sync task failed: %1 %2 %3").arg(syncTypeName(resource.syncType), resource.type, resource.id),
                        result.message);
        resource.state->finish(result.message);
    }
    emit changed();
}

void syncStartupStep()
{
    SyncController &controller = SyncController::instance();
    controller.startAutoSyncTimer();
    if (currentSyncConfig().autoSync)
        controller.triggerSync();
}
