/*
 * Groups the smaller DAOs: purify rules, chapter rules, voices, fonts, colour schemas and sync
 * history, with helpers that seed tags and announce table changes. Watch streams reuse the plain
 * select methods where there is one, so both give the same rows. Saves replace the whole row by
 * its key, and deletes by id list return early when the list is empty. Where a change is logged,
 * the log entry comes after the write, so a write that throws leaves no entry behind.
 */
#include "data/database/dao/other_daos.h"

#include "app/core/ids.h"
#include "app/core/logger.h"
#include "data/database/change_logs.h"
#include "data/database/dao/book_dao.h"
#include "data/database/table_ops.h"

QList<PurifyRule> PurifyRuleDao::selectPurifyRules(const QString &bookId)
{
    // There is no ORDER BY, so callers must not rely on the order of the rules.
    const auto rows = m_db.select(QStringLiteral("SELECT * FROM purify_rule WHERE book_id = ?"), { bookId });
    return mapRowsSkippingBad<PurifyRule>(rows, [](const sql::Row &r) { return mapPurifyRuleRow(r); }, classLogger<PurifyRuleDao>());
}

Stream<QList<PurifyRule>> PurifyRuleDao::watchPurifyRules(const QString &bookId)
{
    return m_db.watch<QList<PurifyRule>>({ tables::purifyRule }, [this, bookId] { return selectPurifyRules(bookId); });
}

void PurifyRuleDao::deletePurifyRules(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    deleteByIds(m_db, tables::purifyRule, ids);
    recordDeletions(ids);
}

void PurifyRuleDao::savePurifyRule(PurifyRuleTableCompanion row)
{
    // An empty id counts as missing too; otherwise rules saved with a blank id would replace one
    // another.
    if (!row.id.present() || row.id.value().isEmpty())
        row.id = newRowId();
    const QString id = row.id.value();
    // Reading the old create_at and replacing the row share a transaction, so the row cannot
    // change in between.
    m_db.transaction([&] {
        const auto stored = m_db.select(QStringLiteral("SELECT create_at FROM purify_rule WHERE id = ?"), { id });
        // The replace rewrites the whole row, so the stored creation time is carried over and wins
        // over the caller's. A rule made on Monday and saved again on Friday keeps Monday's
        // create_at and gets Friday's update_at. With no stored time, the caller's value stays.
        if (!stored.empty() && !sql::isNull(stored.row(0).at(0)))
            row.createAt = timestampFromSql(sql::valueText(stored.row(0).at(0)));
        row.updateAt = Timestamp::nowUtc();
        insertColumns(m_db, PurifyRule::table(), row.toColumns(), InsertMode::InsertOrReplace);
    });
    recordCreation(id);
}

QStringList PurifyRuleDao::deleteRowsOfBooks(const QStringList &bookIds) { return ::deleteRowsOfBooks(m_db, tables::purifyRule, bookIds); }

void PurifyRuleDao::deleteRulesOfBooks(const QStringList &bookIds)
{
    // The ids are looked up first because the deletion log needs them, and they are gone once the
    // rows are deleted.
    deletePurifyRules(selectIdsWhereIn(m_db, tables::purifyRule, QStringLiteral("book_id"), bookIds));
}

void TxtChapterRuleDao::saveRules(const QList<TxtChapterRuleTableCompanion> &rules)
{
    if (rules.isEmpty())
        return;
    Batch batch;
    QStringList ids;
    // Each companion is copied so that a missing id can be filled in without touching the caller's
    // list.
    for (TxtChapterRuleTableCompanion c : rules) {
        if (!c.id.present())
            c.id = newRowId();
        // Collected here because the log is written only after the batch has run, and generated
        // ids exist nowhere else.
        ids << c.id.value();
        addInsert(batch, TxtChapterRule::table(), c.toColumns(), InsertMode::InsertOrReplace);
    }
    m_db.runBatch(batch);
    logCreatedIds(ids);
}

QList<TxtChapterRule> TxtChapterRuleDao::selectTxtRules()
{
    const auto rows = m_db.select(QStringLiteral("SELECT * FROM rule_txt_chapter"));
    return mapRowsSkippingBad<TxtChapterRule>(rows, [](const sql::Row &r) { return mapTxtChapterRuleRow(r); },
                                              classLogger<TxtChapterRuleDao>());
}

Stream<QList<TxtChapterRule>> TxtChapterRuleDao::watchTxtRules()
{
    return m_db.watch<QList<TxtChapterRule>>({ tables::ruleTxtChapter }, [this] { return selectTxtRules(); });
}

void TxtChapterRuleDao::deleteTxtRulesByIds(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    deleteByIds(m_db, tables::ruleTxtChapter, ids);
    recordDeletions(ids);
}

QString TxtChapterRuleDao::saveTxtRule(TxtChapterRuleTableCompanion row)
{
    if (!row.id.present() || row.id.value().isEmpty())
        row.id = newRowId();
    insertColumns(m_db, TxtChapterRule::table(), row.toColumns(), InsertMode::InsertOrReplace);
    recordCreation(row.id.value());
    return row.id.value();
}

void BuiltInDataSeeder::seedDefaultTags() { m_tags.seedDefaultTags(); }

Stream<QList<TTSVoice>> TtsVoiceDao::watchAllVoices()
{
    return m_db.watch<QList<TTSVoice>>({ tables::ttsVoice }, [this] {
        const auto rows = m_db.select(QStringLiteral("SELECT * FROM tts_voice"));
        return mapRowsSkippingBad<TTSVoice>(rows, [](const sql::Row &r) { return mapTtsVoiceRow(r); }, classLogger<TtsVoiceDao>());
    });
}

