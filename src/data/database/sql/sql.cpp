/*
 * Wraps the SQLite C interface in owning types and turns its error codes into SqlError. A
 * Connection opens the file, sets the key and prepares a Statement; the Statement takes bound
 * values, moves through its rows with step and hands out columns, single values or a whole
 * ResultSet. A Statement goes back to its Connection for error texts and change counts, so the
 * Connection object has to outlive it. The handle is opened without SQLite's own mutex: two
 * threads must not use one connection or its statements at the same time.
 */
#include "data/database/sql/sql.h"

// Has to stand before the include, since sqlite3.h declares sqlite3_key only when it is defined.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <QFile>

namespace sql {

namespace {
// The handle keeps the message of its latest failed call only, so this has to run before another
// call on the same handle.
[[noreturn]] void fail(sqlite3 *db, int rc)
{
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw SqlError(rc, message);
}
} // namespace

std::unique_ptr<Connection> Connection::open(const QString &path, const QByteArray &key, bool readOnly)
{
    sqlite3 *db = nullptr;
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))
        | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        // SQLite usually hands out a handle even when opening fails, and it must be closed. The
        // message belongs to the handle, so it is copied before that.
        sqlite3_close(db);
        throw SqlError(rc, message + QStringLiteral(" (") + path + QStringLiteral(")"));
    }
    if (!key.isEmpty()) {
        // Must come before anything reads the file. A wrong key is not noticed here: the first
        // statement that reads the file fails instead.
        rc = sqlite3_key(db, key.constData(), int(key.size()));
        if (rc != SQLITE_OK) {
            sqlite3_close(db);
            throw SqlError(rc, QStringLiteral("cannot set the database key"));
        }
    }
    // From here on errors carry the detailed code, such as 2067 for a broken UNIQUE constraint
    // instead of the general 19; the low byte is the general code (2067 & 0xFF = 19).
    sqlite3_extended_result_codes(db, 1);
    // A locked database is retried for up to five seconds before SQLITE_BUSY is reported.
    sqlite3_busy_timeout(db, 5000);
    return std::unique_ptr<Connection>(new Connection(db, path));
}

Connection::~Connection() { close(); }

