/*
 * Follows usage events from the tracker's queue to a loopback server and back into the queue when
 * a batch is refused. A flush posts the queue in batches; accepted events leave it, the others
 * wait for the next flush, and the queue is also kept in the settings store for the next start.
 * The fixture scripts the server's answers one request at a time. Since many events share a name,
 * the tests follow single ones by their insert id.
 */
#include "app/core/service_locator.h"
#include "settings/app_settings.h"
#include "settings/box_store.h"
#include "settings/usage_tracker.h"
#include "support/log_capture.h"
#include "support/loopback_http.h"
#include "support/test_env.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using testenv::LoopbackHttp;

// The payloads of one posted batch.
QJsonArray postedBatch(const LoopbackHttp::Request &r)
{
    const QUrlQuery form(QString::fromUtf8(r.body));
    // The form field holds percent-encoded base64 of a JSON array. Asking for the fully encoded
    // value leaves the percent decoding to this line, so it happens once and a plus sign in the
    // base64 survives. Data that does not decode gives an empty array, which the size checks then
    // catch.
    const QByteArray data = QByteArray::fromBase64(
        QUrl::fromPercentEncoding(form.queryItemValue(QStringLiteral("data"), QUrl::FullyEncoded).toUtf8()).toUtf8());
    return QJsonDocument::fromJson(data).array();
}

// The ids come in queue order, so comparing two lists checks both which events are there and their
// order.
QStringList insertIds(const QList<QJsonObject> &payloads)
{
    QStringList out;
    for (const QJsonObject &p : payloads)
        out << p.value(QStringLiteral("properties")).toObject().value(QStringLiteral("$insert_id")).toString();
    return out;
}

class UsageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceLocator::instance().reset();
        testenv::useFreshSettingsStore();
    }
    QList<int> statuses; // answers in order; 200 once they run out
    QByteArray okBody = "1";
    std::function<void()> onRequest; // runs as each request arrives, before its answer
    // Declared after the fields its handler reads, so they are built before it and destroyed after
    // it. The hook runs before the status is taken, so it can still change the answer to the very
    // request that called it.
    LoopbackHttp server { [this](const LoopbackHttp::Request &) {
        if (onRequest)
            onRequest();
        const int status = statuses.isEmpty() ? 200 : statuses.takeFirst();
        return LoopbackHttp::Response { status, status == 200 ? okBody : QByteArray("error") };
    } };
    UsageTrackerConfig config()
    {
        UsageTrackerConfig c;
        c.serverUrl = server.baseUrl();
        c.token = QStringLiteral("0123456789abcdef0123456789abcdef");
        c.flushIntervalMs = 3600 * 1000; // flushed by hand
        return c;
    }
    // The callback reports that the flush has ended, not that it succeeded: it also comes when a
    // batch was refused.
    void flush(UsageTracker &tracker)
    {
        bool done = false;
        tracker.flushQueues([&done] { done = true; });
        ASSERT_TRUE(testenv::waitUntil([&] { return done; }));
    }
};

TEST_F(UsageTest, FirstLaunchSendsInstallAndLaunchInOneBatch)
{
    UsageTracker tracker(config());
    // The install event depends on this flag, which is still set because the store is new.
    ASSERT_TRUE(readSetting(firstLaunchSetting()));
    startUsageTracking(tracker);
    ASSERT_EQ(tracker.queued().size(), 2);
    flush(tracker);
    ASSERT_EQ(server.requests.size(), 1);
    const LoopbackHttp::Request &r = server.requests[0];
    EXPECT_EQ(r.method, QByteArray("POST"));
    EXPECT_EQ(r.target, QByteArray("/track/?verbose=0&ip=0"));
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    const QJsonArray batch = postedBatch(r);
    ASSERT_EQ(batch.size(), 2);
    EXPECT_EQ(batch[0].toObject().value("event").toString(), QStringLiteral("appInstall"));
    EXPECT_EQ(batch[1].toObject().value("event").toString(), QStringLiteral("appLaunch"));
    const QJsonObject props = batch[0].toObject().value("properties").toObject();
    // QJsonObject returns its keys sorted, so this list is alphabetical. It is compared whole, so
    // adding or dropping a property fails here.
    EXPECT_EQ(props.keys(), (QStringList { "$device_id", "$distinct_id", "$insert_id", "$os", "$os_version", "$time",
                                           "app_version", "token" }));
    EXPECT_EQ(props.value("$os").toString(), QStringLiteral("linux"));
    EXPECT_EQ(props.value("app_version").toString(), QStringLiteral("1.0.0+1"));
    EXPECT_EQ(props.value("$distinct_id"), props.value("$device_id"));
    EXPECT_EQ(props.value("token").toString(), config().token);
    EXPECT_TRUE(props.value("$time").isDouble());
    EXPECT_NE(props.value("$insert_id"), batch[1].toObject().value("properties").toObject().value("$insert_id"));
    EXPECT_TRUE(tracker.queued().isEmpty());
    // The emptied queue must reach the store as well, or the next start would load both events and
    // send them again.
    EXPECT_EQ(boxes::open(QStringLiteral("track")).get(QStringLiteral("quilmar.analytics")).toString(),
              QStringLiteral(R"({"engage":[],"track":[]})"));
}

