// folimo-bench sync --root DIR --webdav URL --user U --password P --books N: fills N books'
// metadata (each with notes and reading records) on a fresh root, pushes it to a new folder of
// the WebDAV server, lets a second root pull it and add a note, and times the first push, the
// pull-and-merge of that change on the first root and an idle pass; then times the pull of the
// largest archive the caps admit and its peak memory.
//
// folimo-bench sync --soak ROUNDS --store DIR [--root DIR]: two roots (two processes of this
// tool) sync one local-folder store, half the rounds at the same time and half one after the
// other, writing and deleting notes, tags and reading records before each pass, between the
// archive's download and the merge, and while the push writes; then counts the rows lost and
// brought back.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/ids.h"
#include "app/core/service_locator.h"
#include "data/database/app_database.h"
#include "data/database/change_logs.h"
#include "data/database/dao/notes_dao.h"
#include "data/database/register_database.h"
#include "data/database/table_ops.h"
#include "settings/box_store.h"
#include "sync/metadata/metadata_sync.h"
#include "sync/metadata/sync_archive.h"
#include "sync/storage/local_folder_storage.h"
#include "sync/sync_controller.h"
#include "view/page/bookshelf/book_tag_writes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>

#include <iostream>
#include <string>

namespace {

// Measures and checks metadata sync by driving the real sync code against roots it fills itself.
// The services, folders and settings are shared by the whole process, so useRoot has to switch
// them before anything is configured, written or counted on a root. The WebDAV timings switch
// between two roots inside one process. The largest pull and the soak instead start this same
// executable again with internal flags, and the parent collects what the children print. Errors
// travel as exceptions, except in a soak device, which turns them into an answer line and carries
// on.
void useRoot(const QString &root)
{
    // The order matters: the services of the previous root go before the folders change, and the
    // open boxes are closed before the settings store is opened again, so that nothing of the old
    // root is carried into the new one.
    ServiceLocator::instance().reset();
    setAppFolders(root);
    boxes::closeAll();
    openSettingsStore();
    registerDatabase();
    installDatabaseRegistrar();
    // The setting entries outlive the switch and nothing was written through them, so they are
    // told by hand that their values may now differ.
    for (SettingEntryBase *e : std::initializer_list<SettingEntryBase *> { &syncConfigSetting(), &syncMetadataSignSetting(),
                                                                           &syncWebDavSetting(), &syncLocalSetting(), &syncPasswordSetting() })
        e->notifyChanged();
}

// Writes to the settings of the current root, so useRoot comes first. Both roots are given the
// same config, folder included, which is what makes them meet on the server.
void configure(const WebDavConfig &dav)
{
    SyncConfig config;
    config.storage = QStringLiteral("webdav");
    writeSetting(syncConfigSetting(), config.toJsonText());
    writeSetting(syncWebDavSetting(), dav.toJsonText());
}

// Rows as the app writes them, and the creation log entries the app's writes would leave.
void fill(AppDatabase &db, int books)
{
    Batch batch;
    QStringList created;
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    for (int i = 0; i < books; ++i) {
        // The id is derived from the book's number alone, so other code can name a book without
        // looking it up; the note made on the second root finds book 0 this way.
        const QString id = md5Hex(QStringLiteral("sync bench book %1").arg(i));
        auto c = BookTableCompanion::insert(QStringLiteral("Book %1").arg(i), QStringLiteral("books/%1/%1").arg(id), true, false, i + 1, 50000 + i);
        c.id = id;
        addInsert(batch, BookEntry::table(), c.toColumns());
        created << id;
        // Five notes and three reading records a book: 1,000 books make 1,000 + 5,000 + 3,000 =
        // 9,000 rows.
        for (int n = 0; n < 5; ++n) {
            auto note = BookNotesTableCompanion::insert(id, n, n * 3, 0, NoteType::underline, NoteStyleType::solid);
            note.id = newRowId();
            note.description = std::optional<QString>(QStringLiteral("A marked passage %1 of book %2").arg(n).arg(i));
            addInsert(batch, BookNotes::table(), note.toColumns());
            created << note.id.value();
        }
        for (int d = 0; d < 3; ++d) {
            // The three records of a book fall on three successive days, shifted by the book's
            // number: book 31 gets 1, 2 and 3 days ago.
            auto r = ReadRecordTableCompanion::insert(id, 600 + d, 3000 + d, QDate::currentDate().addDays(-d - i % 30).toString(QStringLiteral("yyyy-MM-dd")));
            r.id = newRowId();
            addInsert(batch, ReadRecord::table(), r.toColumns());
            created << r.id.value();
        }
    }
    Q_UNUSED(today);
    db.runBatch(batch);
    // Logged once the batch has returned, with the ids of all three tables in one list.
    logCreatedIds(created);
}

// Runs one whole pass on the current root and returns its wall-clock milliseconds. The controller
// keeps a pass's failure in lastSyncError, so it is checked here and thrown; a number that comes
// back belongs to a pass that reported no error.
double timedPass()
{
    SyncController &sync = SyncController::instance();
    QElapsedTimer timer;
    timer.start();
    sync.triggerSync();
    waitOn(sync.passCompletion());
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!sync.lastSyncError().isEmpty())
        throw AppError(QStringLiteral("sync failed: ") + sync.lastSyncError());
    return ms;
}

