/*
 * Exercises the encrypted library database: creating and upgrading the schema, watched queries,
 * scheduling a sync after writes, and the integrity check that holds writes back. Tests work
 * through AppDatabase, which opens its file at the first statement, and often look at the same
 * file again through a raw connection, so that what is stored is judged apart from the class that
 * stored it. Files of older versions are built from the schema fixture instead of by the
 * migrations being tested. The library check keeps its verdict outside any one database object, so
 * the tests that start a check reset it before they go on to the next file.
 */
#include "data/database/app_database.h"
#include "data/database/library_check.h"
#include "data/database/migrations.h"
#include "data/database/schema.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/logger.h"
#include "database_schema_test.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

// The key holds a single and a double quote, so code that pasted it unescaped into a statement
// would break here.
const QByteArray kKey = "test-key'with \"quotes";

// Gives a path only; the file comes into being when a database or connection first opens it.
QString freshPath() { return testenv::makeTempDir(QStringLiteral("db")) + QStringLiteral("/folimo.db"); }

// Keeps records in the order they arrive, so a test can run some statements first and then pick
// out the lines of one logger by name.
struct CapturedLog : LogOutput {
    std::vector<LogRecord> records;
    void write(const LogRecord &r) override { records.push_back(r); }
    QStringList messages(const QString &logger) const
    {
        QStringList out;
        for (const auto &r : records) {
            if (r.loggerName == logger)
                out << r.message;
        }
        return out;
    }
};

// One table_info row as "name TYPE [NN] [=default] [BOOL] [AUTO]", in the fixture's notation.
QStringList describeColumns(sql::Connection &conn, const QString &table, const QString &createSql)
{
    QStringList out;
    // table_info gives the name in column 1, the type in 2, the not-null flag in 3 and the default
    // in 4. A column x that is INTEGER NOT NULL with default 0 and the 0-or-1 check becomes "x
    // INTEGER NN =0 BOOL".
    auto st = conn.prepare(("PRAGMA table_info(\"" + table + "\")").toStdString());
    while (st.step()) {
        const QString name = st.text(1);
        QString d = name + QLatin1Char(' ') + st.text(2);
        if (st.int64(3))
            d += QStringLiteral(" NN");
        if (!st.isNull(4))
            d += QStringLiteral(" =") + st.text(4);
        if (createSql.contains(QStringLiteral("CHECK (\"%1\" IN (0, 1))").arg(name)))
            d += QStringLiteral(" BOOL");
        if (createSql.contains(QStringLiteral("\"%1\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT").arg(name)))
            d += QStringLiteral(" AUTO");
        out << d;
    }
    return out;
}

QString tableSql(sql::Connection &conn, const QString &table)
{
    auto st = conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
    st.bindAll(table);
    // A table that does not exist gives a null string, not an error, so a later contains() on it
    // is simply false.
    return st.step() ? st.text(0) : QString();
}

QStringList names(sql::Connection &conn, const char *type)
{
    QStringList out;
    // In a file where nothing was dropped, rowid order is the order of creation, so comparing with
    // a list checks the order too. The filter hides the engine's own objects, such as
    // sqlite_sequence and the automatic indexes behind UNIQUE constraints.
    auto st = conn.prepare("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
    st.bindAll(type);
    while (st.step())
        out << st.text(0);
    return out;
}

// A file at an older version, built from the hand-written column lists, with a row in book and
// in tts_voice.
void writeOldFile(const QString &path, int version)
{
    auto conn = sql::Connection::open(path, kKey);
    for (const auto &t : schema_fixture::tablesAt(version)) {
        conn->exec(schema_fixture::createSql(t).toStdString());
        // sync_history is the one table that gets no update-time trigger; the schema test below
        // expects the same.
        if (t.name != QLatin1String("sync_history"))
            conn->exec(updateTimeTriggerSql(t.name).toStdString());
    }
    // The insert names neither rating nor, in the next one, styles, so the same statements fit the
    // tables of every version the tests ask for, and both columns read as NULL after an upgrade.
    conn->exec("INSERT INTO book (id, title, url, section_num, is_local, is_private, sort_index, word_count) "
               "VALUES ('b1', 'Old', 'books/b1/b1.epub', 3, 1, 0, 1, 100)");
    conn->exec("INSERT INTO tts_voice (id, name) VALUES ('v1', 'Voice')");
    conn->exec(("PRAGMA user_version = " + std::to_string(version)).c_str());
}

} // namespace

