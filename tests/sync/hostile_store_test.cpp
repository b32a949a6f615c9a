// Stores that answer badly: cut or foreign listings, cut bodies, trickles, redirects that would
// carry the credentials away, hostile index sizes, a clock the server refuses. And the
// conditional write every store offers, raced by two writers.
#include "sync/handlers/file_sync.h"
#include "sync/storage/local_folder_storage.h"
#include "sync/storage/s3_storage.h"
#include "sync/storage/webdav_storage.h"

#include "apache_dav.h"
#include "raw_http.h"
#include "s3_peer.h"
#include "test_servers.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// The store's folder is "f", which is why the listings below name their entries under /f/.
WebDavConfig davAt(const QString &url) { return { url, QStringLiteral("reader"), QStringLiteral("s3cret"), QStringLiteral("f") }; }

// A correct opening that declares the DAV: namespace, so a case built on it fails for what
// follows.
const QByteArray kMultistatusHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d=\"DAV:\">";
// The empty resourcetype marks the entry as a plain file, not a collection.
QByteArray responseOf(const QByteArray &href) { return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:resourcetype/></d:prop></d:propstat></d:response>"; }

// One bad answer, written straight to the socket, and the name its test gets.
struct ListingCase {
    const char *name;
    std::function<void(QTcpSocket *)> answer;
};

class BrokenListing : public ::testing::TestWithParam<ListingCase> {};

// The listing must fail as a whole and leave the list empty, even when some entries could be read.
// A caller that took a cut listing for the full folder would believe the other files were gone.
TEST_P(BrokenListing, IsAnErrorNotAPartialFolder)
{
    RawHttpServer server([](const RawHttpServer::Request &, QTcpSocket *socket) { GetParam().answer(socket); });
    auto store = std::make_shared<WebDavStorage>(davAt(server.baseUrl()));
    QList<SyncStorageEntry> entries;
    const SyncResult r = onWorker([store, &entries] { return store->list(QString(), &entries); });
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(entries.isEmpty());
}

QByteArray hugeListing()
{
    // Past the 64 MB cap of a listing: read up to the cap it would look whole.
    QByteArray xml = kMultistatusHead;
    // 64 << 20 is 67,108,864 bytes. The loop ends with the first entry that goes past it, and the
    // closing tag then makes the document well formed, so its size is the one thing wrong with it.
    for (int i = 0; xml.size() <= (64 << 20); ++i)
        xml += responseOf("/f/book-" + QByteArray::number(i));
    return xml + "</d:multistatus>";
}

// The cut case holds one complete entry but no closing tag. The portal page comes with status 200,
// so a success status alone must not pass for a listing. The case without the DAV: namespace has
// the right element names and is well formed, so comparing bare names would accept it. GoogleTest
// allows only letters, digits and underscores in the names of such tests, hence the run-together
// words.
INSTANTIATE_TEST_SUITE_P(
    Answers, BrokenListing,
    ::testing::Values(
        ListingCase { "CutMultistatus",
                      [](QTcpSocket *s) { RawHttpServer::cutShort(s, 207, kMultistatusHead + responseOf("/f/a"), 5000); } },
        ListingCase { "HtmlPageOfAProxy", [](QTcpSocket *s) { RawHttpServer::answer(s, 200, "<html><body>Welcome to the portal</body></html>"); } },
        ListingCase { "MultistatusThatIsNotWellFormed",
                      [](QTcpSocket *s) { RawHttpServer::answer(s, 207, kMultistatusHead + "<d:response><d:href>/f/a</d:multistatus>"); } },
        ListingCase { "XmlThatIsNoDavMultistatus",
                      [](QTcpSocket *s) { RawHttpServer::answer(s, 207, "<?xml version=\"1.0\"?><multistatus><response><href>/f/a</href></response></multistatus>"); } },
        ListingCase { "PastTheSizeCap", [](QTcpSocket *s) { RawHttpServer::answer(s, 207, hugeListing()); } }),
    [](const ::testing::TestParamInfo<ListingCase> &info) { return std::string(info.param.name); });

// Status 200 arrives before the break, so the status cannot show the failure. The 20 bytes sent
// stop inside a JSON key, far short of the announced 400.
TEST(HostileStore, AReadCutShortByAClosedConnectionFails)
{
    RawHttpServer server([](const RawHttpServer::Request &, QTcpSocket *socket) {
        RawHttpServer::cutShort(socket, 200, "{\"sign\":\"abc\",\"archi", 400);
    });
    auto store = std::make_shared<WebDavStorage>(davAt(server.baseUrl()));
    QByteArray bytes;
    const SyncResult r = onWorker([store, &bytes] { return store->read(QStringLiteral("metadata.json"), 1 << 20, &bytes); });
    // Qt reports the closed connection itself, or (when the close comes with the last bytes)
    // nothing, and the announced length tells.
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message.contains(QStringLiteral("cut short")) || r.message.contains(QStringLiteral("closed"))) << r.message.toStdString();
}

