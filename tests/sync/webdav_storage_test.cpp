/*
 * Checks WebDavStorage against a live rclone server, over plain HTTP and over TLS. The fixture
 * serves a new temporary folder, so a test can act through the store and then look at the same
 * files on disk. Store calls go through onWorker, and their outcome comes back as a SyncResult or
 * through pointers to the test's own variables, which are read only after the call has returned.
 * Without rclone the tests are skipped, not failed.
 */
#include "sync/storage/webdav_storage.h"

#include "app/core/background.h"
#include "test_servers.h"

#include <QFile>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QSslCertificate>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A skip or a failed ASSERT in SetUp() keeps the test body from running, so the bodies can rely on
// a server that answers. googletest builds a new fixture for each test, which gives each its own
// folder and process. The server stops in the destructor of m_server.
class WebDavStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!RcloneWebDav::available())
            GTEST_SKIP() << "rclone is not installed (Debian package rclone): WebDAV tests skipped";
        m_folder = testenv::makeTempDir(QStringLiteral("dav"));
        ASSERT_TRUE(m_server.start(m_folder, QStringLiteral("reader"), QStringLiteral("s3cret pass")));
    }
    // The last field is the store's own folder below the server's root. It does not exist when the
    // server starts, and its two levels make the store create a parent too.
    WebDavConfig config(const QString &password = QStringLiteral("s3cret pass")) const
    {
        return { m_server.url(), QStringLiteral("reader"), password, QStringLiteral("folimo/sub") };
    }
    QString m_folder;
    RcloneWebDav m_server;
};

TEST_F(WebDavStore, WrongPasswordIsReportedAsUnauthorized)
{
    auto store = std::make_shared<WebDavStorage>(config(QStringLiteral("wrong")));
    const SyncResult r = onWorker([store] { return store->checkConnection(); });
    EXPECT_FALSE(r.success);
    // The reason travels in data as a fixed constant, so a caller can recognise it without parsing
    // the message.
    EXPECT_EQ(r.data.toString(), QString::fromLatin1(WebDavStorage::kUnauthorized));
    EXPECT_FALSE(r.message.contains(QStringLiteral("wrong"))); // no secret in the message
}

TEST_F(WebDavStore, MakesItsFolderAndMovesFilesUpAndDown)
{
    auto store = std::make_shared<WebDavStorage>(config());
    ASSERT_TRUE(onWorker([store] { return store->checkConnection(); }).success);
    // checkConnection() does more than probe: it has created both folder levels by the time it
    // returns.
    EXPECT_TRUE(QFileInfo(m_folder + QStringLiteral("/folimo/sub")).isDir());

    QList<SyncStorageEntry> entries;
    EXPECT_TRUE(onWorker([store, &entries] { return store->list(QStringLiteral("books"), &entries); }).success);
    EXPECT_TRUE(entries.isEmpty()); // a missing folder lists as empty

    // 300003 bytes: below the 1048576 (1 << 20) cap used for the full reads and above the small
    // caps of 1000 and 100. The different tail would show a cut or repeated end.
    const QByteArray payload = QByteArray(300000, 'x') + "end";
    ASSERT_TRUE(onWorker([store, payload] { return store->write(QStringLiteral("books/index.json"), payload); }).success);
    EXPECT_TRUE(onWorker([store, &entries] { return store->list(QStringLiteral("books"), &entries); }).success);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, QStringLiteral("index.json"));
    EXPECT_EQ(entries[0].size, payload.size());
    // The empty path lists the store's own folder. entries already held one item, so a size of 1
    // here also shows that list() replaces the content and does not append.
    EXPECT_TRUE(onWorker([store, &entries] { return store->list(QString(), &entries); }).success);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].isDir);

    QByteArray back;
    EXPECT_TRUE(onWorker([store, &back] { return store->read(QStringLiteral("books/index.json"), 1 << 20, &back); }).success);
    EXPECT_EQ(back, payload);
    // A file of 300003 bytes against a cap of 1000 is a failure, not a shortened result.
    EXPECT_FALSE(onWorker([store, &back] { return store->read(QStringLiteral("books/index.json"), 1000, &back); }).success);
    // Unlike listing a missing folder, reading a missing file is an error.
    EXPECT_FALSE(onWorker([store, &back] { return store->read(QStringLiteral("books/none"), 1000, &back); }).success);

    const QString local = testenv::makeTempDir(QStringLiteral("dl")) + QStringLiteral("/file");
    EXPECT_TRUE(onWorker([store, local] { return store->download(QStringLiteral("books/index.json"), local, 1 << 20); }).success);
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), payload);
    f.close();
    // Refused above the cap: the target is left as it was.
    EXPECT_FALSE(onWorker([store, local] { return store->download(QStringLiteral("books/index.json"), local, 100); }).success);
    EXPECT_EQ(QFileInfo(local).size(), payload.size());

    // Only books existed in the listing above, so the upload has to create fonts first.
    EXPECT_TRUE(onWorker([store, local] { return store->upload(QStringLiteral("fonts/AB"), local); }).success);
    EXPECT_EQ(QFileInfo(m_folder + QStringLiteral("/folimo/sub/fonts/AB")).size(), payload.size());
    EXPECT_TRUE(onWorker([store] { return store->remove(QStringLiteral("fonts/AB")); }).success);
    EXPECT_FALSE(QFileInfo::exists(m_folder + QStringLiteral("/folimo/sub/fonts/AB")));
    EXPECT_TRUE(onWorker([store] { return store->remove(QStringLiteral("fonts/AB")); }).success); // gone already

    // A path that climbs out of the store's folder is refused.
    EXPECT_FALSE(onWorker([store] { return store->write(QStringLiteral("../escape"), QByteArray("x")); }).success);
}