TEST(AppDatabase, NewFileHasTheSchemaTriggersAndVersion)
{
    const QString path = freshPath();
    AppDatabase db(path, kKey);
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(QFile::exists(path)) << "registering opens nothing";
    db.select(QStringLiteral("SELECT 1"));
    EXPECT_TRUE(db.isOpen());
    // The page cache holds a large shelf's pages (KiB when negative).
    const sql::Value cacheSize = db.select(QStringLiteral("PRAGMA cache_size")).row(0).at(0);
    ASSERT_TRUE(std::holds_alternative<qint64>(cacheSize));
    // A negative cache_size counts KiB instead of pages: 32768 KiB are 32 MiB whatever the page
    // size. The setting belongs to the connection, so it has to be read through db and not through
    // the raw connection opened later.
    EXPECT_EQ(std::get<qint64>(cacheSize), -32768);
    db.close();

    // The version, the journal mode and the schema are stored in the file, so a second connection
    // sees what the first one left there.
    auto conn = sql::Connection::open(path, kKey);
    EXPECT_EQ(conn->queryInt("PRAGMA user_version"), 14);
    EXPECT_EQ(names(*conn, "index"), QStringList { QStringLiteral("book_notes_book_id_index") });
    {
        auto st = conn->prepare("PRAGMA journal_mode");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.text(0), QStringLiteral("wal"));
    }
    QStringList expectedTables;
    QStringList expectedTriggers;
    for (const auto &t : schema_fixture::tablesV13()) {
        expectedTables << t.name;
        if (t.name != QLatin1String("sync_history"))
            expectedTriggers << t.name + QStringLiteral("_update_time_trigger");
        const QString sqlText = tableSql(*conn, t.name);
        EXPECT_EQ(describeColumns(*conn, t.name, sqlText), t.columns) << t.name.toStdString();
        // An entry "a,b" is split and joined into UNIQUE ("a", "b"), the form the CREATE TABLE
        // text uses for a constraint over two columns.
        for (const QString &u : t.unique)
            EXPECT_TRUE(sqlText.contains(QStringLiteral("UNIQUE (\"%1\")").arg(u.split(',').join("\", \""))))
                << sqlText.toStdString();
        if (t.name != QLatin1String("sync_history"))
            EXPECT_TRUE(sqlText.contains(QStringLiteral("PRIMARY KEY (\"id\")"))) << sqlText.toStdString();
    }
    // The lists are compared whole, so a surplus table, a missing one or another order of creation
    // fails as well.
    EXPECT_EQ(names(*conn, "table"), expectedTables);
    EXPECT_EQ(names(*conn, "trigger"), expectedTriggers);
    // A number written by hand: if the fixture lost tables along with the schema, the comparison
    // above would still pass, but this would not.
    EXPECT_EQ(expectedTriggers.size(), 10);

    // The file is encrypted: a connection without the key cannot read it.
    auto plain = sql::Connection::open(path, QByteArray());
    // Opening without the key succeeds; the failure shows when a statement first has to read the
    // file.
    EXPECT_THROW(plain->queryInt("SELECT count(*) FROM sqlite_master"), sql::SqlError);
}

TEST(AppDatabase, WrongKeyFailsTheStatementAndStaysUnopened)
{
    const QString path = freshPath();
    {
        // The file must exist with content before the wrong key is tried, since a new file would
        // simply take whatever key it is given. The block closes this database first.
        AppDatabase db(path, kKey);
        db.select(QStringLiteral("SELECT 1"));
    }
    AppDatabase wrong(path, "another key");
    EXPECT_THROW(wrong.select(QStringLiteral("SELECT count(*) FROM book")), sql::SqlError);
    EXPECT_FALSE(wrong.isOpen());
}