// At 10 bytes a second the 1400 bytes would take 140 seconds, and the connection is never silent
// for long, so a plain idle timeout might not end it. The two limits are tried one at a time to
// show that each ends the read alone.
TEST(HostileStore, ATricklingServerIsGivenUpByTheDeadlineAndTheMinimumRate)
{
    RawHttpServer server([](const RawHttpServer::Request &, QTcpSocket *socket) {
        RawHttpServer::trickle(socket, 200, QByteArray(1400, 'x'), 100);
    });
    for (const bool byRate : { false, true }) {
        // A new store for each round, so the limits of the first do not carry over into the
        // second.
        auto store = std::make_shared<WebDavStorage>(davAt(server.baseUrl()));
        HttpLimits limits;
        if (byRate) { // each second must move 100 bytes; the trickle moves 10
            limits.rateWindowMs = 1000;
            limits.minBytesPerSecond = 100;
        } else { // 1.5 s in all for 1.4 KB
            limits.baseDeadlineMs = 1500;
            limits.deadlineBytesPerSecond = 1 << 20;
        }
        store->setHttpLimits(limits);
        QByteArray bytes;
        QElapsedTimer clock;
        clock.start();
        // Started in the background and awaited with a time limit, so a read that does not give up
        // fails the test instead of hanging it.
        auto future = runInBackground([store, &bytes] { return store->read(QStringLiteral("metadata.zip"), 1 << 20, &bytes); });
        ASSERT_TRUE(testenv::waitUntil([&] { return future.isFinished(); }, 30000)) << "a trickle held the read";
        const SyncResult r = future.result();
        EXPECT_FALSE(r.success);
        // The text tells which of the two limits ended the read.
        EXPECT_TRUE(r.message.contains(byRate ? QStringLiteral("too slow") : QStringLiteral("too long"))) << r.message.toStdString();
    }
}

// A redirect to another origin would receive the Authorization header Qt copies onto it.
TEST(HostileStore, CredentialsNeverFollowARedirectToAnotherOrigin)
{
    RawHttpServer elsewhere([](const RawHttpServer::Request &, QTcpSocket *socket) { RawHttpServer::answer(socket, 200, "{}"); });
    const QByteArray location = elsewhere.baseUrl().toUtf8() + "f/metadata.json";
    RawHttpServer server([location](const RawHttpServer::Request &, QTcpSocket *socket) {
        RawHttpServer::answer(socket, 307, QByteArray(), "Location: " + location + "\r\n");
    });
    auto dav = std::make_shared<WebDavStorage>(davAt(server.baseUrl()));
    QByteArray bytes;
    SyncResult r = onWorker([dav, &bytes] { return dav->read(QStringLiteral("metadata.json"), 1 << 20, &bytes); });
    EXPECT_FALSE(r.success);
    // The error has to name the place the redirect pointed to.
    EXPECT_TRUE(r.message.contains(QStringLiteral("127.0.0.1:%1").arg(elsewhere.port()))) << r.message.toStdString();

    // The S3 store signs its requests in the Authorization header, so the same rule is checked for
    // it.
    auto s3 = std::make_shared<S3Storage>(peerConfig(server.baseUrl()));
    r = onWorker([s3, &bytes] { return s3->read(QStringLiteral("metadata.json"), 1 << 20, &bytes); });
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message.contains(QStringLiteral("another host"))) << r.message.toStdString();
    // Covers both stores: neither sent the other server a request, with or without credentials.
    EXPECT_TRUE(elsewhere.requests.isEmpty());
}