// For statements that give one row whose first column is a number; it asks the database of
// whichever root is current.
qint64 count(const char *sqlText)
{
    return sql::valueText(ServiceLocator::instance().get<AppDatabase>().customSelect(QString::fromLatin1(sqlText)).row(0).at(0)).toLongLong();
}

int runWebDavBench(const QStringList &args)
{
    const int books = benchOption(args, QStringLiteral("--books"), QStringLiteral("1000")).toInt();
    const QString url = benchOption(args, QStringLiteral("--webdav"));
    if (books <= 0 || url.isEmpty())
        throw AppError(QStringLiteral("--webdav URL and a positive --books are needed"));
    // A new folder name for each run, so the first push finds nothing of an earlier run there.
    const WebDavConfig dav { url, benchOption(args, QStringLiteral("--user")), benchOption(args, QStringLiteral("--password")),
                             QStringLiteral("folimo-bench/") + QUuid::createUuid().toString(QUuid::WithoutBraces) };

    const QString first = benchUseRoot(args);
    benchOpenFreshDatabase();
    useRoot(first);
    configure(dav);
    fill(ServiceLocator::instance().get<AppDatabase>(), books);
    // Taken before any sync as the yardstick for both roots: 5,000 for 1,000 books, then 5,001
    // once the second root's note has arrived.
    const qint64 notes = count("SELECT count(*) FROM book_notes");
    const double push = timedPass();

    QTemporaryDir second;
    useRoot(second.path());
    configure(dav);
    // This pass brings the rows over and is not timed. The second root starts without notes, so an
    // equal count means that all of them came.
    timedPass();
    if (count("SELECT count(*) FROM book_notes") != notes)
        throw AppError(QStringLiteral("the second root did not receive the notes"));
    auto note = BookNotesTableCompanion::insert(md5Hex(QStringLiteral("sync bench book 0")), 0, 0, 0, NoteType::underline, NoteStyleType::solid);
    note.description = std::optional<QString>(QStringLiteral("made on the second root"));
    ServiceLocator::instance().get<NotesDao>().upsertNote(note);
    // Sends the new note to the server; without this pass the first root would have nothing to
    // merge.
    timedPass();

    // No configure here: the first root still has the settings written to its own store.
    useRoot(first);
    const double merge = timedPass();
    if (count("SELECT count(*) FROM book_notes") != notes + 1)
        throw AppError(QStringLiteral("the change of the second root did not arrive"));
    const double idle = timedPass();
    // A pass that moved a resource was not idle, and its time would be printed under the wrong
    // name.
    if (!SyncController::instance().doneResources().isEmpty())
        throw AppError(QStringLiteral("the idle pass moved something"));

    benchPrint(QStringLiteral("books"), QString::number(books));
    // Counted at the end, so the note of the second root is included: 9,001 for 1,000 books.
    benchPrint(QStringLiteral("rows"), QString::number(count("SELECT (SELECT count(*) FROM book) + (SELECT count(*) FROM book_notes)"
                                                             " + (SELECT count(*) FROM read_record)")));
    benchPrint(QStringLiteral("first push ms"), QString::number(push, 'f', 1));
    benchPrint(QStringLiteral("merge ms"), QString::number(merge, 'f', 1));
    benchPrint(QStringLiteral("idle pass ms"), QString::number(idle, 'f', 1));
    return 0;
}