void TtsVoiceDao::upsertVoices(const QList<TTSVoice> &voices)
{
    if (voices.isEmpty())
        return;
    Batch batch;
    // If the list holds the same key twice, the later voice replaces the earlier one.
    for (const TTSVoice &voice : voices)
        addInsert(batch, TTSVoice::table(), voice.toCompanion(true).toColumns(), InsertMode::InsertOrReplace);
    m_db.runBatch(batch);
}

void TtsVoiceDao::deleteVoicesByIds(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    deleteByIds(m_db, tables::ttsVoice, ids);
    recordDeletions(ids);
}

void SyncDao::notifyAllTablesChanged()
{
    // Writes no rows: it only names the synced tables as changed, so that streams watching them
    // read again. One set means one notification for all tables.
    QSet<QString> names;
    for (const TableInfo *t : syncedTables())
        names.insert(t->name);
    m_db.notifyTablesUpdated(names);
}

QList<CustomFonts> FontDao::getAllFonts()
{
    const auto rows = m_db.select(QStringLiteral("SELECT * FROM fonts"));
    return mapRowsSkippingBad<CustomFonts>(rows, [](const sql::Row &r) { return mapCustomFontsRow(r); }, classLogger<FontDao>());
}

void FontDao::insertFont(const QString &id, const QString &name)
{
    FontsTableCompanion c = FontsTableCompanion::insert(name);
    // The insert factory takes only the name, so the caller's id is set separately; an id already
    // stored gets its row replaced.
    c.id = id;
    insertColumns(m_db, CustomFonts::table(), c.toColumns(), InsertMode::InsertOrReplace);
    recordCreation(id);
}

void FontDao::deleteFontsByIds(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    deleteByIds(m_db, tables::fonts, ids);
    recordDeletions(ids);
}

QList<ReaderColorSchemaEntry> ColorSchemaDao::getAllColorSchemas()
{
    const auto rows = m_db.select(QStringLiteral("SELECT * FROM reader_color_schema"));
    return mapRowsSkippingBad<ReaderColorSchemaEntry>(rows, [](const sql::Row &r) { return mapReaderColorSchemaRow(r); },
                                                      classLogger<ColorSchemaDao>());
}

Stream<QList<ReaderColorSchemaEntry>> ColorSchemaDao::watchAllColorSchemas()
{
    return m_db.watch<QList<ReaderColorSchemaEntry>>({ tables::readerColorSchema }, [this] { return getAllColorSchemas(); });
}

void ColorSchemaDao::saveColorSchema(const ReaderColorSchemaEntry &scheme)
{
    insertColumns(m_db, ReaderColorSchemaEntry::table(), scheme.toCompanion(true).toColumns(), InsertMode::InsertOrReplace);
    recordCreation(scheme.id);
}

void ColorSchemaDao::deleteColorSchema(const QString &id)
{
    m_db.remove(QStringLiteral("DELETE FROM reader_color_schema WHERE id = ?"), { id });
    recordDeletions({ id });
}

void ColorSchemaDao::clearSchemaBackgroundImage(const QString &name)
{
    // Matches on the image and not on a schema id, so every schema that uses this image loses it
    // while the rest of its row stays.
    m_db.update(QStringLiteral("UPDATE reader_color_schema SET background_image_url = NULL WHERE background_image_url = ?"),
                { name });
}

Stream<QList<CustomFonts>> FontDao::watchAllFonts()
{
    return m_db.watch<QList<CustomFonts>>({ tables::fonts }, [this] { return getAllFonts(); });
}

qint64 SyncHistoryDao::insertSyncHistory(const SyncHistoryTableCompanion &companion)
{
    return insertColumns(m_db, SyncHistory::table(), companion.toColumns(), InsertMode::InsertOrReplace);
}

void SyncHistoryDao::trimSyncHistory()
{
    // Counting, finding the cut and deleting share one transaction, so the cut fits the rows that
    // were counted. A return inside the lambda only ends the lambda.
    m_db.transaction([&] {
        const auto count = m_db.select(QStringLiteral("SELECT count(*) FROM sync_history"));
        if (fieldcodec::Codec<qint64>::fromSql(count.row(0).at(0)) <= 200)
            return;
        // julianday compares the instants: the stored texts mix UTC and local forms with offsets.
        const auto cut = m_db.select(QStringLiteral("SELECT julianday(create_at) FROM sync_history WHERE create_at IS NOT NULL"
                                                    " ORDER BY julianday(create_at) DESC LIMIT 1 OFFSET 199"));
        // The count includes rows without create_at but the cut query does not: 195 dated and 10
        // undated rows pass the count check, yet offset 199 finds nothing, and nothing is deleted.
        // A NULL cut means the time at that position could not be parsed.
        if (cut.empty() || sql::isNull(cut.row(0).at(0)))
            return;
        // The cut is the 200th newest time, since the offset skips 199. With 203 rows at distinct
        // times, the three older ones go and 200 stay. Rows that tie with the cut are kept, so
        // more than 200 can remain, and rows whose time is NULL never match the comparison.
        m_db.remove(QStringLiteral("DELETE FROM sync_history WHERE julianday(create_at) < ?"), { cut.row(0).at(0) });
    });
}
