#include "data/database/register_database.h"

#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "app/core/service_locator.h"
#include "data/database/dao/book_dao.h"
#include "data/database/dao/notes_dao.h"
#include "data/database/dao/other_daos.h"
#include "settings/app_settings.h"
#include "settings/key_file.h"
#include "sync/sync_controller.h"

namespace {
constexpr qint64 kBookTagVersion = 2;
}

void registerDatabase()
{
    ServiceLocator &locator = ServiceLocator::instance();
    const QString path = AppFolders::current().databases() + QStringLiteral("/folimo.db");
    auto db = std::make_shared<AppDatabase>(path, databaseKey(), [] { SyncController::instance().scheduleMetadataSync(false); });
    locator.registerSingleton<AppDatabase>(db, [](AppDatabase &d) { d.close(); });
    AppDatabase &d = *db;
    locator.registerSingleton(std::make_shared<TagDao>(d));
    locator.registerSingleton(std::make_shared<NotesDao>(d));
    locator.registerSingleton(std::make_shared<ReadRecordDao>(d));
    locator.registerSingleton(std::make_shared<PurifyRuleDao>(d));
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

void installDatabaseRegistrar() { background::setDatabaseRegistrar(&registerDatabase); }

void seedDatabaseDefaults()
{
    ServiceLocator &locator = ServiceLocator::instance();
    BuiltInDataSeeder &seeder = locator.get<BuiltInDataSeeder>();
    if (readSetting(bookTagVersionSetting()) != kBookTagVersion) {
        seeder.seedDefaultTags();
        writeSetting(bookTagVersionSetting(), kBookTagVersion);
    }
    locator.get<SyncHistoryDao>().trimSyncHistory();
}