// ---- the pull of the largest archive the caps admit ----

// The archive: one table of rows just under the cell cap, strings filling the document up to
// just under its size cap; every row valid, so the whole merge runs.
QByteArray largestAdmittedArchive(const QByteArray &password, QByteArray *tablesJson)
{
    const QStringList columns { QStringLiteral("id"), QStringLiteral("update_at"), QStringLiteral("create_at"), QStringLiteral("name"),
                                QStringLiteral("icon"), QStringLiteral("sort_type"), QStringLiteral("sort_index"), QStringLiteral("private") };
    // There are eight columns, so the 16 cells held back are two rows, and the division rounds
    // down further. The row count therefore stays under the cap even if the number of columns
    // changes.
    const qint64 rows = (kMaxTableCells - 16) / columns.size();
    // 64 KiB are held back for the header, the closing brackets and rounding.
    const qint64 budget = metadatasync::kMaxTablesEntryBytes - (64 << 10);
    const QByteArray time = "\"2025-01-02 03:04:05.000Z\"";
    // The last four columns: icon and sort_type are null, sort_index and private are 0. The order
    // has to follow the column list above.
    const QByteArray fixed = ",null,null,0,0]";
    QByteArray json = "{\"schemaVersion\":13,\"tables\":{\"book_tag\":{\"columns\":[";
    for (int i = 0; i < columns.size(); ++i)
        json += (i ? ",\"" : "\"") + columns[i].toLatin1() + '"';
    json += "],\"rows\":[";
    const qint64 perRow = budget / rows;
    json.reserve(budget + 4096);
    for (qint64 i = 0; i < rows; ++i) {
        QByteArray row = (i ? ",[\"" : "[\"") + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "\"," + time + ',' + time + ",\"";
        // The name fills the row up to its share. Of the 2 bytes taken off, one is the closing
        // quote and one is spare. With a share of 500, the text before the name is 96 bytes and
        // the fixed end 15, so the name gets 387 and the row comes to 499. The lower bound of 1
        // keeps the length positive when the share is small.
        const qint64 nameLength = std::max<qint64>(1, perRow - row.size() - 2 - fixed.size());
        row += QByteArray(nameLength, 'n') + '"' + fixed;
        json += row;
    }
    // The caller gets the same bytes that go into the archive, because it has to compute the sign
    // from them.
    json += "]}}}";
    *tablesJson = json;
    return syncarchive::write({ { QString::fromLatin1(metadatasync::kTablesEntry), json },
                                { QString::fromLatin1(metadatasync::kSettingsEntry), QByteArray("{}") } },
                              password);
}