// Through an HTTP proxy the request shows the Host header as sent: it must be what was signed,
// without the scheme's own port (which signers and servers leave out).
TEST(HostileStore, AnS3EndpointWithItsDefaultPortSignsTheHostAsSent)
{
    // The proxy answers by itself, so the made-up host name is never contacted. IsTruncated false
    // says that no further page of the listing follows.
    RawHttpServer proxy([](const RawHttpServer::Request &, QTcpSocket *socket) {
        RawHttpServer::answer(socket, 200, "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>");
    });
    // This setting holds for the whole process. It is taken back right after the call and before
    // the assertions, because a failing ASSERT leaves the test at once and would otherwise pass
    // the proxy on to later tests.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    // Port 80 is the default of http, so it has to vanish from the Host header and from the signed
    // text alike.
    const S3Config c = peerConfig(QStringLiteral("http://s3.example.test:80"));
    auto s3 = std::make_shared<S3Storage>(c);
    const SyncResult r = onWorker([s3] { return s3->checkConnection(); });
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(r.success) << r.message.toStdString();
    ASSERT_EQ(proxy.requests.size(), 1);
    const RawHttpServer::Request &sent = proxy.requests.first();
    EXPECT_EQ(sent.header("Host"), QByteArray("s3.example.test"));
    const QByteArray target = sent.target.mid(sent.target.indexOf("//") + 2);
    const QByteArray path = target.mid(target.indexOf('/'), target.indexOf('?') - target.indexOf('/'));
    QList<QPair<QString, QString>> query;
    // Names and values are decoded first, because the signing encodes them itself and would
    // otherwise encode them twice.
    for (const QByteArray &pair : target.mid(target.indexOf('?') + 1).split('&'))
        query << qMakePair(QUrl::fromPercentEncoding(pair.left(pair.indexOf('='))), QUrl::fromPercentEncoding(pair.mid(pair.indexOf('=') + 1)));
    const QByteArray hash = sent.header("x-amz-content-sha256");
    // Computes the signature again from the headers as they arrived. Had the client signed
    // "s3.example.test:80" but sent the name without the port, the two would differ.
    const QByteArray expected = sigv4::authorization("GET", path, query,
                                                     { { "host", sent.header("Host") }, { "x-amz-content-sha256", hash },
                                                       { "x-amz-date", sent.header("x-amz-date") } },
                                                     hash, c.accessKey, c.secretKey, c.region);
    EXPECT_EQ(sent.header("Authorization"), expected);
}

TEST(HostileStore, AClockTheServerRefusesIsNamedAsSuch)
{
    if (!S3Peer::available())
        GTEST_SKIP() << "python3-botocore is not installed: S3 clock test skipped";
    S3Peer peer;
    // The last argument, which the other S3 test leaves out, makes this peer refuse the time of
    // the requests.
    ASSERT_TRUE(peer.start(QStringLiteral("AKID"), QStringLiteral("sk"), QStringLiteral("eu-west-1"), QStringLiteral("books"), 3600));
    auto s3 = std::make_shared<S3Storage>(peerConfig(peer.endpoint()));
    const SyncResult r = onWorker([s3] { return s3->checkConnection(); });
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message.contains(QStringLiteral("clock"))) << r.message.toStdString();
    // A refused time must not send the user looking for a mistake in the keys.
    EXPECT_FALSE(r.message.contains(QStringLiteral("check the keys")));
}

// The size is a JSON value, not a number, so that text and null can be tried as well.
struct SizeCase {
    const char *name;
    QJsonValue size;
    bool kept;
};

class IndexSize : public ::testing::TestWithParam<SizeCase> {};

