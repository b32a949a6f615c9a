/*
 * Runs the program's SQL over one SQLCipher connection that belongs to a single thread and opens
 * on first use. A statement passes through the interceptor, then ensureOpen(), then a cache of
 * prepared statements. While the soundness check of the file is still running, the connection
 * refuses writes: reads go ahead, and the first write waits for the verdict. SQLite's update hook
 * gathers the names of changed tables in m_pending, and once no transaction is open dispatch()
 * reruns the watchers of those tables. Transactions nest through m_transactionDepth, with
 * savepoints below the outermost level.
 */
#include "data/database/app_database.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "data/database/library_check.h"
#include "data/database/migrations.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

void Batch::add(QString sqlText, sql::Values args) { m_statements.push_back({ std::move(sqlText), std::move(args) }); }

QString Batch::toString() const
{
    QStringList statements;
    QStringList args;
    for (const Item &item : m_statements) {
        statements << item.sqlText;
        args << sql::valuesText(item.args);
    }
    return QStringLiteral("BatchedStatements(statements: [%1], arguments: [%2])")
        .arg(statements.join(QStringLiteral(", ")), args.join(QStringLiteral(", ")));
}

// One write among many reads makes the whole batch count as a write for the interceptor.
bool Batch::hasWrite() const
{
    return std::any_of(m_statements.begin(), m_statements.end(),
                       [](const Item &item) { return DmlLogInterceptor::isWriteStatement(item.sqlText); });
}

std::unique_ptr<sql::Connection> openDatabaseConnection(const QString &path, const QByteArray &key, bool readOnlyUntilChecked)
{
    auto conn = sql::Connection::open(path, QByteArray());
    {
        auto st = conn->prepare("pragma cipher_version");
        if (!st.step())
            throw AppError(QStringLiteral("This database needs to run with SQLCipher, but that library is not available!"));
    }
    if (!key.isEmpty())
        conn->setKey(key);
    if (!readOnlyUntilChecked)
        conn->exec("PRAGMA journal_mode = WAL");
    conn->exec("PRAGMA synchronous = NORMAL");
    // A run-time setting no file depends on: 32 MiB keeps the decrypted pages of a shelf of
    // 10,000 books in memory between reads (2 MiB made every shelf read decrypt them again).
    conn->exec("PRAGMA cache_size = -32768");
    conn->exec("PRAGMA page_size = 4096");
    // Setting a key does not test it. This read of the schema makes a wrong key fail here rather
    // than in some later query.
    conn->exec("select count(*) from sqlite_master");
    if (readOnlyUntilChecked) {
        // The engine itself refuses every write until finishDatabaseSetUp.
        conn->exec("PRAGMA query_only = 1");
        return conn;
    }
    conn->exec("PRAGMA auto_vacuum = INCREMENTAL");
    conn->exec("PRAGMA incremental_vacuum");
    conn->exec("PRAGMA wal_checkpoint(TRUNCATE);");
    return conn;
}

// Needs query_only switched off and no open transaction, since neither the change to WAL nor the
// checkpoint can be done inside one.
void finishDatabaseSetUp(sql::Connection &conn)
{
    conn.exec("PRAGMA journal_mode = WAL");
    conn.exec("PRAGMA auto_vacuum = INCREMENTAL");
    conn.exec("PRAGMA incremental_vacuum");
    conn.exec("PRAGMA wal_checkpoint(TRUNCATE);");
}

// Only remembers the calling thread as the owner; the file is not touched until the first
// statement.
AppDatabase::AppDatabase(QString path, QByteArray key, std::function<void()> scheduleSync)
    : m_path(std::move(path)), m_key(std::move(key)), m_interceptor(std::move(scheduleSync)), m_thread(QThread::currentThread())
{
}

AppDatabase::~AppDatabase()
{
    *m_alive = false;
    close();
}

