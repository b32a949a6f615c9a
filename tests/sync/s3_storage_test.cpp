/*
 * Checks the S3 store in two steps, first its signatures alone and then whole requests over HTTP,
 * both against botocore through the same Python script. The signature test sends a table of
 * requests to the script in one batch and compares paths and authorization headers row by row. The
 * store tests share a fixture that runs the script as a server and builds matching configurations.
 * Store calls run on a worker, and each result is awaited before the next step, so later steps can
 * build on what earlier ones stored. Without botocore the tests are skipped.
 */
#include "sync/storage/s3_storage.h"

#include "app/core/background.h"
#include "s3_peer.h"
#include "test_servers.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// One request to sign. The key and query are held unencoded, since encoding them is part of what
// is compared; the payload is only hashed, never sent.
struct SignCase {
    QByteArray method;
    QString key;
    QList<QPair<QString, QString>> query;
    QByteArray payload;
};

// Our signature against botocore's for the same request.
TEST(SigV4, MatchesBotocoreOnATableOfRequests)
{
    if (!S3Peer::available())
        GTEST_SKIP() << "python3-botocore is not installed: the signature table is skipped";
    // The rows cover a plain key, spaces, non-ASCII text with reserved characters, the unreserved
    // marks that must stay as they are, and a parameter with an empty value. The listing row gives
    // its parameters out of alphabetical order, while SigV4 signs them sorted.
    const QList<SignCase> cases {
        { "GET", QStringLiteral("folimo/metadata.json"), {}, {} },
        { "PUT", QStringLiteral("folimo/a b/c d.txt"), {}, QByteArray("hello") },
        { "GET", QStringLiteral("folimo/书架/ünïcode+plus=eq&amp.json"), {}, {} },
        { "GET", QString(), { { QStringLiteral("list-type"), QStringLiteral("2") }, { QStringLiteral("prefix"), QStringLiteral("folimo/a b/") },
                              { QStringLiteral("delimiter"), QStringLiteral("/") }, { QStringLiteral("continuation-token"), QStringLiteral("a+b=c/==") } }, {} },
        { "DELETE", QStringLiteral("folimo/x~y_z-1.2"), {}, {} },
        { "PUT", QStringLiteral("folimo/empty"), { { QStringLiteral("empty"), QString() } }, QByteArray() },
    };
    const QString host = QStringLiteral("127.0.0.1:9000");
    // A fixed time, because the signature depends on it and both sides must sign the same moment.
    const QByteArray date = "20250102T030405Z";
    QJsonArray input;
    for (const SignCase &c : cases) {
        QJsonArray query;
        // Pairs travel as two-element arrays, since a JSON object would not keep their order.
        for (const auto &[k, v] : c.query)
            query.append(QJsonArray { k, v });
        input.append(QJsonObject { { QStringLiteral("method"), QString::fromLatin1(c.method) }, { QStringLiteral("bucket"), QStringLiteral("books") },
                                   { QStringLiteral("key"), c.key }, { QStringLiteral("query"), query }, { QStringLiteral("host"), host },
                                   { QStringLiteral("date"), QString::fromLatin1(date) },
                                   { QStringLiteral("payloadHash"), QString::fromLatin1(QCryptographicHash::hash(c.payload, QCryptographicHash::Sha256).toHex()) },
                                   { QStringLiteral("access"), QStringLiteral("AKIDEXAMPLE") },
                                   { QStringLiteral("secret"), QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY") },
                                   { QStringLiteral("region"), QStringLiteral("eu-west-1") } });
    }
    QProcess python;
    python.start(S3Peer::python(), { S3Peer::script(), QStringLiteral("sign") });
    ASSERT_TRUE(python.waitForStarted());
    python.write(QJsonDocument(input).toJson());
    // Closing the channel gives the script the end of its input; a script that reads to the end
    // would otherwise wait until the timeout.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(30000));
    const QJsonArray expected = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    // Guards the indexing below. Output that is no JSON array parses as an empty one, so a script
    // error shows up here as 0 against 6, with its error text.
    ASSERT_EQ(expected.size(), cases.size()) << python.readAllStandardError().toStdString();
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const SignCase &c = cases[i];
        // The bucket is part of the path. For the listing row the key is empty and the path is
        // just "/books/".
        const QByteArray path = "/books/" + sigv4::uriEncode(c.key.toUtf8(), true);
        const QByteArray payloadHash = QCryptographicHash::hash(c.payload, QCryptographicHash::Sha256).toHex();
        const QList<QPair<QByteArray, QByteArray>> headers { { "host", host.toLatin1() }, { "x-amz-date", date },
                                                             { "x-amz-content-sha256", payloadHash } };
        const QByteArray ours = sigv4::authorization(c.method, path, c.query, headers, payloadHash, QStringLiteral("AKIDEXAMPLE"),
                                                     QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"), QStringLiteral("eu-west-1"));
        const QJsonObject e = expected[i].toObject();
        // The path is compared on its own first, so an encoding difference can be told apart from
        // one in the signing.
        EXPECT_EQ(QString::fromLatin1(path), e.value(QStringLiteral("path")).toString()) << i;
        EXPECT_EQ(QString::fromLatin1(ours), e.value(QStringLiteral("authorization")).toString()) << i;
    }
}

// GoogleTest builds a new fixture for each test, so each gets its own peer process, and the peer's
// destructor stops it afterwards.
class S3Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies
        // can count on a started peer.
        if (!S3Peer::available())
            GTEST_SKIP() << "python3-botocore is not installed: the S3 peer tests are skipped";
        ASSERT_TRUE(m_peer.start(QStringLiteral("AKID"), QStringLiteral("secret/key+1"), QStringLiteral("eu-west-1"), QStringLiteral("bucket")));
    }
    // By default this matches what the peer was started with; passing another secret changes
    // nothing but the signature. The folder's space makes each key below it need encoding. Path
    // style keeps the bucket out of the host name, which is an IP address here and can't take a
    // subdomain.
    S3Config config(const QString &secret = QStringLiteral("secret/key+1")) const
    {
        S3Config c;
        c.endpoint = m_peer.endpoint();
        c.accessKey = QStringLiteral("AKID");
        c.secretKey = secret;
        c.bucket = QStringLiteral("bucket");
        c.region = QStringLiteral("eu-west-1");
        c.folder = QStringLiteral("my books");
        c.pathStyle = true;
        return c;
    }
    S3Peer m_peer;
};

