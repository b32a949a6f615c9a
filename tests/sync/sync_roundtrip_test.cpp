// Two data roots syncing through one store, as two devices would.
#include "app/core/app_folders.h"
#include "app/core/service_locator.h"
#include "book/import/book_importer.h"
#include "book/import/database_import_library.h"
#include "book/store/book_store.h"
#include "data/database/app_database.h"
#include "data/database/change_logs.h"
#include "data/database/dao/book_dao.h"
#include "data/database/dao/notes_dao.h"
#include "data/database/register_database.h"
#include "settings/box_store.h"
#include "sync/metadata/metadata_sync.h"
#include "sync/storage/local_folder_storage.h"
#include "sync/sync_controller.h"

#include "sync_devices.h"
#include "s3_peer.h"
#include "test_servers.h"

#include "support/test_env.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Each case runs against a local folder and against WebDAV (rclone on loopback).
class SyncRoundTrip : public ::testing::TestWithParam<const char *> {
protected:
    // Picks the store by the test parameter and keeps its setup in m_configure, which is then
    // passed to both devices so that they share one store. A missing server program skips the case
    // instead of failing it.
    void SetUp() override
    {
        m_store = testenv::makeTempDir(QStringLiteral("store"));
        const QString store = m_store;
        if (QLatin1String(GetParam()) == QLatin1String("webdav")) {
            if (!RcloneWebDav::available())
                GTEST_SKIP() << "rclone is not installed (Debian package rclone): WebDAV round trip skipped";
            m_dav = std::make_unique<RcloneWebDav>();
            ASSERT_TRUE(m_dav->start(store, QStringLiteral("reader"), QStringLiteral("pw")));
            const QString url = m_dav->url();
            m_configure = [url] {
                writeSyncConfig(QStringLiteral("webdav"));
                writeSetting(syncWebDavSetting(), WebDavConfig { url, QStringLiteral("reader"), QStringLiteral("pw"), QString() }.toJsonText());
            };
        } else if (QLatin1String(GetParam()) == QLatin1String("s3")) {
            if (!S3Peer::available())
                GTEST_SKIP() << "python3-botocore is not installed: S3 round trip skipped";
            m_s3 = std::make_unique<S3Peer>();
            ASSERT_TRUE(m_s3->start(QStringLiteral("AKID"), QStringLiteral("sk"), QStringLiteral("eu-west-1"), QStringLiteral("books")));
            // The S3 peer does not keep its objects in m_store, so checks that look at files there
            // are left out for it.
            m_folderBacked = false;
            const QString endpoint = m_s3->endpoint();
            m_configure = [endpoint] {
                writeSyncConfig(QStringLiteral("s3"));
                writeSetting(syncS3Setting(), peerConfig(endpoint).toJsonText());
            };
        } else {
            m_configure = [store] { configureLocalStore(store); };
        }
        m_a = newDevice(m_configure);
        m_b = newDevice(m_configure);
    }
    void TearDown() override { ServiceLocator::instance().reset(); }

    std::unique_ptr<RcloneWebDav> m_dav;
    std::unique_ptr<S3Peer> m_s3;
    bool m_folderBacked = true; // the store's files lie in m_store
    QString m_store;
    // Writes the storage settings of the chosen store for a device. It captures plain values, not
    // the server objects.
    std::function<void()> m_configure;
    QString m_a;
    QString m_b;
};

