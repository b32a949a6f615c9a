// Whole passes through the controller where a device used to lose, keep or bring back rows:
// local writes while the archive downloads, a push left queued by a failed run, a listing cut
// short, a failing settings import, a book deleted elsewhere while it is open here.
#include "sync_devices.h"

#include "app/router/router_settings.h"
#include "book/store/book_store.h"
#include "data/database/change_logs.h"
#include "data/database/table_ops.h"
#include "i18n/locale_settings.h"
#include "raw_http.h"
#include "sync/metadata/sync_archive.h"
#include "sync/storage/local_folder_storage.h"
#include "sync/ui/sync_page.h"
#include "view/page/bookshelf/open_book.h"
#include "view/page/bookshelf/ui/bookshelf_page.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A folder store that runs a step on the UI thread when the metadata archive has been read (the
// merge is still to come), and that can refuse writes.
class HookedStore : public LocalFolderStorage {
public:
    explicit HookedStore(const QString &root) : LocalFolderStorage(root) {}
    std::function<void()> afterArchiveRead; // run once, on the UI thread
    std::atomic<bool> refuseWrites { false };

    SyncResult read(const QString &path, qint64 maxBytes, QByteArray *bytes) override
    {
        const SyncResult r = LocalFolderStorage::read(path, maxBytes, bytes);
        if (path.startsWith(QLatin1String("metadata")) && path.endsWith(QLatin1String(".zip")) && afterArchiveRead) {
            const std::function<void()> step = std::exchange(afterArchiveRead, {});
            QMetaObject::invokeMethod(qApp, step, Qt::BlockingQueuedConnection);
        }
        return r;
    }
    SyncResult write(const QString &path, const QByteArray &bytes) override
    {
        if (refuseWrites.load())
            return SyncResult::failed(QStringLiteral("store refuses writes"));
        return LocalFolderStorage::write(path, bytes);
    }
};

void setAutoSync(bool on)
{
    SyncConfig c = currentSyncConfig();
    c.autoSync = on;
    writeSetting(syncConfigSetting(), c.toJsonText());
}

class SyncFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_store = testenv::makeTempDir(QStringLiteral("faultstore"));
        const QString store = m_store;
        m_a = newDevice([store] { configureLocalStore(store); });
        m_b = newDevice([store] { configureLocalStore(store); });
    }
    void TearDown() override
    {
        setSyncStorageFactoryForTest({});
        ServiceLocator::instance().reset();
    }
    // Device B's passes go through the hooked store.
    std::shared_ptr<HookedStore> hookB()
    {
        auto hooked = std::make_shared<HookedStore>(m_store);
        setSyncStorageFactoryForTest([hooked] { return hooked; });
        return hooked;
    }
    QString m_store;
    QString m_a;
    QString m_b;
};

const QString kBook = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

TEST_F(SyncFaults, ANoteWrittenAndOneDeletedWhileTheArchiveDownloadsStayAsTheUserLeftThem)
{
    useDevice(m_a);
    const QString first = addNote(kBook, QStringLiteral("from A"));
    runPass();
    useDevice(m_b);
    runPass();
    const QString doomed = addNote(kBook, QStringLiteral("B deletes this during a pull"));
    runPass();
    useDevice(m_a);
    runPass();
    const QString later = addNote(kBook, QStringLiteral("A's later note"));
    runPass();

    useDevice(m_b);
    auto hooked = hookB();
    QString made;
    hooked->afterArchiveRead = [&] {
        made = addNote(kBook, QStringLiteral("written while the archive downloads"));
        ServiceLocator::instance().get<NotesDao>().deleteNotes({ doomed });
    };
    runPass();
    setSyncStorageFactoryForTest({});
    ASSERT_FALSE(made.isEmpty()) << "the pull never read the archive";
    EXPECT_EQ(SyncController::instance().lastSyncError(), QString());
    const QStringList onB = noteIds();
    EXPECT_TRUE(onB.contains(made));
    EXPECT_FALSE(onB.contains(doomed));
    EXPECT_TRUE(onB.contains(first));
    EXPECT_TRUE(onB.contains(later));
    runPass(); // B's write goes up after its merge

    useDevice(m_a);
    runPass();
    EXPECT_TRUE(noteIds().contains(made));
    EXPECT_FALSE(noteIds().contains(doomed));
}