TEST(AppDatabase, UpdateTriggerStampsUpdateAtWhateverTheUpdateWrote)
{
    AppDatabase db(freshPath(), kKey);
    db.insert(QStringLiteral("INSERT INTO book (id, update_at, title, url, section_num, is_local, is_private, sort_index, word_count) "
                             "VALUES ('b', '2000-01-01 00:00:00', 't', 'u', 0, 1, 0, 1, 1)"));
    auto before = db.select(QStringLiteral("SELECT update_at FROM book"));
    EXPECT_EQ(sql::valueText(before.row(0).value("update_at")), QStringLiteral("2000-01-01 00:00:00")) << "inserts keep update_at";
    // The update writes update_at itself, with a date older than the stored one, so both the old
    // value and the written value would show if the trigger did not have the last word.
    db.update(QStringLiteral("UPDATE book SET last_read_section_index = 4, update_at = ? WHERE id = 'b'"),
              { QStringLiteral("1999-01-01 00:00:00") });
    auto after = db.select(QStringLiteral("SELECT update_at, datetime('now') AS now FROM book"));
    const QString stamped = sql::valueText(after.row(0).value("update_at"));
    // Only the years are compared, because the clock may tick on between the update and this
    // select.
    EXPECT_EQ(stamped.left(4), sql::valueText(after.row(0).value("now")).left(4));
    EXPECT_NE(stamped, QStringLiteral("1999-01-01 00:00:00"));
    // 19 characters are "YYYY-MM-DD HH:MM:SS", without fraction or offset, unlike the ISO texts
    // that timestamps may also be stored as.
    EXPECT_EQ(stamped.size(), 19) << "CURRENT_TIMESTAMP form";
}

TEST(AppDatabase, UpgradesVersions11To13KeepingRows)
{
    for (int version : { 11, 12, 13 }) {
        SCOPED_TRACE(version);
        const QString path = freshPath();
        writeOldFile(path, version);
        {
            AppDatabase db(path, kKey);
            // The first select opens the file and so runs the upgrade; naming rating here and
            // styles below fails unless the upgrade has added those columns where they were
            // missing.
            auto rows = db.select(QStringLiteral("SELECT id, title, section_num, rating FROM book"));
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(sql::valueText(rows.row(0).value("title")), QStringLiteral("Old"));
            EXPECT_TRUE(sql::isNull(rows.row(0).value("rating")));
            auto voices = db.select(QStringLiteral("SELECT styles FROM tts_voice"));
            ASSERT_EQ(voices.size(), 1);
            EXPECT_TRUE(sql::isNull(voices.row(0).value("styles")));
        }
        auto conn = sql::Connection::open(path, kKey);
        EXPECT_EQ(conn->queryInt("PRAGMA user_version"), 14);
        // Version 14 brought the index the notes page counts over; the tables stay those of 13.
        EXPECT_EQ(names(*conn, "index"), QStringList { QStringLiteral("book_notes_book_id_index") });
        for (const auto &t : schema_fixture::tablesV13()) {
            // Added columns come last; the others keep their places.
            EXPECT_EQ(describeColumns(*conn, t.name, tableSql(*conn, t.name)).size(), t.columns.size()) << t.name.toStdString();
        }
    }
}

TEST(AppDatabase, UnknownOldVersionStopsWithoutChanges)
{
    const QString path = freshPath();
    // Version 10 is one below the oldest version that can be upgraded, and the fixture still knows
    // how to build it.
    writeOldFile(path, 10);
    AppDatabase db(path, kKey);
    // A try block instead of EXPECT_THROW, because the message is checked as well as the type;
    // FAIL leaves the test if nothing is thrown.
    try {
        db.select(QStringLiteral("SELECT 1"));
        FAIL() << "opened a version-10 file";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unknown migration from 10"));
    }
    EXPECT_FALSE(db.isOpen());
    auto conn = sql::Connection::open(path, kKey);
    // The number is still 10, so the refused upgrade has not stamped the current version on a file
    // it did not convert.
    EXPECT_EQ(conn->queryInt("PRAGMA user_version"), 10);
}

TEST(AppDatabase, NewerVersionIsRefusedAndLeftUntouched)
{
    const QString path = freshPath();
    // The tables are those of version 12 while the stamp will say 15, one above the current 14. An
    // upgrade that ran in spite of the stamp would give itself away by adding the rating column to
    // book.
    writeOldFile(path, 12);
    {
        auto conn = sql::Connection::open(path, kKey);
        conn->exec("PRAGMA user_version = 15");
    }
    AppDatabase db(path, kKey);
    try {
        db.select(QStringLiteral("SELECT 1"));
        FAIL() << "opened a version-15 file";
    } catch (const AppError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("15"))) << e.message().toStdString();
    }
    auto conn = sql::Connection::open(path, kKey);
    EXPECT_EQ(conn->queryInt("PRAGMA user_version"), 15);
    EXPECT_FALSE(tableSql(*conn, QStringLiteral("book")).contains(QStringLiteral("rating")));
}

