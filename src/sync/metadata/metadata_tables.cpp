#include "sync/metadata/metadata_tables.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "data/database/app_database.h"
#include "data/database/schema.h"
#include "data/database/timestamp.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

using ordered_json = nlohmann::ordered_json;

namespace {

Logger &syncLog() { return Logger::get(QStringLiteral("SyncLogger")); }

ordered_json valueToJson(const sql::Value &v)
{
    if (const auto *i = std::get_if<qint64>(&v))
        return *i;
    if (const auto *d = std::get_if<double>(&v))
        return *d;
    if (const auto *s = std::get_if<QString>(&v))
        return s->toStdString();
    if (const auto *b = std::get_if<QByteArray>(&v))
        return ordered_json { { "base64", b->toBase64().toStdString() } };
    return nullptr;
}

std::optional<sql::Value> valueFromJson(const ordered_json &j)
{
    if (j.is_null())
        return sql::Value(sql::Null {});
    if (j.is_number_integer())
        return sql::Value(qint64(j.get<std::int64_t>()));
    if (j.is_number_float())
        return sql::Value(j.get<double>());
    if (j.is_string())
        return sql::Value(QString::fromStdString(j.get<std::string>()));
    if (j.is_object() && j.size() == 1 && j.contains("base64") && j["base64"].is_string())
        return sql::Value(QByteArray::fromBase64(QByteArray::fromStdString(j["base64"].get<std::string>())));
    return std::nullopt;
}

QString textOf(const sql::Value &v)
{
    if (const auto *s = std::get_if<QString>(&v))
        return *s;
    if (const auto *i = std::get_if<qint64>(&v))
        return QString::number(*i);
    return QString();
}

std::optional<Timestamp> timeOf(const sql::Value &v)
{
    const QString text = textOf(v);
    if (text.isEmpty())
        return std::nullopt;
    try {
        return timestampFromSql(text);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The canonical text of one row, for ties: the same on every device.
std::string rowKey(const sql::Values &row)
{
    ordered_json a = ordered_json::array();
    for (const sql::Value &v : row)
        a.push_back(valueToJson(v));
    return a.dump();
}

int indexOfColumn(const QStringList &columns, const QString &name) { return int(columns.indexOf(name)); }

} // namespace

MetadataTables readLocalTables(AppDatabase &db)
{
    MetadataTables out;
    out.schemaVersion = kSchemaVersion;
    for (const TableInfo *t : syncedTables()) {
        TableRows rows;
        rows.columns = t->columnNames();
        QStringList quoted;
        for (const QString &c : rows.columns)
            quoted << quoteName(c);
        const sql::ResultSet result = db.customSelect(QStringLiteral("SELECT ") + quoted.join(QStringLiteral(", "))
                                                      + QStringLiteral(" FROM ") + quoteName(t->name)
                                                      + QStringLiteral(" ORDER BY \"id\""));
        rows.rows.reserve(size_t(result.size()));
        for (int i = 0; i < result.size(); ++i)
            rows.rows.push_back(result.row(i).values());
        out.tables.emplace(t->name, std::move(rows));
    }
    return out;
}

QByteArray tablesToJson(const MetadataTables &tables)
{
    ordered_json doc;
    doc["schemaVersion"] = tables.schemaVersion;
    ordered_json &all = doc["tables"] = ordered_json::object();
    const auto write = [&](const QString &name, const TableRows &rows) {
        ordered_json t;
        ordered_json &columns = t["columns"] = ordered_json::array();
        for (const QString &c : rows.columns)
            columns.push_back(c.toStdString());
        ordered_json &list = t["rows"] = ordered_json::array();
        for (const sql::Values &row : rows.rows) {
            ordered_json r = ordered_json::array();
            for (const sql::Value &v : row)
                r.push_back(valueToJson(v));
            list.push_back(std::move(r));
        }
        all[name.toStdString()] = std::move(t);
    };
    // Sync order first, then whatever else the archive carried.
    for (const TableInfo *info : syncedTables())
        if (auto it = tables.tables.find(info->name); it != tables.tables.end())
            write(it->first, it->second);
    for (const auto &[name, rows] : tables.tables)
        if (!all.contains(name.toStdString()))
            write(name, rows);
    return QByteArray::fromStdString(doc.dump());
}

MetadataTables tablesFromJson(const QByteArray &json)
{
    const ordered_json doc = ordered_json::parse(json.constData(), json.constData() + json.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("tables") || !doc["tables"].is_object())
        throw AppError(QStringLiteral("metadata archive: not a table document"));
    MetadataTables out;
    out.schemaVersion = doc.value("schemaVersion", 0);
    for (const auto &[name, t] : doc["tables"].items()) {
        if (!t.is_object() || !t.contains("columns") || !t["columns"].is_array() || !t.contains("rows")
            || !t["rows"].is_array())
            throw AppError(QStringLiteral("metadata archive: malformed table ") + QString::fromStdString(name));
        TableRows rows;
        for (const auto &c : t["columns"]) {
            if (!c.is_string())
                throw AppError(QStringLiteral("metadata archive: malformed column"));
            rows.columns << QString::fromStdString(c.get<std::string>());
        }
        int bad = 0;
        for (const auto &r : t["rows"]) {
            if (!r.is_array() || r.size() != size_t(rows.columns.size())) {
                ++bad;
                continue;
            }
            sql::Values values;
            values.reserve(r.size());
            bool ok = true;
            for (const auto &v : r) {
                const auto value = valueFromJson(v);
                if (!value) {
                    ok = false;
                    break;
                }
                values.push_back(*value);
            }
            if (ok)
                rows.rows.push_back(std::move(values));
            else
                ++bad;
        }
        if (bad > 0)
            syncLog().warning(QStringLiteral("metadata archive: %1 malformed rows of %2 skipped").arg(bad).arg(QString::fromStdString(name)));
        out.tables.emplace(QString::fromStdString(name), std::move(rows));
    }
    return out;
}

bool isLargeDeletion(int deletes, int localRows) { return deletes > 50 && qint64(deletes) * 5 > qint64(localRows); }

namespace {

// The plan for one table, made before anything is written.
struct TablePlan {
    const TableInfo *table = nullptr;
    QStringList columns;             // local columns the remote rows fill
    std::vector<sql::Values> writes; // rows to insert or replace, in `columns` order
    QStringList deletes;
    int inserted = 0;
    int replaced = 0;
    int skipped = 0;
    int localRows = 0;
};

TablePlan planTable(AppDatabase &db, const TableInfo &table, const TableRows &remote, const MergeLogs &logs)
{
    TablePlan plan;
    plan.table = &table;
    // Columns matched by name: those both sides know, in local order.
    std::vector<int> remoteIndex;
    for (const ColumnInfo &c : table.columns) {
        const int at = indexOfColumn(remote.columns, c.name);
        if (at >= 0) {
            plan.columns << c.name;
            remoteIndex.push_back(at);
        }
    }
    const int idAt = int(plan.columns.indexOf(QStringLiteral("id")));
    const int updateAt = int(plan.columns.indexOf(QStringLiteral("update_at")));
    if (idAt < 0) {
        syncLog().warning(QStringLiteral("metadata archive: table %1 has no id column, skipped").arg(table.name));
        plan.skipped = int(remote.rows.size());
        plan.columns.clear();
        return plan;
    }
    // Columns the remote rows cannot fill must be fillable by the insert.
    for (const ColumnInfo &c : table.columns) {
        if (!plan.columns.contains(c.name) && !c.nullable && c.sqlDefault.isEmpty() && !c.autoIncrement) {
            syncLog().warning(QStringLiteral("metadata archive: table %1 lacks column %2, skipped").arg(table.name, c.name));
            plan.skipped = int(remote.rows.size());
            plan.columns.clear();
            return plan;
        }
    }

    QStringList quoted;
    for (const QString &c : plan.columns)
        quoted << quoteName(c);
    const sql::ResultSet local = db.customSelect(QStringLiteral("SELECT ") + quoted.join(QStringLiteral(", "))
                                                 + QStringLiteral(" FROM ") + quoteName(table.name));
    plan.localRows = local.size();
    QHash<QString, int> localById;
    for (int i = 0; i < local.size(); ++i)
        localById.insert(textOf(local.row(i).at(idAt)), i);

    QSet<QString> remoteIds;
    for (const sql::Values &r : remote.rows) {
        sql::Values row;
        row.reserve(remoteIndex.size());
        for (int at : remoteIndex)
            row.push_back(r[size_t(at)]);
        const QString id = textOf(row[size_t(idAt)]);
        bool mappable = !id.isEmpty() && !remoteIds.contains(id);
        for (qsizetype i = 0; mappable && i < plan.columns.size(); ++i) {
            const ColumnInfo *c = table.column(plan.columns[i]);
            if (!c->nullable && sql::isNull(row[size_t(i)]) && c->sqlDefault.isEmpty())
                mappable = false;
        }
        if (!mappable) {
            ++plan.skipped;
            syncLog().warning(QStringLiteral("metadata merge: unmappable row of %1 skipped: %2").arg(table.name, id));
            continue;
        }
        remoteIds.insert(id);
        const std::optional<Timestamp> remoteTime = updateAt >= 0 ? timeOf(row[size_t(updateAt)]) : std::nullopt;
        const auto found = localById.constFind(id);
        if (found == localById.constEnd()) {
            const auto deletedAt = logs.deleted.constFind(id);
            if (deletedAt != logs.deleted.constEnd() && (!remoteTime || *deletedAt >= remoteTime->millis()))
                continue; // deleted here after the remote change
            plan.writes.push_back(std::move(row));
            ++plan.inserted;
            continue;
        }
        const sql::Values &mine = local.row(*found).values();
        const std::optional<Timestamp> localTime = updateAt >= 0 ? timeOf(mine[size_t(updateAt)]) : std::nullopt;
        bool takeRemote = false;
        if (remoteTime && localTime && remoteTime->micros() != localTime->micros())
            takeRemote = localTime->isBefore(*remoteTime);
        else if (remoteTime && !localTime)
            takeRemote = true;
        else if (!remoteTime && localTime)
            takeRemote = false;
        else // same instant: the row content decides, so every device keeps the same row
            takeRemote = rowKey(row) > rowKey(mine);
        if (takeRemote && rowKey(row) != rowKey(mine)) {
            plan.writes.push_back(std::move(row));
            ++plan.replaced;
        }
    }
    for (auto it = localById.constBegin(); it != localById.constEnd(); ++it) {
        if (!remoteIds.contains(it.key()) && !logs.created.contains(it.key()))
            plan.deletes << it.key();
    }
    return plan;
}

qint64 intOf(const sql::Value &v)
{
    if (const auto *i = std::get_if<qint64>(&v))
        return *i;
    if (const auto *d = std::get_if<double>(&v))
        return qint64(*d);
    return textOf(v).toLongLong();
}

// A row about to be written whose UNIQUE key another row already holds: the lowest id stays,
// the other is removed and reported; a reading record keeps the larger seconds and words.
// Returns false when the row itself lost.
bool settleCollisions(AppDatabase &db, const TablePlan &plan, sql::Values &row, QStringList *losers)
{
    const TableInfo &table = *plan.table;
    const bool record = table.name == tables::readRecord;
    const int idAt = int(plan.columns.indexOf(QStringLiteral("id")));
    const int secondsAt = int(plan.columns.indexOf(QStringLiteral("read_seconds")));
    const int wordsAt = int(plan.columns.indexOf(QStringLiteral("word_count")));
    const QString id = textOf(row[size_t(idAt)]);
    for (const QStringList &unique : table.uniqueKeys) {
        QStringList where;
        sql::Values args;
        bool known = true;
        for (const QString &c : unique) {
            const int at = int(plan.columns.indexOf(c));
            if (at < 0) {
                known = false;
                break;
            }
            where << quoteName(c) + QStringLiteral(" = ?");
            args.push_back(row[size_t(at)]);
        }
        if (!known)
            continue;
        args.push_back(sql::Value(id));
        const QString select = record ? QStringLiteral("SELECT \"id\", \"read_seconds\", \"word_count\" FROM ")
                                      : QStringLiteral("SELECT \"id\" FROM ");
        const sql::ResultSet others = db.customSelect(select + quoteName(table.name) + QStringLiteral(" WHERE ")
                                                      + where.join(QStringLiteral(" AND ")) + QStringLiteral(" AND \"id\" <> ?"),
                                                      args);
        for (int i = 0; i < others.size(); ++i) {
            const QString other = textOf(others.row(i).at(0));
            qint64 seconds = 0, words = 0;
            if (record && secondsAt >= 0 && wordsAt >= 0) {
                seconds = std::max(intOf(others.row(i).at(1)), intOf(row[size_t(secondsAt)]));
                words = std::max(intOf(others.row(i).at(2)), intOf(row[size_t(wordsAt)]));
            }
            if (other < id) {
                if (record && secondsAt >= 0 && wordsAt >= 0)
                    db.customStatement(QStringLiteral("UPDATE \"read_record\" SET \"read_seconds\" = ?, \"word_count\" = ? WHERE \"id\" = ?"),
                                       { sql::Value(seconds), sql::Value(words), sql::Value(other) });
                *losers << id;
                return false;
            }
            if (record && secondsAt >= 0 && wordsAt >= 0) {
                row[size_t(secondsAt)] = sql::Value(seconds);
                row[size_t(wordsAt)] = sql::Value(words);
            }
            db.customStatement(QStringLiteral("DELETE FROM ") + quoteName(table.name) + QStringLiteral(" WHERE \"id\" = ?"),
                               { sql::Value(other) });
            *losers << other;
        }
    }
    return true;
}

void applyPlan(AppDatabase &db, TablePlan &plan, QStringList *losers)
{
    if (plan.columns.isEmpty())
        return;
    QStringList quoted;
    QStringList marks;
    for (const QString &c : plan.columns) {
        quoted << quoteName(c);
        marks << QStringLiteral("?");
    }
    // INSERT OR REPLACE keeps the remote update_at: the update trigger does not fire on it.
    const QString insert = QStringLiteral("INSERT OR REPLACE INTO ") + quoteName(plan.table->name) + QStringLiteral(" (")
        + quoted.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", "))
        + QLatin1Char(')');
    const QString remove = QStringLiteral("DELETE FROM ") + quoteName(plan.table->name) + QStringLiteral(" WHERE \"id\" = ?");
    for (const QString &id : plan.deletes)
        db.customStatement(remove, { sql::Value(id) });
    for (sql::Values &row : plan.writes) {
        if (!plan.table->uniqueKeys.empty() && !settleCollisions(db, plan, row, losers))
            continue;
        db.customStatement(insert, row);
    }
}

} // namespace

MergeOutcome mergeRemoteTables(AppDatabase &db, const MetadataTables &remote, const MergeLogs &logs, bool allowLargeDeletion)
{
    return db.transaction([&] {
        std::vector<TablePlan> plans;
        MergeOutcome outcome;
        int deletes = 0;
        for (const TableInfo *t : syncedTables()) {
            const auto found = remote.tables.find(t->name);
            if (found == remote.tables.end())
                continue; // a table the archive does not carry tells nothing about its rows
            plans.push_back(planTable(db, *t, found->second, logs));
            deletes += int(plans.back().deletes.size());
            outcome.localRows += plans.back().localRows;
        }
        if (!allowLargeDeletion && isLargeDeletion(deletes, outcome.localRows))
            throw LargeMergeDeletion(deletes, outcome.localRows);
        for (TablePlan &plan : plans) {
            applyPlan(db, plan, &outcome.collisionLosers);
            outcome.inserted += plan.inserted;
            outcome.replaced += plan.replaced;
            outcome.deleted += int(plan.deletes.size());
            if (plan.table->name == tables::book)
                outcome.deletedBooks << plan.deletes;
            outcome.skipped += plan.skipped;
        }
        return outcome;
    }, true);
}
