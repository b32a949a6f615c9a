#pragma once

#include "data/database/sql/sql.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// How a column's values are read and written (stored forms: timestamp.h and row_mapping.h).
enum class ColumnKind { Text, Integer, Boolean, Time, Enum };

struct ColumnInfo {
    QString name;       // SQL name
    QString table;      // SQL name of the table
    ColumnKind kind = ColumnKind::Text;
    bool nullable = false;
    QString sqlDefault; // e.g. "CURRENT_TIMESTAMP", "0"; empty when none
    QString constraint; // e.g. CHECK ("pin" IN (0, 1)); empty when none
    // The value an insert gets when it leaves the column out; empty when the program has none.
    std::function<sql::Value()> programDefault;
    bool autoIncrement = false;

    QString sqlType() const { return kind == ColumnKind::Integer || kind == ColumnKind::Boolean ? QStringLiteral("INTEGER") : QStringLiteral("TEXT"); }
    // Non-null, no SQL default, no program default.
    bool requiredOnInsert() const { return !nullable && sqlDefault.isEmpty() && !programDefault && !autoIncrement; }
    // The column definition an ALTER TABLE ADD COLUMN uses: name, type, NULL or NOT NULL, default.
    QString addColumnDefinition() const;
};

// One table: its SQL name, columns in declaration order, keys.
struct TableInfo {
    QString name;
    std::vector<ColumnInfo> columns;
    QStringList primaryKey;
    std::vector<QStringList> uniqueKeys;

    const ColumnInfo *column(const QString &sqlName) const;
    bool hasColumn(const QString &sqlName) const { return column(sqlName) != nullptr; }
    QStringList columnNames() const;
    // CREATE TABLE IF NOT EXISTS with every name double-quoted.
    QString createSql() const;
    // Equal when they carry the same SQL name.
    bool operator==(const TableInfo &other) const { return name == other.name; }
};

namespace tables {
// SQL names, in declaration order.
inline const QString book = QStringLiteral("book");
inline const QString bookTag = QStringLiteral("book_tag");
inline const QString bookTagRelation = QStringLiteral("book_tag_relation");
inline const QString bookNotes = QStringLiteral("book_notes");
inline const QString readerColorSchema = QStringLiteral("reader_color_schema");
inline const QString readRecord = QStringLiteral("read_record");
inline const QString ruleTxtChapter = QStringLiteral("rule_txt_chapter");
inline const QString purifyRule = QStringLiteral("purify_rule");
inline const QString ttsVoice = QStringLiteral("tts_voice");
inline const QString fonts = QStringLiteral("fonts");
inline const QString syncHistory = QStringLiteral("sync_history");
} // namespace tables

// The version of the tables (columns and constraints), the one sync exchanges; user_version
// also counts the indexes (AppDatabase::schemaVersion).
constexpr int kSchemaVersion = 13;

// The eleven tables in declaration order (the order of creation, and the order sync walks).
const std::vector<const TableInfo *> &allTables();
// The ten tables sync exchanges: allTables without sync_history.
const std::vector<const TableInfo *> &syncedTables();
const TableInfo &tableInfo(const QString &sqlName);

// The whole schema as it stood at a version (12 or 13), used by that version's upgrade step.
const std::vector<TableInfo> &versionedSchema(int version);
const TableInfo &versionedTable(int version, const QString &sqlName);

// Quotes an SQL identifier with double quotes.
QString quoteName(const QString &name);