// Statements go before the connection, because SQLite does not fully close a connection that still
// has prepared statements. Watchers are marked dead as well as dropped, since a running dispatch()
// may hold them in its snapshot. A later statement opens the file again, but the old watchers do
// not come back.
void AppDatabase::close()
{
    for (auto &w : m_watchers)
        w->alive = false;
    m_watchers.clear();
    m_statements.clear();
    if (m_connection)
        m_connection->close();
    m_connection.reset();
    m_readOnlyUntilChecked = false;
    m_setUpDue = false;
    m_transactionDepth = 0;
    m_pending.clear();
}

// May block until the check is done, and throws if it found damage. Changes made through the raw
// connection reach m_pending by the update hook, but watchers hear of them only at the next
// flushUpdates().
sql::Connection &AppDatabase::connection()
{
    ensureOpen();
    // Whoever takes the raw connection may write through it.
    awaitIntegrity();
    return *m_connection;
}

// Stays true after the check has ended until a later use of the database picks up the verdict.
bool AppDatabase::awaitsIntegrityVerdict() const { return m_readOnlyUntilChecked; }

// An empty text means the file is sound. On damage the connection stays read-only, so once the
// database is open, reads go on while writes fail.
void AppDatabase::awaitIntegrity()
{
    if (!m_readOnlyUntilChecked)
        return;
    const QString problem = librarycheck::awaitVerdict();
    if (!problem.isEmpty())
        throw DamagedDatabaseError(problem);
    allowWrites();
}

// Never blocks. With no verdict yet, or a bad one, the connection stays read-only; with a good
// one, allowWrites() lifts the limit and calls back here for the set-up.
void AppDatabase::settleIntegrity()
{
    if (m_readOnlyUntilChecked) {
        const std::optional<QString> verdict = librarycheck::verdict();
        if (!verdict || !verdict->isEmpty())
            return;
        allowWrites();
    }
    // The statements of the open that write, now that the file is known to be sound; not inside
    // a transaction (a checkpoint cannot run there).
    if (m_setUpDue && m_transactionDepth == 0 && !m_readingRows) {
        m_setUpDue = false;
        finishDatabaseSetUp(*m_connection);
    }
}

// The flag must be cleared before settleIntegrity() is called, or the two would call each other
// without end. If a transaction is open, the set-up stays due until the outermost commit or a
// later ensureOpen().
void AppDatabase::allowWrites()
{
    m_connection->exec("PRAGMA query_only = 0");
    m_readOnlyUntilChecked = false;
    m_setUpDue = true;
    settleIntegrity();
}

void AppDatabase::ensureOpen()
{
    if (QThread::currentThread() != m_thread)
        throw AppError(QStringLiteral("the database of one thread was used from another"));
    if (m_connection) {
        settleIntegrity();
        return;
    }
    // Catches a re-entry before the connection exists. Statements run by migrate() don't get this
    // far, as m_connection is already set by then.
    if (m_opening)
        throw AppError(QStringLiteral("the database is still opening"));
    m_opening = true;
    try {
        // Three cases: no value means the check is still running, an empty text means the file is
        // sound or not covered by the check, and any other text names the damage.
        const std::optional<QString> verdict = librarycheck::covers(m_path) ? librarycheck::verdict() : QString();
        if (verdict && !verdict->isEmpty())
            throw DamagedDatabaseError(*verdict);
        m_readOnlyUntilChecked = !verdict;
        try {
            m_connection = openDatabaseConnection(m_path, m_key, m_readOnlyUntilChecked);
        } catch (const sql::SqlError &) {
            // A key that does not open the file: the check says so in its own words.
            if (m_readOnlyUntilChecked) {
                if (const QString problem = librarycheck::awaitVerdict(); !problem.isEmpty())
                    throw DamagedDatabaseError(problem);
            }
            throw;
        }
        // The hook fires for each changed row, but the set keeps one name per table: 1,000 rows
        // inserted into one table leave one entry.
        m_connection->setUpdateHook([this](const char *table) { m_pending.insert(QString::fromUtf8(table)); });
        migrate();
        m_opening = false;
    } catch (...) {
        // Everything goes back to the unopened state, so the next statement tries a fresh open.
        m_opening = false;
        m_readOnlyUntilChecked = false;
        m_setUpDue = false;
        m_statements.clear();
        m_connection.reset();
        m_transactionDepth = 0;
        m_pending.clear();
        throw;
    }
    // flushUpdates() holds names back while m_opening is set, so those gathered by migrate() go
    // out only now.
    flushUpdates();
}