// In a process of its own, so that its peak memory is that of the pull alone.
int runHostilePullChild(const QStringList &args)
{
    const QString root = benchUseRoot(args);
    benchOpenFreshDatabase();
    useRoot(root);
    const QString store = root + QStringLiteral("/store");
    QDir().mkpath(store);
    QByteArray tablesJson;
    {
        // The inner braces free the archive's bytes before the pull, which reads them again from
        // the file.
        const QByteArray archive = largestAdmittedArchive(syncArchivePassword(), &tablesJson);
        QFile file(store + QStringLiteral("/metadata-00000000-0000-0000-0000-000000000000.zip"));
        if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size())
            throw AppError(QStringLiteral("cannot write the archive"));
        benchPrint(QStringLiteral("hostile archive bytes"), QString::number(archive.size()));
    }
    benchPrint(QStringLiteral("hostile table document bytes"), QString::number(tablesJson.size()));
    // The sign covers the table document and the settings document, so the "{}" here has to equal
    // the settings entry put into the archive.
    const QString sign = metadatasync::contentSign(tablesJson, QByteArray("{}"));
    // Frees the large document before the pull begins, so the two are not in memory together.
    tablesJson = QByteArray();
    // The index of the store: it names the archive and carries its sign. The name has to be the
    // one the archive was written under above.
    QFile info(store + QStringLiteral("/metadata.json"));
    info.open(QIODevice::WriteOnly);
    info.write(QJsonDocument(QJsonObject { { QStringLiteral("sign"), sign },
                                           { QStringLiteral("archive"), QStringLiteral("metadata-00000000-0000-0000-0000-000000000000.zip") } })
                   .toJson(QJsonDocument::Compact));
    info.close();
    // Read after the archive has been built and freed, so that the figure after the pull has
    // something to be compared with.
    const qint64 before = peakRssKiB();
    LocalFolderStorage storage(store);
    QElapsedTimer timer;
    timer.start();
    // Calls the pull directly, without the controller, and passes empty merge logs: this root has
    // made no changes of its own.
    const metadatasync::PullOutcome out = metadatasync::pull(
        storage, ServiceLocator::instance().get<AppDatabase>(), [] { return MergeLogs {}; }, syncArchivePassword(), true);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    // A pull that inserted no rows did not do the work being measured, so its time and memory are
    // not printed.
    if (!out.merged || out.merge.inserted <= 0)
        throw AppError(QStringLiteral("the hostile archive merged nothing"));
    benchPrint(QStringLiteral("hostile rows merged"), QString::number(out.merge.inserted));
    benchPrint(QStringLiteral("hostile pull ms"), QString::number(ms, 'f', 1));
    benchPrint(QStringLiteral("hostile pull rss before KiB"), QString::number(before));
    benchPrint(QStringLiteral("hostile pull peak rss KiB"), QString::number(peakRssKiB()));
    return 0;
}

// Starts this executable again with the internal flag and waits up to ten minutes. The child's
// stderr passes straight through, while its stdout is collected and printed once it has succeeded.
// The folder is declared before the process, so it is destroyed after it.
void runHostilePull()
{
    QTemporaryDir root;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("sync"), QStringLiteral("--hostile-pull"), QStringLiteral("--root"), root.path() });
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        throw AppError(QStringLiteral("the pull of the largest admitted archive failed"));
    std::fputs(child.readAllStandardOutput().constData(), stdout);
    std::fflush(stdout);
}

// ---- the two-root soak ----

// One device of the soak: reads commands on stdin ("round", "settle", "dump", "quit"), answers
// each with "ok" (or "failed <error>") after the lines it owes, and reports each row it writes
// ("+ id") and deletes ("- id").
class SoakDevice {
public:
    SoakDevice(const QString &store, quint32 seed, int lane) : m_random(seed), m_lane(lane)
    {
        // One store object serves the whole life of the device, and the factory hands out that
        // same object. Otherwise the budgets set in run would not reach the store the controller
        // uses.
        m_hooked = std::make_shared<HookedStore>(store, this);
        setSyncStorageFactoryForTest([hooked = m_hooked] { return hooked; });
        AppDatabase &db = ServiceLocator::instance().get<AppDatabase>();
        // Holds only for a root without notes; one that already has them keeps its rows. The ids
        // of these rows are not reported, so the parent counts them neither as written nor as
        // lost, though they do show up in a dump.
        if (rows(tables::bookNotes).isEmpty()) {
            // Rows never deleted, so that no merge would empty a table (that asks first).
            note(QStringLiteral("sentinel"));
            tag(QStringLiteral("sentinel"));
            record();
        }
        // Days continue after the rows already there. On a new root the fixed record took number
        // 1, one row is present, and the next record gets 2.
        m_recordDay = int(rows(tables::readRecord).size()) + 1;
        Q_UNUSED(db);
    }