TEST(AppDatabase, WatchedQueriesFollowWritesOfTheirOwnDatabaseOnly)
{
    const QString path = freshPath();
    AppDatabase db(path, kKey);
    // A second database object on the same file: its writes change what db reads, but watchers
    // hang on the object and not on the file.
    AppDatabase other(path, kKey);
    auto countFonts = [&] { return db.select(QStringLiteral("SELECT count(*) AS n FROM fonts")).row(0).value("n"); };
    std::vector<qint64> seen;
    // The listener runs during listen() for the first value and during the writing call for later
    // ones, so seen can be compared straight after each statement without waiting.
    Subscription sub = db.watch<sql::Value>({ QStringLiteral("fonts") }, countFonts).listen([&](const sql::Value &v) {
        seen.push_back(std::get<qint64>(v));
    });
    ASSERT_EQ(seen, std::vector<qint64>({ 0 })) << "emits at once";

    db.insert(QStringLiteral("INSERT INTO fonts (id, name) VALUES ('f1', 'A')"));
    EXPECT_EQ(seen, std::vector<qint64>({ 0, 1 }));

    other.insert(QStringLiteral("INSERT INTO fonts (id, name) VALUES ('f2', 'B')"));
    EXPECT_EQ(seen.size(), 2u) << "a write through another connection wakes nothing here";

    db.insert(QStringLiteral("INSERT INTO book_tag (id, name, private) VALUES ('t', 'x', 0)"));
    EXPECT_EQ(seen.size(), 2u) << "other tables wake nothing";

    Batch batch;
    batch.add(QStringLiteral("INSERT INTO fonts (id, name) VALUES (?, ?)"), { QStringLiteral("f3"), QStringLiteral("C") });
    batch.add(QStringLiteral("INSERT INTO fonts (id, name) VALUES (?, ?)"), { QStringLiteral("f4"), QStringLiteral("D") });
    db.runBatch(batch);
    // The four rows are f1, f2 from the other connection, f3 and f4. An announcement for each
    // statement of the batch would have put a 3 before the 4.
    EXPECT_EQ(seen, std::vector<qint64>({ 0, 1, 4 })) << "a batch announces once, after its commit";

    EXPECT_THROW(db.transaction([&] {
        db.insert(QStringLiteral("INSERT INTO fonts (id, name) VALUES ('f5', 'E')"));
        throw AppError("stop");
    }),
                 AppError);
    EXPECT_EQ(seen.size(), 3u) << "a rolled-back transaction announces nothing";
    // Still 4, as f5 went away with the transaction when the exception passed through it.
    EXPECT_EQ(std::get<qint64>(countFonts()), 4);

    // Nothing has changed since the last run, yet the listener hears of it: an explicit notice
    // emits even when the value is the same 4 as before.
    db.notifyTablesUpdated({ QStringLiteral("fonts") });
    EXPECT_EQ(seen.size(), 4u);

    sub.cancel();
    db.insert(QStringLiteral("INSERT INTO fonts (id, name) VALUES ('f6', 'F')"));
    EXPECT_EQ(seen.size(), 4u);
    // Cancelling takes the watcher out of the database's list, so a dropped subscription leaves no
    // query behind that would be run again on later writes.
    EXPECT_EQ(db.watcherCount(), 0);
}

