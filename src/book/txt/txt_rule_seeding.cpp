#include "book/txt/txt_rule_seeding.h"

#include "app/core/logger.h"
#include "data/database/app_database.h"
#include "data/database/dao/other_daos.h"
#include "data/database/rows.h"
#include "data/database/table_ops.h"
#include "settings/app_settings.h"

#include <QHash>

void upsertTxtRules(AppDatabase &db, TxtChapterRuleDao &dao, const QList<BuiltInTxtRule> &rules)
{
    QStringList texts;
    for (const BuiltInTxtRule &rule : rules)
        texts << rule.rule;
    QHash<QString, QString> idByRule;
    forEachIdChunk(texts, [&](const sql::Values &chunk, const QString &marks) {
        const auto rows = db.select(QStringLiteral("SELECT id, rule FROM rule_txt_chapter WHERE rule IN (%1)").arg(marks), chunk);
        for (int i = 0; i < rows.size(); ++i)
            idByRule.insert(sql::valueText(rows.row(i).at(1)), sql::valueText(rows.row(i).at(0)));
    });

    QList<TxtChapterRuleTableCompanion> toInsert;
    Batch updates;
    for (const BuiltInTxtRule &rule : rules) {
        const auto existing = idByRule.constFind(rule.rule);
        if (existing == idByRule.constEnd()) {
            auto c = TxtChapterRuleTableCompanion::insert(rule.rule);
            c.id = rule.id;
            c.name = std::optional<QString>(rule.name);
            c.example = std::optional<QString>(rule.example);
            toInsert << c;
        } else {
            updates.add(QStringLiteral("UPDATE rule_txt_chapter SET name = ?, example = ? WHERE id = ?"),
                        {rule.name, rule.example, *existing});
        }
    }
    // Insert-or-replace by id, then the creations go to create_log.
    dao.saveRules(toInsert);
    if (!updates.empty())
        db.runBatch(updates);
}

void installPresetTxtRules(AppDatabase &db, TxtChapterRuleDao &dao)
{
    if (readSetting(builtInTxtRuleVersionSetting()) == kBuiltInTxtRuleVersion)
        return;
    upsertTxtRules(db, dao, builtInTxtRules());
    writeSetting(builtInTxtRuleVersionSetting(), qint64(kBuiltInTxtRuleVersion));
    Logger::get(QStringLiteral("TxtChapterRuleDao"))
        .debug(QStringLiteral("预置章节规则完成，版本：%1").arg(kBuiltInTxtRuleVersion));
}
