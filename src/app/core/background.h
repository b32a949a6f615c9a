#pragma once

#include "app/core/app_folders.h"

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

class QThreadPool;

// True on the UI thread; false on the worker pool's threads and on other engines' threads.
bool isMainIsolate();

// Gives a process-wide notifier to the UI thread, whichever thread made it first.
void moveToUiThread(QObject *object);
// The same for a notifier made on first use: `static T *single = onUiThread(new T);`.
template <class T> T *onUiThread(T *object)
{
    moveToUiThread(object);
    return object;
}

namespace background {

// Start-up: sizes the pool (processors - 1, at most 3, at least 1) and starts every worker.
void initWorkerPool();
int poolSize();
// processors - 1, at most 3, at least 1.
int poolSizeFor(int processors);
QThreadPool &pool();

// Hooks set by subsystems that a worker job with the database flag needs: open a connection
// into the worker's ServiceLocator at the start of a job. Closing is done by resetting it.
void setDatabaseRegistrar(std::function<void()> registrar);

// Per-thread actions run and emptied at the end of every job of runInBackground.
void addWorkerCleanupAction(std::function<void()> action);
void runWorkerCleanup();

// Runs a job on a pool thread even when called from one (where runInBackground runs in place),
// with the calling thread's folders and logging: for a worker that spreads its work over the
// pool. The job must not wait for a job queued after it, which may start only when it ends.
void submitJob(std::function<void()> job);

namespace detail {
// Runs the wait before the application object goes away (its destructor's first act).
void waitBeforeAppEnds(std::function<void()> wait);
} // namespace detail

// Starts a job at once on a thread of its own, outside the pool (made by the last start-up step)
// and without its folders, database or logging: for start-up work that needs none of them. The
// application object waits for the job before it goes away.
template <class F>
auto startOwnThreadJob(F job) -> std::shared_future<std::invoke_result_t<F>>
{
    auto future = std::async(std::launch::async, std::move(job)).share();
    detail::waitBeforeAppEnds([future] { future.wait(); });
    return future;
}

namespace detail {
// Copies the folders, registers the database (when asked) and sets up logging.
void beginJob(const AppFolders &folders, bool withDatabase);
// Resets the worker's ServiceLocator (closing its database) and runs the clean-up list.
void endJob(bool withDatabase);
void submit(std::function<void()> job);
// For runWorkerTaskWithDatabase: copies the folders and registers the database (always).
void beginDatabaseTask(const AppFolders &folders);
// Resets the thread's ServiceLocator, closing its database.
void endDatabaseTask();
} // namespace detail

} // namespace background

// Runs a task on the worker pool and returns its future; exceptions thrown by the task come back
// through the future. On a worker thread the task runs in place at once.
template <class F>
auto runInBackground(F task, bool withDatabase = false) -> QFuture<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    using Held = std::conditional_t<std::is_void_v<R>, bool, R>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    // Runs the task and keeps its result or error; the promise is completed only after the job's
    // clean-up, so a caller never sees the result while the worker still holds its resources.
    auto run = [](F &fn, std::optional<Held> &result) {
        if constexpr (std::is_void_v<R>) {
            fn();
            result.emplace(true);
        } else {
            result.emplace(fn());
        }
    };
    auto complete = [promise](std::optional<Held> &result, const std::exception_ptr &error) {
        if (error)
            promise->setException(error);
        else if constexpr (!std::is_void_v<R>)
            promise->addResult(std::move(*result));
        promise->finish();
    };
    if (!isMainIsolate()) {
        std::optional<Held> result;
        std::exception_ptr error;
        try {
            run(task, result);
        } catch (...) {
            error = std::current_exception();
        }
        complete(result, error);
        return future;
    }
    const AppFolders folders = AppFolders::current();
    background::detail::submit([folders, withDatabase, run, complete, task = std::move(task)]() mutable {
        std::optional<Held> result;
        std::exception_ptr error;
        try {
            background::detail::beginJob(folders, withDatabase);
            run(task, result);
        } catch (...) {
            error = std::current_exception();
        }
        background::detail::endJob(withDatabase);
        complete(result, error);
    });
    return future;
}