// A listener that fails is its own fault: the write it was told about stays a success, the other
// watched queries still hear of it, and later writes are announced as before.
TEST(AppDatabase, AFailingListenerStopsNeitherTheWriteNorLaterAnnouncements)
{
    AppDatabase db(freshPath(), kKey);
    auto countFonts = [&] { return std::get<qint64>(db.select(QStringLiteral("SELECT count(*) FROM fonts")).row(0).at(0)); };
    std::vector<qint64> failing, healthy;
    Subscription bad = db.watch<qint64>({ QStringLiteral("fonts") }, countFonts).listen([&](const qint64 &n) {
        failing.push_back(n);
        // The count is 0 while listen() emits its first value, so the exception comes in the
        // announcement of the first insert and not out of listen() itself.
        if (n == 1)
            throw AppError("listener broke");
    });
    Subscription good = db.watch<qint64>({ QStringLiteral("fonts") }, countFonts).listen([&](const qint64 &n) {
        healthy.push_back(n);
    });
    testenv::LogCapture log;
    EXPECT_NO_THROW(db.insert(QStringLiteral("INSERT INTO fonts (id, name) VALUES ('f1', 'A')")));
    EXPECT_EQ(healthy, std::vector<qint64>({ 0, 1 }));
    EXPECT_TRUE(log.contains(QStringLiteral("watched query listener failed"), LogLevel::Error));

    db.insert(QStringLiteral("INSERT INTO fonts (id, name) VALUES ('f2', 'B')"));
    // The failing listener gets the 2 as well: having thrown once does not take it off the list.
    EXPECT_EQ(failing, std::vector<qint64>({ 0, 1, 2 }));
    EXPECT_EQ(healthy, std::vector<qint64>({ 0, 1, 2 }));
}

TEST(AppDatabase, RowsReadInPlaceComeInOrderAndLockOutOtherStatements)
{
    AppDatabase db(freshPath(), kKey);
    const QString twoRows = QStringLiteral("SELECT ? AS n UNION ALL SELECT ?");
    QList<qint64> seen;
    // The callback is handed the live statement standing on one row, so each value is copied out
    // into seen before the callback returns and the statement steps on.
    db.selectEach(twoRows, { qint64(1), qint64(2) }, [&](const sql::StatementRow &row) {
        EXPECT_EQ(row.columns().indexOf(QStringLiteral("n")), 0);
        seen << row.statement().int64(0);
    });
    EXPECT_EQ(seen, (QList<qint64> { 1, 2 }));
    // A statement run while rows are read could reset the one being stepped: it is refused.
    EXPECT_THROW(db.selectEach(twoRows, { qint64(1), qint64(2) }, [&](const sql::StatementRow &) { db.select(twoRows, { qint64(3), qint64(4) }); }),
                 AppError);
    EXPECT_EQ(db.select(twoRows, { qint64(5), qint64(6) }).size(), 2) << "usable again afterwards";
}

TEST(AppDatabase, FailedBatchRollsBackEverything)
{
    AppDatabase db(freshPath(), kKey);
    Batch batch;
    batch.add(QStringLiteral("INSERT INTO fonts (id, name) VALUES ('a', 'A')"));
    batch.add(QStringLiteral("INSERT INTO fonts (id) VALUES ('b')")); // name is NOT NULL
    // The first insert is valid by itself, so a count of 0 shows that it was undone together with
    // the second.
    EXPECT_THROW(db.runBatch(batch), sql::SqlError);
    EXPECT_EQ(std::get<qint64>(db.select(QStringLiteral("SELECT count(*) AS n FROM fonts")).row(0).value("n")), 0);
}

