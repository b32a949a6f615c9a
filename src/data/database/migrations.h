#pragma once

#include "data/database/schema.h"

class AppDatabase;

// Schema changes bound to the frozen schema of their target version.
class Migrator {
public:
    Migrator(AppDatabase &db, int targetVersion) : m_db(db), m_version(targetVersion) {}
    int targetVersion() const { return m_version; }
    const TableInfo &table(const QString &sqlName) const { return versionedTable(m_version, sqlName); }
    void createTable(const TableInfo &table);
    // "ALTER TABLE t ADD COLUMN <definition>;" with the column as the target schema has it.
    void addColumn(const QString &tableName, const QString &columnName);

private:
    AppDatabase &m_db;
    int m_version;
};

// A new file: every table of allTables, the update-time triggers, then the indexes.
void createSchemaWithTriggers(AppDatabase &db);
// The indexes of the file (version 14 on; the tables are those of kSchemaVersion).
void createIndexes(AppDatabase &db);
// The trigger that stamps update_at after every UPDATE of a row of the table.
QString updateTimeTriggerSql(const QString &tableName);
// Runs one step from the version and returns the version reached; throws AppError
// "Unknown migration from N" for a version without a step.
int runMigrationSteps(AppDatabase &db, int version);
// Steps from `from` up to `to`, writing user_version after every step.
void applyMigrationSteps(AppDatabase &db, int from, int to);
void migrateTo12(Migrator &migrator);
void migrateTo13(Migrator &migrator);