// A negative or huge size would switch the download cap off.
TEST_P(IndexSize, OnlyWholeByteCountsWithinTheCapAreKept)
{
    const QString id = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    // Name and hash are the same in all cases, so whether the entry stays depends on its size
    // alone.
    const filesync::Index index = filesync::indexFromJson(
        QJsonObject { { id, QJsonObject { { QStringLiteral("name"), id }, { QStringLiteral("size"), GetParam().size },
                                          { QStringLiteral("md5"), QStringLiteral("00") } } } });
    EXPECT_EQ(index.contains(id), GetParam().kept);
}

// Zero stays, since an empty file is valid. 1e300 does not fit a 64-bit integer, so it has to be
// refused before a conversion. "12" is not read as a number though it looks like one. Missing
// passes a JSON null under the key "size".
INSTANTIATE_TEST_SUITE_P(Sizes, IndexSize,
                         ::testing::Values(SizeCase { "Ordinary", 1200, true }, SizeCase { "Empty", 0, true },
                                           SizeCase { "Negative", -1, false }, SizeCase { "Huge", 1e300, false },
                                           SizeCase { "PastTheCap", 5e9, false }, SizeCase { "Fraction", 10.5, false },
                                           SizeCase { "Text", QStringLiteral("12"), false }, SizeCase { "Missing", QJsonValue(), false }),
                         [](const ::testing::TestParamInfo<SizeCase> &info) { return std::string(info.param.name); });

// Two writers replace the same file from the same old content at once: one wins, the other is
// told of the conflict, and the file holds the winner's bytes.
class ConditionalWrite : public ::testing::TestWithParam<const char *> {
protected:
    // Sets m_make to a function that builds a store of the kind under test. Its calls give
    // separate objects on the same folder or server, like two devices sharing one account. A kind
    // whose server is not installed skips its test; a name other than the first three means S3.
    void SetUp() override
    {
        const QString kind = QLatin1String(GetParam());
        if (kind == QLatin1String("local")) {
            const QString folder = testenv::makeTempDir(QStringLiteral("cas"));
            m_make = [folder] { return std::make_shared<LocalFolderStorage>(folder); };
        } else if (kind == QLatin1String("rclone")) {
            if (!RcloneWebDav::available())
                GTEST_SKIP() << "rclone is not installed";
            m_rclone = std::make_unique<RcloneWebDav>();
            ASSERT_TRUE(m_rclone->start(testenv::makeTempDir(QStringLiteral("casdav")), QStringLiteral("u"), QStringLiteral("p")));
            const QString url = m_rclone->url();
            m_make = [url] { return std::make_shared<WebDavStorage>(WebDavConfig { url, QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("s") }); };
        } else if (kind == QLatin1String("apache")) {
            if (!ApacheDav::available())
                GTEST_SKIP() << "apache2 is not installed";
            m_apache = std::make_unique<ApacheDav>();
            ASSERT_TRUE(m_apache->start(QStringLiteral("u"), QStringLiteral("p")));
            const QString url = m_apache->url();
            m_make = [url] { return std::make_shared<WebDavStorage>(WebDavConfig { url, QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("s") }); };
        } else {
            if (!S3Peer::available())
                GTEST_SKIP() << "python3-botocore is not installed";
            m_s3 = std::make_unique<S3Peer>();
            ASSERT_TRUE(m_s3->start(QStringLiteral("AKID"), QStringLiteral("sk"), QStringLiteral("eu-west-1"), QStringLiteral("books")));
            const QString endpoint = m_s3->endpoint();
            m_make = [endpoint] { return std::make_shared<S3Storage>(peerConfig(endpoint)); };
        }
    }
    // The servers are members so that they run until the test has ended. At most one of the three
    // is set, and none for "local".
    std::function<std::shared_ptr<SyncStorage>()> m_make;
    std::unique_ptr<RcloneWebDav> m_rclone;
    std::unique_ptr<ApacheDav> m_apache;
    std::unique_ptr<S3Peer> m_s3;
};

