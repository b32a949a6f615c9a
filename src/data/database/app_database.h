#pragma once

#include "app/core/app_error.h"
#include "data/database/dml_log_interceptor.h"
#include "data/database/sql/sql.h"
#include "data/database/stream.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

// Statements collected first and run in order inside one transaction by AppDatabase::runBatch.
class Batch {
public:
    void add(QString sqlText, sql::Values args = {});
    bool empty() const { return m_statements.empty(); }
    int size() const { return int(m_statements.size()); }
    // Its statements and argument lists, for the failure log.
    QString toString() const;
    // True when any statement is an INSERT, UPDATE or DELETE outside sync_history.
    bool hasWrite() const;

private:
    friend class AppDatabase;
    struct Item {
        QString sqlText;
        sql::Values args;
    };
    std::vector<Item> m_statements;
};

// The file failed its integrity check (or the key does not open it); what the engine said.
class DamagedDatabaseError : public AppError {
public:
    explicit DamagedDatabaseError(QString problem) : AppError(problem), m_problem(std::move(problem)) {}
    const QString &problem() const { return m_problem; }

private:
    QString m_problem;
};

// Opens the file and runs the cipher and engine set-up: cipher_version check, key (handed to the
// engine with sqlite3_key, never spliced into SQL), WAL, synchronous NORMAL, cache and page size,
// a read that fails on a wrong key, incremental auto-vacuum and a truncating checkpoint. With
// readOnlyUntilChecked the engine refuses writes (query_only) and the statements that write
// (WAL, vacuum, checkpoint) are left to finishDatabaseSetUp.
std::unique_ptr<sql::Connection> openDatabaseConnection(const QString &path, const QByteArray &key,
                                                        bool readOnlyUntilChecked = false);
void finishDatabaseSetUp(sql::Connection &connection);

// The library database of one thread: a lazily opened connection to the encrypted file, the
// statement interceptor, the migrations, and the store of watched queries. Not shared between
// threads; a worker job opens its own (registerDatabase).
class AppDatabase {
public:
    // Nothing touches the file until the first statement.
    AppDatabase(QString path, QByteArray key, std::function<void()> scheduleSync = {});
    ~AppDatabase();
    AppDatabase(const AppDatabase &) = delete;
    AppDatabase &operator=(const AppDatabase &) = delete;

    // The file's user_version: the tables of kSchemaVersion (13, what sync exchanges), and
    // from 14 on the indexes.
    static constexpr int schemaVersion = 14;

    const QString &path() const { return m_path; }
    bool isOpen() const { return m_connection != nullptr; }
    // Closes the watched-query store, then the connection. Statements after this reopen.
    void close();
    // True while the file's start-up integrity check (librarycheck) has no verdict and this
    // connection, already open, only reads: its first write waits for the verdict and throws
    // DamagedDatabaseError for a damaged file, which is then never written.
    bool awaitsIntegrityVerdict() const;

    // Statements through the interceptor. Every value is a bound parameter.
    sql::ResultSet select(const QString &sqlText, const sql::Values &args = {});
    // A select whose rows are handed to onRow as they are stepped, read in place instead of being
    // copied into a result set first. onRow must not run statements on this database.
    void selectEach(const QString &sqlText, const sql::Values &args, const std::function<void(const sql::StatementRow &)> &onRow);
    // Returns the engine's last inserted row number.
    qint64 insert(const QString &sqlText, const sql::Values &args = {});
    // Return the number of changed rows.
    int update(const QString &sqlText, const sql::Values &args = {});
    int remove(const QString &sqlText, const sql::Values &args = {});
    // Statements run as custom statements never schedule a sync, whatever they change.
    void customStatement(const QString &sqlText, const sql::Values &args = {});
    sql::ResultSet customSelect(const QString &sqlText, const sql::Values &args = {});
    // Runs every statement of the batch in one transaction; the tables it touched are announced
    // once, after the commit. A failure rolls the whole batch back.
    void runBatch(const Batch &batch);

    // Runs fn inside a transaction (a savepoint when already inside one); commits when fn
    // returns, rolls back when it throws. Changed tables are announced after the outer commit.
    template <class F>
    auto transaction(F &&fn, bool immediate = false) -> decltype(fn())
    {
        beginTransaction(immediate);
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                commitTransaction();
            } else {
                auto result = fn();
                commitTransaction();
                return result;
            }
        } catch (...) {
            rollbackTransaction();
            throw;
        }
    }
    bool inTransaction() const { return m_transactionDepth > 0; }

    // Tells the watched queries that these tables changed (for writes made elsewhere).
    void notifyTablesUpdated(const QSet<QString> &tables);

    // A watched query: runs query now and again after every committed write to one of the tables
    // through this database.
    template <class T>
    Stream<T> watch(QSet<QString> tables, std::function<T()> query)
    {
        return Stream<T>([this, tables, query](StreamSink<T> sink) {
            auto rerun = [query, sink] {
                std::optional<T> value;
                try {
                    value.emplace(query());
                } catch (...) {
                    sink.error(std::current_exception());
                    return;
                }
                sink.value(*value);
            };
            return addWatcher(tables, std::move(rerun));
        });
    }
    int watcherCount() const;

    // The raw connection, opened on demand (sync reads and writes raw rows through it on workers).
    sql::Connection &connection();

private:
    struct Watcher {
        QSet<QString> tables;
        std::function<void()> rerun;
        bool alive = true;
    };

    void ensureOpen();
    // Waits for the start-up check's verdict before a write; throws for a damaged file.
    void awaitIntegrity();
    // Lets writes through once the verdict says the file is sound, and runs the set-up's
    // writing statements as soon as no transaction is open.
    void settleIntegrity();
    void allowWrites();
    void migrate();
    Subscription addWatcher(QSet<QString> tables, std::function<void()> rerun);
    void beginTransaction(bool immediate);
    void commitTransaction();
    void rollbackTransaction();
    // Announces the tables changed since the last announcement, unless inside a transaction.
    void flushUpdates();
    void dispatch(QSet<QString> tables);
    template <class R>
    R runStatement(const QString &sqlText, const sql::Values &args, const std::function<R(sql::Statement &)> &body);
    sql::Statement &cached(const QString &sqlText);

    QString m_path;
    QByteArray m_key;
    DmlLogInterceptor m_interceptor;
    QThread *m_thread;
    std::unique_ptr<sql::Connection> m_connection;
    bool m_opening = false;
    bool m_readOnlyUntilChecked = false;
    bool m_setUpDue = false;
    std::unordered_map<QString, std::unique_ptr<sql::Statement>> m_statements;
    int m_transactionDepth = 0;
    bool m_readingRows = false;
    QSet<QString> m_pending;
    std::vector<std::shared_ptr<Watcher>> m_watchers;
    int m_dispatchDepth = 0;
    QSet<QString> m_queued;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
