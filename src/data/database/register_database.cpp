/*
 * Registers the database and its access objects with the service locator and does the start-up
 * work around the library file. checkLibraryDatabase() launches the background integrity check and
 * notes whether the file was missing or empty; libraryDamage() turns a bad verdict into an error
 * to show. removeStrayBookFolders() relies on that note, so the check has to come first. Seeding
 * and the folder clean-up fetch their objects from the locator and so need registerDatabase() to
 * have run.
 */
#include "data/database/register_database.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "app/core/ids.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "app/core/startup_notices.h"
#include "book/store/book_store.h"
#include "book/txt/txt_rule_seeding.h"
#include "data/database/dao/book_dao.h"
#include "data/database/dao/notes_dao.h"
#include "data/database/dao/other_daos.h"
#include "data/database/library_check.h"
#include "data/database/sql/sql.h"
#include "settings/app_settings.h"
#include "settings/key_file.h"
#include "sync/sync_controller.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {
// Compared for inequality with the stored setting, so changing this number makes
// seedDatabaseDefaults() seed the default tags once more.
constexpr qint64 kBookTagVersion = 2;
// Set when this start found no database: every book folder then lacks its row.
bool g_libraryStartedEmpty = false;
}

void registerDatabase()
{
    ServiceLocator &locator = ServiceLocator::instance();
    // librarycheck::covers() compares paths as plain text, so this must be spelled exactly as in
    // checkLibraryDatabase(); otherwise the check would not count as covering this file.
    const QString path = AppFolders::current().databases() + QStringLiteral("/folimo.db");
    // The callback looks up the sync controller when it is called, not while the database is being
    // registered.
    auto db = std::make_shared<AppDatabase>(path, databaseKey(), [] { SyncController::instance().scheduleMetadataSync(false); });
    locator.registerSingleton<AppDatabase>(db, [](AppDatabase &d) { d.close(); });
    // The access objects in other_daos.h keep a plain reference to the database and do not own it,
    // so it must outlive them.
    AppDatabase &d = *db;
    locator.registerSingleton(std::make_shared<TagDao>(d));
    locator.registerSingleton(std::make_shared<NotesDao>(d));
    locator.registerSingleton(std::make_shared<ReadRecordDao>(d));
    locator.registerSingleton(std::make_shared<PurifyRuleDao>(d));
    // The four objects passed in are fetched from the locator, so their registrations have to
    // stand above this one. The same holds for the seeder below.
    locator.registerSingleton(std::make_shared<BookDao>(d, locator.get<TagDao>(), locator.get<NotesDao>(),
                                                        locator.get<PurifyRuleDao>(), locator.get<ReadRecordDao>()));
    locator.registerSingleton(std::make_shared<TxtChapterRuleDao>(d));
    locator.registerSingleton(std::make_shared<ColorSchemaDao>(d));
    locator.registerSingleton(std::make_shared<BuiltInDataSeeder>(locator.get<TxtChapterRuleDao>(), locator.get<TagDao>()));
    locator.registerSingleton(std::make_shared<TtsVoiceDao>(d));
    locator.registerSingleton(std::make_shared<SyncDao>(d));
    locator.registerSingleton(std::make_shared<FontDao>(d));
    locator.registerSingleton(std::make_shared<SyncHistoryDao>(d));
}

void checkLibraryDatabase()
{
    // An empty library returns below without starting a check, so a verdict left from an earlier
    // one has to be dropped here.
    librarycheck::reset();
    const QString folder = AppFolders::current().databases();
    const QString path = folder + QStringLiteral("/folimo.db");
    // QFileInfo reports size 0 for a file that does not exist as well as for an empty one, so one
    // test covers both.
    g_libraryStartedEmpty = QFileInfo(path).size() == 0;
    if (g_libraryStartedEmpty) {
        // A new library is fine; one gone from beside the books it listed is worth saying so.
        const QDir books(AppFolders::current().root() + QStringLiteral("/books"));
        const qsizetype folders = books.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        if (folders > 0) {
            Logger::get(QStringLiteral("app")).warning(
                QStringLiteral("the library database %1 is missing or empty beside %2 book folders; the library "
                               "starts empty").arg(path).arg(folders));
            addStartupNotice({ QStringLiteral("书库数据库 %1 不存在或为空，书库已作为空书库启动；%2 中的书籍文件夹保持不变。")
                                   .arg(path, books.path()),
                               QStringLiteral("The library database %1 is missing or empty, so the library started "
                                              "empty. The book folders in %2 were left as they are.")
                                   .arg(path, books.path()) });
        }
        Logger::get(QStringLiteral("app")).info(QStringLiteral("library check: no library database to check"));
        return;
    }
    // The check runs beside the rest of the start; writes wait for its verdict.
    librarycheck::start(path, databaseKey());
}

