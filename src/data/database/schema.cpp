/*
 * Turns the column lists of table_columns.h into TableInfo descriptions and derives from them the
 * SQL that creates tables and adds columns. currentTables builds the list on first use; allTables
 * and syncedTables hold pointers into it, and tableInfo searches it by name. These lists are
 * function statics that are not changed after they are built, so the pointers and references given
 * out stay valid. versionedSchema holds separate copies for older and current schema versions.
 * Asking for an unknown table or version throws AppError.
 */
#include "data/database/schema.h"

#include "app/core/app_error.h"
#include "app/core/ids.h"
#include "data/database/table_columns.h"
#include "data/database/timestamp.h"

namespace {

// Returns a function and not a value, so each call makes a fresh id or takes the current time. A
// name not listed here, AutoIncrement among them, gives an empty std::function, which must be
// tested before it is called.
std::function<sql::Value()> programDefault(const char *kind)
{
    const QLatin1String k(kind);
    if (k == QLatin1String("RowId"))
        return [] { return sql::Value(newRowId()); };
    // A boolean is stored as an integer, so False and Zero share the same default.
    if (k == QLatin1String("Zero") || k == QLatin1String("False"))
        return [] { return sql::Value(qint64(0)); };
    if (k == QLatin1String("NowLocal"))
        return [] { return sql::Value(timestampToSql(Timestamp::nowLocal())); };
    return {};
}

ColumnInfo makeColumn(const char *table, const char *name, ColumnKind kind, bool nullable, const char *sqlDefault,
                      const char *progDefault)
{
    ColumnInfo c;
    c.name = QString::fromLatin1(name);
    c.table = QString::fromLatin1(table);
    c.kind = kind;
    c.nullable = nullable;
    c.sqlDefault = QString::fromLatin1(sqlDefault);
    c.autoIncrement = QLatin1String(progDefault) == QLatin1String("AutoIncrement");
    c.programDefault = programDefault(progDefault);
    // The CHECK keeps a boolean column to 0 and 1: for a column x it reads CHECK ("x" IN (0, 1)).
    // The test on the kind comes first, so an auto-increment key must not be declared Boolean or
    // it would lose its key clause.
    if (kind == ColumnKind::Boolean)
        c.constraint = QStringLiteral("CHECK (%1 IN (0, 1))").arg(quoteName(c.name));
    else if (c.autoIncrement)
        c.constraint = QStringLiteral("PRIMARY KEY AUTOINCREMENT");
    return c;
}

TableInfo makeTable(const char *name, std::vector<ColumnInfo> columns)
{
    TableInfo t;
    t.name = QString::fromLatin1(name);
    t.columns = std::move(columns);
    // Each table is taken to have a column with the SQL name id. The unique pairs below add to
    // that key: one relation per book and tag, one reading record per book and date.
    t.primaryKey = { QStringLiteral("id") };
    if (t.name == tables::bookTagRelation)
        t.uniqueKeys.push_back({ QStringLiteral("book_id"), QStringLiteral("tag_id") });
    if (t.name == tables::readRecord)
        t.uniqueKeys.push_back({ QStringLiteral("book_id"), QStringLiteral("date") });
    return t;
}

// kind is pasted as an enumerator, while progDefault is turned into text for makeColumn to
// compare. tableName comes from the lambda in the macro below.
#define FOLIMO_COLUMN_INFO(field, json, sqlName, kind, type, nullable, sqlDefault, progDefault) \
    makeColumn(tableName, sqlName, ColumnKind::kind, nullable, sqlDefault, #progDefault),
#define FOLIMO_TABLE_INFO(Record, Companion, sqlName, COLUMNS, RowidBase, InsertParams)                 \
    [] {                                                                       \
        const char *tableName = sqlName;                                       \
        return makeTable(tableName, { COLUMNS(FOLIMO_COLUMN_INFO) });          \
    }(),

const std::vector<TableInfo> &currentTables()
{
    static const std::vector<TableInfo> list { FOLIMO_TABLES(FOLIMO_TABLE_INFO) };
    return list;
}

#undef FOLIMO_TABLE_INFO
#undef FOLIMO_COLUMN_INFO

} // namespace

// Doubles any quote inside the name, as SQL requires: a"b becomes "a""b".
QString quoteName(const QString &name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The column text for an ALTER TABLE. It leaves out the constraint that createSql writes. A NOT
// NULL column needs an sqlDefault here, since SQLite refuses to add one without a default.
QString ColumnInfo::addColumnDefinition() const
{
    QString out = name + QLatin1Char(' ') + sqlType() + (nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
    if (!sqlDefault.isEmpty())
        out += QStringLiteral(" DEFAULT ") + sqlDefault;
    return out;
}

// The match is exact, including case, and the result is null when no column fits. The pointer
// leads into columns and is good only while that vector is unchanged.
const ColumnInfo *TableInfo::column(const QString &sqlName) const
{
    for (const ColumnInfo &c : columns) {
        if (c.name == sqlName)
            return &c;
    }
    return nullptr;
}

QStringList TableInfo::columnNames() const
{
    QStringList out;
    for (const ColumnInfo &c : columns)
        out << c.name;
    return out;
}

QString TableInfo::createSql() const
{
    QStringList parts;
    QString autoKey;
    for (const ColumnInfo &c : columns) {
        QString def = quoteName(c.name) + QLatin1Char(' ') + c.sqlType() + (c.nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
        if (!c.sqlDefault.isEmpty())
            def += QStringLiteral(" DEFAULT ") + c.sqlDefault;
        if (!c.constraint.isEmpty())
            def += QLatin1Char(' ') + c.constraint;
        if (c.autoIncrement)
            autoKey = c.name;
        parts << def;
    }
    // SQLite allows one primary key per table. An auto-increment column already carries PRIMARY
    // KEY in its own definition, so a second clause here would make the statement fail.
    if (autoKey.isEmpty() && !primaryKey.isEmpty()) {
        QStringList keys;
        for (const QString &k : primaryKey)
            keys << quoteName(k);
        parts << QStringLiteral("PRIMARY KEY (") + keys.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    for (const QStringList &unique : uniqueKeys) {
        QStringList keys;
        for (const QString &k : unique)
            keys << quoteName(k);
        parts << QStringLiteral("UNIQUE (") + keys.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    return QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoteName(name) + QStringLiteral(" (") + parts.join(QStringLiteral(", "))
        + QStringLiteral(");");
}

const std::vector<const TableInfo *> &allTables()
{
    static const std::vector<const TableInfo *> list = [] {
        std::vector<const TableInfo *> out;
        for (const TableInfo &t : currentTables())
            out.push_back(&t);
        return out;
    }();
    return list;
}

// Every table but the sync history, in the order of allTables.
const std::vector<const TableInfo *> &syncedTables()
{
    static const std::vector<const TableInfo *> list = [] {
        std::vector<const TableInfo *> out;
        for (const TableInfo *t : allTables()) {
            if (t->name != tables::syncHistory)
                out.push_back(t);
        }
        return out;
    }();
    return list;
}

const TableInfo &tableInfo(const QString &sqlName)
{
    for (const TableInfo *t : allTables()) {
        if (t->name == sqlName)
            return *t;
    }
    throw AppError(QStringLiteral("no table ") + sqlName);
}

const std::vector<TableInfo> &versionedSchema(int version)
{
    // Version 13 is the current schema; 12 lacks book.rating. A later version freezes a copy of
    // 13 here before changing the current tables.
    static const std::vector<TableInfo> v13 = currentTables();
    // Works on its own copy, so removing the column does not touch the current tables.
    static const std::vector<TableInfo> v12 = [] {
        std::vector<TableInfo> out = currentTables();
        for (TableInfo &t : out) {
            if (t.name == tables::book)
                std::erase_if(t.columns, [](const ColumnInfo &c) { return c.name == QLatin1String("rating"); });
        }
        return out;
    }();
    if (version == 13)
        return v13;
    if (version == 12)
        return v12;
    throw AppError(QStringLiteral("no schema of version %1").arg(version));
}

// The result belongs to the versioned copies, so its address differs from the one tableInfo gives
// for the same name; compare tables by name, not by pointer.
const TableInfo &versionedTable(int version, const QString &sqlName)
{
    for (const TableInfo &t : versionedSchema(version)) {
        if (t.name == sqlName)
            return t;
    }
    throw AppError(QStringLiteral("no table %1 in schema %2").arg(sqlName).arg(version));
}
