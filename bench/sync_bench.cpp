// folimo-bench sync --root DIR --webdav URL --user U --password P --books N: fills N books'
// metadata (each with notes and reading records) on a fresh root, pushes it to a new folder of
// the WebDAV server, lets a second root pull it and add a note, and times the first push, the
// pull-and-merge of that change on the first root and an idle pass.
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
#include "sync/sync_controller.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

namespace {

void useRoot(const QString &root)
{
    ServiceLocator::instance().reset();
    setAppFolders(root);
    boxes::closeAll();
    openSettingsStore();
    registerDatabase();
    installDatabaseRegistrar();
    for (SettingEntryBase *e : std::initializer_list<SettingEntryBase *> { &syncConfigSetting(), &syncMetadataSignSetting(),
                                                                           &syncWebDavSetting(), &syncPasswordSetting() })
        e->notifyChanged();
}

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
        const QString id = md5Hex(QStringLiteral("sync bench book %1").arg(i));
        auto c = BookTableCompanion::insert(QStringLiteral("Book %1").arg(i), QStringLiteral("books/%1/%1").arg(id), true, false, i + 1, 50000 + i);
        c.id = id;
        addInsert(batch, BookEntry::table(), c.toColumns());
        created << id;
        for (int n = 0; n < 5; ++n) {
            auto note = BookNotesTableCompanion::insert(id, n, n * 3, 0, NoteType::underline, NoteStyleType::solid);
            note.id = newRowId();
            note.description = std::optional<QString>(QStringLiteral("A marked passage %1 of book %2").arg(n).arg(i));
            addInsert(batch, BookNotes::table(), note.toColumns());
            created << note.id.value();
        }
        for (int d = 0; d < 3; ++d) {
            auto r = ReadRecordTableCompanion::insert(id, 600 + d, 3000 + d, QDate::currentDate().addDays(-d - i % 30).toString(QStringLiteral("yyyy-MM-dd")));
            r.id = newRowId();
            addInsert(batch, ReadRecord::table(), r.toColumns());
            created << r.id.value();
        }
    }
    Q_UNUSED(today);
    db.runBatch(batch);
    logCreatedIds(created);
}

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

qint64 count(const char *sqlText)
{
    return sql::valueText(ServiceLocator::instance().get<AppDatabase>().customSelect(QString::fromLatin1(sqlText)).row(0).at(0)).toLongLong();
}

int runSyncBench(const QStringList &args)
{
    const int books = benchOption(args, QStringLiteral("--books"), QStringLiteral("1000")).toInt();
    const QString url = benchOption(args, QStringLiteral("--webdav"));
    if (books <= 0 || url.isEmpty())
        throw AppError(QStringLiteral("--webdav URL and a positive --books are needed"));
    const WebDavConfig dav { url, benchOption(args, QStringLiteral("--user")), benchOption(args, QStringLiteral("--password")),
                             QStringLiteral("folimo-bench/") + QUuid::createUuid().toString(QUuid::WithoutBraces) };

    const QString first = benchUseRoot(args);
    benchOpenFreshDatabase();
    useRoot(first);
    configure(dav);
    fill(ServiceLocator::instance().get<AppDatabase>(), books);
    const qint64 notes = count("SELECT count(*) FROM book_notes");
    const double push = timedPass();

    QTemporaryDir second;
    useRoot(second.path());
    configure(dav);
    timedPass();
    if (count("SELECT count(*) FROM book_notes") != notes)
        throw AppError(QStringLiteral("the second root did not receive the notes"));
    auto note = BookNotesTableCompanion::insert(md5Hex(QStringLiteral("sync bench book 0")), 0, 0, 0, NoteType::underline, NoteStyleType::solid);
    note.description = std::optional<QString>(QStringLiteral("made on the second root"));
    ServiceLocator::instance().get<NotesDao>().upsertNote(note);
    timedPass();

    useRoot(first);
    const double merge = timedPass();
    if (count("SELECT count(*) FROM book_notes") != notes + 1)
        throw AppError(QStringLiteral("the change of the second root did not arrive"));
    const double idle = timedPass();
    if (!SyncController::instance().doneResources().isEmpty())
        throw AppError(QStringLiteral("the idle pass moved something"));

    benchPrint(QStringLiteral("books"), QString::number(books));
    benchPrint(QStringLiteral("rows"), QString::number(count("SELECT (SELECT count(*) FROM book) + (SELECT count(*) FROM book_notes)"
                                                             " + (SELECT count(*) FROM read_record)")));
    benchPrint(QStringLiteral("first push ms"), QString::number(push, 'f', 1));
    benchPrint(QStringLiteral("merge ms"), QString::number(merge, 'f', 1));
    benchPrint(QStringLiteral("idle pass ms"), QString::number(idle, 'f', 1));
    return 0;
}

const BenchRegistration registration({ "sync", "--root DIR --webdav URL --user U --password P --books N", runSyncBench });

} // namespace
