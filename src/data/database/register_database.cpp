#include "data/database/register_database.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "book/txt/txt_rule_seeding.h"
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
    // The built-in TXT rules do not hold up start-up: a failure is reported and, with the version
    // left unstored, tried again at the next start.
    try {
        installPresetTxtRules(locator.get<AppDatabase>(), seeder.txtChapterRules());
    } catch (const std::exception &e) {
        Logger::get(QStringLiteral("app")).error(QStringLiteral("global: ") + errorText(e), e);
    }
    if (readSetting(bookTagVersionSetting()) != kBookTagVersion) {
        seeder.seedDefaultTags();
        writeSetting(bookTagVersionSetting(), kBookTagVersion);
    }
    locator.get<SyncHistoryDao>().trimSyncHistory();
}
