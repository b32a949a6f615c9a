/*
 * Runs planSync() against a fake host and fake file handlers and checks what gets queued, in which
 * order and with which error. FakeController supplies the context and the metadata plan, finishes
 * queued resources from timers and records its steps in events; FakeHandler writes its plan calls
 * to the same list, so the order across both can be read there. File plans are requested after the
 * wait for a metadata pull, and not at all once an error is set. Since results come from timers, a
 * test must serve events while it waits. The closing tests cover waitForResource() and
 * syncErrorText().
 */
#include "sync/sync_plan.h"

#include "resource_wait.h"

#include "support/log_capture.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// Copies of the returned resource share one state through a pointer, so a test can finish it
// through one copy and wait on another.
SyncResource resource(SyncResource::SyncType syncType, const QString &type, const QString &id)
{
    SyncResource r;
    r.syncType = syncType;
    r.type = type;
    r.id = id;
    r.name = id;
    return r;
}

// The array is indexed by the enum value, so its order has to match SyncType. A pull of type
// "metadata" with id "meta" gives "pull metadata meta", the form used by the expected queues and
// events.
QString describe(const SyncResource &r)
{
    static const char *kinds[] = {"push", "pull", "delete"};
    return QString::fromLatin1(kinds[r.syncType]) + QLatin1Char(' ') + r.type + QLatin1Char(' ') + r.id;
}

// A file plan that answers, raises or never answers.
class FakeHandler : public SyncFileHandler {
public:
    // Answers gives one push whose id is the type plus "-1", Raises ends the future with an
    // exception, and Hangs leaves it started but unfinished.
    enum Mode { Answers, Raises, Hangs };
    FakeHandler(QString type, Mode mode, QStringList *events) : m_type(std::move(type)), m_mode(mode), m_events(events) {}
    QFuture<QList<SyncResource>> planFilePush(const SyncContext &) override
    {
        *m_events << QStringLiteral("plan ") + m_type;
        // Kept in a member because a QPromise destroyed before it is finished cancels its future.
        // In Hangs mode the future would then end as cancelled instead of staying open until the
        // timeout.
        m_promise = std::make_unique<QPromise<QList<SyncResource>>>();
        m_promise->start();
        const QFuture<QList<SyncResource>> future = m_promise->future();
        if (m_mode == Hangs)
            return future;
        // Answers later, from the event loop, as a real plan on a worker would.
        QTimer::singleShot(0, &m_context, [this] {
            if (m_mode == Raises)
                m_promise->setException(std::make_exception_ptr(std::runtime_error("index unreadable")));
            else
                m_promise->addResult(QList<SyncResource> {resource(SyncResource::Push, m_type, m_type + QStringLiteral("-1"))});
            // Needed after a result and after an exception alike: the future counts as finished
            // only from here on.
            m_promise->finish();
        });
        return future;
    }

private:
    QString m_type;
    Mode m_mode;
    // Not owned. It points to the controller's list, so tests create the controller before the
    // handlers.
    QStringList *m_events;
    std::unique_ptr<QPromise<QList<SyncResource>>> m_promise;
    QObject m_context; // drops pending answers with the handler
};

// The controller as the planning pass sees it, with a run loop that finishes each resource from
// the event loop and fails those listed in failing.
class FakeController : public SyncPlanHost {
public:
    SyncResult context = SyncResult::ok(QVariant::fromValue(SyncContext {}));
    QList<SyncResource> metadataPlan;
    QMap<QString, QString> failing; // resource id -> error text
    // Ends the run when it reaches a pull, leaving that pull and whatever follows it unstarted.
    bool runEndsBeforePull = false;
    QList<SyncFileHandler *> handlers;
    int timeoutMs = 60000;

    QStringList events;
    // Starts non-empty so that a test can tell whether a good context clears the error of an
    // earlier pass.
    QString lastError = QStringLiteral("old error");
    QList<SyncResource> queue;