// Returns null for an empty problem text, which means a sound file. Otherwise the error is
// returned, not thrown, so the caller decides when to raise it. The engine's own words go to the
// log only; the message names just the path.
std::exception_ptr libraryDamage(const QString &problem)
{
    if (problem.isEmpty())
        return nullptr;
    const QString path = AppFolders::current().databases() + QStringLiteral("/folimo.db");
    Logger::get(QStringLiteral("app")).error(QStringLiteral("the library database %1 is damaged: %2").arg(path, problem));
    // Nothing is written: the file stays as it is for a backup to replace or a tool to repair.
    return std::make_exception_ptr(AppError(QStringLiteral("书库数据库 %1 已损坏，无法打开。未做任何更改；请用备份替换该文件后重新启动。\n"
                                                           "The library database %1 is damaged and cannot be opened. Nothing was changed; "
                                                           "replace the file with a backup and start again.")
                                                .arg(path)));
}

int removeStrayBookFolders()
{
    const QDir books(AppFolders::current().root() + QStringLiteral("/books"));
    // After an empty start no folder has a row, so all of them would look stray and the user's
    // books could be deleted. This test prevents that.
    if (g_libraryStartedEmpty || !books.exists())
        return 0;
    QSet<QString> ids;
    const sql::ResultSet rows = ServiceLocator::instance().get<AppDatabase>().select(QStringLiteral("SELECT id FROM book"));
    // Both sides are compared in upper case, so a row "ab12" protects a folder named "AB12".
    for (int i = 0; i < rows.size(); ++i)
        ids.insert(sql::valueText(rows.row(i).at(0)).toUpper());
    int removed = 0;
    for (const QString &name : books.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A folder is kept if its name is not a book id, if the library has a row for it, or if it
        // carries the synced marker. Only a folder that fails all three tests is deleted.
        if (!isBookId(name) || ids.contains(name.toUpper()) || BookFolder(name).hasSyncedMarker())
            continue;
        // An import that never finished: nothing refers to the folder and nothing will.
        if (QDir(books.filePath(name)).removeRecursively()) {
            // removeRecursively() returns false when some part could not be deleted; such a folder
            // is not counted and is considered again at the next call.
            ++removed;
            Logger::get(QStringLiteral("app")).info(QStringLiteral("removed the unfinished book folder ") + books.filePath(name));
        }
    }
    return removed;
}

// Hands over the function itself; no database is opened here.
void installDatabaseRegistrar() { background::setDatabaseRegistrar(&registerDatabase); }

void seedDatabaseDefaults()
{
    ServiceLocator &locator = ServiceLocator::instance();
    BuiltInDataSeeder &seeder = locator.get<BuiltInDataSeeder>();
    // The built-in TXT rules do not hold up start-up: a failure is reported and, with the version
    // left unstored, tried again at the next start.
    try {
        installPresetTxtRules(locator.get<AppDatabase>(), seeder.txtChapterRules());
    } catch (const std::exception &e) {
        Logger::get(QStringLiteral("app")).error(QStringLiteral("global: ") + errorText(e), e);
    }
    // The new version is stored only after seeding has returned, so an exception leaves the old
    // number in place and the tags are seeded again next time. Unlike the TXT rules above, a
    // failure here goes on to the caller.
    if (readSetting(bookTagVersionSetting()) != kBookTagVersion) {
        seeder.seedDefaultTags();
        writeSetting(bookTagVersionSetting(), kBookTagVersion);
    }
    // Comes last, so an exception from the tag seeding also skips the trimming for this start.
    locator.get<SyncHistoryDao>().trimSyncHistory();
}
