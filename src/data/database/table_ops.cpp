/*
 * Turns column maps into INSERT and UPDATE statements, and selects or deletes rows by lists of
 * ids. Names go into the SQL text through quoteName while values travel as arguments, so marks and
 * arguments must agree in number and order. Long lists are split by forEachIdChunk into one
 * statement per chunk, and a caller that needs all chunks to succeed or fail together must hold a
 * transaction.
 */
#include "data/database/table_ops.h"

#include "app/core/logger.h"
#include "data/database/app_database.h"

#include <QSet>

namespace {
const char *verb(InsertMode mode)
{
    switch (mode) {
    case InsertMode::InsertOrReplace: return "INSERT OR REPLACE INTO ";
    case InsertMode::InsertOrIgnore: return "INSERT OR IGNORE INTO ";
    case InsertMode::Insert: break;
    }
    return "INSERT INTO ";
}
} // namespace

sql::Value columnValue(const ColumnMap &columns, const QString &name)
{
    for (const auto &[key, value] : columns) {
        if (key == name)
            return value;
    }
    // A missing column and one stored as NULL give the same result. If a name occurs twice, the
    // first entry wins.
    return sql::Null {};
}

BoundStatement buildInsert(const TableInfo &table, ColumnMap columns, InsertMode mode)
{
    for (const ColumnInfo &c : table.columns) {
        if (!c.programDefault)
            continue;
        // A column given as NULL counts as given, so the default does not replace it.
        const bool given = std::any_of(columns.begin(), columns.end(), [&](const auto &kv) { return kv.first == c.name; });
        if (!given)
            columns.emplace_back(c.name, c.programDefault());
    }
    QStringList names;
    BoundStatement st;
    for (auto &[name, value] : columns) {
        names << quoteName(name);
        st.args.push_back(std::move(value));
    }
    st.sqlText = QLatin1String(verb(mode)) + quoteName(table.name) + QStringLiteral(" (") + names.join(QStringLiteral(", "))
        + QStringLiteral(") VALUES (") + placeholders(names.size()) + QLatin1Char(')');
    return st;
}

// Sets just the columns passed in, and does not add update_at by itself. At least one column other
// than id is needed, or the SET list is empty.
BoundStatement buildUpdateById(const TableInfo &table, const ColumnMap &columns, const QString &id)
{
    QStringList sets;
    BoundStatement st;
    for (const auto &[name, value] : columns) {
        if (name == QLatin1String("id"))
            continue;
        sets << quoteName(name) + QStringLiteral(" = ?");
        st.args.push_back(value);
    }
    // The id goes last because its mark follows those of SET: for title and author the arguments
    // are title, author, id.
    st.args.push_back(id);
    st.sqlText = QStringLiteral("UPDATE ") + quoteName(table.name) + QStringLiteral(" SET ") + sets.join(QStringLiteral(", "))
        + QStringLiteral(" WHERE \"id\" = ?");
    return st;
}

qint64 insertColumns(AppDatabase &db, const TableInfo &table, ColumnMap columns, InsertMode mode)
{
    const BoundStatement st = buildInsert(table, std::move(columns), mode);
    return db.insert(st.sqlText, st.args);
}

void addInsert(Batch &batch, const TableInfo &table, ColumnMap columns, InsertMode mode)
{
    BoundStatement st = buildInsert(table, std::move(columns), mode);
    batch.add(std::move(st.sqlText), std::move(st.args));
}

QString placeholders(qsizetype count)
{
    QString out;
    out.reserve(count * 3);
    for (qsizetype i = 0; i < count; ++i)
        out += i ? QStringLiteral(", ?") : QStringLiteral("?");
    return out;
}

// An empty list never calls fn, so no statement with an empty IN () is built. With one id more
// than kIdChunk, fn runs twice, the second time with a single mark.
void forEachIdChunk(const QStringList &ids, const std::function<void(const sql::Values &, const QString &)> &fn)
{
    for (qsizetype start = 0; start < ids.size(); start += kIdChunk) {
        sql::Values values;
        const qsizetype end = std::min(ids.size(), start + kIdChunk);
        for (qsizetype i = start; i < end; ++i)
            values.push_back(ids[i]);
        fn(values, placeholders(end - start));
    }
}

QStringList selectIds(AppDatabase &db, const QString &sqlText, const sql::Values &args)
{
    const sql::ResultSet rows = db.select(sqlText, args);
    QStringList out;
    out.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        out << sql::valueText(rows.row(i).at(0));
    return out;
}

QStringList selectIdsWhereIn(AppDatabase &db, const QString &table, const QString &column, const QStringList &values)
{
    QStringList out;
    forEachIdChunk(values, [&](const sql::Values &chunk, const QString &marks) {
        // The three-argument arg() substitutes in one pass, so a % inside a name is not expanded
        // again. A value repeated in two chunks yields its rows twice.
        out << selectIds(db, QStringLiteral("SELECT \"id\" FROM %1 WHERE %2 IN (%3)").arg(quoteName(table), quoteName(column), marks), chunk);
    });
    return out;
}

int deleteByIds(AppDatabase &db, const QString &table, const QStringList &ids)
{
    int n = 0;
    forEachIdChunk(ids, [&](const sql::Values &chunk, const QString &marks) {
        n += db.remove(QStringLiteral("DELETE FROM %1 WHERE \"id\" IN (%2)").arg(quoteName(table), marks), chunk);
    });
    return n;
}

QStringList deleteRowsOfBooks(AppDatabase &db, const QString &table, const QStringList &bookIds)
{
    // The ids are read before the delete, since afterwards the rows can no longer be found by
    // book.
    const QStringList ids = selectIdsWhereIn(db, table, QStringLiteral("book_id"), bookIds);
    deleteByIds(db, table, ids);
    return ids;
}

QStringList uniqueIds(const QStringList &ids)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &id : ids) {
        // Keeps the first occurrence and the input order: b, a, b becomes b, a.
        if (!seen.contains(id)) {
            seen.insert(id);
            out << id;
        }
    }
    return out;
}

void logSkippedRow(const Logger &log, const QString &what, const std::exception &e)
{
    log.warning(QStringLiteral("skipped a row that cannot be read (%1)").arg(what), e);
}