    QObject *planContext() override { return &m_context; }
    void clearDoneResources() override { events << QStringLiteral("clear done"); }
    // The future is already finished when it is returned, so the fake adds no wait at this step.
    QFuture<SyncResult> createSyncContext() override
    {
        QPromise<SyncResult> p;
        p.start();
        p.addResult(context);
        p.finish();
        return p.future();
    }
    void setLastSyncError(const QString &text) override { lastError = text; }
    QList<SyncResource> planMetadataSync(const SyncContext &) override { return metadataPlan; }
    // Appends the resources and starts a run if none is active. An active run picks up the
    // additions by itself, because runNext() compares its index with the current queue size at
    // each step.
    int enqueueSyncResources(const QList<SyncResource> &resources) override
    {
        for (const SyncResource &r : resources)
            events << QStringLiteral("queue ") + describe(r);
        queue << resources;
        if (!resources.isEmpty() && !m_run) {
            m_run = std::make_unique<QPromise<void>>();
            m_run->start();
            // Deferred to the event loop, so the caller gets control back and can ask for
            // runCompletion() before the first resource starts.
            QTimer::singleShot(0, &m_context, [this] { runNext(0); });
        }
        return int(resources.size());
    }
    // Looks at the pass error and at the errors of queued resources, so a failed metadata pull
    // counts as well.
    bool hasSyncError() const override { return !syncErrorText(lastError, queue).isEmpty(); }
    // With no active run the answer is a finished future, so a caller does not wait for a run that
    // will not come.
    QFuture<void> runCompletion() const override
    {
        if (m_run)
            return m_run->future();
        QPromise<void> done;
        done.start();
        done.finish();
        return done.future();
    }
    QList<SyncFileHandler *> enabledFileHandlers() override { return handlers; }
    int filePlanTimeoutMs() const override { return timeoutMs; }

private:
    // Handles entry i and then calls itself for i + 1 from a timer, so resources finish strictly
    // one after another with the event loop running in between.
    void runNext(qsizetype i)
    {
        if (i >= queue.size() || (runEndsBeforePull && queue[i].syncType == SyncResource::Pull)) {
            // Finished before the promise is dropped, otherwise waiters would see a cancelled run.
            // With m_run empty again, the next non-empty enqueue starts a new run.
            m_run->finish();
            m_run.reset();
            return;
        }
        // A copy, because the queue may grow and move its entries before the timer fires.
        // Finishing the copy still reaches the queued entry through the shared state.
        SyncResource r = queue[i];
        r.state->start();
        QTimer::singleShot(0, &m_context, [this, r, i] {
            // Recorded before the state is finished, so code woken by the completion finds its own
            // events after this one.
            events << QStringLiteral("done ") + describe(r);
            // Matched by id alone: a push and a pull with the same id both fail.
            if (failing.contains(r.id))
                r.state->finish(failing.value(r.id));
            else
                r.state->finish();
            runNext(i + 1);
        });
    }
    std::unique_ptr<QPromise<void>> m_run;
    QObject m_context; // drops the pending run with the controller
};

struct PlanCase {
    const char *name;
    QList<SyncResource::SyncType> metadata; // the metadata plan
    bool withHandlers;
    bool pullFails;
    QStringList queued;  // in order
    // What syncErrorText() should return for the pass, empty when nothing failed.
    QString visibleError;
};

class PlanSyncTable : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanSyncTable, QueuesMetadataThenFilesInHandlerOrder)
{
    const PlanCase &c = GetParam();
    FakeController controller;
    for (SyncResource::SyncType t : c.metadata)
        controller.metadataPlan << resource(t, QStringLiteral("metadata"), QStringLiteral("meta"));
    // The prefix and the trailing space are there on purpose: the visible error has to come out as
    // "archive broken".
    if (c.pullFails)
        controller.failing[QStringLiteral("meta")] = QStringLiteral("Exception: archive broken ");
    FakeHandler fonts(QStringLiteral("font"), FakeHandler::Answers, &controller.events);
    FakeHandler books(QStringLiteral("book"), FakeHandler::Answers, &controller.events);
    if (c.withHandlers)
        controller.handlers = {&fonts, &books};