// A file already at schemaVersion is not written to, so it opens without waiting for the check.
// Version 0 is a new file and gets the full schema; a lower version goes through the migration
// steps.
void AppDatabase::migrate()
{
    const int version = int(m_connection->queryInt("PRAGMA user_version"));
    // Creating or upgrading the schema writes: not before the verdict.
    if (version < schemaVersion)
        awaitIntegrity();
    if (version > schemaVersion) {
        // A newer program wrote this file: leave it as it is rather than relabel it.
        throw AppError(QStringLiteral("The database schema version %1 is newer than this program supports (%2)")
                           .arg(version)
                           .arg(schemaVersion));
    }
    if (version == 0) {
        // The version is stamped in the same transaction as the schema, so a failed creation
        // leaves 0 and is started over next time.
        transaction([&] {
            createSchemaWithTriggers(*this);
            m_connection->exec("PRAGMA user_version = " + std::to_string(schemaVersion));
        });
    } else if (version != schemaVersion) {
        applyMigrationSteps(*this, version, schemaVersion);
        m_connection->exec("PRAGMA user_version = " + std::to_string(schemaVersion));
    }
}

// The key is the exact SQL text, so values belong in args; text with values built in would fill
// the cache. With 128 entries stored, the next new text empties the map, which ends every
// reference handed out before.
sql::Statement &AppDatabase::cached(const QString &sqlText)
{
    auto it = m_statements.find(sqlText);
    if (it != m_statements.end())
        return *it->second;
    if (m_statements.size() >= 128)
        m_statements.clear();
    auto st = std::make_unique<sql::Statement>(m_connection->prepare(sqlText.toStdString()));
    return *m_statements.emplace(sqlText, std::move(st)).first->second;
}

template <class R>
R AppDatabase::runStatement(const QString &sqlText, const sql::Values &args, const std::function<R(sql::Statement &)> &body)
{
    ensureOpen();
    // A statement run from a selectEach callback could reset or finalize the one being stepped.
    if (m_readingRows)
        throw AppError(QStringLiteral("a statement ran while the rows of a query were being read"));
    sql::Statement &st = cached(sqlText);
    // Only a statement that can write waits here. The set-up this may trigger leaves m_statements
    // alone, so st stays valid.
    if (m_readOnlyUntilChecked && !sqlite3_stmt_readonly(st.handle()))
        awaitIntegrity();
    // Runs on exceptions too. A statement left without a reset could keep its read open and block
    // a later checkpoint, and old bindings would carry over into the next run.
    struct Reset {
        sql::Statement &st;
        ~Reset()
        {
            st.reset();
            st.clearBindings();
        }
    } reset { st };
    st.bindValues(args);
    return body(st);
}

sql::ResultSet AppDatabase::select(const QString &sqlText, const sql::Values &args)
{
    return m_interceptor.run(
        false, [&] { return runStatement<sql::ResultSet>(sqlText, args, [](sql::Statement &st) { return st.readAll(); }); },
        [&] { return sqlText + QStringLiteral(" with ") + sql::valuesText(args); });
}

// Hands rows over one at a time instead of collecting a ResultSet. The callback must not run
// statements on this database; runStatement() throws if it does.
void AppDatabase::selectEach(const QString &sqlText, const sql::Values &args,
                             const std::function<void(const sql::StatementRow &)> &onRow)
{
    m_interceptor.run(
        false,
        [&] {
            runStatement<int>(sqlText, args, [&](sql::Statement &st) {
                m_readingRows = true;
                try {
                    st.forEachRow(onRow);
                } catch (...) {
                    // Without this, one throwing callback would make every later statement fail.
                    m_readingRows = false;
                    throw;
                }
                m_readingRows = false;
                return 0;
            });
        },
        [&] { return sqlText + QStringLiteral(" with ") + sql::valuesText(args); });
}

sql::ResultSet AppDatabase::customSelect(const QString &sqlText, const sql::Values &args) { return select(sqlText, args); }