// The body of a long job on a worker thread of its own (whole-book layout): copies the folders
// taken on the UI thread, opens the database, runs the task and closes the database again,
// also when the task fails. Sets up no logging and runs no clean-up list.
template <class F>
auto runWorkerTaskWithDatabase(const AppFolders &folders, F &&task) -> decltype(task())
{
    background::detail::beginDatabaseTask(folders);
    try {
        if constexpr (std::is_void_v<decltype(task())>) {
            task();
            background::detail::endDatabaseTask();
        } else {
            auto result = task();
            background::detail::endDatabaseTask();
            return result;
        }
    } catch (...) {
        background::detail::endDatabaseTask();
        throw;
    }
}

// Calls done(result) or failed(error) on the context's thread when the future finishes;
// nothing when the context is gone by then.
template <class T, class Ok, class Fail>
void whenDone(const QFuture<T> &future, QObject *context, Ok done, Fail failed)
{
    auto *watcher = new QFutureWatcher<T>();
    QPointer<QObject> guard(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, done = std::move(done), failed = std::move(failed), guard]() mutable {
                         watcher->deleteLater();
                         if (!guard)
                             return;
                         QFuture<T> f = watcher->future();
                         try {
                             if constexpr (std::is_void_v<T>) {
                                 f.waitForFinished();
                                 done();
                             } else {
                                 done(f.result());
                             }
                         } catch (...) {
                             failed(std::current_exception());
                         }
                     });
    QObject::connect(context, &QObject::destroyed, watcher, &QObject::deleteLater);
    watcher->setFuture(future);
}

// Blocks until the future is done and returns its result or rethrows its error.
template <class T>
T waitFor(QFuture<T> future)
{
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();
    } else {
        return future.result();
    }
}

// The error with which the future of a cancelled port task completes.
class TaskCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "task cancelled"; }
};

// A running port task: its future completes once the task has ended on its worker (with its
// result, its error, or TaskCancelled when it was cancelled); cancel() makes the task's
// isCancelled answer true and stops the delivery of its further messages.
template <class R>
struct PortTask {
    QFuture<R> future;
    std::shared_ptr<std::atomic<bool>> cancelled;

    void cancel() const
    {
        if (cancelled)
            cancelled->store(true);
    }
    bool isCancelled() const { return cancelled && cancelled->load(); }
};

// runInBackground for a task that reports as it goes: task(send, isCancelled) runs on the worker
// pool; every message it sends reaches onMessage on the UI thread, in order, while the context
// lives and the task is not cancelled.
template <class Msg, class F>
auto runInBackgroundWithPort(F task, QObject *context, std::function<void(const Msg &)> onMessage,
                             bool withDatabase = false)
    -> PortTask<std::invoke_result_t<F, const std::function<void(const Msg &)> &, const std::function<bool()> &>>
{
    using R = std::invoke_result_t<F, const std::function<void(const Msg &)> &, const std::function<bool()> &>;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    QPointer<QObject> guard(context);
    auto receive = std::make_shared<std::function<void(const Msg &)>>(std::move(onMessage));
    std::function<void(const Msg &)> send = [cancelled, guard, receive](const Msg &message) {
        if (cancelled->load())
            return;
        // Posted to the application object, which outlives every context; the guard is read on
        // the UI thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [cancelled, guard, receive, message] {
                if (guard && !cancelled->load())
                    (*receive)(message);
            },
            Qt::QueuedConnection);
    };
    std::function<bool()> isCancelled = [cancelled] { return cancelled->load(); };
    QFuture<R> future = runInBackground(
        [task = std::move(task), send = std::move(send), isCancelled = std::move(isCancelled), cancelled]() mutable -> R {
            if constexpr (std::is_void_v<R>) {
                task(send, isCancelled);
                if (cancelled->load())
                    throw TaskCancelled();
            } else {
                R result = task(send, isCancelled);
                if (cancelled->load())
                    throw TaskCancelled();
                return result;
            }
        },
        withDatabase);
    return PortTask<R>{ future, cancelled };
}