    // Waits for the planning, not for the transfers. The fake queue keeps finished entries, so the
    // complete order can still be read afterwards.
    awaitServingEvents(planSync(controller));

    QStringList queued;
    for (const SyncResource &r : controller.queue)
        queued << describe(r);
    EXPECT_EQ(queued, c.queued);
    EXPECT_EQ(syncErrorText(controller.lastError, controller.queue), c.visibleError);
    EXPECT_EQ(controller.events.value(0), QStringLiteral("clear done"));
}

// In PullFails the pull ends with an error, hasSyncError() turns true and no font or book is
// queued, although both metadata entries were queued before the failure. In SignsEqual the
// metadata plan is empty, so the queue holds the file pushes alone, fonts before books as in the
// handler list.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanSyncTable,
    testing::Values(
        PlanCase {"BothFileKindsOff", {SyncResource::Push}, false, false, {"push metadata meta"}, ""},
        PlanCase {"SignsEqual", {}, true, false, {"push font font-1", "push book book-1"}, ""},
        PlanCase {"PullThenPush", {SyncResource::Pull, SyncResource::Push}, true, false,
                  {"pull metadata meta", "push metadata meta", "push font font-1", "push book book-1"}, ""},
        PlanCase {"PullFails", {SyncResource::Pull, SyncResource::Push}, true, true,
                  {"pull metadata meta", "push metadata meta"}, "archive broken"}),
    [](const testing::TestParamInfo<PlanCase> &info) { return std::string(info.param.name); });

TEST(PlanSync, FilePlansStartOnlyAfterTheMetadataPullEnded)
{
    FakeController controller;
    controller.metadataPlan = {resource(SyncResource::Pull, QStringLiteral("metadata"), QStringLiteral("meta"))};
    FakeHandler books(QStringLiteral("book"), FakeHandler::Answers, &controller.events);
    controller.handlers = {&books};

    awaitServingEvents(planSync(controller));

    const qsizetype pullDone = controller.events.indexOf(QStringLiteral("done pull metadata meta"));
    // indexOf() gives -1 for a missing event, and any recorded plan would pass the comparison
    // below against that.
    ASSERT_GE(pullDone, 0);
    EXPECT_GT(controller.events.indexOf(QStringLiteral("plan book")), pullDone);
}

// The run finishes push "a" and ends at pull "b", whose own completion therefore stays open. The
// planning has to watch the end of the run as well as the pull, or it would wait here forever.
TEST(PlanSync, RunEndingBeforeThePullStopsTheWait)
{
    FakeController controller;
    controller.runEndsBeforePull = true;
    controller.metadataPlan = {resource(SyncResource::Push, QStringLiteral("metadata"), QStringLiteral("a")),
                               resource(SyncResource::Pull, QStringLiteral("metadata"), QStringLiteral("b"))};
    FakeHandler books(QStringLiteral("book"), FakeHandler::Answers, &controller.events);
    controller.handlers = {&books};

    awaitServingEvents(planSync(controller)); // returns although the pull never ran

    EXPECT_FALSE(controller.queue[1].state->completion().isFinished());
    EXPECT_TRUE(controller.events.contains(QStringLiteral("plan book")));
}

TEST(PlanSync, FailedContextSetsTheErrorLogsAndQueuesNothing)
{
    testenv::LogCapture log;
    FakeController controller;
    controller.context = SyncResult::failed(QStringLiteral("Exception: connection refused"));
    FakeHandler books(QStringLiteral("book"), FakeHandler::Answers, &controller.events);
    controller.handlers = {&books};

    awaitServingEvents(planSync(controller));

    EXPECT_TRUE(controller.queue.isEmpty());
    EXPECT_FALSE(controller.events.contains(QStringLiteral("plan book")));
    EXPECT_EQ(syncErrorText(controller.lastError, controller.queue), QStringLiteral("connection refused"));
    EXPECT_TRUE(log.contains(QStringLiteral("create sync context failed"), LogLevel::Error));
}

