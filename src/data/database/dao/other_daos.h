#pragma once

#include "data/database/app_database.h"
#include "data/database/rows.h"

#include <QStringList>

// purify_rule: content-replacement rules.
class PurifyRuleDao {
public:
    explicit PurifyRuleDao(AppDatabase &db) : m_db(db) {}
    // The rules of a book (rules without a book are never returned).
    QList<PurifyRule> selectPurifyRules(const QString &bookId);
    Stream<QList<PurifyRule>> watchPurifyRules(const QString &bookId);
    void deletePurifyRules(const QStringList &ids);
    // Insert-or-replace by id (a fresh id when absent); an existing row keeps its createAt, the
    // row's updateAt becomes now. The id then goes to create_log.
    void savePurifyRule(PurifyRuleTableCompanion row);
    void deleteRulesOfBooks(const QStringList &bookIds);
    // Deletes the rules of the books without touching the change logs; returns their ids.
    QStringList deleteRowsOfBooks(const QStringList &bookIds);

private:
    AppDatabase &m_db;
};

// rule_txt_chapter: chapter-title rules of TXT books.
class TxtChapterRuleDao {
public:
    explicit TxtChapterRuleDao(AppDatabase &db) : m_db(db) {}
    // INSERT OR REPLACE of every rule in one batch, then their ids go to create_log.
    void saveRules(const QList<TxtChapterRuleTableCompanion> &rules);
    // Every row, in storage order, again after each change of the table.
    QList<TxtChapterRule> selectTxtRules();
    Stream<QList<TxtChapterRule>> watchTxtRules();
    // Removes the rows, then records their deletion for sync.
    void deleteTxtRulesByIds(const QStringList &ids);
    // Insert-or-replace of one row (a fresh id when absent), recorded in create_log so that the
    // next metadata pull keeps it.
    QString saveTxtRule(TxtChapterRuleTableCompanion row);

private:
    AppDatabase &m_db;
};

// reader_color_schema: reading colour schemes (written by the scheme editor).
class ColorSchemaDao {
public:
    explicit ColorSchemaDao(AppDatabase &db) : m_db(db) {}
    AppDatabase &database() { return m_db; }
    QList<ReaderColorSchemaEntry> getAllColorSchemas();
    Stream<QList<ReaderColorSchemaEntry>> watchAllColorSchemas();
    // INSERT OR REPLACE of every column (no image: the column stays NULL), then create_log.
    void saveColorSchema(const ReaderColorSchemaEntry &scheme);
    // The row goes, then delete_log (milliseconds, like every other deletion).
    void deleteColorSchema(const QString &id);
    // background_image_url = NULL in every row that names the image; nothing else is written.
    void clearSchemaBackgroundImage(const QString &name);

private:
    AppDatabase &m_db;
};

class TagDao;

// The built-in rows seeded at start-up.
class BuiltInDataSeeder {
public:
    BuiltInDataSeeder(TxtChapterRuleDao &rules, TagDao &tags) : m_rules(rules), m_tags(tags) {}
    TxtChapterRuleDao &txtChapterRules() { return m_rules; }
    void seedDefaultTags();

private:
    TxtChapterRuleDao &m_rules;
    TagDao &m_tags;
};

// tts_voice: the user's read-aloud voices.
class TtsVoiceDao {
public:
    explicit TtsVoiceDao(AppDatabase &db) : m_db(db) {}
    Stream<QList<TTSVoice>> watchAllVoices();
    // INSERT OR REPLACE of every voice (timestamps as they are) in one batch.
    void upsertVoices(const QList<TTSVoice> &voices);
    // One DELETE for all ids, then delete_log.
    void deleteVoicesByIds(const QStringList &ids);

private:
    AppDatabase &m_db;
};

// Raw rows of the synced tables.
class SyncDao {
public:
    explicit SyncDao(AppDatabase &db) : m_db(db) {}
    // Every watched query of a synced table runs again (after a restore on another connection).
    void notifyAllTablesChanged();
    AppDatabase &database() { return m_db; }

private:
    AppDatabase &m_db;
};

// fonts: imported fonts.
class FontDao {
public:
    explicit FontDao(AppDatabase &db) : m_db(db) {}
    Stream<QList<CustomFonts>> watchAllFonts();
    QList<CustomFonts> getAllFonts();
    // INSERT OR REPLACE with id and name only (times take their defaults), then create_log.
    void insertFont(const QString &id, const QString &name);
    // One DELETE for all ids, then delete_log.
    void deleteFontsByIds(const QStringList &ids);

private:
    AppDatabase &m_db;
};

// sync_history: never synced, never logged, never schedules a sync.
class SyncHistoryDao {
public:
    explicit SyncHistoryDao(AppDatabase &db) : m_db(db) {}
    // INSERT OR REPLACE; the engine numbers the row and create_at defaults to now.
    qint64 insertSyncHistory(const SyncHistoryTableCompanion &companion);
    // Keeps the 200 newest rows and every row as new as the 200th; times compare as instants.
    void trimSyncHistory();

private:
    AppDatabase &m_db;
};