TEST(DmlLogInterceptor, WhichStatementsScheduleASync)
{
    // The statements are judged by their text and not run, so their columns need not exist. A
    // write verb counts in any case and after leading white space, while a mention of
    // sync_history, even in a subquery and in capitals, turns the answer to false.
    struct Case {
        const char *sqlText;
        bool write;
    } cases[] = {
        { "INSERT INTO book_tag VALUES (1)", true },
        { "  insert or replace into fonts VALUES (1)", true },
        { "\nUPDATE book SET pin = 1", true },
        { "delete from read_record", true },
        { "INSERT INTO sync_history (resource_id) VALUES (1)", false },
        { "DELETE FROM book WHERE id IN (SELECT resource_id FROM SYNC_HISTORY)", false },
        { "SELECT * FROM book", false },
        { "CREATE TABLE x (a)", false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(DmlLogInterceptor::isWriteStatement(QString::fromUtf8(c.sqlText)), c.write) << c.sqlText;
}

TEST(DmlLogInterceptor, SchedulesAfterSuccessfulLocalWritesOnly)
{
    int scheduled = 0;
    // The callback counts how often a sync is asked for. Each expected number below is a running
    // total, so a single surplus call would upset every check after it.
    AppDatabase db(freshPath(), kKey, [&] { ++scheduled; });
    db.select(QStringLiteral("SELECT * FROM book"));
    EXPECT_EQ(scheduled, 0) << "opening, migrations and selects schedule nothing";
    db.insert(QStringLiteral("INSERT INTO fonts (id, name) VALUES ('a', 'A')"));
    db.update(QStringLiteral("UPDATE fonts SET name = 'B'"));
    db.remove(QStringLiteral("DELETE FROM fonts WHERE id = 'a'"));
    // One each for the insert, the update and the remove.
    EXPECT_EQ(scheduled, 3);
    db.insert(QStringLiteral("INSERT INTO sync_history (resource_id, resource_type, sync_type, resource_name) VALUES ('a','b','c','d')"));
    db.customStatement(QStringLiteral("INSERT INTO fonts (id, name) VALUES ('c', 'C')"));
    EXPECT_EQ(scheduled, 3) << "sync_history and custom statements never schedule";
    // A batch is judged by the statements in it: this one holds only a select and leaves the total
    // at 3, the next one holds an insert and brings it to 4.
    Batch reads;
    reads.add(QStringLiteral("SELECT 1"));
    db.runBatch(reads);
    EXPECT_EQ(scheduled, 3);
    Batch writes;
    writes.add(QStringLiteral("insert into fonts (id, name) values ('d', 'D')"));
    db.runBatch(writes);
    EXPECT_EQ(scheduled, 4);
    EXPECT_THROW(db.insert(QStringLiteral("INSERT INTO fonts (id) VALUES ('e')")), sql::SqlError);
    EXPECT_EQ(scheduled, 4) << "a failed write schedules nothing";

    // Worker threads never schedule.
    waitFor(runInBackground([&] {
        // The worker gets the same counting callback, so a total that stays at 4 is due to the
        // thread and not to a missing callback. waitFor returns after the job is done, so the
        // count can be read without a race.
        AppDatabase workerDb(db.path(), kKey, [&] { ++scheduled; });
        workerDb.insert(QStringLiteral("INSERT INTO fonts (id, name) VALUES ('w', 'W')"));
    }));
    EXPECT_EQ(scheduled, 4);
}

TEST(DmlLogInterceptor, FailuresAreLoggedWithStatementArgumentsAndFlag)
{
    auto log = std::make_shared<CapturedLog>();
    logging::addOutput(log);
    const LogLevel old = logging::threshold();
    // Failures are logged at Debug level, as the loop at the end checks, so the threshold has to
    // go down for them to reach the output. The old one is put back before the first check that
    // could leave the test.
    logging::setThreshold(LogLevel::All);
    AppDatabase db(freshPath(), kKey);
    db.select(QStringLiteral("SELECT 1"));
    // Opening the database may log too; clearing here leaves only what the two failing statements
    // produce.
    log->records.clear();
    EXPECT_THROW(db.update(QStringLiteral("UPDATE fonts SET name = ? WHERE nope = ?"), { QStringLiteral("x"), qint64(3) }),
                 sql::SqlError);
    EXPECT_THROW(db.customStatement(QStringLiteral("DROP TABLE missing")), sql::SqlError);
    logging::setThreshold(old);
    logging::removeOutput(log);
    const QStringList lines = log->messages(QStringLiteral("DmlLogInterceptor"));
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    // The arguments are listed in binding order, and the sync flag tells an ordinary write (true)
    // from a custom statement (false).
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("failed exec sql: UPDATE fonts SET name = ? WHERE nope = ? with [x, 3]. sync: true. ")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("ms (")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("DROP TABLE missing with []. sync: false.")));
    for (const auto &r : log->records)
        EXPECT_EQ(r.level, LogLevel::Debug);
}