// There is no metadata and no handler here, so the context alone must turn "old error" into an
// empty text.
TEST(PlanSync, SuccessfulContextClearsAnEarlierError)
{
    FakeController controller;
    awaitServingEvents(planSync(controller));
    EXPECT_EQ(controller.lastError, QString());
}

// The font plan answers normally, yet "font-1" is not queued: one raising plan keeps the results
// of the others out too. What was queued before the file plans stays.
TEST(PlanSync, RaisingPlanRaisesAndKeepsTheMetadataQueued)
{
    FakeController controller;
    controller.metadataPlan = {resource(SyncResource::Push, QStringLiteral("metadata"), QStringLiteral("meta"))};
    FakeHandler fonts(QStringLiteral("font"), FakeHandler::Answers, &controller.events);
    FakeHandler books(QStringLiteral("book"), FakeHandler::Raises, &controller.events);
    controller.handlers = {&fonts, &books};

    EXPECT_THROW(awaitServingEvents(planSync(controller)), std::runtime_error);
    ASSERT_EQ(controller.queue.size(), 1);
    EXPECT_EQ(describe(controller.queue[0]), QStringLiteral("push metadata meta"));
}

TEST(PlanSync, PlanThatNeverAnswersTimesOut)
{
    FakeController controller;
    // Replaces the default of 60000 ms so that the test ends quickly.
    controller.timeoutMs = 20;
    FakeHandler books(QStringLiteral("book"), FakeHandler::Hangs, &controller.events);
    controller.handlers = {&books};

    EXPECT_THROW(awaitServingEvents(planSync(controller)), SyncPlanTimeout);
    EXPECT_TRUE(controller.queue.isEmpty());
}

// start() replaces the completion and ends the previous one. A wait that took the completion once
// would return at that moment without an error, so it has to check again until the resource has
// really finished.
TEST(WaitForResource, FollowsTheReplacedCompletionAndAnswersItsError)
{
    SyncResource r = resource(SyncResource::Pull, QStringLiteral("book"), QStringLiteral("x"));
    const SyncResource copy = r;
    QTimer::singleShot(0, [r] {
        r.state->start(); // the old completion ends here; the wait must go on
        QTimer::singleShot(0, [r] { r.state->finish(QStringLiteral("md5 mismatch")); });
    });
    EXPECT_EQ(waitForResource(copy), std::optional<QString>(QStringLiteral("md5 mismatch")));

    SyncResource ok = resource(SyncResource::Push, QStringLiteral("book"), QStringLiteral("y"));
    // Here start and finish happen in the same turn of the event loop, so the wait may not rely on
    // seeing the state in between.
    QTimer::singleShot(0, [ok] {
        ok.state->start();
        ok.state->finish();
    });
    EXPECT_EQ(waitForResource(ok), std::nullopt);
}

TEST(SyncErrorText, ControllerTextFirstThenFirstQueuedError)
{
    SyncResource a = resource(SyncResource::Push, QStringLiteral("book"), QStringLiteral("a"));
    SyncResource b = resource(SyncResource::Push, QStringLiteral("book"), QStringLiteral("b"));
    SyncResource c = resource(SyncResource::Push, QStringLiteral("book"), QStringLiteral("c"));
    // Both prefixes and the outer spaces must go, which leaves "disk full". Entry a has no error
    // and is passed over, and b stands before c, so "later" is not used.
    b.state->finish(QStringLiteral("  Exception: Exception: disk full "));
    c.state->finish(QStringLiteral("later"));
    EXPECT_EQ(syncErrorText(QString(), {a, b, c}), QStringLiteral("disk full"));
    EXPECT_EQ(syncErrorText(QStringLiteral("Exception: offline"), {a, b, c}), QStringLiteral("offline"));
    EXPECT_EQ(syncErrorText(QString(), {a}), QString());
}

} // namespace
