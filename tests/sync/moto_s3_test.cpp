// The S3 store against moto_server, where the machine has it (it is no Debian package, so the
// test skips and says so elsewhere).
#include "sync/storage/s3_storage.h"

#include "app/core/background.h"
#include "sync/storage/http_exchange.h"
#include "test_servers.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

TEST(MotoS3, TheStoreWorksAgainstMoto)
{
    const QString moto = QStandardPaths::findExecutable(QStringLiteral("moto_server"));
    if (moto.isEmpty())
        GTEST_SKIP() << "moto_server is not installed: the moto S3 test is skipped";
    // The port is chosen before the server exists because it goes on the command line.
    const quint16 port = freeLoopbackPort();
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(moto, { QStringLiteral("-H"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port) });
    ASSERT_TRUE(server.waitForStarted(10000));
    // A started process need not be listening yet, so the port is probed too. If it stays closed
    // for 30 s the process is killed and waited for, and the test counts as skipped, not failed.
    if (!waitForPort(port, 30000)) {
        server.kill();
        server.waitForFinished();
        GTEST_SKIP() << "moto_server did not start";
    }
    const QString host = QStringLiteral("127.0.0.1:%1").arg(port);
    // moto needs the bucket made first: one signed PUT of the bucket.
    const QByteArray empty = QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256).toHex();
    // Date and payload hash go both into the headers and into the signature, so each is computed
    // once and reused.
    const QByteArray date = sigv4::amzDate(QDateTime::currentDateTimeUtc());
    HttpExchange make { "PUT", QNetworkRequest(QUrl(QStringLiteral("http://%1/shelf").arg(host))) };
    make.request.setRawHeader("x-amz-date", date);
    make.request.setRawHeader("x-amz-content-sha256", empty);
    // The signed path and host must match the URL above: "/shelf", and the host with its port.
    make.request.setRawHeader("Authorization", sigv4::authorization("PUT", "/shelf", {}, { { "host", host.toLatin1() }, { "x-amz-date", date }, { "x-amz-content-sha256", empty } },
                                                                    empty, QStringLiteral("AK"), QStringLiteral("SK"), QStringLiteral("us-east-1")));
    const int made = onWorker([make]() mutable { return runHttp(make).status; });
    // From here on the checks are EXPECT, so a failed one still reaches the server's shutdown at
    // the end.
    EXPECT_EQ(made, 200);

    // Same keys and bucket as the signed PUT above; a different bucket name would not exist on the
    // server.
    S3Config c;
    c.endpoint = QStringLiteral("http://") + host;
    c.accessKey = QStringLiteral("AK");
    c.secretKey = QStringLiteral("SK");
    c.bucket = QStringLiteral("shelf");
    c.folder = QStringLiteral("sync");
    auto store = std::make_shared<S3Storage>(c);
    EXPECT_TRUE(onWorker([store] { return store->checkConnection(); }).success);
    EXPECT_TRUE(onWorker([store] { return store->write(QStringLiteral("books/index.json"), QByteArray("{}")); }).success);
    QList<SyncStorageEntry> entries;
    EXPECT_TRUE(onWorker([store, &entries] { return store->list(QString(), &entries); }).success);
    // The only object lies one level down, so the root listing shows just its folder, with size 0
    // and the directory flag set.
    EXPECT_EQ(entries, (QList<SyncStorageEntry> { { QStringLiteral("books"), 0, true } }));
    QByteArray back;
    EXPECT_TRUE(onWorker([store, &back] { return store->read(QStringLiteral("books/index.json"), 100, &back); }).success);
    EXPECT_EQ(back, QByteArray("{}"));
    EXPECT_TRUE(onWorker([store] { return store->remove(QStringLiteral("books/index.json")); }).success);
    server.terminate();
    // A server that ignores the polite request for 5 s is killed; the last wait collects the
    // process either way.
    if (!server.waitForFinished(5000))
        server.kill();
    server.waitForFinished(2000);
}

} // namespace