    void run()
    {
        std::string line;
        // The loop also ends when stdin is closed, so a device does not outlive a parent that went
        // away.
        while (std::getline(std::cin, line)) {
            const QString command = QString::fromStdString(line).trimmed();
            if (command == QLatin1String("quit"))
                return;
            try {
                if (command == QLatin1String("round")) {
                    // The upper bound is exclusive: one to three changes before the pass.
                    const int n = int(m_random.bounded(1, 4));
                    for (int i = 0; i < n; ++i)
                        randomChange();
                    // Set before the pass starts: one change at its first archive read and one at
                    // its first archive write. A settle leaves both at 0 and so makes no changes.
                    m_hooked->changesAtDownload = 1;
                    m_hooked->changesAtPush = 1;
                    pass();
                } else if (command == QLatin1String("settle")) {
                    pass();
                } else if (command == QLatin1String("dump")) {
                    for (const QString &table : { tables::bookNotes, tables::bookTag, tables::readRecord })
                        for (const QString &id : rows(table))
                            say("= " + id.toUtf8());
                }
                say("ok");
            } catch (const std::exception &e) {
                // A failed command does not end the device. Line breaks are taken out because the
                // parent reads the answer as a single line.
                say("failed " + QByteArray(e.what()).replace('\n', ' '));
            }
        }
    }

    // Runs on the UI thread.
    void randomChange()
    {
        // 0, 1 and 2 each create a row and 3, 4 and 5 delete one, so half the draws are deletions.
        // The row is written before its id is reported, so a write that throws is not counted.
        switch (m_random.bounded(6)) {
        case 0:
            return say("+ " + note(QStringLiteral("soak")).toUtf8());
        case 1:
            return say("+ " + tag(QStringLiteral("soak")).toUtf8());
        case 2:
            return say("+ " + record().toUtf8());
        default:
            return deleteOne();
        }
    }

private:
    // A local folder store that changes the device's own tables in the middle of a pass, at the
    // two points where the sync holds a view of the data that is just becoming stale. Reading and
    // writing itself is left to the base class.
    class HookedStore : public LocalFolderStorage {
    public:
        HookedStore(const QString &root, SoakDevice *device) : LocalFolderStorage(root), m_device(device) {}
        // Atomic because the device sets the budgets on the UI thread while the store's calls come
        // from another one.
        std::atomic<int> changesAtDownload { 0 };
        std::atomic<int> changesAtPush { 0 };
        SyncResult read(const QString &path, qint64 maxBytes, QByteArray *bytes) override
        {
            const SyncResult r = LocalFolderStorage::read(path, maxBytes, bytes);
            // The change is made whatever the read returned, so a failed read uses up the budget
            // too.
            if (isArchive(path))
                change(changesAtDownload); // the archive is in, the merge still to come
            return r;
        }
        SyncResult write(const QString &path, const QByteArray &bytes) override
        {
            // Before the base class writes, so the new change is not in the bytes being stored and
            // has to survive until a later pass.
            if (isArchive(path))
                change(changesAtPush); // the push has read the tables already
            return LocalFolderStorage::write(path, bytes);
        }

    private:
        static bool isArchive(const QString &path)
        {
            // Takes in metadata-….zip but not metadata.json, so access to the index does not use
            // up a change.
            return path.startsWith(QLatin1String("metadata")) && path.endsWith(QLatin1String(".zip"));
        }
        void change(std::atomic<int> &budget)
        {
            // fetch_sub returns the value before the subtraction. With a budget of 1 the first
            // call sees 1 and goes on; the next sees 0 and returns, leaving -1, which pass sets
            // back to 0.
            if (budget.fetch_sub(1) <= 0)
                return;
            // Blocks the calling thread until the change is made, which fixes its place in the
            // pass. It would deadlock if called on the UI thread itself, and it needs that thread
            // to handle events while pass is waiting.
            QMetaObject::invokeMethod(qApp, [device = m_device] { device->randomChange(); }, Qt::BlockingQueuedConnection);
        }
        // Borrowed, not owned. The factory's shared pointer can keep the store alive longer than
        // the device, so no pass with a change left to make may run once the device is gone.
        SoakDevice *m_device;
    };

