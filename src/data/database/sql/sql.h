#pragma once

#include "app/core/app_error.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
typedef struct Mem sqlite3_value; // as sqlite3.h declares it

namespace sql {

// An engine error: the engine's result code and message.
class SqlError : public AppError {
public:
    SqlError(int code, const QString &message) : AppError(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

struct Null {};
using Value = std::variant<Null, qint64, double, QString, QByteArray>;
using Values = std::vector<Value>;

inline bool isNull(const Value &value) { return std::holds_alternative<Null>(value); }
// The text form of a value in log lines: texts as they are, "null" for NULL.
QString valueText(const Value &value);
// "[a, b, c]": the argument list of a statement in log lines.
QString valuesText(const Values &values);
// Code point order of two texts, which is the byte order of their UTF-8 forms: the engine's
// BINARY collation, without turning the texts into UTF-8 first. Negative, zero or positive.
int compareBinary(QStringView a, QStringView b);

class Statement;
class ResultSet;
class ResultColumns;
class StatementRow;

// The storage class of a column value in the current row (numbered as the engine numbers them).
enum class ColumnType { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

// One column of a statement's current row, read in place: one engine call fetches it, the
// accessors are cheap. Valid until the statement steps, resets or is finalized. A column made
// from nullptr reads as NULL (a key the result lacks).
class Column {
public:
    explicit Column(sqlite3_value *value);
    ColumnType type() const { return m_type; }
    bool isNull() const { return m_type == ColumnType::Null; }
    qint64 int64() const;
    double real() const;
    // The UTF-8 bytes of a text without a copy.
    QByteArrayView utf8() const;
    QString text() const;
    QByteArray blob() const;
    // A copy of the value, as a result set holds it.
    Value value() const;

private:
    sqlite3_value *m_value;
    ColumnType m_type;
};

// One connection to an SQLCipher file. Not shared between threads.
class Connection {
public:
    // Opens (creating when missing) the file. A non-empty key is handed to the cipher with
    // sqlite3_key, never spliced into SQL. Throws SqlError.
    static std::unique_ptr<Connection> open(const QString &path, const QByteArray &key, bool readOnly = false);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs statements without parameters (pragmas, DDL). Throws SqlError.
    void exec(std::string_view sqlText);
    Statement prepare(std::string_view sqlText);

    qint64 lastInsertRowId() const;
    int changes() const;
    bool inTransaction() const;
    void close();
    bool isOpen() const { return m_db != nullptr; }
    sqlite3 *handle() const { return m_db; }
    const QString &path() const { return m_path; }

    // A single integer from a query such as "PRAGMA user_version".
    qint64 queryInt(std::string_view sqlText);

    // Hands the key to the cipher (sqlite3_key) after the file was opened without one.
    void setKey(const QByteArray &key);

    // Called with the table name of every row that an INSERT, UPDATE or DELETE changes
    // (the engine's update hook; triggers included). An empty function removes it.
    void setUpdateHook(std::function<void(const char *table)> hook);

private:
    Connection(sqlite3 *db, QString path) : m_db(db), m_path(std::move(path)) {}
    sqlite3 *m_db;
    QString m_path;
    std::unique_ptr<std::function<void(const char *)>> m_updateHook;
};

// A prepared statement with positional parameters (1-based, as the engine counts them).
class Statement {
public:
    Statement(Connection &connection, sqlite3_stmt *stmt) : m_connection(&connection), m_stmt(stmt) {}
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    ~Statement();

    Statement &bind(int index, Null);
    Statement &bind(int index, std::nullptr_t) { return bind(index, Null {}); }
    Statement &bind(int index, qint64 value);
    Statement &bind(int index, int value) { return bind(index, qint64(value)); }
    Statement &bind(int index, bool value) { return bind(index, qint64(value ? 1 : 0)); }
    Statement &bind(int index, double value);
    Statement &bind(int index, const QString &value);
    Statement &bind(int index, const char *value) { return bind(index, QString::fromUtf8(value)); }
    Statement &bind(int index, const QByteArray &value);
    Statement &bind(int index, const Value &value);
    template <class T>
    Statement &bind(int index, const std::optional<T> &value)
    {
        return value ? bind(index, *value) : bind(index, Null {});
    }
    // Binds every argument in order from parameter 1.
    template <class... A>
    Statement &bindAll(const A &...args)
    {
        int i = 1;
        (bind(i++, args), ...);
        return *this;
    }

    // Binds every value in order from parameter 1.
    Statement &bindValues(const Values &values);

    // Advances: true when a row is ready. Throws SqlError.
    bool step();
    // Steps through every row and collects them with their column names.
    ResultSet readAll();
    // Steps through every row and hands each to onRow in place: values are converted only
    // when asked for and nothing is copied into a result set.
    void forEachRow(const std::function<void(const StatementRow &)> &onRow);
    // Runs to completion (for writes); returns the number of changed rows.
    int run();
    void reset();
    void clearBindings();

    int columnCount() const;
    QString columnName(int column) const;
    QStringList columnNames() const;
    Column column(int column) const;
    bool isNull(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;
    Value value(int column) const;
    std::optional<qint64> optInt64(int column) const;
    std::optional<QString> optText(int column) const;
    std::optional<double> optReal(int column) const;

    sqlite3_stmt *handle() const { return m_stmt; }
    QString sqlText() const;

private:
    void check(int rc) const;
    Connection *m_connection;
    sqlite3_stmt *m_stmt;
};

// The column names of a result, shared by its rows. Row mappers resolve their columns once per
// result through plan() and then read every row by position.
class ResultColumns {
public:
    explicit ResultColumns(QStringList names);
    const QStringList &names() const { return m_names; }
    // Position of a column key, or -1.
    int indexOf(const QString &key) const { return m_index.value(key, -1); }
    // The positions of keys, resolved once per (owner, prefix) and kept for the other rows.
    const std::vector<int> &plan(const void *owner, const QString &prefix, const QStringList &keys) const;

private:
    struct Plan {
        const void *owner;
        QString prefix;
        std::vector<int> positions;
    };
    QStringList m_names;
    QHash<QString, int> m_index;
    mutable std::deque<Plan> m_plans; // deque: handed-out plans stay valid as others are added
};

// One result row: column key to value. A key the result lacks reads as NULL.
class Row {
public:
    Row(const ResultColumns &columns, const Values &values) : m_columns(&columns), m_values(&values) {}
    const ResultColumns &columns() const { return *m_columns; }
    const Values &values() const { return *m_values; }
    Value value(const QString &key) const;
    const Value &at(int position) const;
    bool has(const QString &key) const { return m_columns->indexOf(key) >= 0; }

private:
    const ResultColumns *m_columns;
    const Values *m_values;
};

// The row a statement stands on, read in place; column keys resolve through columns() as for a
// Row. Valid only inside the forEachRow call that hands it out.
class StatementRow {
public:
    StatementRow(const Statement &statement, const ResultColumns &columns) : m_statement(&statement), m_columns(&columns) {}
    const Statement &statement() const { return *m_statement; }
    const ResultColumns &columns() const { return *m_columns; }

private:
    const Statement *m_statement;
    const ResultColumns *m_columns;
};

// Every row of a query, in engine order.
class ResultSet {
public:
    ResultSet() : m_columns(std::make_shared<ResultColumns>(QStringList())) {}
    explicit ResultSet(std::shared_ptr<ResultColumns> columns) : m_columns(std::move(columns)) {}
    int size() const { return int(m_rows.size()); }
    bool empty() const { return m_rows.empty(); }
    Row row(int i) const { return Row(*m_columns, m_rows[size_t(i)]); }
    const ResultColumns &columns() const { return *m_columns; }
    void append(Values values) { m_rows.push_back(std::move(values)); }

private:
    std::shared_ptr<ResultColumns> m_columns;
    std::vector<Values> m_rows;
};

// Rolls back unless commit() is called. BEGIN IMMEDIATE when asked, so writers queue up front.
class Transaction {
public:
    explicit Transaction(Connection &connection, bool immediate = false);
    ~Transaction();
    void commit();

private:
    Connection &m_connection;
    bool m_done = false;
};

// Escapes %, _ and the escape character itself for a LIKE ... ESCAPE '\' pattern.
QString escapeLike(const QString &text);

} // namespace sql
