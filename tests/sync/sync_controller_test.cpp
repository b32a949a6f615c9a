/*
 * Runs the controller against a temporary folder store and checks its queue, last error, metadata
 * sign and change logs. The fixture gives each test a fresh device and store. Tests that look at
 * the queue do so right after scheduling, then wait on the run, which needs events served to
 * finish; the last test uses a whole pass instead.
 */
#include "sync_devices.h"

#include "data/database/change_logs.h"
#include "i18n/locale_settings.h"
#include "support/log_capture.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class SyncControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_store = testenv::makeTempDir(QStringLiteral("ctlstore"));
        useDevice(testenv::makeTempDir(QStringLiteral("ctl")));
        configureLocalStore(m_store);
        historyCount(); // the library exists before any worker opens it, as after start-up
    }
    void TearDown() override { ServiceLocator::instance().reset(); }
    void setAutoSync(bool on)
    {
        // Changes a copy of the current config and writes it back whole, so the storage chosen in
        // SetUp stays set.
        SyncConfig c = currentSyncConfig();
        c.autoSync = on;
        writeSetting(syncConfigSetting(), c.toJsonText());
    }
    QString m_store;
};

TEST_F(SyncControllerTest, ImmediateMetadataSyncQueuesPullThenPushAndClearsTheSign)
{
    setAutoSync(true);
    // A non-empty sign lets the next check tell a cleared one from one that was never set.
    writeSetting(syncMetadataSignSetting(), QStringLiteral("old"));
    SyncController &sync = SyncController::instance();
    sync.scheduleMetadataSync(true);
    EXPECT_EQ(readSetting(syncMetadataSignSetting()), QString());
    ASSERT_EQ(sync.queue().size(), 2);
    EXPECT_EQ(sync.queue()[0].syncType, SyncResource::Pull);
    EXPECT_EQ(sync.queue()[1].syncType, SyncResource::Push);
    EXPECT_EQ(sync.queue()[0].name, currentTranslations()->keyText("sync_resource_type_metadata"));
    awaitServingEvents(sync.runCompletion());
    EXPECT_TRUE(QFileInfo::exists(storeArchivePath(m_store)));
    EXPECT_FALSE(readSetting(syncMetadataSignSetting()).isEmpty());
    // One queued pull and one queued push leave two history rows.
    EXPECT_EQ(historyCount(), 2);
}

TEST_F(SyncControllerTest, DebouncedMetadataSyncWaitsAndAutoSyncOffOnlyClearsTheSign)
{
    SyncController &sync = SyncController::instance();
    setAutoSync(false);
    writeSetting(syncMetadataSignSetting(), QStringLiteral("old"));
    sync.scheduleMetadataSync(true);
    EXPECT_EQ(readSetting(syncMetadataSignSetting()), QString());
    EXPECT_TRUE(sync.queue().isEmpty());

    setAutoSync(true);
    sync.scheduleMetadataSync(false);
    EXPECT_TRUE(sync.queue().isEmpty()); // waits for 120 s of quiet
    sync.scheduleMetadataSync(true);     // cancels the wait and queues at once
    EXPECT_EQ(sync.queue().size(), 2);
    awaitServingEvents(sync.runCompletion());
}

TEST_F(SyncControllerTest, DuplicatesAreNotQueuedTwice)
{
    SyncController &sync = SyncController::instance();
    testenv::LogCapture logs;
    SyncResource pull;
    pull.syncType = SyncResource::Pull;
    pull.type = QStringLiteral("book");
    pull.id = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    SyncResource again = pull;
    // The second resource carries its own state object but has the same direction, type and id, so
    // it must count as a duplicate: two go in, one is added.
    again.state = std::make_shared<SyncResourceState>();
    EXPECT_EQ(sync.enqueueSyncResources({ pull, again }), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("add 1 tasks")));
    EXPECT_TRUE(sync.findPullResource(QStringLiteral("book"), pull.id).has_value());
    // A book the store does not have: the pull fails, stays queued with its error, and is visible.
    EXPECT_TRUE(waitForResource(pull).has_value());
    EXPECT_FALSE(sync.lastSyncError().isEmpty());
    EXPECT_EQ(sync.queue().size(), 1);
    awaitServingEvents(sync.runCompletion());
    runPass(); // a new pass drops the failed pull
    EXPECT_TRUE(sync.queue().isEmpty());
}

TEST_F(SyncControllerTest, APushClearsTheLogEntriesItCovered)
{
    // The ids go straight into the creation and deletion logs, with no table row behind them.
    recordCreation(QStringLiteral("row-a"));
    recordDeletions({ QStringLiteral("row-b") });
    runPass();
    // Checked first, since log entries left after a failed push would say nothing about clearing.
    EXPECT_EQ(SyncController::instance().lastSyncError(), QString());
    EXPECT_EQ(historyCount(), 1);
    // On failure the ids still in the log are printed.
    EXPECT_TRUE(createdIds().isEmpty()) << createdIds().join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(deletionLog().isEmpty());
}

} // namespace
