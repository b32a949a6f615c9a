/*
 * Follows font transfers through a store that moves data only when told, and compares the byte
 * counts in the queue with the state icon. ChunkedStore gets a chunk size of 256, and allow(n)
 * lets n more chunks through, so a test can hold a transfer midway. The fixture first runs an
 * ordinary pass on the local folder and only then puts this store in place through the factory
 * hook. Teardown has to release blocked workers and wait for the run before it removes the factory
 * and the services.
 */
#include "chunked_store.h"
#include "sync_devices.h"

#include "sync/ui/sync_state_icon.h"
#include "support/loopback_http.h"

#include <QFileInfo>

#include <cmath>

#include <gtest/gtest.h>

namespace {

const QString kFont = QStringLiteral("00112233445566778899AABBCCDDEEFF");

class SyncProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = testenv::makeTempDir(QStringLiteral("progstore"));
        useDevice(testenv::makeTempDir(QStringLiteral("prog")));
        configureLocalStore(m_root);
        historyCount();
        runPass(); // a good pass clears an earlier test's error, which would show the plain cloud
        m_store = std::make_shared<ChunkedStore>(m_root, 256);
        // The factory hands out the same object each time, so allow() called from the test reaches
        // the store the transfer is using.
        setSyncStorageFactoryForTest([store = m_store] { return store; });
    }
    void TearDown() override
    {
        m_store->allow(1000); // no worker stays blocked
        // Must follow allow(): a worker still blocked on a chunk would keep the run from
        // completing.
        awaitServingEvents(SyncController::instance().runCompletion());
        setSyncStorageFactoryForTest({});
        ServiceLocator::instance().reset();
    }
    // Gives null when no such font entry is queued, so callers check the pointer before they read
    // its byte counts.
    const SyncResource *queued(SyncResource::SyncType type) const
    {
        for (const SyncResource &r : SyncController::instance().queue())
            if (r.syncType == type && r.id == kFont)
                return &r;
        return nullptr;
    }
    QString m_root;
    std::shared_ptr<ChunkedStore> m_store;
};

TEST_F(SyncProgressTest, APullFillsTheRingChunkByChunkWithTheSizeTheStoreKnows)
{
    putInStore(m_root, QStringLiteral("font"), kFont, QByteArray(1024, 'f'));
    SyncStateIcon icon(QStringLiteral("font"), kFont);
    SyncResource pull { SyncResource::Pull, QStringLiteral("font"), kFont, QStringLiteral("Remote"), 0 }; // row without size
    SyncController::instance().enqueueSyncResource(pull);
    ASSERT_TRUE(testenv::waitUntil([&] { return queued(SyncResource::Pull) && queued(SyncResource::Pull)->transferredBytes == 0; }));
    // No chunk has been allowed yet, and zero bytes show the spinner rather than an empty ring.
    EXPECT_EQ(icon.view().kind, SyncIconView::Spinning);

    // Stops after 3 of the 4 chunks, because the last one completes the file and ends the progress
    // state.
    for (int chunk = 1; chunk <= 3; ++chunk) {
        m_store->allow(1);
        // Chunk 3 means 768 of 1024 bytes, or 0.75. Quarters are exact in binary floating point,
        // so the views can be compared with ==.
        const SyncIconView expected { SyncIconView::Progress, chunk / 4.0 };
        EXPECT_TRUE(testenv::waitUntil([&] { return icon.view() == expected; })) << "chunk " << chunk;
        EXPECT_LE(icon.drawnValue(), expected.value); // the ring moves there, never past it
        // The drawn value moves towards the view's value over time, so it gets a wait and a
        // tolerance of its own.
        EXPECT_TRUE(testenv::waitUntil([&] { return std::abs(icon.drawnValue() - expected.value) < 1e-9; })) << "chunk " << chunk;
        ASSERT_NE(queued(SyncResource::Pull), nullptr);
        EXPECT_EQ(queued(SyncResource::Pull)->transferredBytes, chunk * 256);
        EXPECT_EQ(queued(SyncResource::Pull)->totalBytes, 1024);
    }
    m_store->allow(1);
    EXPECT_FALSE(waitForResource(pull).has_value());
    EXPECT_EQ(QFileInfo(filesync::localFile(QStringLiteral("font"), kFont)).size(), 1024);
    const std::optional<SyncResource> done = SyncController::instance().findPullResource(QStringLiteral("font"), kFont);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->transferredBytes, 1024);
}

TEST_F(SyncProgressTest, APushReportsTheBytesSentAndAFailedPullKeepsItsErrorIcon)
{
    const QString local = filesync::localFile(QStringLiteral("font"), kFont);
    QDir().mkpath(QFileInfo(local).absolutePath());
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(600, 'p'));
    file.close();
    SyncResource push { SyncResource::Push, QStringLiteral("font"), kFont, QStringLiteral("Mine"), 600 };
    SyncController::instance().enqueueSyncResource(push);
    // 600 bytes make three chunks of 256, 256 and 88. One is let through here to read the count
    // midway, the other two below.
    m_store->allow(1);
    EXPECT_TRUE(testenv::waitUntil([&] { return queued(SyncResource::Push) && queued(SyncResource::Push)->transferredBytes == 256; }));
    m_store->allow(2);
    EXPECT_FALSE(waitForResource(push).has_value());
    EXPECT_EQ(QFileInfo(m_root + QStringLiteral("/fonts/") + kFont).size(), 600);

    // A file whose bytes do not match the index: the chunks moved, then the error shows.
    putInStore(m_root, QStringLiteral("font"), kFont, QByteArray(600, 'p'));
    // The index was written for the 'p' bytes. The replacement has the same length, so only the
    // content can give the damage away.
    QFile damaged(m_root + QStringLiteral("/fonts/") + kFont);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(600, 'q'));
    damaged.close();
    // Removes the copy left from the push, so that a file found at the end could only come from
    // the failed pull.
    QFile::remove(local);
    SyncStateIcon icon(QStringLiteral("font"), kFont);
    SyncResource pull { SyncResource::Pull, QStringLiteral("font"), kFont, QStringLiteral("Mine"), 600 };
    SyncController::instance().enqueueSyncResource(pull);
    m_store->allow(3);
    EXPECT_TRUE(waitForResource(pull).has_value());
    EXPECT_EQ(icon.view().kind, SyncIconView::Error);
    EXPECT_FALSE(QFileInfo::exists(local));
}

} // namespace