qint64 AppDatabase::insert(const QString &sqlText, const sql::Values &args)
{
    // The id is read inside the run, before flushUpdates(), because a watcher told there may
    // insert rows of its own and change the last id.
    const qint64 id = m_interceptor.run(
        !DmlLogInterceptor::touchesSyncHistory(sqlText),
        [&] {
            return runStatement<qint64>(sqlText, args, [this](sql::Statement &st) {
                st.run();
                return m_connection->lastInsertRowId();
            });
        },
        [&] { return sqlText + QStringLiteral(" with ") + sql::valuesText(args); });
    flushUpdates();
    return id;
}

int AppDatabase::update(const QString &sqlText, const sql::Values &args)
{
    const int n = m_interceptor.run(
        !DmlLogInterceptor::touchesSyncHistory(sqlText),
        [&] { return runStatement<int>(sqlText, args, [](sql::Statement &st) { return st.run(); }); },
        [&] { return sqlText + QStringLiteral(" with ") + sql::valuesText(args); });
    flushUpdates();
    return n;
}

int AppDatabase::remove(const QString &sqlText, const sql::Values &args) { return update(sqlText, args); }

// Passed to the interceptor as a non-write whatever the SQL does, yet watchers are still told of
// the tables it changed.
void AppDatabase::customStatement(const QString &sqlText, const sql::Values &args)
{
    m_interceptor.run(
        false, [&] { runStatement<int>(sqlText, args, [](sql::Statement &st) { return st.run(); }); },
        [&] { return sqlText + QStringLiteral(" with ") + sql::valuesText(args); });
    flushUpdates();
}

// All or nothing: a failing statement undoes the whole batch and the error goes on to the caller.
// Inside an open transaction only the batch's own savepoint is undone.
void AppDatabase::runBatch(const Batch &batch)
{
    if (batch.empty())
        return;
    m_interceptor.run(
        batch.hasWrite(),
        [&] {
            ensureOpen();
            // Waiting before BEGIN lets the delayed set-up run first, which it could not do inside
            // the transaction.
            awaitIntegrity();
            const bool outer = m_transactionDepth == 0;
            if (outer)
                m_connection->exec("BEGIN");
            else
                m_connection->exec("SAVEPOINT folimo_batch");
            // Raised only after BEGIN or SAVEPOINT succeeded. It also keeps the ensureOpen() of
            // each statement from starting the set-up in mid-transaction.
            ++m_transactionDepth;
            try {
                for (const Batch::Item &item : batch.m_statements)
                    runStatement<int>(item.sqlText, item.args, [](sql::Statement &st) { return st.run(); });
                m_connection->exec(outer ? "COMMIT" : "RELEASE folimo_batch");
                --m_transactionDepth;
            } catch (...) {
                // A failing COMMIT also lands here, before its own decrement, so the depth falls
                // just once.
                --m_transactionDepth;
                try {
                    if (outer)
                        m_connection->exec("ROLLBACK");
                    else
                        m_connection->exec("ROLLBACK TO folimo_batch; RELEASE folimo_batch");
                } catch (...) {
                }
                // Nothing changed, so there is nothing to tell. After a nested failure the names
                // stay, as the outer transaction may have changed the same tables.
                if (outer)
                    m_pending.clear();
                throw;
            }
        },
        [&] { return QStringLiteral("batch with ") + batch.toString(); });
    flushUpdates();
}

// At depth 0 this is a real BEGIN; at depth 1 it sets SAVEPOINT folimo_1 and the depth becomes 2.
// Commit and rollback find that name again as depth - 1. The immediate flag has no effect on
// nested levels.
void AppDatabase::beginTransaction(bool immediate)
{
    ensureOpen();
    if (m_transactionDepth == 0) {
        m_interceptor.logBegin();
        m_connection->exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    } else {
        m_connection->exec("SAVEPOINT folimo_" + std::to_string(m_transactionDepth));
    }
    ++m_transactionDepth;
}

