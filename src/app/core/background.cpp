/*
 * Runs jobs on a small pool of long-lived threads. submitJob copies the caller's folders, and on
 * the worker beginJob installs them, the job runs, and endJob runs the clean-up actions registered
 * on that thread. Jobs and tasks that need the database also call the stored registrar at the
 * start and reset the service locator at the end. Each entry point creates the pool on demand, so
 * work can be submitted before initWorkerPool.
 */
#include "app/core/background.h"

#include "app/core/logger.h"
#include "app/core/service_locator.h"

#include <QCoreApplication>
#include <QRunnable>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

thread_local bool t_isWorker = false;
// Per thread, so an action runs on the worker that registered it, at the end of the current job.
thread_local std::vector<std::function<void()>> t_cleanup;

std::mutex g_hookMutex;
std::function<void()> g_databaseRegistrar;

QThreadPool *g_pool = nullptr;
std::once_flag g_poolOnce;


void ensurePool()
{
    std::call_once(g_poolOnce, [] {
        g_pool = new QThreadPool;
        g_pool->setMaxThreadCount(background::poolSizeFor(QThread::idealThreadCount()));
        // Thread-local state therefore outlives a job, which is why beginJob installs the folders
        // anew each time.
        g_pool->setExpiryTimeout(-1); // workers live for the life of the process
    });
}

} // namespace

bool isMainIsolate()
{
    if (auto *app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    // Without an application object there is no UI thread to compare with, so any thread not
    // marked as a worker counts as main.
    return !t_isWorker;
}

// Qt requires this call to come from the thread the object currently lives in.
void moveToUiThread(QObject *object)
{
    if (auto *app = QCoreApplication::instance(); app && object->thread() != app->thread())
        object->moveToThread(app->thread());
}

namespace background {

// 2 processors give 1 worker, 4 give 3, and 16 still give 3.
int poolSizeFor(int processors)
{
    // One processor is left to the UI thread, but a one-core machine still gets a worker.
    return std::clamp(processors - 1, 1, 3);
}

int poolSize()
{
    ensurePool();
    return g_pool->maxThreadCount();
}

QThreadPool &pool()
{
    ensurePool();
    return *g_pool;
}

// Must not be called from a pool thread: that thread could not take a warm-up job, and the wait
// for all n would never end.
void initWorkerPool()
{
    ensurePool();
    static bool started = false;
    if (started)
        return;
    started = true;
    // Start every worker now: each warm-up job waits until all of them run.
    const int n = g_pool->maxThreadCount();
    // Shared ownership keeps both semaphores alive for warm-up jobs that are still leaving acquire
    // after this function has returned.
    auto ready = std::make_shared<QSemaphore>(0);
    auto release = std::make_shared<QSemaphore>(0);
    for (int i = 0; i < n; ++i) {
        g_pool->start([ready, release] {
            t_isWorker = true;
            ready->release();
            release->acquire();
        });
    }
    ready->acquire(n);
    release->release(n);
}

void setDatabaseRegistrar(std::function<void()> registrar)
{
    std::lock_guard lock(g_hookMutex);
    g_databaseRegistrar = std::move(registrar);
}

void addWorkerCleanupAction(std::function<void()> action) { t_cleanup.push_back(std::move(action)); }

void runWorkerCleanup()
{
    // The list is moved out first, so an action may register another one without changing the
    // vector being walked; the new one waits for the next clean-up.
    auto actions = std::move(t_cleanup);
    t_cleanup.clear();
    for (auto &action : actions) {
        try {
            action();
        } catch (const std::exception &e) {
            Logger::get(QStringLiteral("Worker")).warning(QStringLiteral("clean-up action failed"), e);
        }
    }
}

void submitJob(std::function<void()> job)
{
    // Copied here on the submitting thread, because the lambda runs on a worker whose own folders
    // may be unset or left from an earlier job.
    const AppFolders folders = AppFolders::current();
    detail::submit([folders, job = std::move(job)] {
        try {
            detail::beginJob(folders, false);
            job();
        } catch (const std::exception &e) {
            Logger::get(QStringLiteral("Worker")).error(QStringLiteral("pool job failed"), e);
        }
        // Runs also when beginJob or the job threw a standard exception, so clean-up actions do
        // not carry over to the next job.
        detail::endJob(false);
    });
}

namespace detail {
namespace {
std::mutex g_appEndMutex;
std::vector<std::function<void()>> g_appEndWaits;

void runAppEndWaits()
{
    // Swapped out under the lock and run outside it, so a wait may itself call waitBeforeAppEnds;
    // the emptied list makes that call register the routine again.
    std::vector<std::function<void()>> waits;
    {
        std::lock_guard lock(g_appEndMutex);
        waits.swap(g_appEndWaits);
    }
    for (auto &wait : waits)
        wait();
}
} // namespace

void waitBeforeAppEnds(std::function<void()> wait)
{
    std::lock_guard lock(g_appEndMutex);
    // Qt empties its list once it has run it, so it is registered again for each new batch.
    if (g_appEndWaits.empty())
        qAddPostRoutine(runAppEndWaits);
    g_appEndWaits.push_back(std::move(wait));
}


void beginJob(const AppFolders &folders, bool withDatabase)
{
    t_isWorker = true;
    copyAppFolders(AppFolders::current(), folders);
    if (withDatabase) {
        std::function<void()> registrar;
        {
            std::lock_guard lock(g_hookMutex);
            // Copied under the lock and called outside it, so a slow registrar does not block
            // setDatabaseRegistrar.
            registrar = g_databaseRegistrar;
        }
        if (registrar)
            registrar();
    }
    if (AppFolders::current().isSet())
        logging::setUpFileLogging();
}

// withDatabase must match the value given to beginJob.
void endJob(bool withDatabase)
{
    if (withDatabase)
        ServiceLocator::instance().reset(true);
    runWorkerCleanup();
}

void beginDatabaseTask(const AppFolders &folders)
{
    copyAppFolders(AppFolders::current(), folders);
    std::function<void()> registrar;
    {
        std::lock_guard lock(g_hookMutex);
        registrar = g_databaseRegistrar;
    }
    if (!registrar)
        return;
    try {
        registrar();
    } catch (...) {
        // A registrar that throws may have done part of its work, so the locator is reset before
        // the error reaches the caller.
        ServiceLocator::instance().reset(true);
        throw;
    }
}

void endDatabaseTask() { ServiceLocator::instance().reset(true); }

// Nothing is caught here, so a job must handle its own exceptions, as submitJob does for standard
// ones.
void submit(std::function<void()> job)
{
    ensurePool();
    g_pool->start([job = std::move(job)] {
        t_isWorker = true;
        job();
    });
}

} // namespace detail
} // namespace background
