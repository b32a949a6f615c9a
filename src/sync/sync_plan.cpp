#include "sync/sync_plan.h"

#include "app/core/logger.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace {

Logger &syncLog() { return Logger::get(QStringLiteral("SyncLogger")); }

// Serves events until done() holds, waking whenever one of the futures finishes, or until the
// deadline passes. The futures are asked for afresh each round since a run may replace them.
bool waitUntil(const std::function<bool()> &done, const std::function<QList<QFuture<void>>()> &futures,
               QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever))
{
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        std::vector<std::unique_ptr<QFutureWatcher<void>>> watchers;
        bool woke = false;
        for (const QFuture<void> &future : futures()) {
            auto watcher = std::make_unique<QFutureWatcher<void>>();
            QObject::connect(watcher.get(), &QFutureWatcherBase::finished, &loop, [&] {
                woke = true;
                loop.quit();
            });
            watcher->setFuture(future);
            watchers.push_back(std::move(watcher));
        }
        QTimer timer;
        if (!deadline.isForever()) {
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            timer.start(std::max<qint64>(0, deadline.remainingTime()));
        }
        if (done())
            break;
        if (!woke)
            loop.exec();
    }
    return true;
}

} // namespace

QString syncErrorText(const QString &controllerError, const QList<SyncResource> &queue)
{
    QString text = controllerError;
    if (text.isEmpty()) {
        for (const SyncResource &r : queue) {
            if (r.state->error() && !r.state->error()->isEmpty()) {
                text = *r.state->error();
                break;
            }
        }
    }
    return text.remove(QStringLiteral("Exception: ")).trimmed();
}

std::optional<QString> waitForResource(const SyncResource &resource)
{
    const auto state = resource.state;
    waitUntil([&] { return state->completion().isFinished(); }, [&] { return QList { state->completion() }; });
    return state->error();
}

void planSync(SyncPlanHost &controller)
{
    controller.clearDoneResources();

    const SyncResult result = controller.createSyncContext();
    controller.setLastSyncError(result.message);
    if (!result.success) {
        syncLog().error(QStringLiteral("create sync context failed"), result.message);
        return;
    }
    const SyncContext context = result.data.value<SyncContext>();

    const QList<SyncResource> metadata = controller.planMetadataSync(context);
    controller.enqueueSyncResources(metadata);

    for (const SyncResource &r : metadata) {
        if (r.syncType != SyncResource::Pull)
            continue;
        const auto state = r.state;
        waitUntil([&] { return state->completion().isFinished() || controller.runCompletion().isFinished(); },
                  [&] { return QList { state->completion(), controller.runCompletion() }; });
        if (controller.hasSyncError())
            return;
        break;
    }

    const QList<SyncFileHandler *> handlers = controller.enabledFileHandlers();
    const QDeadlineTimer deadline(controller.filePlanTimeoutMs());
    QList<QFuture<QList<SyncResource>>> plans;
    for (SyncFileHandler *handler : handlers)
        plans << handler->planFilePush(context);

    const auto allFinished = [&] {
        for (const auto &plan : plans)
            if (!plan.isFinished())
                return false;
        return true;
    };
    waitUntil(allFinished, [&] {
        QList<QFuture<void>> futures;
        for (const auto &plan : plans)
            futures << QFuture<void>(plan);
        return futures;
    }, deadline);

    QList<SyncResource> files;
    for (auto &plan : plans) {
        if (!plan.isFinished())
            throw SyncPlanTimeout();
        plan.waitForFinished(); // rethrows what the plan raised
        if (plan.resultCount() > 0)
            files << plan.result();
    }
    controller.enqueueSyncResources(files);
}
