/*
 * Builds the schema of a new library file and brings older files forward one version at a time.
 * Both routes send their SQL through AppDatabase::customStatement() and share createIndexes().
 * applyMigrationSteps() drives the upgrade: each step returns the version it reached, which is
 * recorded in the file before the next step starts.
 */
#include "data/database/migrations.h"

#include "app/core/app_error.h"
#include "data/database/app_database.h"

void Migrator::createTable(const TableInfo &table) { m_db.customStatement(table.createSql()); }

void Migrator::addColumn(const QString &tableName, const QString &columnName)
{
    // Looked up in the schema of the target version, so a column added by an old step keeps the
    // definition it had there even when the current schema moves on.
    const TableInfo &t = table(tableName);
    const ColumnInfo *c = t.column(columnName);
    if (!c)
        throw AppError(QStringLiteral("no column %1.%2 in schema %3").arg(tableName, columnName).arg(m_version));
    m_db.customStatement(QStringLiteral("ALTER TABLE ") + t.name + QStringLiteral(" ADD COLUMN ") + c->addColumnDefinition()
                         + QLatin1Char(';'));
}

// The table needs an id column as well as update_at. The trigger updates the table it watches,
// which ends after one round only because SQLite leaves recursive triggers off by default.
QString updateTimeTriggerSql(const QString &table)
{
    return QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1_update_time_trigger\n"
                          "AFTER UPDATE ON %1\n"
                          "FOR EACH ROW\n"
                          "BEGIN\n"
                          "UPDATE %1 SET update_at = CURRENT_TIMESTAMP WHERE id = NEW.id;\n"
                          "END;")
        .arg(table);
}

void createIndexes(AppDatabase &db)
{
    // The notes page counts notes per book: with this the count walks the index instead of
    // every note row.
    db.customStatement(QStringLiteral("CREATE INDEX IF NOT EXISTS book_notes_book_id_index ON book_notes (book_id);"));
}

void createSchemaWithTriggers(AppDatabase &db)
{
    Migrator migrator(db, kSchemaVersion);
    for (const TableInfo *t : allTables())
        migrator.createTable(*t);
    for (const TableInfo *t : allTables()) {
        if (t->hasColumn(QStringLiteral("update_at")))
            db.customStatement(updateTimeTriggerSql(t->name));
    }
    createIndexes(db);
}

void migrateTo12(Migrator &migrator) { migrator.addColumn(tables::ttsVoice, QStringLiteral("styles")); }

void migrateTo13(Migrator &migrator) { migrator.addColumn(tables::book, QStringLiteral("rating")); }

int runMigrationSteps(AppDatabase &db, int version)
{
    switch (version) {
    // The target is the literal 12, not kSchemaVersion: a step must produce exactly the schema of
    // its own version, on which the next step builds.
    case 11: {
        Migrator migrator(db, 12);
        migrateTo12(migrator);
        return 12;
    }
    case 12: {
        Migrator migrator(db, 13);
        migrateTo13(migrator);
        return 13;
    }
    case 13:
        createIndexes(db);
        return 14;
    default:
        throw AppError(QStringLiteral("Unknown migration from %1").arg(version));
    }
}

// From 11 to 14 the loop runs three steps and records 12, 13 and 14 in turn; with from equal to to
// it does nothing. A step that throws ends the loop with its version unrecorded. A new schema
// version needs a case in runMigrationSteps(), or the upgrade stops there with an exception.
void applyMigrationSteps(AppDatabase &db, int from, int to)
{
    int version = from;
    while (version < to) {
        version = runMigrationSteps(db, version);
        try {
            db.connection().exec("PRAGMA user_version = " + std::to_string(version));
        } catch (const std::exception &) {
            // The final store of the current version after the steps sets it all the same.
        }
    }
}
