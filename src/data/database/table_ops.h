#pragma once

#include "data/database/field_value.h"
#include "data/database/schema.h"

#include <QStringList>

#include <functional>

class AppDatabase;
class Batch;
class Logger;

enum class InsertMode { Insert, InsertOrReplace, InsertOrIgnore };

struct BoundStatement {
    QString sqlText;
    sql::Values args;
};

// INSERT of the given columns; columns left out that have a program-side default (id, section_num,
// read_progress, is_deleted, sync_history.create_at) get it here. Names are quoted.
BoundStatement buildInsert(const TableInfo &table, ColumnMap columns, InsertMode mode = InsertMode::Insert);
// UPDATE table SET the columns WHERE id = ?.
BoundStatement buildUpdateById(const TableInfo &table, const ColumnMap &columns, const QString &id);
// The value of a column in a map, or NULL.
sql::Value columnValue(const ColumnMap &columns, const QString &name);

// Runs the insert and returns the engine's row number.
qint64 insertColumns(AppDatabase &db, const TableInfo &table, ColumnMap columns, InsertMode mode = InsertMode::Insert);
void addInsert(Batch &batch, const TableInfo &table, ColumnMap columns, InsertMode mode = InsertMode::Insert);

// "?, ?, ?" for an IN list.
QString placeholders(qsizetype count);
// The engine takes at most 999 parameters: id lists go in chunks of this size.
constexpr qsizetype kIdChunk = 900;
// Calls fn with each chunk of the ids (as bound values) and its placeholder list.
void forEachIdChunk(const QStringList &ids, const std::function<void(const sql::Values &, const QString &)> &fn);
// The first column of every row, read as text.
QStringList selectIds(AppDatabase &db, const QString &sqlText, const sql::Values &args);
// SELECT id FROM table WHERE column IN (values), chunked.
QStringList selectIdsWhereIn(AppDatabase &db, const QString &table, const QString &column, const QStringList &values);
// DELETE FROM table WHERE id IN (ids), chunked; returns the rows deleted.
int deleteByIds(AppDatabase &db, const QString &table, const QStringList &ids);
// Deletes the rows of table whose book_id is one of the books; returns their ids (for the logs).
QStringList deleteRowsOfBooks(AppDatabase &db, const QString &table, const QStringList &bookIds);
// The ids in order with repeats removed.
QStringList uniqueIds(const QStringList &ids);

// Maps every row of a result; a row that cannot be mapped (for instance an enum name written by a
// newer version) is logged and skipped, so one bad row never empties a list.
template <class T, class Mapper>
QList<T> mapRowsSkippingBad(const sql::ResultSet &rows, Mapper mapper, const Logger &log);
void logSkippedRow(const Logger &log, const QString &what, const std::exception &e);

template <class T, class Mapper>
QList<T> mapRowsSkippingBad(const sql::ResultSet &rows, Mapper mapper, const Logger &log)
{
    QList<T> out;
    out.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        try {
            out.push_back(mapper(rows.row(i)));
        } catch (const AppError &e) {
            logSkippedRow(log, QString::fromLatin1(typeid(T).name()), e);
        }
    }
    return out;
}