TEST_F(UsageTest, ManyEventsLeaveInBatchesOfFiftyAndFailedOnesReturn)
{
    UsageTracker tracker(config());
    for (int i = 0; i < 120; ++i)
        tracker.queueEvent(QStringLiteral("appLaunch"));
    const QStringList ids = insertIds(tracker.queued());
    // The answers are used up in request order, so events 50 to 99 are refused while 100 to 119
    // still go out: a failed batch does not stop the ones behind it.
    statuses = { 200, 500, 200 };
    flush(tracker);
    ASSERT_EQ(server.requests.size(), 3);
    EXPECT_EQ(postedBatch(server.requests[0]).size(), 50);
    EXPECT_EQ(postedBatch(server.requests[1]).size(), 50);
    EXPECT_EQ(postedBatch(server.requests[2]).size(), 20);
    // The failed second batch stays, with its insert ids, for the next flush.
    EXPECT_EQ(insertIds(tracker.queued()), ids.mid(50, 50));

    // A reply of "0" is a refusal too.
    okBody = "0";
    // The scripted statuses have run out, so this answer has status 200 and only its body makes
    // the tracker keep the batch.
    flush(tracker);
    EXPECT_EQ(insertIds(tracker.queued()), ids.mid(50, 50));
    okBody = "1";
    flush(tracker);
    EXPECT_TRUE(tracker.queued().isEmpty());
}

TEST_F(UsageTest, TheStoredQueueLoadsAtStartAndIsBounded)
{
    EXPECT_EQ(defaultUsageTrackerConfig().maxQueued, 1000);
    UsageTrackerConfig small = config();
    // Sixty is above the batch size of 50, so a few events are enough to show both the trimming
    // and a second batch.
    small.maxQueued = 60;
    QStringList ids;
    {
        // The block destroys this tracker before the next one is built, so the queue can cross
        // over only through the store.
        UsageTracker tracker(small);
        for (int i = 0; i < 65; ++i)
            tracker.queueEvent(QStringLiteral("appLaunch"));
        // Taken after all 65 calls, so these are events 5 to 64; the five oldest have already been
        // dropped.
        ids = insertIds(tracker.queued());
        ASSERT_EQ(ids.size(), 60);
    }
    UsageTracker next(small);
    EXPECT_EQ(insertIds(next.queued()), ids); // the newest 60, loaded before any event of this run
    flush(next);
    // Sixty events make one batch of 50 and one of 10.
    EXPECT_EQ(server.requests.size(), 2);
}

TEST_F(UsageTest, EventsQueuedWhileABatchIsInFlightAreKeptWhenTheBoundTrims)
{
    UsageTrackerConfig small = config();
    small.maxQueued = 60;
    UsageTracker tracker(small);
    for (int i = 0; i < 60; ++i)
        tracker.queueEvent(QStringLiteral("appLaunch"));
    const QStringList before = insertIds(tracker.queued());
    // Three events arrive while the first batch is on its way; the full queue drops its oldest.
    QStringList arrived;
    // The hook runs for each request, so the check on arrived limits the new events to the first
    // one.
    onRequest = [&] {
        if (!arrived.isEmpty())
            return;
        for (int i = 0; i < 3; ++i)
            tracker.queueEvent(QStringLiteral("appExit"));
        // Three more events push the three oldest out of the full queue of 60, and the new ones
        // take places 57 to 59.
        arrived = insertIds(tracker.queued()).mid(57);
    };
    flush(tracker);
    ASSERT_EQ(arrived.size(), 3);
    QStringList posted;
    for (const LoopbackHttp::Request &r : server.requests)
        for (const QJsonValue &p : postedBatch(r))
            posted << p.toObject().value(QStringLiteral("properties")).toObject().value(QStringLiteral("$insert_id")).toString();
    // The three dropped events were already in the batch on its way, so all 60 are posted once and
    // in order. Removing sent events by position would fail here: after the trim the first 50
    // places hold events 3 to 52, of which 50 to 52 were not sent yet.
    EXPECT_EQ(posted, before);
    EXPECT_EQ(insertIds(tracker.queued()), arrived);
}

TEST_F(UsageTest, SwitchingTrackingOffEmptiesTheQueueAndStopsPosting)
{
    UsageTracker tracker(config());
    tracker.trackEvent(QStringLiteral("appLaunch"));
    ASSERT_EQ(tracker.queued().size(), 1);
    // The switch is changed through the setting and not through the tracker, which has to notice
    // it and empty its queue by itself.
    ASSERT_TRUE(trackEnabledSetting().setPersistedSetting(false));
    EXPECT_TRUE(tracker.queued().isEmpty());
    tracker.trackEvent(QStringLiteral("appLaunch"));
    EXPECT_TRUE(tracker.queued().isEmpty());
    // A flush with nothing to send must still call back, or this wait would fail.
    flush(tracker);
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(UsageTest, WithoutAServerNoEventIsQueued)
{
    UsageTrackerConfig c = defaultUsageTrackerConfig();
    // A build with a server address of its own stops here, before any event could be posted to it.
    ASSERT_TRUE(c.serverUrl.isEmpty());
    UsageTracker tracker(c);
    startUsageTracking(tracker);
    EXPECT_FALSE(tracker.active());
    EXPECT_TRUE(tracker.queued().isEmpty());
}

} // namespace

namespace {
TEST_F(UsageTest, AQueueBoxThatFailsToOpenStopsTheTrackerForTheRun)
{
    testenv::LogCapture log;
    // The home of the boxes is a plain file, so no box can be made in it.
    const QString file = testenv::makeTempDir() + QStringLiteral("/plain-file");
    QFile(file).open(QIODevice::WriteOnly);
    // No folder can be made below a plain file, whatever rights the user has. The home must be set
    // before the tracker is built, because the constructor already opens the queue box.
    boxes::setHome(file);
    UsageTracker tracker(config());
    EXPECT_TRUE(log.contains(QStringLiteral("failed to open usage queue")));
    // The configuration has a server and a token, so the tracker is inactive because of the box
    // alone.
    EXPECT_FALSE(tracker.active());
    tracker.trackEvent(QStringLiteral("appLaunch"));
    EXPECT_TRUE(tracker.queued().isEmpty());
}
} // namespace