namespace {

// The database file and its write-ahead log, each followed by a bar, so content moving from one to
// the other counts as a change. A missing log and an empty one look the same, "...||", which
// matters because opening such a database just to read can create an empty log.
QByteArray fileBytes(const QString &path)
{
    QByteArray bytes;
    for (const char *suffix : { "", "-wal" }) {
        QFile f(path + QLatin1String(suffix));
        if (f.open(QIODevice::ReadOnly))
            bytes += f.readAll();
        bytes += '|';
    }
    return bytes;
}

// A library file with one book, its log folded in, as a closed program leaves it.
QString closedLibrary()
{
    const QString path = freshPath();
    {
        AppDatabase db(path, kKey);
        db.insert(QStringLiteral("INSERT INTO book (id, title, url, section_num, is_local, is_private, sort_index, word_count) "
                                 "VALUES ('b1', 'One', 'books/b1/b1.epub', 1, 1, 0, 1, 10)"));
    }
    // TRUNCATE copies the log into the database file and cuts the log to zero bytes, so the
    // comparisons start from one complete file.
    sql::Connection::open(path, kKey)->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return path;
}

// The id differs from that of the book closedLibrary() adds, so this insert can be refused by the
// check but not by the primary key.
const QString kInsert = QStringLiteral("INSERT INTO book (id, title, url, section_num, is_local, is_private, sort_index, "
                                       "word_count) VALUES ('b2', 'Two', 'books/b2/b2.epub', 1, 1, 0, 2, 10)");

} // namespace

TEST(LibraryCheck, NoWriteReachesTheFileBeforeTheVerdictAndNoneAfterADamagedOne)
{
    // Each value is one way for a write to reach the file; with a sound and a damaged verdict for
    // each, the loops make 14 runs, each on a library of its own.
    enum class Write { insert, update, batch, transaction, customStatement, rawConnection, otherThread };
    const struct {
        const char *name;
        Write write;
    } writes[] = {
        { "insert", Write::insert }, { "update", Write::update }, { "batch", Write::batch },
        { "transaction", Write::transaction }, { "custom statement", Write::customStatement },
        { "raw connection", Write::rawConnection }, { "another thread's connection", Write::otherThread },
    };
    for (const auto &w : writes) {
        for (const bool sound : { true, false }) {
            const std::string what = std::string(w.name) + (sound ? " / sound" : " / damaged");
            const QString path = closedLibrary();
            std::promise<QString> verdict;
            std::shared_future<QString> given = verdict.get_future().share();
            std::atomic<bool> spoken = false;
            librarycheck::startWith(path, [given, &spoken] {
                QString problem = given.get();
                // Set before the verdict is returned, so a write that really waited for it is
                // bound to find the flag true.
                spoken = true;
                return problem;
            });
            AppDatabase db(path, kKey);
            // Reads go on at once, and the file stays as it was.
            const QByteArray before = fileBytes(path);
            EXPECT_EQ(std::get<qint64>(db.select(QStringLiteral("SELECT count(*) FROM book")).row(0).at(0)), 1) << what;
            EXPECT_TRUE(db.awaitsIntegrityVerdict()) << what;
            EXPECT_EQ(fileBytes(path), before) << what << ": opening to read wrote nothing";

            // The delay gives the write time to start first. A write that did not wait would be
            // finished while spoken is still false. An empty text means sound, any other text is
            // the damage found.
            std::thread speaker([&verdict, sound] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                verdict.set_value(sound ? QString() : QStringLiteral("*** in database main ***\nPage 3: btreeInitPage() returns error code 11"));
            });
            // An exception is kept for later instead of leaving the loop: destroying the speaker
            // thread before it is joined would end the whole program.
            std::exception_ptr failure;
            bool spokenAtWrite = false;
            try {
                switch (w.write) {
                case Write::insert: db.insert(kInsert); break;
                case Write::update: db.update(QStringLiteral("UPDATE book SET title = 'Changed'")); break;
                case Write::batch: {
                    Batch batch;
                    batch.add(kInsert);
                    db.runBatch(batch);
                    break;
                }
                case Write::transaction: db.transaction([&] { db.insert(kInsert); }); break;
                case Write::customStatement: db.customStatement(QStringLiteral("DELETE FROM book")); break;
                // This goes past AppDatabase's own write methods, so the wait has to be built into
                // the connection to hold here.
                case Write::rawConnection: db.connection().exec(kInsert.toStdString()); break;
                case Write::otherThread: {
                    std::thread other([&] {
                        // An exception that leaves a thread's function ends the program, so it is
                        // caught inside and carried over. join() comes before the outer code reads
                        // failure and spokenAtWrite.
                        try {
                            AppDatabase own(path, kKey);
                            own.insert(kInsert);
                            spokenAtWrite = spoken;
                        } catch (...) {
                            failure = std::current_exception();
                        }
                    });
                    other.join();
                    break;
                }
                }
                // The other thread has noted the flag right after its own insert; reading it again
                // here would tell about a later moment.
                if (w.write != Write::otherThread)
                    spokenAtWrite = spoken;
            } catch (...) {
                failure = std::current_exception();
            }
            speaker.join();
            if (sound) {
                EXPECT_FALSE(failure) << what;
                EXPECT_TRUE(spokenAtWrite) << what << ": the write waited for the verdict";
                // The connection that wrote lets writes through from now on.
                if (w.write != Write::otherThread)
                    EXPECT_FALSE(db.awaitsIntegrityVerdict()) << what;
                // The new row may still sit in the log alone, which fileBytes() reads as well.
                EXPECT_NE(fileBytes(path), before) << what;
            } else {
                // Rethrown to look at type and text together: a write that went through, another
                // kind of exception or other words all leave damaged false.
                bool damaged = false;
                try {
                    if (failure)
                        std::rethrow_exception(failure);
                } catch (const DamagedDatabaseError &e) {
                    damaged = e.problem().contains(QStringLiteral("btreeInitPage"));
                } catch (...) {
                }
                EXPECT_TRUE(damaged) << what << ": the write fails with the check's words";
                EXPECT_EQ(fileBytes(path), before) << what << ": nothing was written";
                // A bad verdict stops writes, not reads: the one book can still be read.
                EXPECT_EQ(std::get<qint64>(db.select(QStringLiteral("SELECT count(*) FROM book")).row(0).at(0)), 1) << what;
            }
            librarycheck::reset();
        }
    }
}