// The other device's archive, made from rows given here, as a newer state of the store.
void putStoreState(const QString &store, const MetadataTables &tables, const QByteArray &settingsJson)
{
    const QByteArray tablesJson = tablesToJson(tables);
    const QString name = QStringLiteral("metadata-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".zip");
    QFile archive(store + QLatin1Char('/') + name);
    ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
    archive.write(syncarchive::write({ { QStringLiteral("database.json"), tablesJson }, { QStringLiteral("settings.json"), settingsJson } },
                                     syncArchivePassword()));
    archive.close();
    QFile info(store + QStringLiteral("/metadata.json"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(QJsonDocument(QJsonObject { { QStringLiteral("sign"), metadatasync::contentSign(tablesJson, settingsJson) },
                                           { QStringLiteral("archive"), name } })
                   .toJson(QJsonDocument::Compact));
}

TEST_F(SyncFaults, APushAFailedRunLeftQueuedNeverUploadsStateThatMissedTheOtherDevicesRows)
{
    useDevice(m_b);
    addNote(kBook, QStringLiteral("B's first"));
    runPass();
    setAutoSync(true);
    const QString fromB = addNote(kBook, QStringLiteral("B's second"));
    auto hooked = hookB();
    hooked->refuseWrites = true;
    SyncController &sync = SyncController::instance();
    sync.scheduleMetadataSync(true); // a run outside a pass: the pull merges, the push fails and stays
    awaitServingEvents(sync.runCompletion());
    ASSERT_EQ(sync.queue().size(), 1);
    EXPECT_EQ(sync.queue().first().syncType, SyncResource::Push);

    // Meanwhile another device adds a note to the store.
    MetadataTables tables = readLocalTables(ServiceLocator::instance().get<AppDatabase>());
    TableRows &notes = tables.tables[QStringLiteral("book_notes")];
    sql::Values other = notes.rows.front();
    const QString elsewhere = QStringLiteral("01a2bb44-0000-7000-8000-000000000001");
    other[size_t(notes.columns.indexOf(QStringLiteral("id")))] = sql::Value(elsewhere);
    notes.rows.erase(std::remove_if(notes.rows.begin(), notes.rows.end(),
                                    [&](const sql::Values &r) { return sql::valueText(r[0]) == fromB; }), notes.rows.end());
    notes.rows.push_back(other);
    putStoreState(m_store, tables, metadatasync::buildSettingsSnapshot());

    // The next run outside a pass (its queue still holds the failed push) with writes working.
    hooked->refuseWrites = false;
    sync.scheduleMetadataSync(true);
    awaitServingEvents(sync.runCompletion());
    setSyncStorageFactoryForTest({});
    EXPECT_TRUE(noteIds().contains(elsewhere)) << "the push went out before a merge and dropped the other device's note";
    EXPECT_TRUE(noteIds().contains(fromB));
    newDevice([store = m_store] { configureLocalStore(store); });
    runPass();
    EXPECT_TRUE(noteIds().contains(elsewhere));
    EXPECT_TRUE(noteIds().contains(fromB));
}

// Downloaded books, each with its folder; a merge that removes a fifth of them or fewer does
// not ask first.
QStringList addDownloadedBooks(int count)
{
    QStringList ids;
    AppDatabase &db = ServiceLocator::instance().get<AppDatabase>();
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('A')).toUpper();
        auto c = BookTableCompanion::insert(QStringLiteral("Book %1").arg(i), QStringLiteral("books/%1/%1").arg(id), true, false, i, 100);
        c.id = id;
        insertColumns(db, BookEntry::table(), c.toColumns());
        recordCreation(id);
        QDir().mkpath(BookFolder(id).folderPath());
        QFile marker(BookFolder(id).filePath(id + QStringLiteral(".synced")));
        marker.open(QIODevice::WriteOnly);
        ids << id;
    }
    return ids;
}

MetadataTables withoutBook(const QString &id)
{
    MetadataTables tables = readLocalTables(ServiceLocator::instance().get<AppDatabase>());
    auto &rows = tables.tables[QStringLiteral("book")].rows;
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const sql::Values &r) { return sql::valueText(r[0]) == id; }), rows.end());
    return tables;
}

TEST_F(SyncFaults, AFailingSettingsImportStillRemovesDeletedBooksAndCountsAsAFailedPull)
{
    useDevice(m_b);
    const QStringList books = addDownloadedBooks(6);
    runPass();
    const QString gone = books.first();
    ASSERT_TRUE(QFileInfo::exists(BookFolder(gone).folderPath()));
    // A value of no stored form makes the import throw.
    putStoreState(m_store, withoutBook(gone), R"({"reading.goal":{"value":[1,2],"updateAt":"2099-01-01 00:00:00"}})");
    const QByteArray info = readFile(m_store + QStringLiteral("/metadata.json"));

    runPass();
    EXPECT_FALSE(SyncController::instance().lastSyncError().isEmpty());
    EXPECT_FALSE(bookTitles().contains(QStringLiteral("Book 0")));
    EXPECT_FALSE(QFileInfo::exists(BookFolder(gone).folderPath()));
    EXPECT_EQ(readFile(m_store + QStringLiteral("/metadata.json")), info); // nothing pushed after the failed pull
}