// replaceIf writes only if the file still holds the expected old content; nullopt expects that
// there is no file.
TEST_P(ConditionalWrite, OfTwoRacingWritersOneWinsAndTheOtherIsToldOfTheConflict)
{
    auto first = m_make();
    auto second = m_make();
    const QString path = QStringLiteral("metadata.json");
    ASSERT_TRUE(onWorker([first, path] { return first->checkConnection(); }).success);
    // Created only where nothing is yet.
    ASSERT_TRUE(onWorker([first, path] { return first->replaceIf(path, "v0", std::nullopt); }).success);
    // The file exists by now, so creating it again is a conflict even without a race.
    EXPECT_TRUE(isConflict(onWorker([second, path] { return second->replaceIf(path, "other", std::nullopt); })));
    // Round 1 expects v0 while one writer offers a1 and the other b1. Whichever won is then
    // replaced by v1, the content that round 2 expects.
    for (int round = 1; round <= 3; ++round) {
        const QByteArray old = "v" + QByteArray::number(round - 1);
        const QByteArray a = "a" + QByteArray::number(round);
        const QByteArray b = "b" + QByteArray::number(round);
        // Both writers start from the same old content and run in the background at once, each
        // with its own store object.
        auto fa = runInBackground([first, path, old, a] { return first->replaceIf(path, a, old); });
        auto fb = runInBackground([second, path, old, b] { return second->replaceIf(path, b, old); });
        ASSERT_TRUE(testenv::waitUntil([&] { return fa.isFinished() && fb.isFinished(); }, 60000));
        const SyncResult ra = fa.result();
        const SyncResult rb = fb.result();
        // Exactly one may succeed: two winners would mean a lost update, none a store that blocks
        // itself.
        EXPECT_NE(ra.success, rb.success) << ra.message.toStdString() << " / " << rb.message.toStdString();
        // The loser has to report a conflict; a different error would not tell the caller to read
        // again and retry.
        EXPECT_TRUE(ra.success || isConflict(ra)) << ra.message.toStdString();
        EXPECT_TRUE(rb.success || isConflict(rb)) << rb.message.toStdString();
        QByteArray now;
        ASSERT_TRUE(onWorker([first, path, &now] { return first->read(path, 1 << 20, &now); }).success);
        // Read back from the store, so a loser that reported a conflict but wrote its bytes anyway
        // is noticed.
        EXPECT_EQ(now, ra.success ? a : b);
        // The next round starts from what is there.
        ASSERT_TRUE(onWorker([first, path, now, round] { return first->replaceIf(path, "v" + QByteArray::number(round), now); }).success);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, ConditionalWrite, ::testing::Values("local", "rclone", "apache", "s3"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// Covers both sides of the lock file: an expired one must not block writers for good, and a valid
// one of another device must be respected.
TEST(LocalLock, ALockLeftByADeviceThatDiedIsBrokenAfterItsExpiry)
{
    const QString folder = testenv::makeTempDir(QStringLiteral("stale"));
    LocalFolderStorage store(folder);
    store.setLockTimes(3000, 200);
    QFile lock(folder + QStringLiteral("/metadata.json.lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // A lock holds its owner and the time it runs out, in milliseconds since the epoch. One
    // millisecond ago is already past.
    lock.write("dead-device " + QByteArray::number(QDateTime::currentMSecsSinceEpoch() - 1));
    lock.close();
    EXPECT_TRUE(store.replaceIf(QStringLiteral("metadata.json"), "mine", std::nullopt).success);
    // Neither the old lock nor the writer's own is left after the write.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/metadata.json.lock")));

    // One that is held and fresh makes the writer wait, then give up.
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // Runs out in a minute, long after the writer has given up.
    lock.write("live-device " + QByteArray::number(QDateTime::currentMSecsSinceEpoch() + 60000));
    lock.close();
    store.setLockTimes(300, 60000);
    // The expected content "mine" is what the file holds, so the lock alone can make this fail.
    const SyncResult r = store.replaceIf(QStringLiteral("metadata.json"), "again", QByteArray("mine"));
    EXPECT_FALSE(r.success);
    // Giving up on a lock is not a conflict: nothing showed that the content had changed.
    EXPECT_FALSE(isConflict(r));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/metadata.json.lock"))); // not its own: left alone
}

} // namespace