TEST_F(WebDavStore, TransfersReportRisingProgressEndingAtTheFileSize)
{
    auto store = std::make_shared<WebDavStorage>(config());
    const QString local = testenv::makeTempDir(QStringLiteral("dl")) + QStringLiteral("/book");
    // 3145728 bytes (3 << 20), the value that the last report must reach in both directions.
    const QByteArray payload(3 << 20, 'b');
    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(payload);
    }
    // The reports come on the worker; the test reads them once the call returned.
    const auto rising = [](const QList<qint64> &v) { return std::is_sorted(v.begin(), v.end()); };
    // Shared ownership, because the progress callback holds the list as well and appends to it
    // from the worker.
    auto up = std::make_shared<QList<qint64>>();
    ASSERT_TRUE(onWorker([store, local, up] { return store->upload(QStringLiteral("books/AB"), local, [up](qint64 d) { *up << d; }); }).success);
    // last() needs a non-empty list, so the test stops here if nothing was reported.
    ASSERT_FALSE(up->isEmpty());
    // is_sorted accepts equal neighbours: a value may be reported twice, but progress never goes
    // back.
    EXPECT_TRUE(rising(*up));
    EXPECT_EQ(up->last(), payload.size());

    auto down = std::make_shared<QList<qint64>>();
    const QString copy = local + QStringLiteral(".copy");
    // The cap equals the file size exactly, which must still be allowed; only a larger file is
    // over it.
    ASSERT_TRUE(onWorker([store, copy, down, n = payload.size()] {
        return store->download(QStringLiteral("books/AB"), copy, n, [down](qint64 d) { *down << d; });
    }).success);
    ASSERT_FALSE(down->isEmpty());
    EXPECT_TRUE(rising(*down));
    EXPECT_EQ(down->last(), payload.size());
    EXPECT_EQ(QFileInfo(copy).size(), payload.size());
}

TEST(WebDavTls, SelfSignedCertificateIsRefusedUntilItsCaIsAdded)
{
    if (!RcloneWebDav::available())
        GTEST_SKIP() << "rclone is not installed (Debian package rclone): WebDAV TLS test skipped";
    const QString dir = testenv::makeTempDir(QStringLiteral("tls"));
    QString cert, key;
    if (!makeSelfSignedCertificate(dir, &cert, &key))
        GTEST_SKIP() << "openssl tool missing: cannot make a test certificate";
    RcloneWebDav server;
    ASSERT_TRUE(server.start(dir, QStringLiteral("u"), QStringLiteral("p"), cert, key));
    auto store = std::make_shared<WebDavStorage>(WebDavConfig { server.url(), QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("f") });
    // The certificate is signed by itself and by no known authority, so the connection fails by
    // default.
    EXPECT_FALSE(onWorker([store] { return store->checkConnection(); }).success);

    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusted = before;
    // A self-signed certificate is its own authority, so adding that one file completes the chain.
    trusted.addCaCertificates(QSslCertificate::fromPath(cert));
    // The default configuration is shared by the whole process. The same store object connects
    // after this change, so it must not hold on to the settings from its first attempt.
    QSslConfiguration::setDefaultConfiguration(trusted);
    const SyncResult r = onWorker([store] { return store->checkConnection(); });
    // Put back before the result is checked, so that later tests do not inherit the added
    // authority.
    QSslConfiguration::setDefaultConfiguration(before);
    EXPECT_TRUE(r.success) << r.message.toStdString();
}

} // namespace