TEST_P(SyncRoundTrip, NotesBooksAndDeletionsTravelBothWaysAndAnIdlePassMovesNothing)
{
    // One device is active at a time; what follows acts on its data until the next useDevice().
    useDevice(m_a);
    const QString book = importText(QStringLiteral("远行.txt"), QStringLiteral("第1章 开始\n山高水长。\n第2章 结束\n风清月明。\n"));
    const QString noteA = addNote(book, QStringLiteral("from A"));
    runPass();
    EXPECT_EQ(SyncController::instance().lastSyncError(), QString());

    useDevice(m_b);
    // This pass brings the book's entry and the note, but not the book's files, which need a pull
    // of their own.
    runPass();
    EXPECT_EQ(SyncController::instance().lastSyncError(), QString());
    EXPECT_EQ(bookTitles(), QStringList { QStringLiteral("远行") });
    EXPECT_FALSE(BookFolder(book).hasSyncedMarker()); // shown with the cloud icon until opened
    EXPECT_TRUE(noteIds().contains(noteA));

    // Opening it downloads it.
    SyncResource pull;
    pull.syncType = SyncResource::Pull;
    pull.type = QStringLiteral("book");
    pull.id = book;
    pull.name = QStringLiteral("远行");
    // The return value is the number of resources accepted, so 1 means the pull was really queued.
    ASSERT_EQ(SyncController::instance().enqueueSyncResource(pull), 1);
    EXPECT_EQ(waitForResource(pull), std::nullopt);
    EXPECT_TRUE(BookFolder(book).hasSyncedMarker());
    EXPECT_TRUE(QFileInfo::exists(BookFolder(book).filePath(QStringLiteral("sections.json"))));

    const QString noteB = addNote(book, QStringLiteral("from B"));
    // Sends B's note up. A sees it only after a pass of its own.
    runPass();

    useDevice(m_a);
    runPass();
    EXPECT_TRUE(noteIds().contains(noteB));

    // A deletes its note; it stays deleted after two passes on each side.
    ServiceLocator::instance().get<NotesDao>().deleteNotes({ noteA });
    runPass();
    useDevice(m_b);
    runPass();
    // The second pass would show whether B's earlier state brings the deleted note back.
    runPass();
    EXPECT_FALSE(noteIds().contains(noteA));
    EXPECT_TRUE(noteIds().contains(noteB));
    useDevice(m_a);
    runPass();
    runPass();
    EXPECT_FALSE(noteIds().contains(noteA));
    EXPECT_TRUE(noteIds().contains(noteB));
    EXPECT_TRUE(deletionLog().isEmpty()); // cleared once the merged state went up

    // Idle: nothing is queued or moved.
    const qint64 before = historyCount();
    // Taken after the last real change, so an archive written again by the idle pass would show as
    // a newer time.
    const QDateTime archiveTime = QFileInfo(storeArchivePath(m_store)).lastModified();
    runPass();
    EXPECT_EQ(historyCount(), before);
    EXPECT_TRUE(SyncController::instance().doneResources().isEmpty());
    if (m_folderBacked)
        EXPECT_EQ(QFileInfo(storeArchivePath(m_store)).lastModified(), archiveTime);
}

TEST_P(SyncRoundTrip, ADeletedBookLeavesTheStoreAndTheOtherDevice)
{
    useDevice(m_a);
    const QString book = importText(QStringLiteral("去.txt"), QStringLiteral("第1章 一\n文字。\n"));
    runPass();
    useDevice(m_b);
    runPass();
    EXPECT_EQ(bookTitles(), QStringList { QStringLiteral("去") });
    SyncResource fetch;
    fetch.syncType = SyncResource::Pull;
    fetch.type = QStringLiteral("book");
    fetch.id = book;
    // B needs the files locally, because the test also checks that the deletion removes them from
    // its disk.
    SyncController::instance().enqueueSyncResource(fetch);
    EXPECT_EQ(waitForResource(fetch), std::nullopt);

    useDevice(m_a);
    ServiceLocator::instance().get<BookDao>().deleteBooks({ book });
    // Deleting the book queues the store deletion by itself, without a pass.
    ASSERT_EQ(SyncController::instance().queue().size(), 1);
    EXPECT_EQ(SyncController::instance().queue().first().syncType, SyncResource::Delete);
    EXPECT_EQ(waitForResource(SyncController::instance().queue().first()), std::nullopt);
    if (m_folderBacked)
        EXPECT_FALSE(QFileInfo::exists(m_store + QStringLiteral("/books/") + book));
    // The wait above covered only the book's files. This pass sends up the metadata from which B
    // learns of the deletion.
    runPass();
    useDevice(m_b);
    ASSERT_TRUE(QFileInfo::exists(BookFolder(book).folderPath())); // B had downloaded it
    runPass();
    // Its only book would go: B asks first, and deletes nothing until the user agrees.
    EXPECT_TRUE(SyncController::instance().largeMergePending());
    EXPECT_EQ(bookTitles(), QStringList { QStringLiteral("去") });
    // Permission alone merges nothing; the pass after it carries out the deletion.
    SyncController::instance().allowLargeMerge();
    runPass();
    EXPECT_TRUE(bookTitles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(BookFolder(book).folderPath()));
    // Asked for once more, the file is not in the store's index any more.
    SyncResource pull;
    pull.syncType = SyncResource::Pull;
    pull.type = QStringLiteral("book");
    pull.id = book;
    SyncController::instance().enqueueSyncResource(pull);
    // A book missing from the store ends the pull with an error text rather than with a silent
    // success.
    EXPECT_TRUE(waitForResource(pull).has_value());
}