TEST(LibraryCheck, TheEnginesQuickCheckJudgesTheFileWithoutChangingIt)
{
    enum class State { sound, garbled, truncated, wrongKey };
    const struct {
        const char *name;
        State state;
    } cases[] = { { "sound", State::sound }, { "garbled", State::garbled }, { "truncated", State::truncated },
                  { "wrong key", State::wrongKey } };
    for (const auto &c : cases) {
        const QString path = freshPath();
        {
            AppDatabase db(path, kKey);
            // 400 names of 200 characters are 80,000 bytes, about 20 pages of 4096, so the places
            // damaged below lie well inside the file.
            for (int i = 0; i < 400; ++i)
                db.insert(QStringLiteral("INSERT INTO tts_voice (id, name) VALUES (?, ?)"),
                          { QStringLiteral("v%1").arg(i), QString(200, QLatin1Char('x')) });
        }
        // The rows must be in the database file itself before it is damaged; pages still in the
        // log would take precedence over the garbled ones.
        sql::Connection::open(path, kKey)->exec("PRAGMA wal_checkpoint(TRUNCATE)");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << c.name;
        if (c.state == State::garbled) {
            // Byte 12388 lies 100 bytes into the fourth block of 4096; 300 bytes there are
            // overwritten while the size stays the same.
            f.seek(3 * 4096 + 100);
            f.write(QByteArray(300, '\x5a'));
        } else if (c.state == State::truncated) {
            // The odd 17 bytes make the file end inside a page: 409,600 bytes, for example, would
            // shrink to 204,817, that is 50 pages and a rest.
            ASSERT_TRUE(f.resize(f.size() / 2 + 17));
        }
        f.close();
        const QByteArray before = fileBytes(path);
        librarycheck::start(path, c.state == State::wrongKey ? QByteArray("another key") : kKey);
        const QString problem = librarycheck::awaitVerdict();
        EXPECT_EQ(problem.isEmpty(), c.state == State::sound) << c.name << ": " << problem.toStdString();
        if (c.state != State::sound) {
            // Opened with the right key even in the wrong-key case, where the file itself is
            // intact, so the refusal there can come from the verdict alone.
            AppDatabase db(path, kKey);
            EXPECT_THROW(db.insert(kInsert), DamagedDatabaseError) << c.name;
        }
        // Neither the check nor the refused insert has touched the file.
        EXPECT_EQ(fileBytes(path), before) << c.name;
        librarycheck::reset();
    }
}