    static void say(const QByteArray &line)
    {
        // std::endl flushes each line. Without that the answer could sit in the buffer while the
        // parent waits for it.
        std::cout << line.constData() << std::endl;
    }
    static QStringList rows(const QString &table)
    {
        QStringList out;
        const sql::ResultSet r = ServiceLocator::instance().get<AppDatabase>().customSelect(
            QStringLiteral("SELECT id FROM ") + quoteName(table) + QStringLiteral(" ORDER BY id"));
        for (int i = 0; i < r.size(); ++i)
            out << sql::valueText(r.row(i).at(0));
        return out;
    }
    // Ids of the rows whose column does not hold the sentinel text. IS NOT also keeps rows where
    // the column is NULL, which a plain unequal would drop. For reading records the column is a
    // number, so every record passes and deleteOne has to hold one back itself.
    static QStringList deletable(const QString &table, const QString &column)
    {
        QStringList out;
        const sql::ResultSet r = ServiceLocator::instance().get<AppDatabase>().customSelect(
            QStringLiteral("SELECT id FROM ") + quoteName(table) + QStringLiteral(" WHERE ") + quoteName(column)
            + QStringLiteral(" IS NOT 'sentinel' ORDER BY id"));
        for (int i = 0; i < r.size(); ++i)
            out << sql::valueText(r.row(i).at(0));
        return out;
    }
    QString note(const QString &text)
    {
        auto c = BookNotesTableCompanion::insert(md5Hex(QStringLiteral("soak book")), 0, 0, 0, NoteType::underline, NoteStyleType::solid);
        c.description = std::optional<QString>(text);
        return ServiceLocator::instance().get<NotesDao>().upsertNote(c);
    }
    QString tag(const QString &name) { return insertTag(BookTagTableCompanion::insert(name, false)); }
    // Device 0 takes even day offsets and device 1 odd ones: number 5 is 10 days after 1 January
    // 1990 on device 0, the 11th, and 11 days after on device 1, the 12th.
    QString record()
    {
        // Each device its own days, so that no two records share a book and a day.
        const QString day = QDate(1990, 1, 1).addDays(qint64(m_recordDay++) * 2 + m_lane).toString(QStringLiteral("yyyy-MM-dd"));
        auto c = ReadRecordTableCompanion::insert(md5Hex(QStringLiteral("soak book")), 60, 300, day);
        c.id = newRowId();
        insertColumns(ServiceLocator::instance().get<AppDatabase>(), ReadRecord::table(), c.toColumns());
        // The row went straight into the table, so its creation is logged here by hand, as its
        // deletion is in deleteOne.
        recordCreation(c.id.value());
        return c.id.value();
    }
    void deleteOne()
    {
        const int table = int(m_random.bounded(3));
        AppDatabase &db = ServiceLocator::instance().get<AppDatabase>();
        const QStringList ids = table == 0 ? deletable(tables::bookNotes, QStringLiteral("description"))
            : table == 1                   ? deletable(tables::bookTag, QStringLiteral("name"))
                                           : deletable(tables::readRecord, QStringLiteral("read_seconds"));
        // The list is ordered by id, so mid(1) leaves out the lowest one and a deletion never
        // takes the last record of the table.
        const QStringList candidates = table == 2 ? ids.mid(1) : ids; // the first record is the sentinel
        // Nothing to delete is no error: no line is reported. The check also keeps the range of
        // the random index below from being empty.
        if (candidates.isEmpty())
            return;
        const QString id = candidates[int(m_random.bounded(int(candidates.size())))];
        if (table == 0) {
            ServiceLocator::instance().get<NotesDao>().deleteNotes({ id });
        } else if (table == 1) {
            deleteTag(id);
        } else {
            deleteByIds(db, tables::readRecord, { id });
            recordDeletions({ id });
        }
        // Reported only after the deletion went through, so one that throws is not counted as
        // deleted.
        say("- " + id.toUtf8());
    }
    void pass()
    {
        SyncController &sync = SyncController::instance();
        sync.triggerSync();
        waitOn(sync.passCompletion());
        // Cleared before the error check, so a failed round leaves no change over for a later
        // settle, which has to run without any.
        m_hooked->changesAtDownload = 0;
        m_hooked->changesAtPush = 0;
        if (!sync.lastSyncError().isEmpty())
            throw AppError(sync.lastSyncError());
    }

    std::shared_ptr<HookedStore> m_hooked;
    QRandomGenerator m_random;
    int m_lane;
    int m_recordDay = 1;
};