TEST_P(SyncRoundTrip, SameDayReadingOnTwoDevicesMergesIntoOneRecord)
{
    useDevice(m_a);
    const QString book = importText(QStringLiteral("书.txt"), QStringLiteral("第1章 一\n文字。\n"));
    runPass();
    // Recorded after A's pass, and A runs no other before B's first one, so the two rows arise
    // independently.
    recordReading(book, 500, 120);
    useDevice(m_b);
    runPass();
    // Makes sure B has no reading row yet, so the next call creates one instead of adding to a
    // merged one.
    ServiceLocator::instance().get<AppDatabase>().customStatement(QStringLiteral("DELETE FROM read_record"));
    recordReading(book, 900, 60); // B's own row for the same day, made before it saw A's
    // Three passes are needed: A sends its row, B merges it with its own and sends the result, and
    // A then takes that result over.
    useDevice(m_a);
    runPass();
    useDevice(m_b);
    runPass();
    const auto onB = readingRows(book);
    useDevice(m_a);
    runPass();
    const auto onA = readingRows(book);
    ASSERT_EQ(onB.size(), 1);
    EXPECT_EQ(onA, onB);
    // The merged row keeps the larger value of each column: 120 from A's (500, 120) and 900 from
    // B's (900, 60). Adding them up would give 180 and 1400, and would count the same reading
    // again whenever a merge is repeated.
    EXPECT_EQ(onB.first().second, qMakePair(qint64(120), qint64(900)));
}

TEST_P(SyncRoundTrip, APullThatCannotDecryptBlocksThePushAndShowsTheError)
{
    useDevice(m_a);
    addNote(QStringLiteral("0123456789ABCDEF0123456789ABCDEF"), QStringLiteral("kept"));
    runPass();
    // The state before B's attempt. It is compared only where the store's files lie in m_store.
    const QByteArray archive = readFile(storeArchivePath(m_store));

    useDevice(m_b);
    // A packed its archive under a different password, so B cannot open it. Pushing B's own state
    // anyway would replace A's note with a state that never contained it.
    writeSetting(syncPasswordSetting(), QStringLiteral("another password"));
    addNote(QStringLiteral("0123456789ABCDEF0123456789ABCDEF"), QStringLiteral("unmerged"));
    runPass();
    EXPECT_FALSE(SyncController::instance().lastSyncError().isEmpty());
    if (m_folderBacked)
        EXPECT_EQ(readFile(storeArchivePath(m_store)), archive); // not overwritten
    useDevice(m_a);
    runPass(); // A still reads its own archive: B pushed nothing over it
    EXPECT_EQ(SyncController::instance().lastSyncError(), QString());
    // Just A's own note: B's "unmerged" one must not have got into the store.
    EXPECT_EQ(noteIds().size(), 1);
}

TEST_P(SyncRoundTrip, WithoutStorageAPassEndsAtOnceAndDropsTheQueue)
{
    useDevice(m_a);
    // An empty configuration means that no storage is chosen, which undoes what m_configure wrote
    // for this device.
    writeSetting(syncConfigSetting(), QString());
    SyncResource pull;
    pull.syncType = SyncResource::Pull;
    pull.type = QStringLiteral("book");
    pull.id = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    // Refused at once, so no entry is left waiting for a store that is not there.
    EXPECT_EQ(SyncController::instance().enqueueSyncResource(pull), 0);
    runPass();
    EXPECT_FALSE(SyncController::instance().isBusy());
    EXPECT_TRUE(SyncController::instance().queue().isEmpty());
    // Missing storage counts as nothing to do, not as a failed pass.
    EXPECT_EQ(SyncController::instance().lastSyncError(), QString());
}

// The strings serve twice: SetUp() compares them to choose the store, with "local" taking the last
// branch, and they become the test name suffix, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Stores, SyncRoundTrip, ::testing::Values("local", "webdav", "s3"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

TEST(SettingsSnapshot, SignLeavesOutUpdateTimesAndImportSkipsEqualValues)
{
    const QByteArray tables("{}");
    const QByteArray a(R"({"reading.goal":{"value":"{\"a\":1}","updateAt":"2025-01-01 10:00:00"}})");
    const QByteArray b(R"({"reading.goal":{"value":"{\"a\":1}","updateAt":"2025-02-01 10:00:00"}})");
    const QByteArray c(R"({"reading.goal":{"value":"{\"a\":2}","updateAt":"2025-02-01 10:00:00"}})");
    // The two differ only in updateAt, so a setting saved again with the same value does not
    // change the sign. The third text changes the value from 1 to 2 and must change it.
    EXPECT_EQ(metadatasync::contentSign(tables, a), metadatasync::contentSign(tables, b));
    EXPECT_NE(metadatasync::contentSign(tables, a), metadatasync::contentSign(tables, c));
    // The tables go into the sign as well, so a change there shows even when the settings are
    // equal.
    EXPECT_NE(metadatasync::contentSign(tables, a), metadatasync::contentSign(QByteArray("{\"x\":1}"), a));
}

} // namespace
