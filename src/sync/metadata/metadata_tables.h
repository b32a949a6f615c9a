#pragma once

#include "data/database/sql/sql.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <stdexcept>
#include <vector>

class AppDatabase;

// The raw rows of one synced table, columns by name, rows ordered by id.
struct TableRows {
    QStringList columns;
    std::vector<sql::Values> rows;
};

// The synced tables as the archive carries them.
struct MetadataTables {
    int schemaVersion = 0;
    std::map<QString, TableRows> tables;
};

// Every row of the synced tables, read through the database (on a worker).
MetadataTables readLocalTables(AppDatabase &db);
// The canonical JSON text: tables in sync order, rows by id, values as stored. Equal content
// gives equal bytes on every device.
QByteArray tablesToJson(const MetadataTables &tables);
// Throws AppError on a text that is not such a document or is larger than the caps allow.
MetadataTables tablesFromJson(const QByteArray &json);

// What the merge needs from the UI thread: copies of the change logs.
struct MergeLogs {
    QHash<QString, qint64> deleted; // delete_log: id -> ms
    QSet<QString> created;          // keys of create_log
};

struct MergeOutcome {
    int inserted = 0;
    int replaced = 0;
    int deleted = 0;
    int skipped = 0;         // remote rows that could not be mapped
    int localRows = 0;
    QStringList collisionLosers; // rows removed by a UNIQUE collision, to log as deleted
    QStringList deletedBooks;    // book rows the merge removed: their local folders go too
};

// A merge that would remove too much of the library; nothing was written.
class LargeMergeDeletion : public std::runtime_error {
public:
    LargeMergeDeletion(int deletes, int localRows)
        : std::runtime_error("large merge deletion"), deletes(deletes), localRows(localRows) {}
    int deletes;
    int localRows;
};

// Whether deleting `deletes` of `localRows` rows needs the user's go-ahead: more than 50 rows
// and more than 20 % of them.
bool isLargeDeletion(int deletes, int localRows);

// Merges the remote rows into the database in one transaction, by update_at and the logs.
// Throws LargeMergeDeletion (unless allowed) before writing, AppError/SqlError otherwise.
MergeOutcome mergeRemoteTables(AppDatabase &db, const MetadataTables &remote, const MergeLogs &logs,
                               bool allowLargeDeletion);