void AppDatabase::commitTransaction()
{
    const int depth = m_transactionDepth;
    if (depth == 1) {
        m_interceptor.run(false, [&] { m_connection->exec("COMMIT"); }, [] { return QStringLiteral("commit"); });
    } else {
        m_connection->exec("RELEASE folimo_" + std::to_string(depth - 1));
    }
    // Lowered only after the COMMIT or RELEASE worked, so after a failure rollbackTransaction()
    // still finds the right level.
    --m_transactionDepth;
    // The set-up held back by the transaction runs before watchers are told, as they may start new
    // queries.
    if (m_transactionDepth == 0)
        settleIntegrity();
    flushUpdates();
}

// Does nothing when no transaction is open, and swallows its own errors.
void AppDatabase::rollbackTransaction()
{
    const int depth = m_transactionDepth;
    if (depth <= 0)
        return;
    --m_transactionDepth;
    if (!m_connection)
        return;
    try {
        if (depth == 1) {
            m_interceptor.run(false, [&] { m_connection->exec("ROLLBACK"); }, [] { return QStringLiteral("rollback"); });
            m_pending.clear();
        } else {
            const std::string name = "folimo_" + std::to_string(depth - 1);
            // ROLLBACK TO undoes the changes but leaves the savepoint in place; RELEASE then
            // removes it.
            m_connection->exec("ROLLBACK TO " + name + "; RELEASE " + name);
        }
    } catch (...) {
        // The original failure is what the caller needs to see.
    }
}

void AppDatabase::flushUpdates()
{
    if (m_transactionDepth > 0 || m_opening || m_pending.isEmpty())
        return;
    QSet<QString> tables;
    // Emptied before the dispatch, so writes made by listeners gather in a fresh set.
    tables.swap(m_pending);
    dispatch(std::move(tables));
}

// Inside a transaction the names wait with the hook's own, and rolling back the outermost level
// drops them too.
void AppDatabase::notifyTablesUpdated(const QSet<QString> &tables)
{
    if (m_transactionDepth > 0) {
        m_pending.unite(tables);
        return;
    }
    dispatch(tables);
}

// Works in rounds: if a listener of table A writes to B, B is queued and its watchers run in the
// next round. The loop ends only when a round queues nothing, so a listener must not write to its
// own table on every run.
void AppDatabase::dispatch(QSet<QString> tables)
{
    // A listener that writes while being told re-enters here: its tables wait for this round.
    if (m_dispatchDepth > 0) {
        m_queued.unite(tables);
        return;
    }
    ++m_dispatchDepth;
    std::shared_ptr<bool> alive = m_alive;
    while (!tables.isEmpty()) {
        // A copy, because listeners may add or cancel watchers while the loop runs; the alive flag
        // skips those cancelled in the meantime.
        const auto snapshot = m_watchers;
        for (const auto &w : snapshot) {
            if (!*alive)
                return;
            if (!w->alive || !w->tables.intersects(tables))
                continue;
            // A listener's failure is its own: the write stays a success and the other watchers
            // (and every later round) are still told.
            try {
                w->rerun();
            } catch (...) {
                classLogger<AppDatabase>().error(QStringLiteral("watched query listener failed"), std::current_exception());
            }
        }
        tables.clear();
        tables.swap(m_queued);
    }
    --m_dispatchDepth;
}

// Calls rerun once before returning, so the caller gets its first result without a change. An
// exception from this first call reaches the caller, unlike one thrown in dispatch().
Subscription AppDatabase::addWatcher(QSet<QString> tables, std::function<void()> rerun)
{
    auto watcher = std::make_shared<Watcher>();
    watcher->tables = std::move(tables);
    watcher->rerun = std::move(rerun);
    m_watchers.push_back(watcher);
    std::weak_ptr<bool> alive = m_alive;
    Subscription sub([this, alive, w = std::weak_ptr<Watcher>(watcher)] {
        auto watcherPtr = w.lock();
        if (!watcherPtr)
            return;
        // Set besides the removal, because a snapshot in dispatch() may still hold this watcher.
        watcherPtr->alive = false;
        if (alive.lock())
            std::erase(m_watchers, watcherPtr);
    });
    watcher->rerun();
    return sub;
}

int AppDatabase::watcherCount() const { return int(m_watchers.size()); }
