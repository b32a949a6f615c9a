#pragma once

#include "app/core/app_error.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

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

class Statement;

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

private:
    Connection(sqlite3 *db, QString path) : m_db(db), m_path(std::move(path)) {}
    sqlite3 *m_db;
    QString m_path;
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

    // Advances: true when a row is ready. Throws SqlError.
    bool step();
    // Runs to completion (for writes); returns the number of changed rows.
    int run();
    void reset();
    void clearBindings();

    int columnCount() const;
    QString columnName(int column) const;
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
