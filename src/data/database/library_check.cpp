/*
 * Runs an integrity check on a worker thread and hands out its verdict in three ways: polled,
 * awaited by blocking, or delivered through an object's event loop. One CheckState, guarded by one
 * mutex, holds it all. startWith() first resets, then marks the check as running and launches the
 * worker, which stores the verdict, clears the running flag, posts to the waiters and wakes
 * blocked threads. Stopping interrupts the engine and joins the worker before the state is
 * cleared.
 */
#include "data/database/library_check.h"

#include "app/core/logger.h"
#include "data/database/sql/sql.h"

#include <QMetaObject>
#include <QPointer>

#include <sqlite3.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Delivers the verdict to one waiter on its thread; the check's thread posts to it only while it
// lives (both under the state's lock).
class VerdictNotifier : public QObject {
public:
    // The context becomes the QObject parent, so destroying it destroys the notifier too, and the
    // destructor takes it off the waiters list.
    VerdictNotifier(QObject *context, std::function<void(const QString &)> fn) : QObject(context), m_fn(std::move(fn)) {}
    ~VerdictNotifier() override;
    void deliver(const QString &problem)
    {
        // The function is moved to a local first because it may destroy the context, and this
        // notifier with it. After the call starts, no member is touched.
        auto fn = std::move(m_fn);
        deleteLater();
        if (fn)
            fn(problem);
    }

private:
    std::function<void(const QString &)> m_fn;
};

struct CheckState {
    std::mutex mutex;
    std::condition_variable done;
    QString path;
    bool running = false;
    bool stopping = false;
    std::optional<QString> verdict;
    sqlite3 *handle = nullptr; // the check's connection while it runs, for an interrupt
    std::vector<VerdictNotifier *> waiters;
    std::thread thread;

    // A std::thread destroyed while still joinable terminates the process, so the static state
    // joins its worker at exit.
    ~CheckState() { stop(); }

    void stop()
    {
        // The thread is taken out under the lock but joined outside it: the worker needs the same
        // mutex to store its verdict, so joining with it held would deadlock.
        std::thread worker;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            // Makes a running quick_check return early with an error, so the join need not wait
            // for the whole file to be read.
            if (handle)
                sqlite3_interrupt(handle);
            worker = std::move(thread);
        }
        if (worker.joinable())
            worker.join();
        // Cleared only after the join, so that the worker still sees the flag when it publishes
        // its result.
        std::lock_guard lock(mutex);
        stopping = false;
    }
};

CheckState &state()
{
    static CheckState s;
    return s;
}

VerdictNotifier::~VerdictNotifier()
{
    CheckState &s = state();
    std::lock_guard lock(s.mutex);
    std::erase(s.waiters, this);
}

void post(VerdictNotifier *notifier, const QString &problem)
{
    QMetaObject::invokeMethod(notifier, [notifier, problem] { notifier->deliver(problem); }, Qt::QueuedConnection);
}

QString runCheck(const QString &path, const QByteArray &key, CheckState &s)
{
    try {
        // Only reads: nothing of the file changes, whatever it holds.
        auto conn = sql::Connection::open(path, key, true);
        {
            std::lock_guard lock(s.mutex);
            s.handle = conn->handle();
        }
        // Declared after the connection and therefore destroyed before it: the handle is null by
        // the time the connection closes, on an exception as well, and stop() cannot interrupt a
        // closed connection.
        struct Forget {
            CheckState &s;
            ~Forget()
            {
                std::lock_guard lock(s.mutex);
                s.handle = nullptr;
            }
        } forget { s };
        sql::Statement check = conn->prepare("PRAGMA quick_check");
        if (!check.step())
            return QStringLiteral("the integrity check gave no answer");
        // The engine answers with the single row "ok" for a sound file, otherwise with rows that
        // describe problems. Only the first row is read and becomes the verdict.
        const QString answer = check.text(0);
        return answer == QLatin1String("ok") ? QString() : answer;
    } catch (const sql::SqlError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

namespace librarycheck {

void start(const QString &path, const QByteArray &key)
{
    // Path and key are captured by value because the worker runs on after this call has returned.
    startWith(path, [path, key] { return runCheck(path, key, state()); });
}

void startWith(const QString &path, std::function<QString()> check)
{
    reset();
    CheckState &s = state();
    // Held until the new thread is stored in the state. The worker needs this lock to publish, so
    // even a check that ends at once cannot report before the setup is complete.
    std::lock_guard lock(s.mutex);
    s.path = path;
    s.running = true;
    s.verdict.reset();
    s.thread = std::thread([check = std::move(check), &s] {
        QString problem;
        try {
            problem = check();
        } catch (const std::exception &e) {
            problem = QString::fromUtf8(e.what());
        }
        std::lock_guard lock(s.mutex);
        // A stopped check vouches for nothing: whoever still waits must not write.
        if (s.stopping)
            problem = QStringLiteral("the integrity check was stopped");
        s.verdict = problem;
        s.running = false;
        // A damaged file is said by the start it stops.
        if (!s.stopping && problem.isEmpty())
            Logger::get(QStringLiteral("app")).info(QStringLiteral("library check: the library database is sound"));
        if (s.stopping) {
            s.waiters.clear();
            s.done.notify_all();
            return;
        }
        // Posting happens under the lock that ~VerdictNotifier() also takes, so a notifier still
        // in the list has not finished being destroyed. Qt drops events queued for an object that
        // goes later.
        for (VerdictNotifier *n : s.waiters)
            post(n, problem);
        s.waiters.clear();
        s.done.notify_all();
    });
}

bool covers(const QString &path)
{
    CheckState &s = state();
    std::lock_guard lock(s.mutex);
    return !s.path.isEmpty() && s.path == path;
}

std::optional<QString> verdict()
{
    CheckState &s = state();
    std::lock_guard lock(s.mutex);
    if (s.running)
        return std::nullopt;
    return s.verdict.value_or(QString());
}

QString awaitVerdict()
{
    CheckState &s = state();
    std::unique_lock lock(s.mutex);
    // The predicate is tested before sleeping, so this returns at once when no check runs or when
    // the verdict came in before the call.
    s.done.wait(lock, [&] { return !s.running; });
    return s.verdict.value_or(QString());
}

void whenDone(QObject *context, std::function<void(const QString &problem)> fn)
{
    // Must be called on the context's own thread, since Qt requires a child object to be created
    // in its parent's thread.
    auto *notifier = new VerdictNotifier(context, std::move(fn));
    CheckState &s = state();
    std::lock_guard lock(s.mutex);
    // Testing the flag and joining the list under one lock leaves no gap in which the worker could
    // finish and miss this waiter.
    if (s.running)
        s.waiters.push_back(notifier);
    else
        post(notifier, s.verdict.value_or(QString()));
}

void reset()
{
    CheckState &s = state();
    s.stop();
    std::lock_guard lock(s.mutex);
    s.path.clear();
    s.running = false;
    s.verdict.reset();
    s.waiters.clear();
}

} // namespace librarycheck
