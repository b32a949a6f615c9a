#pragma once

#include "data/database/sql/sql.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <istream>
#include <map>
#include <optional>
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

// What an archive's table document may hold: more than a large personal library needs, little
// enough that a pull of the largest admitted one stays a few hundred MB in memory.
inline constexpr qint64 kMaxTableCells = 1500000;
inline constexpr int kMaxTableColumns = 256;

// Every row of the synced tables, read through the database (on a worker).
MetadataTables readLocalTables(AppDatabase &db);
// The ids of every row of the synced tables (ids are unique across tables).
QSet<QString> localRowIds(AppDatabase &db);
// The canonical JSON text: tables in sync order, rows by id, values as stored. Equal content
// gives equal bytes on every device.
QByteArray tablesToJson(const MetadataTables &tables);
// Read as a stream of events, keeping only the synced tables. Throws AppError on a text that is
// not such a document or holds more than the caps allow.
MetadataTables tablesFromJson(const QByteArray &json);
MetadataTables tablesFromJson(std::istream &json);

// Whether an id has the form its table's ids take: book and font ids are MD5 digests (they
// name files); the others are short texts without control characters.
bool isRowIdOf(const QString &table, const QString &id);

// Copies of the change logs.
struct MergeLogs {
    QHash<QString, qint64> deleted; // delete_log: id -> ms
    QSet<QString> created;          // keys of create_log
};

// What the merge knows about local writes. The logs are read inside the merge's transaction,
// so a row written or deleted while the archive downloaded is in them; a row whose log entry
// is not written yet (the write ran just before the transaction) is told apart by the ids
// present when the pull began: one missing then is new here, one missing now but present then
// was deleted here.
struct MergeInputs {
    std::function<MergeLogs()> readLogs;
    std::optional<QSet<QString>> presentAtStart; // none: every local row counts as present then
};

struct MergeOutcome {
    int inserted = 0;
    int replaced = 0;
    int deleted = 0;
    int skipped = 0;         // remote rows that could not be mapped, parsed or written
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
// Throws LargeMergeDeletion (unless allowed) before writing when the merge would delete every
// local row of a table, more than 20 % of the books, or many rows; AppError/SqlError otherwise.
MergeOutcome mergeRemoteTables(AppDatabase &db, const MetadataTables &remote, const MergeInputs &inputs, bool allowLargeDeletion);
// The same, taking the rows out of `remote` as it goes.
MergeOutcome mergeRemoteTables(AppDatabase &db, MetadataTables &&remote, const MergeInputs &inputs, bool allowLargeDeletion);
MergeOutcome mergeRemoteTables(AppDatabase &db, const MetadataTables &remote, const MergeLogs &logs, bool allowLargeDeletion);
