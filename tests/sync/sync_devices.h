/*
 * Switches the process between roots by rebuilding its global state, and gives tests short ways to
 * change and inspect the current device. A root has to be made current first, because the other
 * helpers reach settings, services and the database through globals. A test usually calls
 * newDevice with a step that names the store, adds rows, calls runPass and reads the rows back;
 * useDevice with an earlier root returns to that device.
 */
#pragma once

// Helpers for tests that run two data roots (devices) in one process against one store.
#include "app/core/app_folders.h"
#include "app/core/service_locator.h"
#include "book/import/book_importer.h"
#include "book/import/database_import_library.h"
#include "data/database/app_database.h"
#include "data/database/dao/notes_dao.h"
#include "data/database/register_database.h"
#include "data/database/rows.h"
#include "settings/box_store.h"
#include "settings/setting_entry.h"
#include "sync/metadata/metadata_sync.h"
#include "sync/sync_controller.h"

#include "resource_wait.h"

#include "support/await_future.h"
#include "support/test_env.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

// Announces a change on the sync settings, because switching boxes replaces their stored values
// without a write through these entries.
inline void refreshSyncSettings()
{
    for (SettingEntryBase *e : std::initializer_list<SettingEntryBase *> { &syncConfigSetting(), &syncMetadataSignSetting(),
                                                                           &syncWebDavSetting(), &syncS3Setting(), &syncLocalSetting(),
                                                                           &syncPasswordSetting(), &syncLastTimeSetting() })
        e->notifyChanged();
}

// Makes the root the current one: folders, settings boxes and database.
inline void useDevice(const QString &root)
{
    // The order matters: the earlier root's services and boxes are let go, and the folders point
    // to the new root, before the settings store and database are set up. The settings are
    // announced last, when the new boxes are open.
    ServiceLocator::instance().reset();
    setAppFolders(root);
    boxes::closeAll();
    openSettingsStore();
    registerDatabase();
    installDatabaseRegistrar();
    refreshSyncSettings();
}

inline void writeSyncConfig(const QString &storage)
{
    // Starts from a default config, so fields such as autoSync lose earlier changes; set them
    // after this call.
    SyncConfig config;
    config.storage = storage;
    writeSetting(syncConfigSetting(), config.toJsonText());
}

inline void configureLocalStore(const QString &folder)
{
    writeSyncConfig(QStringLiteral("local"));
    writeSetting(syncLocalSetting(), LocalFolderConfig { folder }.toJsonText());
}

inline QString newDevice(const std::function<void()> &configure)
{
    const QString root = testenv::makeTempDir(QStringLiteral("device"));
    useDevice(root);
    // Runs once the new root is current, so what it writes lands in that device's settings.
    configure();
    return root;
}

inline void runPass()
{
    SyncController &c = SyncController::instance();
    c.triggerSync();
    // Returns when the pass ends, whether or not it worked; a test that needs success checks
    // lastSyncError().
    awaitServingEvents(c.passCompletion());
}

inline QString importText(const QString &name, const QString &text)
{
    // A new folder for each call lets the same file name be imported twice without a clash; the
    // name includes its extension.
    const QString path = testenv::makeTempDir(QStringLiteral("in")) + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text.toUtf8());
    f.close();
    const ImportResult r = importBookFileAndWait(path, std::nullopt, DatabaseImportLibrary::fromServiceLocator());
    // An import that yields no book gives an empty id, so callers should check it before use.
    return r.book ? *r.book->id : QString();
}

inline QString addNote(const QString &book, const QString &text)
{
    BookNotesTableCompanion c = BookNotesTableCompanion::insert(book, 0, 0, 0, NoteType::underline, NoteStyleType::solid);
    c.description = std::optional<QString>(text);
    return ServiceLocator::instance().get<NotesDao>().upsertNote(c);
}

inline QStringList column(const QString &sqlText)
{
    const sql::ResultSet r = ServiceLocator::instance().get<AppDatabase>().customSelect(sqlText);
    QStringList out;
    // Takes the first column of each row as text; further columns are ignored.
    for (int i = 0; i < r.size(); ++i)
        out << sql::valueText(r.row(i).at(0));
    return out;
}

inline QStringList noteIds() { return column(QStringLiteral("SELECT id FROM book_notes ORDER BY id")); }
inline QStringList bookTitles() { return column(QStringLiteral("SELECT title FROM book ORDER BY title")); }
// The count arrives as text, so "2" becomes 2.
inline qint64 historyCount() { return column(QStringLiteral("SELECT count(*) FROM sync_history")).value(0).toLongLong(); }

inline void recordReading(const QString &book, qint64 words, qint64 seconds)
{
    ServiceLocator::instance().get<ReadRecordDao>().recordReading(book, words, seconds);
}

// (id, (seconds, words)) of the book's reading records.
inline QList<QPair<QString, QPair<qint64, qint64>>> readingRows(const QString &book)
{
    const sql::ResultSet r = ServiceLocator::instance().get<AppDatabase>().customSelect(
        QStringLiteral("SELECT id, read_seconds, word_count FROM read_record WHERE book_id = ? ORDER BY id"), { sql::Value(book) });
    QList<QPair<QString, QPair<qint64, qint64>>> out;
    for (int i = 0; i < r.size(); ++i)
        out << qMakePair(sql::valueText(r.row(i).at(0)),
                         qMakePair(sql::valueText(r.row(i).at(1)).toLongLong(), sql::valueText(r.row(i).at(2)).toLongLong()));
    return out;
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that can't be opened gives the same empty result as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The archive that a folder-backed store's metadata.json names.
inline QString storeArchivePath(const QString &store)
{
    const QJsonObject info = QJsonDocument::fromJson(readFile(store + QStringLiteral("/metadata.json"))).object();
    return store + QLatin1Char('/') + metadatasync::archiveNameOf(info);
}