// Opens the database under the root as it stands, without starting a fresh one. The settings have
// to be written before the device runs its first pass, and the store path in them is the same one
// the hooked store is given.
int runSoakDevice(const QStringList &args)
{
    const QString root = benchUseRoot(args);
    benchOpenDatabase();
    useRoot(root);
    SyncConfig config;
    config.storage = QStringLiteral("local");
    writeSetting(syncConfigSetting(), config.toJsonText());
    writeSetting(syncLocalSetting(), LocalFolderConfig { benchOption(args, QStringLiteral("--store")) }.toJsonText());
    SoakDevice device(benchOption(args, QStringLiteral("--store")), quint32(benchOption(args, QStringLiteral("--seed")).toUInt()),
                      benchOption(args, QStringLiteral("--lane")).toInt());
    device.run();
    ServiceLocator::instance().reset();
    return 0;
}

// The parent's side of one device process.
class SoakPeer {
public:
    // The seeds are fixed, 1000 and 1001, so each device draws the same random numbers in every
    // run. Stderr is passed through, because stdout carries the answers.
    SoakPeer(const QString &root, const QString &store, int lane)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
                        { QStringLiteral("sync"), QStringLiteral("--soak-device"), QStringLiteral("--root"), root, QStringLiteral("--store"),
                          store, QStringLiteral("--seed"), QString::number(1000 + lane), QStringLiteral("--lane"), QString::number(lane) });
        if (!m_process.waitForStarted(30000))
            throw AppError(QStringLiteral("a soak device did not start"));
    }
    // Also runs when the soak is left by an exception, so the devices are asked to quit, and
    // killed after 30 seconds if they have not.
    ~SoakPeer()
    {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(30000))
            m_process.kill();
    }
    void send(const char *command) { m_process.write(QByteArray(command) + '\n'); }
    // Reads the device's lines up to its "ok" or "failed"; false after a failed command.
    bool answer(QSet<QString> *written, QSet<QString> *deleted, QSet<QString> *dumped)
    {
        for (;;) {
            // Complete lines already buffered are used first, even if the process has ended.
            // Otherwise each wait for new output may take five minutes, and a device that is gone
            // or silent ends the whole soak with an exception.
            while (!m_process.canReadLine()) {
                if (m_process.state() != QProcess::Running || !m_process.waitForReadyRead(300000))
                    throw AppError(QStringLiteral("a soak device stopped answering"));
            }
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (line == QLatin1String("ok"))
                return true;
            if (line.startsWith(QLatin1String("failed"))) {
                // Rows reported before the failure are already in the sets, as they were really
                // written or deleted.
                m_lastFailure = line;
                return false;
            }
            // Cuts off the two-character prefix: "+ abc" gives "abc". Only dumped may be null; the
            // other two sets are needed for every command.
            const QString id = line.mid(2);
            if (line.startsWith(QLatin1String("+ ")))
                written->insert(id);
            else if (line.startsWith(QLatin1String("- ")))
                deleted->insert(id);
            else if (line.startsWith(QLatin1String("= ")) && dumped)
                dumped->insert(id);
        }
    }
    QString lastFailure() const { return m_lastFailure; }

private:
    QProcess m_process;
    QString m_lastFailure;
};