// The access key is right and only the secret differs, so the refusal comes from the signature.
// The message must not give the configured secret away.
TEST_F(S3Store, AWrongSecretIsRefused)
{
    auto store = std::make_shared<S3Storage>(config(QStringLiteral("other")));
    const SyncResult r = onWorker([store] { return store->checkConnection(); });
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.message.contains(QStringLiteral("other")));
}

TEST_F(S3Store, SignedRequestsListReadWriteAndDelete)
{
    auto store = std::make_shared<S3Storage>(config());
    ASSERT_TRUE(onWorker([store] { return store->checkConnection(); }).success);
    // The "ï" takes two bytes in UTF-8, which makes 27 + 100000 = 100027 bytes: far above the
    // small limit of 10 used below and well under the large one of 1 << 20.
    const QByteArray payload = QByteArray("naïve payload with spaces ") + QByteArray(100000, 'z');
    ASSERT_TRUE(onWorker([store, payload] { return store->write(QStringLiteral("books/index.json"), payload); }).success);
    ASSERT_TRUE(onWorker([store] { return store->write(QStringLiteral("metadata.json"), QByteArray("{}")); }).success);
    QList<SyncStorageEntry> entries;
    ASSERT_TRUE(onWorker([store, &entries] { return store->list(QString(), &entries); }).success);
    // Names are relative to the configured folder, and the nested object appears only as its
    // directory. The comparison is ordered: the file comes before the folder.
    EXPECT_EQ(entries, (QList<SyncStorageEntry> { { QStringLiteral("metadata.json"), 2, false }, { QStringLiteral("books"), 0, true } }));
    // The list still holds the two root entries, so the exact comparison also shows that a listing
    // replaces the old contents.
    ASSERT_TRUE(onWorker([store, &entries] { return store->list(QStringLiteral("books"), &entries); }).success);
    EXPECT_EQ(entries, (QList<SyncStorageEntry> { { QStringLiteral("index.json"), payload.size(), false } }));
    // A folder with nothing in it is a success with no entries, not an error.
    ASSERT_TRUE(onWorker([store, &entries] { return store->list(QStringLiteral("fonts"), &entries); }).success);
    EXPECT_TRUE(entries.isEmpty());

    QByteArray back;
    EXPECT_TRUE(onWorker([store, &back] { return store->read(QStringLiteral("books/index.json"), 1 << 20, &back); }).success);
    EXPECT_EQ(back, payload);
    // An object of 100027 bytes doesn't fit the limit of 10, so the read has to fail rather than
    // return a cut-off body.
    EXPECT_FALSE(onWorker([store, &back] { return store->read(QStringLiteral("books/index.json"), 10, &back); }).success);
    EXPECT_FALSE(onWorker([store, &back] { return store->read(QStringLiteral("none"), 10, &back); }).success);

    const QString local = testenv::makeTempDir(QStringLiteral("s3")) + QStringLiteral("/f");
    EXPECT_TRUE(onWorker([store, local] { return store->download(QStringLiteral("books/index.json"), local, 1 << 20); }).success);
    EXPECT_EQ(QFileInfo(local).size(), payload.size());
    // Uploads the file just downloaded, under a key with a space, so the read that follows checks
    // both file transfers against the original payload.
    EXPECT_TRUE(onWorker([store, local] { return store->upload(QStringLiteral("fonts/AB CD"), local); }).success);
    EXPECT_TRUE(onWorker([store, &back] { return store->read(QStringLiteral("fonts/AB CD"), 1 << 20, &back); }).success);
    EXPECT_EQ(back, payload);
    EXPECT_TRUE(onWorker([store] { return store->remove(QStringLiteral("fonts/AB CD")); }).success);
    // Reading the key again proves the object is gone, which the success of the removal alone
    // would not.
    EXPECT_FALSE(onWorker([store, &back] { return store->read(QStringLiteral("fonts/AB CD"), 1 << 20, &back); }).success);
}

} // namespace
