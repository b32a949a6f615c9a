/*
 * Checks how images and style sheets that a book refers to are located, fetched and decoded.
 * Address classification comes first, then the web fetcher against a small local server, then the
 * size limits on decoding, and last the loaders for plain, EPUB and MOBI books. The fetcher takes
 * its rules (name look-up, permitted addresses, size and time limits) as a value, which lets a
 * test reach the local server or force a failure. Three outcomes are kept apart: bytes for a
 * resource that was found, nullopt for one that does not exist, and AppError for a reference that
 * is refused or fails.
 */
#include "app/core/app_error.h"
#include "app/core/ids.h"
#include "book/epub/epub_archive.h"
#include "book/epub/epub_paths.h"
#include "book/store/book_store.h"
#include "layout/parser/book_parser.h"
#include "layout/parser/image_guard.h"
#include "layout/parser/remote_image.h"
#include "content_test_support.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace contenttest;

namespace {

QString q(const char *utf8) { return QString::fromUtf8(utf8); }

// Gives empty bytes when the fixture cannot be opened, so a missing file shows up as a failed
// expectation later in the test.
QByteArray fixtureBytes(const char *name)
{
    QFile f(testenv::fixture(QStringLiteral("content/") + QLatin1String(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A tiny HTTP server on the loopback address: canned answers by path; a path without one is
// never answered.
class CannedServer {
public:
    CannedServer()
    {
        // Without a port argument the system picks a free one, which is why url() and port() ask
        // the server for it. The handlers below run on the test's own thread, so an answer goes
        // out only while the fetch lets that thread's event loop run.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request can arrive in several pieces. They are collected per socket until
                    // the blank line that ends the headers.
                    m_pending[socket] += socket->readAll();
                    if (!m_pending[socket].contains("\r\n\r\n"))
                        return;
                    // The request line reads like "GET /ok.png HTTP/1.1", so the second part
                    // between spaces is the path.
                    const QByteArray path = m_pending[socket].split(' ').value(1);
                    // Counted before the answer is looked up, so requests that get no reply count
                    // as well. A connection that never sends complete headers does not.
                    ++requests;
                    lastRequest = m_pending[socket];
                    if (m_answers.contains(path)) {
                        socket->write(m_answers.value(path));
                        // Closes only after the written bytes have been sent, so the answer is not
                        // cut short.
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }
    QString url(const QByteArray &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()) + QString::fromLatin1(path);
    }
    // Stores the whole response as raw bytes; a second call for the same path replaces the first.
    // Each extra header must bring its own line end, because the blank line before the body
    // follows directly.
    void answer(const QByteArray &path, int status, const QByteArray &type, const QByteArray &body,
                const QByteArray &extraHeaders = QByteArray())
    {
        m_answers[path] = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + type
                          + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n"
                          + extraHeaders + "\r\n" + body;
    }
    void redirect(const QByteArray &path, const QString &to)
    {
        answer(path, 302, "text/plain", "", "Location: " + to.toUtf8() + "\r\n");
    }
    quint16 port() const { return m_server.serverPort(); }
    int requests = 0;
    QByteArray lastRequest;

private:
    QTcpServer m_server;
    QMap<QByteArray, QByteArray> m_answers;
    QMap<QTcpSocket *, QByteArray> m_pending;
};

// Lets the tests reach the loopback server; everything else stays refused.
RemoteImageRules loopbackRules()
{
    RemoteImageRules rules;
    rules.addressAllowed = [](const QHostAddress &a) { return a.isLoopback(); };
    return rules;
}

} // namespace

TEST(RemoteImage, PublicAddresses)
{
    const struct {
        const char *address;
        bool isPublic;
    } cases[] = {
        { "93.184.216.34", true },   { "2606:2800:220:1::1", true }, { "127.0.0.1", false },
        { "::1", false },            { "10.1.2.3", false },          { "172.16.0.1", false },
        { "172.32.0.1", true },      { "192.168.1.1", false },       { "169.254.169.254", false },
        { "100.64.0.1", false },     { "0.0.0.0", false },           { "::", false },
        { "fe80::1", false },        { "fd00::1", false },           { "::ffff:127.0.0.1", false },
        { "::ffff:10.0.0.1", false }, { "224.0.0.1", false },        { "ff02::1", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(isPublicAddress(QHostAddress(QString::fromLatin1(c.address))), c.isPublic) << c.address;
}

TEST(RemoteImage, EverySpecialPurposeBlockIsRefusedInEachForm)
{
    // Addresses inside each block of the IPv4 special-purpose registry, multicast and reserved.
    const char *special[] = {
        "0.0.0.1",      "10.1.2.3",        "100.64.0.1",      "100.127.255.254", "127.0.0.1",      "169.254.169.254",
        "172.16.0.1",   "172.31.255.255",  "192.0.0.1",       "192.0.0.9",       "192.0.2.7",      "192.31.196.1",
        "192.52.193.1", "192.88.99.1",     "192.168.1.1",     "192.175.48.1",    "198.18.0.1",     "198.19.255.255",
        "198.51.100.1", "203.0.113.9",     "224.0.0.1",       "239.255.255.255", "240.0.0.1",      "255.255.255.255",
    };
    const char *open[] = { "1.1.1.1", "8.8.8.8", "93.184.216.34", "172.32.0.1", "100.128.0.1", "192.0.1.1",
                           "198.20.0.1", "223.255.255.254" };
    // The IPv4 address as itself and as each IPv6 form that carries one.
    const auto forms = [](const char *text) {
        const quint32 v = QHostAddress(QLatin1String(text)).toIPv4Address();
        const QString hi = QString::number(v >> 16, 16), lo = QString::number(v & 0xFFFF, 16);
        const quint32 n = ~v;
        const QString nhi = QString::number(n >> 16, 16), nlo = QString::number(n & 0xFFFF, 16);
        const QString dotted = QLatin1String(text);
        return QStringList {
            dotted,
            QStringLiteral("::") + dotted,                                          // compatible
            QStringLiteral("::ffff:") + dotted,                                     // mapped
            QStringLiteral("::ffff:0:") + dotted,                                   // translated
            QStringLiteral("64:ff9b::") + dotted,                                   // NAT64
            QStringLiteral("2002:%1:%2::1").arg(hi, lo),                            // 6to4
            QStringLiteral("2001:0:%1:%2:0:0:f7f7:f7f7").arg(hi, lo),               // Teredo server (client 8.8.8.8)
            QStringLiteral("2001:0:808:808:0:0:%1:%2").arg(nhi, nlo),               // Teredo client
        };
    };
    for (const char *text : special) {
        for (const QString &form : forms(text))
            EXPECT_FALSE(isPublicAddress(QHostAddress(form))) << form.toStdString();
    }
    for (const char *text : open) {
        for (const QString &form : forms(text))
            EXPECT_TRUE(isPublicAddress(QHostAddress(form))) << form.toStdString();
    }
    // The blocks of the IPv6 registry, and space outside global unicast.
    const char *specialV6[] = { "::1", "::", "64:ff9b:1::1", "100::1", "2001:2::1", "2001:10::1", "2001:20::1",
                                "2001:1ff::1", "2001:db8::1", "2620:4f:8000::1", "3fff::1", "5f00::1", "fc00::1",
                                "fd12:3456::1", "fe80::1", "fec0::1", "ff02::1", "4000::1" };
    for (const char *text : specialV6)
        EXPECT_FALSE(isPublicAddress(QHostAddress(QLatin1String(text)))) << text;
    // 2001:200::1 is the first block past 2001::/23, whose last block, 2001:1ff::, is refused
    // above.
    for (const char *text : { "2606:2800:220:1::1", "2a00:1450:4001::1", "2001:4860:4860::8888", "2001:200::1" })
        EXPECT_TRUE(isPublicAddress(QHostAddress(QLatin1String(text)))) << text;
    // A null address is also what QHostAddress holds after a failed parse, so unreadable text
    // counts as not public.
    EXPECT_FALSE(isPublicAddress(QHostAddress()));
}

TEST(RemoteImage, TheRequestGoesToTheAddressThatWasChecked)
{
    CannedServer server;
    const QByteArray png = fixtureBytes("red.png");
    server.answer("/ok.png", 200, "image/png", png);
    const QUrl url(QStringLiteral("http://localhost:%1/ok.png").arg(server.port()));

    // The name answers an allowed address to the check and the server's address to any later
    // look-up: nothing may reach the server.
    int lookups = 0;
    RemoteImageRules rebinding;
    rebinding.resolve = [&](const QString &) {
        return QList<QHostAddress> { QHostAddress(++lookups == 1 ? QStringLiteral("127.0.0.2") : QStringLiteral("127.0.0.1")) };
    };
    rebinding.addressAllowed = [](const QHostAddress &a) { return a == QHostAddress(QStringLiteral("127.0.0.2")); };
    rebinding.timeoutMs = 3000;
    EXPECT_THROW(fetchRemoteImage(url, rebinding), AppError);
    EXPECT_EQ(server.requests, 0);

    // Through the checked address the server still hears the name it was asked by.
    RemoteImageRules pinned = loopbackRules();
    pinned.resolve = [](const QString &) { return QList<QHostAddress> { QHostAddress(QHostAddress::LocalHost) }; };
    EXPECT_EQ(fetchRemoteImage(url, pinned), png);
    // The connection goes to an IP address, yet the Host header must keep the name and port of the
    // URL. The line ends on both sides make this match a complete header line.
    EXPECT_TRUE(server.lastRequest.contains("\r\nHost: localhost:" + QByteArray::number(server.port()) + "\r\n"))
        << server.lastRequest.toStdString();
}

TEST(RemoteImage, RefusedAddressesAreErrors)
{
    CannedServer server;
    server.answer("/a.png", 200, "image/png", fixtureBytes("red.png"));
    // "httpx" is there because it begins with "http", so a mere prefix test on the scheme would
    // let it through. The last entry has an empty host.
    const QString refused[] = {
        server.url("/a.png"),                   // loopback under the default rules
        QStringLiteral("ftp://example.com/a.png"),
        QStringLiteral("httpx://example.com/a.png"),
        QStringLiteral("http://10.0.0.7/a.png"),
        QStringLiteral("http:///a.png"),
    };
    for (const QString &url : refused)
        EXPECT_THROW(fetchRemoteImage(QUrl(url)), AppError) << url.toStdString();
    // The first URL has an answer ready, so a count of zero shows it was refused before a request
    // was sent, not because of what came back.
    EXPECT_EQ(server.requests, 0);
}

TEST(RemoteImage, AnswersAndLimits)
{
    CannedServer server;
    const QByteArray png = fixtureBytes("red.png");
    server.answer("/ok.png", 200, "image/png", png);
    server.answer("/missing.png", 404, "text/html", "no");
    server.answer("/page.png", 200, "text/html", "<html></html>");
    server.answer("/broken.png", 200, "image/png", "not really a png");
    server.answer("/big.png", 200, "image/png", QByteArray(4096, 'x'));
    // Builds the chain hop1, hop2, hop3, hop4, ok.png. Starting at hop1 takes four redirects and
    // starting at hop2 takes three, which puts the two cases on either side of the limit.
    for (int i = 1; i <= 4; ++i)
        server.redirect("/hop" + QByteArray::number(i), server.url(i == 4 ? "/ok.png" : "/hop" + QByteArray::number(i + 1)));
    server.redirect("/out", QStringLiteral("http://10.0.0.7/a.png"));
    server.redirect("/ftp", QStringLiteral("ftp://example.com/a.png"));

    const RemoteImageRules rules = loopbackRules();
    EXPECT_EQ(fetchRemoteImage(QUrl(server.url("/ok.png")), rules), png);
    // A 404 means there is no such image and gives nullopt; the failures in the table below throw
    // instead.
    EXPECT_EQ(fetchRemoteImage(QUrl(server.url("/missing.png")), rules), std::nullopt);
    EXPECT_EQ(fetchRemoteImage(QUrl(server.url("/hop2")), rules), png); // three redirects
    RemoteImageRules small = rules;
    // The /big.png body has 4096 bytes, four times this limit.
    small.maxBytes = 1024;
    RemoteImageRules quick = rules;
    // A path without an answer leaves the connection open, so only the timeout can end the fetch;
    // a short one keeps the test quick.
    quick.timeoutMs = 200;
    const struct {
        const char *path;
        const RemoteImageRules *rules;
    } failures[] = {
        { "/hop1", &rules },      // four redirects
        { "/out", &rules },       // redirect to a refused host
        { "/ftp", &rules },       // redirect to another scheme
        { "/page.png", &rules },  // not an image type
        { "/broken.png", &rules }, // does not decode
        { "/big.png", &small },
        { "/silent.png", &quick }, // never answered
    };
    for (const auto &f : failures)
        EXPECT_THROW(fetchRemoteImage(QUrl(server.url(f.path)), *f.rules), AppError) << f.path;
}

TEST(ImageGuard, DecodesOnlyImagesWithinLimits)
{
    EXPECT_EQ(checkedImageSize(fixtureBytes("red.png")), QSize(3, 2));
    EXPECT_FALSE(decodeImageCapped("plain text").has_value());
    EXPECT_FALSE(decodeImageCapped(QByteArray()).has_value());
    // A header that declares 30000 x 30000 pixels is refused before decoding.
    QByteArray huge = fixtureBytes("red.png");
    // In a PNG the 8-byte signature, the chunk length and the chunk name fill the first 16 bytes,
    // so width and height are the two big-endian 32-bit numbers at offset 16. 0x7530 is 30000; at
    // four bytes a pixel, such an image would need about 3.6 GB once decoded.
    huge.replace(16, 8, QByteArray::fromHex("0000753000007530"));
    EXPECT_FALSE(checkedImageSize(huge).has_value());
    EXPECT_FALSE(decodeImageCapped(huge).has_value());
}

TEST(BookParserResources, DataAndStoredWebReferences)
{
    // A fresh data root ensures that no image stored by an earlier test can answer for the URL
    // below.
    testenv::useFreshDataRoot();
    const BookParser parser;
    // The payload is returned as decoded from base64, without checking that it really is the PNG
    // the prefix declares.
    EXPECT_EQ(parser.loadResource(q("data:image/png;base64,aGVsbG8=")), QByteArray("hello"));
    EXPECT_THROW(parser.loadResource(q("data:image/png;base64,@@@")), AppError);
    // This parser is built without a book, so a relative path has nowhere to be found; that is a
    // missing resource, not an error.
    EXPECT_EQ(parser.loadResource(q("images/a.png")), std::nullopt);
    // Once downloaded, a web image is read from the shared folder without a request: this one
    // points at a refused address and would fail if it were fetched.
    const QString url = q("http://127.0.0.1:9/cover.png");
    // Must come before the write below: the failure shows that nothing is stored yet and that the
    // address is refused, so the later success can only come from the stored copy. That copy is
    // named by the MD5 hex of the full URL.
    EXPECT_THROW(parser.loadResource(url), AppError);
    writeStoredBytes(SharedImagesFolder(), md5Hex(url), "stored");
    EXPECT_EQ(parser.loadResource(url), QByteArray("stored"));
}

TEST(BookParserResources, EpubImagesAreFoundByFileName)
{
    EpubBook book;
    book.archive = EpubArchive::open(testenv::fixture(QStringLiteral("content/resources.zip")));
    const EpubBookParser parser(book);
    // Folders are ignored and the name is percent-decoded, so this looks for "my pic.png" anywhere
    // in the archive.
    const std::optional<QByteArray> image = parser.loadResource(q("../images/my%20pic.png"));
    ASSERT_TRUE(image.has_value());
    // Of two files named alike the first in the archive wins.
    EXPECT_EQ(decodeImageCapped(*image)->size(), QSize(1, 1));
    // Another folder, an unescaped space and a query string still lead to the same bytes.
    EXPECT_EQ(parser.loadResource(q("other/my pic.png?x=1")), image);
    EXPECT_EQ(parser.loadResource(q("nothing.png")), std::nullopt);
}

TEST(BookParserResources, MobiFilesAndStyleSheets)
{
    testenv::useFreshDataRoot();
    const BookFolder folder(kBookId);
    folder.create();
    // The folder exists but has no style directory yet, which gives an empty list rather than an
    // error.
    EXPECT_TRUE(MobiContentParser(kBookId).styleSheets().isEmpty());

    QDir().mkpath(folder.filePath(QStringLiteral("style/sub")));
    QDir().mkpath(folder.filePath(QStringLiteral("images")));
    // b.css is written before a.css, so the expected order shows that the sheets are sorted by
    // name. The file in style/sub shows that subfolders are not searched.
    const QList<std::pair<QString, QByteArray>> files = {
        { QStringLiteral("style/b.css"), "p { color: red }" },
        { QStringLiteral("style/a.css"), "h1 { margin: 0 }" },
        { QStringLiteral("style/sub/c.css"), "skipped" },
        { QStringLiteral("images/1.png"), "img" },
    };
    for (const auto &[name, bytes] : files) {
        QFile f(folder.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is closed when f goes out of scope at the end of each round, so the bytes are
        // on disk before the parser reads them.
        f.write(bytes);
    }
    const MobiContentParser parser(kBookId);
    EXPECT_EQ(parser.styleSheets(), (StyleSheetList{ { q("style/a.css"), q("h1 { margin: 0 }") },
                                                    { q("style/b.css"), q("p { color: red }") } }));
    EXPECT_EQ(parser.loadResource(q("images/1.png")), QByteArray("img"));
    EXPECT_EQ(parser.loadResource(q("./images/1.png")), QByteArray("img"));
    EXPECT_EQ(parser.loadResource(q("images/2.png")), std::nullopt);
    // Each of these throws instead of giving nullopt: a parent step at the start or in the middle,
    // an absolute path and a backslash. The backslash name is refused even though images/1.png
    // exists.
    for (const char *bad : { "../sections.json", "/etc/passwd", "images\\1.png", "images/../../x" })
        EXPECT_THROW(parser.loadResource(q(bad)), AppError) << bad;
}

TEST(BookParserResources, LinkedStyleSheetsInBookOrder)
{
    auto archive = EpubArchive::open(testenv::fixture(QStringLiteral("content/styles.zip")));
    EpubFileMap css;
    for (const QString &name : { q("styles/extra%20sheet.css"), q("styles/main.css"), q("unused.css") }) {
        EpubContentFile file;
        // The map is keyed by the decoded name, "styles/extra sheet.css", so the escaped href in
        // the page has to be decoded before it can match.
        file.fileName = safeDecodeUri(name);
        file.contentType = EpubContentType::CSS;
        file.archive = archive;
        file.contentDirectoryPath = q("OEBPS");
        css.insert(file.fileName, file);
    }
    // Links to main.css twice, by different relative paths, and leaves out rel on two links. All
    // three links count, but each sheet is returned once, at the place of its first link.
    const QString head = q("<html><head><link rel='stylesheet' href='../styles/main.css'/>"
                           "<link href='extra%20sheet.css?v=2'/><link href='main.css'/></head>");
    // The order follows the links and not the insertions above, where the extra sheet comes first.
    // The link behind the plain body tag is not followed, so unused.css is missing from the
    // result.
    EXPECT_EQ(collectLinkedStyleSheets(css, head + q("<body><link href='unused.css'/></body></html>")),
              QStringList({ q("h1 { color: red }"), q("p { margin: 0 }") }));
    // A body start tag with attributes is not cut away, so its links count too.
    EXPECT_EQ(collectLinkedStyleSheets(css, head + q("<body class='c'><link href='unused.css'/></body></html>")).size(), 3);
    // Links that match no entry in the map are skipped without an error.
    EXPECT_TRUE(collectLinkedStyleSheets(EpubFileMap(), head).isEmpty());
}