void Connection::close()
{
    if (m_db) {
        // The hook goes first because its context is owned by this object. sqlite3_close_v2
        // accepts statements that are still open and frees the handle with the last of them. A
        // second close does nothing.
        sqlite3_update_hook(m_db, nullptr, nullptr);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void Connection::exec(std::string_view sqlText)
{
    if (!m_db)
        throw SqlError(SQLITE_MISUSE, QStringLiteral("database is closed"));
    // sqlite3_exec wants a terminating zero, which a string_view need not have. It runs all
    // statements of the text, and the rows they return are dropped.
    const std::string text(sqlText);
    char *err = nullptr;
    const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString message = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(err);
        throw SqlError(rc, message);
    }
}

Statement Connection::prepare(std::string_view sqlText)
{
    if (!m_db)
        throw SqlError(SQLITE_MISUSE, QStringLiteral("database is closed"));
    sqlite3_stmt *stmt = nullptr;
    // Compiles the first statement of the text only; the rest is ignored. A text of mere blanks or
    // comments succeeds with a null statement, and its step then throws.
    const int rc = sqlite3_prepare_v2(m_db, sqlText.data(), int(sqlText.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(m_db, rc);
    return Statement(*this, stmt);
}

void Connection::setKey(const QByteArray &key)
{
    if (!m_db)
        throw SqlError(SQLITE_MISUSE, QStringLiteral("database is closed"));
    // As in open, this has to happen before the first read of the file.
    if (sqlite3_key(m_db, key.constData(), int(key.size())) != SQLITE_OK)
        throw SqlError(SQLITE_ERROR, QStringLiteral("cannot set the database key"));
}

namespace {
// SQLite calls this in the middle of a write, so the function behind it must neither throw nor use
// the connection. The kind of change, database name and row id are dropped; the table name is
// passed on.
void updateHookTrampoline(void *context, int, const char *, const char *table, sqlite3_int64)
{
    (*static_cast<std::function<void(const char *)> *>(context))(table);
}
} // namespace

void Connection::setUpdateHook(std::function<void(const char *table)> hook)
{
    if (!m_db)
        return;
    if (!hook) {
        // Unregistered before the function is freed, so SQLite never holds a dangling context.
        sqlite3_update_hook(m_db, nullptr, nullptr);
        m_updateHook.reset();
        return;
    }
    // SQLite keeps the bare address, so the function lives on the heap, owned by the connection,
    // for as long as it is registered.
    m_updateHook = std::make_unique<std::function<void(const char *)>>(std::move(hook));
    sqlite3_update_hook(m_db, &updateHookTrampoline, m_updateHook.get());
}

qint64 Connection::lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }
int Connection::changes() const { return sqlite3_changes(m_db); }
// Autocommit is off between BEGIN and its end. SQLite may roll back by itself after a severe error
// such as a full disk, and this then turns false.
bool Connection::inTransaction() const { return m_db && sqlite3_get_autocommit(m_db) == 0; }

// Gives 0 for no row, and for a NULL in the first column as well.
qint64 Connection::queryInt(std::string_view sqlText)
{
    Statement st = prepare(sqlText);
    if (!st.step())
        return 0;
    return st.int64(0);
}

Statement::Statement(Statement &&other) noexcept : m_connection(other.m_connection), m_stmt(other.m_stmt)
{
    // The source is left with a null statement, which its destructor may finalize without effect.
    other.m_stmt = nullptr;
}

Statement &Statement::operator=(Statement &&other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_connection = other.m_connection;
        m_stmt = other.m_stmt;
        other.m_stmt = nullptr;
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

void Statement::check(int rc) const
{
    if (rc != SQLITE_OK)
        fail(m_connection->handle(), rc);
}

// Parameters count from 1, columns from 0. A statement that has been stepped needs a reset before
// it is bound again, otherwise SQLite refuses and check throws.
Statement &Statement::bind(int index, Null)
{
    check(sqlite3_bind_null(m_stmt, index));
    return *this;
}

Statement &Statement::bind(int index, qint64 value)
{
    check(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    check(sqlite3_bind_double(m_stmt, index, value));
    return *this;
}

Statement &Statement::bind(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take a copy at once, as utf8 is gone when this returns. The
    // size counts bytes, not characters.
    check(sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bind(int index, const QByteArray &value)
{
    check(sqlite3_bind_blob(m_stmt, index, value.constData(), int(value.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bind(int index, const Value &value)
{
    std::visit([&](const auto &v) { bind(index, v); }, value);
    return *this;
}

Statement &Statement::bindValues(const Values &values)
{
    // values[0] goes to parameter 1. With too few values the remaining parameters keep what they
    // had, NULL at first; one too many throws.
    for (size_t i = 0; i < values.size(); ++i)
        bind(int(i) + 1, values[i]);
    return *this;
}

QStringList Statement::columnNames() const
{
    QStringList names;
    const int n = columnCount();
    names.reserve(n);
    for (int i = 0; i < n; ++i)
        names << columnName(i);
    return names;
}

ResultSet Statement::readAll()
{
    const int n = columnCount();
    // The names are built once and shared; the values are copied, so the result outlives the
    // statement.
    ResultSet result(std::make_shared<ResultColumns>(columnNames()));
    while (step()) {
        Values row;
        row.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            row.push_back(value(i));
        result.append(std::move(row));
    }
    return result;
}

void Statement::forEachRow(const std::function<void(const StatementRow &)> &onRow)
{
    // The same row object serves every step, so onRow has to take out what it needs before it
    // returns.
    const ResultColumns columns(columnNames());
    const StatementRow row(*this, columns);
    while (step())
        onRow(row);
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    const int code = rc;
    // The reset makes the statement usable again after the failure. It reports the same error once
    // more, so the handle still has the right message for fail.
    sqlite3_reset(m_stmt);
    fail(m_connection->handle(), code);
}

int Statement::run()
{
    while (step()) {
    }
    // SQLite updates this count on INSERT, UPDATE and DELETE only: after a CREATE TABLE it still
    // shows the write before.
    return m_connection->changes();
}

// Bound values survive a reset; clearBindings sets them to NULL.
void Statement::reset() { sqlite3_reset(m_stmt); }
void Statement::clearBindings() { sqlite3_clear_bindings(m_stmt); }

int Statement::columnCount() const { return sqlite3_column_count(m_stmt); }
QString Statement::columnName(int column) const { return QString::fromUtf8(sqlite3_column_name(m_stmt, column)); }
// The Column points into the statement's current row and ends with the next step or reset.
Column Statement::column(int column) const { return Column(sqlite3_column_value(m_stmt, column)); }

bool Statement::isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
qint64 Statement::int64(int column) const { return sqlite3_column_int64(m_stmt, column); }
double Statement::real(int column) const { return sqlite3_column_double(m_stmt, column); }

QString Statement::text(int column) const { return this->column(column).text(); }
QByteArray Statement::blob(int column) const { return this->column(column).blob(); }

Value Statement::value(int column) const { return this->column(column).value(); }

// Lets Column cast SQLite's type code straight to ColumnType.
static_assert(int(ColumnType::Integer) == SQLITE_INTEGER && int(ColumnType::Float) == SQLITE_FLOAT
              && int(ColumnType::Text) == SQLITE_TEXT && int(ColumnType::Blob) == SQLITE_BLOB
              && int(ColumnType::Null) == SQLITE_NULL);

// The type is read before any conversion, since SQLite no longer guarantees it once a value was
// asked for as another type.
Column::Column(sqlite3_value *value)
    : m_value(value), m_type(value ? ColumnType(sqlite3_value_type(value)) : ColumnType::Null)
{
}

qint64 Column::int64() const { return m_value ? sqlite3_value_int64(m_value) : 0; }
double Column::real() const { return m_value ? sqlite3_value_double(m_value) : 0.0; }

QByteArrayView Column::utf8() const
{
    if (!m_value)
        return QByteArrayView();
    // The text call comes first because it may convert the value; the byte count then belongs to
    // the converted text. The view refers to SQLite's memory and is not a copy.
    const auto *p = reinterpret_cast<const char *>(sqlite3_value_text(m_value));
    const int n = sqlite3_value_bytes(m_value);
    return p ? QByteArrayView(p, n) : QByteArrayView();
}

QString Column::text() const { return QString::fromUtf8(utf8()); }

QByteArray Column::blob() const
{
    if (!m_value)
        return QByteArray();
    const auto *p = static_cast<const char *>(sqlite3_value_blob(m_value));
    const int n = sqlite3_value_bytes(m_value);
    // SQLite returns a null pointer for an empty blob too, which gives an empty array.
    return p ? QByteArray(p, n) : QByteArray();
}

Value Column::value() const
{
    switch (type()) {
    case ColumnType::Integer: return int64();
    case ColumnType::Float: return real();
    case ColumnType::Text: return text();
    case ColumnType::Blob: return blob();
    case ColumnType::Null: break;
    }
    return Null {};
}

std::optional<qint64> Statement::optInt64(int column) const
{
    // Asked first, since reading a NULL as a number would give a plain 0.
    if (isNull(column))
        return std::nullopt;
    return int64(column);
}

std::optional<QString> Statement::optText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::optional<double> Statement::optReal(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return real(column);
}

QString Statement::sqlText() const { return QString::fromUtf8(sqlite3_sql(m_stmt)); }

Transaction::Transaction(Connection &connection, bool immediate) : m_connection(connection)
{
    // IMMEDIATE takes the write lock now, so a busy database shows here and not at the first
    // write. If this throws, the destructor does not run and no ROLLBACK is sent.
    m_connection.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction()
{
    if (!m_done) {
        try {
            // A destructor must not throw, and SQLite may have rolled back already, so an error is
            // dropped.
            m_connection.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit()
{
    m_connection.exec("COMMIT");
    // Reached only when COMMIT succeeded; after a failed one the destructor still rolls back.
    m_done = true;
}

ResultColumns::ResultColumns(QStringList names) : m_names(std::move(names))
{
    m_index.reserve(m_names.size());
    // The first column of a name wins, as a key-value row would keep it.
    for (int i = 0; i < m_names.size(); ++i) {
        if (!m_index.contains(m_names[i]))
            m_index.insert(m_names[i], i);
    }
}

// Remembers the positions per owner and prefix. The keys are not compared, so an owner has to pass
// the same ones each time. Prefix "b" and key "title" look up "b.title"; a missing column gets a
// negative position, which Row::at reads as Null.
const std::vector<int> &ResultColumns::plan(const void *owner, const QString &prefix, const QStringList &keys) const
{
    for (const Plan &p : m_plans) {
        if (p.owner == owner && p.prefix == prefix)
            return p.positions;
    }
    Plan p { owner, prefix, {} };
    p.positions.reserve(size_t(keys.size()));
    const QString lead = prefix.isEmpty() ? QString() : prefix + QLatin1Char('.');
    for (const QString &key : keys)
        p.positions.push_back(indexOf(lead + key));
    m_plans.push_back(std::move(p));
    return m_plans.back().positions;
}

// Gives the order of the UTF-8 bytes, which is how SQLite's BINARY collation sorts text.
int compareBinary(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        int x = a[i].unicode();
        int y = b[i].unicode();
        if (x == y)
            continue;
        // Surrogates (code points above U+FFFF) sort below U+E000..U+FFFF in UTF-16, above in UTF-8.
        if (x >= 0xD800 && y >= 0xD800) {
            // Swaps the two ranges: U+FFFD becomes 0xF7FD, and 0xD83D, the first half of U+1F600,
            // becomes 0xF83D, so U+FFFD sorts first. A unit below 0xD800 is the smaller one either
            // way.
            x = x >= 0xE000 ? x - 0x800 : x + 0x2000;
            y = y >= 0xE000 ? y - 0x800 : y + 0x2000;
        }
        return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

Value Row::value(const QString &key) const
{
    const int i = m_columns->indexOf(key);
    // An unknown name looks just like a NULL column.
    return i < 0 ? Value(Null {}) : (*m_values)[size_t(i)];
}

const Value &Row::at(int position) const
{
    // Static, so that a reference can be returned for a position outside the row.
    static const Value null { Null {} };
    return position < 0 || size_t(position) >= m_values->size() ? null : (*m_values)[size_t(position)];
}

QString valueText(const Value &value)
{
    struct V {
        QString operator()(Null) const { return QStringLiteral("null"); }
        QString operator()(qint64 v) const { return QString::number(v); }
        // 17 digits are enough to read the same double back; 0.1 shows as 0.10000000000000001.
        QString operator()(double v) const { return QString::number(v, 'g', 17); }
        QString operator()(const QString &v) const { return v; }
        QString operator()(const QByteArray &v) const { return QStringLiteral("<%1 bytes>").arg(v.size()); }
    };
    return std::visit(V {}, value);
}

QString valuesText(const Values &values)
{
    QStringList parts;
    parts.reserve(qsizetype(values.size()));
    for (const Value &v : values)
        parts << valueText(v);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Turns 50%_a into 50\%\_a, so LIKE takes the signs literally. SQLite has no escape character by
// default: the query has to name the backslash in an ESCAPE clause.
QString escapeLike(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

} // namespace sql
