// The WebDAV store against Apache's mod_dav_fs, which answers strictly: MKCOL of an existing
// collection is 405, a PUT or MKCOL below a missing parent is 409.
#include "sync/storage/webdav_storage.h"

#include "apache_dav.h"
#include "app/core/background.h"
#include "sync/storage/http_exchange.h"

#include <QFileInfo>
#include <QStandardPaths>

#include "test_servers.h"

#include <gtest/gtest.h>

namespace {

// GoogleTest makes a new fixture object for each test, so each one gets its own server with an
// empty folder. A skip in SetUp also keeps the test body from running.
class ApacheStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ApacheDav::available())
            GTEST_SKIP() << "apache2 (mod_dav_fs) or openssl is not installed: strict WebDAV tests skipped";
        ASSERT_TRUE(m_server.start(QStringLiteral("reader"), QStringLiteral("pw")));
    }
    ApacheDav m_server;
};

// Speaks to the server without a store in between, to prove the strict answers that the next test
// depends on. The order matters: "a/b/" has to be tried while "a/" does not exist, and the second
// "a/" needs the first.
TEST_F(ApacheStore, TheServerAnswersStrictly)
{
    const QByteArray auth = "Basic " + QByteArray("reader:pw").toBase64();
    const auto send = [&](const QByteArray &method, const QString &path) {
        // PUT carries one byte; the other method used here, MKCOL, goes without a body.
        HttpExchange x { method, QNetworkRequest(QUrl(m_server.url() + path)), method == "PUT" ? QByteArray("x") : QByteArray() };
        x.request.setRawHeader("Authorization", auth);
        return onWorker([x]() mutable { return runHttp(x).status; });
    };
    EXPECT_EQ(send("PUT", QStringLiteral("missing/file")), 409);
    EXPECT_EQ(send("MKCOL", QStringLiteral("a/b/")), 409);
    EXPECT_EQ(send("MKCOL", QStringLiteral("a/")), 201);
    EXPECT_EQ(send("MKCOL", QStringLiteral("a/")), 405);
}

// At the start none of deep, sync and books exists. This server refuses a collection whose parent
// is missing, so the final file can only appear if the three are made from the top down.
TEST_F(ApacheStore, NestedWritesMakeTheirFoldersLevelByLevel)
{
    auto store = std::make_shared<WebDavStorage>(WebDavConfig { m_server.url(), QStringLiteral("reader"), QStringLiteral("pw"), QStringLiteral("deep/sync") });
    ASSERT_TRUE(onWorker([store] { return store->checkConnection(); }).success);
    ASSERT_TRUE(onWorker([store] { return store->checkConnection(); }).success); // folder exists now
    ASSERT_TRUE(onWorker([store] { return store->write(QStringLiteral("books/index.json"), QByteArray("{}")); }).success);
    ASSERT_TRUE(onWorker([store] { return store->write(QStringLiteral("books/index.json"), QByteArray("{\"a\":1}")); }).success);
    // Looks at the disk, so the check does not rest on the store's own answers.
    EXPECT_TRUE(QFileInfo::exists(m_server.folder() + QStringLiteral("/deep/sync/books/index.json")));
    QList<SyncStorageEntry> entries;
    ASSERT_TRUE(onWorker([store, &entries] { return store->list(QStringLiteral("books"), &entries); }).success);
    // Size 7 is the length of {"a":1}, so the second write replaced the two bytes of the first.
    // The name is relative to the listed folder.
    EXPECT_EQ(entries, (QList<SyncStorageEntry> { { QStringLiteral("index.json"), 7, false } }));
    QByteArray back;
    ASSERT_TRUE(onWorker([store, &back] { return store->read(QStringLiteral("books/index.json"), 100, &back); }).success);
    EXPECT_EQ(back, QByteArray("{\"a\":1}"));
    EXPECT_TRUE(onWorker([store] { return store->remove(QStringLiteral("books/index.json")); }).success);
    // The file is already gone here: removing a missing file counts as success.
    EXPECT_TRUE(onWorker([store] { return store->remove(QStringLiteral("books/index.json")); }).success);

    auto wrong = std::make_shared<WebDavStorage>(WebDavConfig { m_server.url(), QStringLiteral("reader"), QStringLiteral("bad"), QStringLiteral("deep") });
    const SyncResult refused = onWorker([wrong] { return wrong->checkConnection(); });
    // A wrong password must be told apart from other failures, through the result's data.
    EXPECT_EQ(refused.data.toString(), QString::fromLatin1(WebDavStorage::kUnauthorized));
}

} // namespace
