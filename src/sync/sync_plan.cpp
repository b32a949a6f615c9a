/*
 * A sync pass is laid out here as a chain of continuations, so no call blocks the host's thread.
 * planSync asks for the context, queues the metadata, waits for its pull, then starts the file
 * plans side by side and queues their results in one go. whenTrue is the waiting tool behind both
 * planSync and whenResourceSettled: it tests a condition and looks again when a future finishes.
 * The host is captured by reference, so it must outlive the plan.
 */
#include "sync/sync_plan.h"

#include "app/core/background.h"
#include "app/core/logger.h"

#include <QTimer>

#include <memory>

namespace {

Logger &syncLog() { return Logger::get(QStringLiteral("SyncLogger")); }

// Calls then once done() holds, looking again whenever one of the futures finishes. The futures
// are asked for afresh each time, since a run may replace them.
void whenTrue(QObject *context, const std::function<bool()> &done, const std::function<QList<QFuture<void>>()> &futures,
              const std::function<void()> &then)
{
    // The condition is tested before any future is asked for, so a caller whose condition already
    // holds gets then run inside this very call.
    if (done()) {
        then();
        return;
    }
    // Shared by the continuations of one round: if two futures finish, the first wakes the next
    // round and the second returns, so then cannot run twice.
    auto woken = std::make_shared<bool>(false);
    const auto wake = [context, done, futures, then, woken] {
        if (std::exchange(*woken, true))
            return;
        whenTrue(context, done, futures, then);
    };
    // A future that ends with an exception wakes the round as well, since the condition alone
    // decides whether the wait is over.
    for (const QFuture<void> &future : futures())
        whenDone(future, context, wake, [wake](const std::exception_ptr &) { wake(); });
}

} // namespace

QString syncErrorText(const QString &controllerError, const QList<SyncResource> &queue)
{
    // The controller's text wins. With none, a queue holding no error, an empty error and
    // "Exception: no route" yields "no route".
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

void whenResourceSettled(const SyncResource &resource, QObject *context, std::function<void()> done)
{
    // Capturing the shared state, not the resource, keeps the completion alive after the resource
    // has left the queue.
    const auto state = resource.state;
    whenTrue(context, [state] { return state->completion().isFinished(); }, [state] { return QList { state->completion() }; },
             std::move(done));
}

QFuture<void> planSync(SyncPlanHost &host)
{
    // A QPromise can't be copied while the continuations holding it must be, hence the shared
    // pointer.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> out = promise->future();
    QObject *const context = host.planContext();
    const auto finish = [promise] { promise->finish(); };
    const auto fail = [promise](const std::exception_ptr &error) {
        promise->setException(error);
        promise->finish();
    };

    host.clearDoneResources();
    whenDone(host.createSyncContext(), context, [&host, context, finish, fail](const SyncResult &result) {
        // Set on both outcomes: a success carries an empty message, which clears the previous
        // pass's error before hasSyncError() is asked below.
        host.setLastSyncError(result.message);
        if (!result.success) {
            syncLog().error(QStringLiteral("create sync context failed"), result.message);
            return finish();
        }
        const SyncContext syncContext = result.data.value<SyncContext>();
        const QList<SyncResource> metadata = host.planMetadataSync(syncContext);
        host.enqueueSyncResources(metadata);

        // The file plans see the merged library: they start once the metadata pull is over.
        const auto planFiles = [&host, context, syncContext, finish, fail] {
            const QList<SyncFileHandler *> handlers = host.enabledFileHandlers();
            auto plans = std::make_shared<QList<QFuture<QList<SyncResource>>>>();
            for (SyncFileHandler *handler : handlers)
                *plans << handler->planFilePush(syncContext);
            // The timer and each plan call collect, so this flag lets just one of them finish the
            // promise.
            auto settled = std::make_shared<bool>(false);
            auto timedOut = std::make_shared<bool>(false);
            auto *timer = new QTimer(context);
            timer->setSingleShot(true);
            const auto collect = [&host, plans, settled, timedOut, timer, finish, fail] {
                if (*settled)
                    return;
                const bool all = std::all_of(plans->begin(), plans->end(), [](const auto &plan) { return plan.isFinished(); });
                if (!all && !*timedOut)
                    return;
                *settled = true;
                // collect may be running inside this timer's own timeout signal, so the deletion
                // is deferred.
                timer->deleteLater();
                QList<SyncResource> files;
                try {
                    // Results are joined in handler order, whichever plan ended first. One failed
                    // or late plan drops the files of the others too, while the metadata stays
                    // queued.
                    for (auto &plan : *plans) {
                        if (!plan.isFinished())
                            throw SyncPlanTimeout();
                        plan.waitForFinished(); // rethrows what the plan raised
                        if (plan.resultCount() > 0)
                            files << plan.result();
                    }
                } catch (...) {
                    return fail(std::current_exception());
                }
                host.enqueueSyncResources(files);
                finish();
            };
            QObject::connect(timer, &QTimer::timeout, context, [timedOut, collect] {
                *timedOut = true;
                collect();
            });
            timer->start(host.filePlanTimeoutMs());
            // Without handlers no future would ever call collect, so it runs now and finishes with
            // an empty list.
            if (plans->isEmpty())
                return collect();
            for (const auto &plan : *plans)
                whenDone(QFuture<void>(plan), context, collect, [collect](const std::exception_ptr &) { collect(); });
        };

        const auto pull = std::find_if(metadata.begin(), metadata.end(), [](const SyncResource &r) { return r.syncType == SyncResource::Pull; });
        if (pull == metadata.end())
            return planFiles();
        const auto state = pull->state;
        // The run may end before it has finished the pull, so waiting for the pull alone could
        // leave the plan hanging.
        whenTrue(
            context, [&host, state] { return state->completion().isFinished() || host.runCompletion().isFinished(); },
            [&host, state] { return QList { state->completion(), host.runCompletion() }; },
            [&host, planFiles, finish] {
                if (host.hasSyncError())
                    return finish(); // no file is planned after a failed metadata pull
                planFiles();
            });
    }, fail);
    return out;
}
