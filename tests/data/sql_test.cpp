/*
 * Checks the thin SQLite wrapper against real files: encryption with a key, transactions that undo
 * themselves, and the escaping of LIKE patterns.
 */
#include "data/database/sql/sql.h"
#include "support/test_env.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(Sql, EncryptedFileNeedsItsKey)
{
    // The inner blocks end each connection before the next step, so the raw bytes are read from a
    // closed database. With a wrong key open itself succeeds; the error comes with the first query
    // that has to read the file.
    const QString path = testenv::makeTempDir() + QStringLiteral("/x.db");
    {
        auto db = sql::Connection::open(path, "secret-key");
        db->exec("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER)");
        db->prepare("INSERT INTO t (k, v) VALUES (?, ?)").bindAll(QStringLiteral("visible-name"), 42).run();
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("visible-name"));
    {
        auto db = sql::Connection::open(path, "secret-key");
        auto st = db->prepare("SELECT v FROM t WHERE k = ?");
        st.bindAll(QStringLiteral("visible-name"));
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.int64(0), 42);
    }
    auto wrong = sql::Connection::open(path, "other-key");
    EXPECT_THROW(wrong->queryInt("SELECT count(*) FROM t"), sql::SqlError);
}

TEST(Sql, TransactionRollsBackUnlessCommitted)
{
    auto db = sql::Connection::open(testenv::makeTempDir() + QStringLiteral("/y.db"), QByteArray());
    db->exec("CREATE TABLE t (v INTEGER)");
    {
        // Leaving the block without commit() undoes the insert, so the count stays 0; the second
        // block commits and keeps its row.
        sql::Transaction tx(*db);
        db->prepare("INSERT INTO t VALUES (1)").run();
    }
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM t"), 0);
    {
        sql::Transaction tx(*db, true);
        db->prepare("INSERT INTO t VALUES (1)").run();
        tx.commit();
    }
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM t"), 1);
}

TEST(Sql, LikeEscape)
{
    auto db = sql::Connection::open(testenv::makeTempDir() + QStringLiteral("/z.db"), QByteArray());
    db->exec("CREATE TABLE t (v TEXT)");
    for (const char *v : { "100%", "1000", "a_b", "axb" })
        db->prepare("INSERT INTO t VALUES (?)").bindAll(QString::fromUtf8(v)).run();
    // The needle "0%" becomes the pattern %0\%%, which finds only "100%"; unescaped it would find
    // "1000" as well. Likewise "a_" would also match "axb". SQLite has no escape character for
    // LIKE unless the ESCAPE clause names one.
    auto count = [&](const QString &needle) {
        auto st = db->prepare("SELECT count(*) FROM t WHERE v LIKE ? ESCAPE '\\'");
        st.bindAll(QLatin1Char('%') + sql::escapeLike(needle) + QLatin1Char('%'));
        st.step();
        return st.int64(0);
    };
    EXPECT_EQ(count(QStringLiteral("0%")), 1);
    EXPECT_EQ(count(QStringLiteral("a_")), 1);
}