int runSoak(const QStringList &args)
{
    const int rounds = benchOption(args, QStringLiteral("--soak")).toInt();
    const QString given = benchOption(args, QStringLiteral("--store"));
    if (rounds <= 0 || given.isEmpty())
        throw AppError(QStringLiteral("a positive --soak ROUNDS and --store DIR are needed"));
    // A new folder inside the one given: nothing of what is there is touched.
    const QString store = QDir(given).absoluteFilePath(QStringLiteral("soak-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!QDir().mkpath(store))
        throw AppError(QStringLiteral("cannot make the store folder in ") + given);
    // Declared outside the block of the peers, so the folder is still there until both devices
    // have ended. It holds the roots only when --root is not given.
    QTemporaryDir temp;
    const QString base = benchOption(args, QStringLiteral("--root"), temp.path());
    QSet<QString> written, deleted, onA, onB;
    int failed = 0;
    QString lastFailure;
    {
        SoakPeer a(base + QStringLiteral("/a"), store, 0);
        SoakPeer b(base + QStringLiteral("/b"), store, 1);
        // One command and its answer. A failed pass is counted and the soak goes on, since a later
        // pass can still bring the rows across.
        const auto settle = [&](SoakPeer &peer, const char *command) {
            peer.send(command);
            if (!peer.answer(&written, &deleted, nullptr)) {
                ++failed;
                lastFailure = peer.lastFailure();
            }
        };
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) { // at the same time
                a.send("round");
                b.send("round");
                for (SoakPeer *peer : { &a, &b })
                    if (!peer->answer(&written, &deleted, nullptr)) {
                        ++failed;
                        lastFailure = peer->lastFailure();
                    }
            } else { // one after the other
                // The order alternates among the odd rounds: in rounds 1 and 5 device a goes
                // first, in rounds 3 and 7 device b.
                settle(round % 4 == 1 ? a : b, "round");
                settle(round % 4 == 1 ? b : a, "round");
            }
        }
        // Twice, because what b sends in the first turn can reach a only in the second.
        for (int i = 0; i < 2; ++i) {
            settle(a, "settle");
            settle(b, "settle");
        }
        a.send("dump");
        a.answer(&written, &deleted, &onA);
        b.send("dump");
        b.answer(&written, &deleted, &onB);
    }
    // The block above has ended both processes by now, so nothing is using the store any more.
    QDir(store).removeRecursively();
    int lost = 0, resurrected = 0;
    // Lost means written by either device, deleted by neither, and missing on at least one. A row
    // that ended up only on a counts once here and once among the differing rows.
    for (const QString &id : std::as_const(written))
        if (!deleted.contains(id) && (!onA.contains(id) || !onB.contains(id)))
            ++lost;
    // A deleted row that is still on either device counts, whichever of them deleted it.
    for (const QString &id : std::as_const(deleted))
        if (onA.contains(id) || onB.contains(id))
            ++resurrected;
    // Rows held by only one side, in both directions. This covers the fixed rows too, which are
    // not in the written set.
    const int differing = int((onA - onB).size() + (onB - onA).size());
    benchPrint(QStringLiteral("rounds"), QString::number(rounds));
    benchPrint(QStringLiteral("rows written"), QString::number(written.size()));
    benchPrint(QStringLiteral("rows deleted"), QString::number(deleted.size()));
    benchPrint(QStringLiteral("lost rows"), QString::number(lost));
    benchPrint(QStringLiteral("resurrected rows"), QString::number(resurrected));
    benchPrint(QStringLiteral("differing rows"), QString::number(differing));
    benchPrint(QStringLiteral("failed passes"), QString::number(failed));
    if (!lastFailure.isEmpty())
        std::fprintf(stderr, "last failed pass: %s\n", lastFailure.toUtf8().constData());
    // With no rows written, the zeros above would prove nothing.
    if (written.isEmpty())
        throw AppError(QStringLiteral("the soak wrote nothing"));
    // Failed passes are printed but do not affect the status; only the state of the rows does.
    return lost > 0 || resurrected > 0 || differing > 0 ? 1 : 0;
}

// The internal flags that the parent processes pass to their children are handled here alongside
// the public ones.
int runSyncBench(const QStringList &args)
{
    if (benchFlag(args, QStringLiteral("--soak-device")))
        return runSoakDevice(args);
    if (benchFlag(args, QStringLiteral("--soak")))
        return runSoak(args);
    if (benchFlag(args, QStringLiteral("--hostile-pull")))
        return runHostilePullChild(args);
    const bool largest = benchFlag(args, QStringLiteral("--largest-archive"));
    // Without a server address only the largest pull runs. With one, it follows the WebDAV
    // timings, whose status is the one returned.
    if (largest && benchOption(args, QStringLiteral("--webdav")).isEmpty()) {
        runHostilePull();
        return 0;
    }
    const int status = runWebDavBench(args);
    if (largest)
        runHostilePull();
    return status;
}

const BenchRegistration registration({ "sync", "--root DIR --webdav URL --user U --password P --books N [--largest-archive] | --largest-archive"
                                                " | --soak ROUNDS --store DIR [--root DIR]",
                                        runSyncBench });

} // namespace