TEST_F(SyncFaults, ABookDeletedElsewhereWhileOpenHereKeepsItsFolderUntilTheReaderCloses)
{
    useDevice(m_b);
    const QStringList books = addDownloadedBooks(10);
    runPass();
    const QString open = books.first();
    const QString other = books.last();
    writeSetting(lastReadBookCodeSetting(), open); // the reader shows it
    MetadataTables tables = withoutBook(open);
    auto &rows = tables.tables[QStringLiteral("book")].rows;
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const sql::Values &r) { return sql::valueText(r[0]) == other; }), rows.end());
    putStoreState(m_store, tables, metadatasync::buildSettingsSnapshot());

    runPass();
    EXPECT_EQ(SyncController::instance().lastSyncError(), QString());
    EXPECT_EQ(bookTitles().size(), 8);
    EXPECT_TRUE(QFileInfo::exists(BookFolder(open).folderPath()));
    EXPECT_FALSE(QFileInfo::exists(BookFolder(other).folderPath()));

    writeSetting(lastReadBookCodeSetting(), QString()); // the reader closes
    EXPECT_FALSE(QFileInfo::exists(BookFolder(open).folderPath()));
}

TEST_F(SyncFaults, AFolderLeftForAnOpenBookGoesAtTheNextStart)
{
    useDevice(m_b);
    const QStringList books = addDownloadedBooks(6);
    runPass();
    writeSetting(lastReadBookCodeSetting(), books.first());
    putStoreState(m_store, withoutBook(books.first()), metadatasync::buildSettingsSnapshot());
    runPass();
    ASSERT_TRUE(QFileInfo::exists(BookFolder(books.first()).folderPath()));
    // The app ended inside the reader (the setting still names the book); at the next start no
    // book is open.
    useDevice(m_b);
    syncStartupStep();
    EXPECT_FALSE(QFileInfo::exists(BookFolder(books.first()).folderPath()));
}

// A store whose root listing is cut short: earlier the missing metadata.json planned a push of
// this device's state over the store.
TEST(SyncCutListing, AListingCutShortNeverMakesAPushOverTheStore)
{
    FakeDav dav;
    const auto configure = [&dav] {
        writeSyncConfig(QStringLiteral("webdav"));
        writeSetting(syncWebDavSetting(), WebDavConfig { dav.url(), QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("f") }.toJsonText());
    };
    const QString a = newDevice(configure);
    const QString fromA = addNote(kBook, QStringLiteral("A's note"));
    runPass();
    ASSERT_EQ(SyncController::instance().lastSyncError(), QString());
    ASSERT_TRUE(dav.files.contains(QStringLiteral("metadata.json")));

    dav.before = [](const RawHttpServer::Request &r, QTcpSocket *socket) {
        if (r.method != "PROPFIND" || r.header("Depth") != "1")
            return false;
        RawHttpServer::cutShort(socket, 207, "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/f/</d:href>", 4000);
        return true;
    };
    newDevice(configure);
    addNote(kBook, QStringLiteral("B's note"));
    runPass();
    EXPECT_TRUE(noteIds().contains(fromA)) << "B pushed without merging the store";
    useDevice(a);
    runPass();
    EXPECT_TRUE(noteIds().contains(fromA));
    EXPECT_EQ(noteIds().size(), 2);
    ServiceLocator::instance().reset();
}

// Tapping a book that is on another device only: its download is queued once and the sync
// details show it.
TEST(SyncBookTap, ABookNotDownloadedQueuesItsPullOnceAndOpensTheSyncDetails)
{
    const QString store = testenv::makeTempDir(QStringLiteral("tapstore"));
    newDevice([store] { configureLocalStore(store); });
    readerNavigation().isStorageConfigured = [] { return isStorageConfigured(); };
    readerNavigation().pullBook = pullBookWithDetails;
    QWidget window;
    window.resize(900, 700);
    window.show();
    BookEntry book;
    book.id = kBook;
    book.title = QStringLiteral("Elsewhere");
    book.type = QStringLiteral("txt");
    for (int tap = 0; tap < 2; ++tap) {
        openBook(&window, book, std::nullopt, false);
        EXPECT_TRUE(testenv::waitUntil([] {
            for (QWidget *w : QApplication::allWidgets())
                if (qobject_cast<SyncDetailsView *>(w) && w->isVisible())
                    return true;
            return false;
        })) << "tap " << tap;
        int pulls = 0;
        for (const QList<SyncResource> *list : { &SyncController::instance().queue(), &SyncController::instance().doneResources() })
            for (const SyncResource &r : *list)
                pulls += r.syncType == SyncResource::Pull && r.id == kBook;
        EXPECT_EQ(pulls, 1) << "tap " << tap;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != &window && w->isVisible())
                w->close();
    }
    awaitServingEvents(SyncController::instance().passCompletion());
    awaitServingEvents(SyncController::instance().runCompletion());
    readerNavigation() = ReaderNavigation {};
    ServiceLocator::instance().reset();
}

} // namespace
