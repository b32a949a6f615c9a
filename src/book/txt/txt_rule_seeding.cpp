/*
 * Puts chapter rules into the rule_txt_chapter table and keeps the built-in ones current.
 * installPresetTxtRules compares the stored version with kBuiltInTxtRuleVersion, turns the
 * built-in list into rows and hands them to upsertTxtRules. That looks up existing rows by rule
 * text and splits the list into inserts through the DAO and updates through a batch.
 */
#include "book/txt/txt_rule_seeding.h"

#include "app/core/logger.h"
#include "data/database/app_database.h"
#include "data/database/dao/other_daos.h"
#include "data/database/rows.h"
#include "data/database/table_ops.h"
#include "settings/app_settings.h"

#include <QHash>

namespace {

sql::Value optionalText(const std::optional<QString> &text) { return text ? sql::Value(*text) : sql::Value(sql::Null{}); }

} // namespace

void upsertTxtRules(AppDatabase &db, TxtChapterRuleDao &dao, const QList<TxtChapterRule> &rules)
{
    QStringList texts;
    for (const TxtChapterRule &rule : rules)
        texts << rule.rule;
    // Filled completely, chunk by chunk, before the loop below decides between insert and update;
    // it holds one id for each rule text.
    QHash<QString, QString> idByRule;
    forEachIdChunk(texts, [&](const sql::Values &chunk, const QString &marks) {
        const auto rows = db.select(QStringLiteral("SELECT id, rule FROM rule_txt_chapter WHERE rule IN (%1)").arg(marks), chunk);
        for (int i = 0; i < rows.size(); ++i)
            idByRule.insert(sql::valueText(rows.row(i).at(1)), sql::valueText(rows.row(i).at(0)));
    });

    QList<TxtChapterRuleTableCompanion> toInsert;
    Batch updates;
    for (const TxtChapterRule &rule : rules) {
        const auto existing = idByRule.constFind(rule.rule);
        // The text decides, not the id: a row that already holds it keeps its own id, and the id
        // in the given rule is ignored.
        if (existing == idByRule.constEnd()) {
            auto c = TxtChapterRuleTableCompanion::insert(rule.rule);
            c.id = rule.id;
            c.name = rule.name;
            c.example = rule.example;
            toInsert << c;
        } else {
            updates.add(QStringLiteral("UPDATE rule_txt_chapter SET name = ?, example = ? WHERE id = ?"),
                        { optionalText(rule.name), optionalText(rule.example), *existing });
        }
    }
    // Insert-or-replace by id, then the creations go to create_log.
    dao.saveRules(toInsert);
    if (!updates.empty())
        db.runBatch(updates);
}

void installPresetTxtRules(AppDatabase &db, TxtChapterRuleDao &dao)
{
    // Only an equal version skips the work; a higher stored one leads to a rewrite just as a lower
    // one does.
    if (readSetting(builtInTxtRuleVersionSetting()) == kBuiltInTxtRuleVersion)
        return;
    QList<TxtChapterRule> rows;
    for (const BuiltInTxtRule &rule : builtInTxtRules()) {
        TxtChapterRule row;
        row.id = rule.id;
        row.name = rule.name;
        row.rule = rule.rule;
        row.example = rule.example;
        rows << row;
    }
    upsertTxtRules(db, dao, rows);
    // If a run breaks off before this line, the next call repeats it; rows inserted by then are
    // found by their text and updated.
    writeSetting(builtInTxtRuleVersionSetting(), qint64(kBuiltInTxtRuleVersion));
    Logger::get(QStringLiteral("TxtChapterRuleDao"))
        .debug(QStringLiteral("预置章节规则完成，版本：%1").arg(kBuiltInTxtRuleVersion));
}
