/*
 * Exercises the upload server over real connections: most requests are written out byte by byte
 * and sent with exchange, others go through curl or a raw QTcpSocket. A TransferFixture supplies
 * the server, the import queue, the library and the transfer folder, and the tests compare the
 * HTTP reply with what reached the library and what is left on disk. A recurring rule is that the
 * transfer folder ends up empty, whether an upload succeeds, fails or breaks off. Some tests
 * replace the fixture to get another tag or a clean state, so tokens and paths have to be read
 * from the current one.
 */
#include "app/core/app_folders.h"
#include "book/import/import_texts.h"
#include "book/wifi/transfer_files.h"
#include "book/wifi/transfer_setup.h"
#include "book/wifi/wifi_texts.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "wifi_test_util.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

using namespace wifitest;

namespace {

// Compared byte for byte, so any change in the spacing of the server's JSON shows up here.
const QByteArray kOk = "{\"msg\":\"ok\"}";

// The text goes in without JSON escaping, so this suits only messages free of quotes, backslashes
// and control characters.
QByteArray errorJson(const QString &text) { return "{\"error\":\"" + text.toUtf8() + "\"}"; }

// The fixture f is built by its member initializer, so its server exists before SetUp runs.
// Assigning a new fixture builds the new one while the old one is still alive; a test that needs
// the old port freed first has to reset f.
class TransferServerTest : public ::testing::Test {
protected:
    // Expected messages are the English ones; a test that switches the language switches it back
    // itself.
    void SetUp() override { setChineseInterface(false); }
    // The server's url already ends in a slash.
    QString uploadUrl() const { return f->server->url() + QStringLiteral("api/upload"); }
    HttpReply upload(const QList<Part> &parts, const QByteArray &extra = {})
    {
        return exchange(f->server->port(), uploadRequest(f->tokenPath("/api/upload"), f->hostHeader(), parts, extra));
    }
    // extra goes right before the blank line that ends the head, so it has to consist of whole
    // header lines, each with its own line break.
    HttpReply get(const QByteArray &path, const QByteArray &host, const QByteArray &extra = {})
    {
        return exchange(f->server->port(), "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n");
    }
    std::unique_ptr<TransferFixture> f = std::make_unique<TransferFixture>();
};

bool haveCurl() { return !QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty(); }

// --noproxy * keeps proxy settings in the environment from diverting the request, -F sends the
// file as a multipart form, and -sS hides the progress but keeps error messages. Without --fail,
// curl also exits with 0 on a 400 reply, so callers have to compare the body too.
QStringList curlUpload(const QString &path, const QString &url)
{
    return {QStringLiteral("-sS"), QStringLiteral("--noproxy"), QStringLiteral("*"), QStringLiteral("-F"),
            QStringLiteral("file=@") + path, url};
}

} // namespace

TEST_F(TransferServerTest, AdvertisedAddressCarriesAToken)
{
    ASSERT_TRUE(f->server->isListening());
    // Pins the whole form: a numeric address, the port, 32 lower-case hex digits and a closing
    // slash.
    const QRegularExpression pattern(QStringLiteral("^http://[0-9.]+:(\\d+)/([0-9a-f]{32})/$"));
    const QRegularExpressionMatch match = pattern.match(f->server->url());
    ASSERT_TRUE(match.hasMatch()) << f->server->url().toStdString();
    EXPECT_EQ(match.captured(1).toInt(), f->server->port());
    EXPECT_EQ(match.captured(2), f->server->token());
    // The public address is the form that goes into logs, so it must leave the token out.
    EXPECT_FALSE(f->server->publicAddress().contains(f->server->token()));
    // Both servers are running at this point, and each still has a token of its own.
    TransferFixture other;
    EXPECT_NE(other.server->token(), f->server->token());
}

TEST_F(TransferServerTest, CurlUploadImportsTheBookAndEmptiesTheTransferFolder)
{
    if (!haveCurl())
        GTEST_SKIP() << "curl is not installed";
    // Replaces the default fixture to have uploads filed under a tag.
    f = std::make_unique<TransferFixture>(QStringLiteral("tag-1"));
    testenv::LogCapture logs;
    const QString epub = testenv::fixture(QStringLiteral("epub/pandoc-book.epub"));
    const ProcessResult result = runProcess(QStringLiteral("curl"), curlUpload(epub, uploadUrl()));
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.out, kOk);

    QFile file(epub);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The library's rows are keyed by the upper-case MD5 of the file's bytes, so the id can be
    // worked out here without asking the server.
    const QString id = md5Upper(file.readAll());
    ASSERT_TRUE(f->library->rows.contains(id));
    EXPECT_TRUE(f->library->tagRelations.contains({id, QStringLiteral("tag-1")}));
    ASSERT_EQ(f->queue->items().size(), 1);
    EXPECT_EQ(f->queue->items()[0]->status, ImportItemStatus::success);
    // The uploaded copy is gone once the import is over, as are any folders made for it.
    EXPECT_EQ(entriesBelow(f->transferPath()), QStringList());
    EXPECT_TRUE(logs.contains(QStringLiteral("开始上传文件: pandoc-book.epub"), LogLevel::Debug));
    EXPECT_TRUE(logs.contains(QStringLiteral("上传文件完成: pandoc-book.epub"), LogLevel::Debug));
    // Covers all records since the capture began, not just the two upload messages above.
    for (const LogRecord &record : logs.records())
        EXPECT_FALSE(record.message.contains(f->server->token())) << record.message.toStdString();
}

TEST_F(TransferServerTest, ConcurrentUploadsAllImportWithoutOverwriting)
{
    if (!haveCurl())
        GTEST_SKIP() << "curl is not installed";
    // One curl run: the file it sends, the id its book must get in the library, and the process,
    // which stays null until all files are written.
    struct Upload {
        QString path;
        QString id;
        std::unique_ptr<QProcess> process;
    };
    std::vector<Upload> uploads;
    for (int i = 0; i < 10; ++i) {
        const QByteArray book = txtBook(i);
        uploads.push_back({writeFile(QStringLiteral("book-%1.txt").arg(i), book), md5Upper(book), nullptr});
    }
    // Two different books under one name.
    for (int i = 100; i < 102; ++i) {
        const QByteArray book = txtBook(i);
        uploads.push_back({writeFile(QStringLiteral("same.txt"), book), md5Upper(book), nullptr});
    }
    // All processes are started before any is waited for, so that the uploads overlap.
    for (Upload &u : uploads) {
        u.process = std::make_unique<QProcess>();
        u.process->start(QStringLiteral("curl"), curlUpload(u.path, uploadUrl()));
    }
    // Waiting pumps events instead of blocking on one process after another. The long limit allows
    // for twelve uploads on a slow machine.
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(uploads.begin(), uploads.end(),
                           [](const Upload &u) { return u.process->state() == QProcess::NotRunning; });
    }, 120000));
    QSet<QString> expected;
    for (Upload &u : uploads) {
        EXPECT_EQ(u.process->exitCode(), 0) << u.process->readAllStandardError().toStdString();
        // An exit code of 0 alone does not show that the import worked, so the reply is compared
        // as well.
        EXPECT_EQ(u.process->readAllStandardOutput(), kOk) << u.path.toStdString();
        expected.insert(u.id);
    }
    const QList<QString> ids = f->library->rows.keys();
    // Comparing sets of ids proves that no book was lost or replaced, including the two that share
    // the name same.txt.
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()), expected);
    // Ten numbered books and two of the same name make 12 queue items.
    EXPECT_EQ(f->queue->items().size(), 12);
    EXPECT_EQ(entriesBelow(f->transferPath()), QStringList());
}

TEST_F(TransferServerTest, SameNameAgainIsImportedAgainAndDuplicatesFail)
{
    const QByteArray first = txtBook(1);
    const QByteArray second = txtBook(2);
    EXPECT_EQ(upload({filePart(QStringLiteral("a.txt"), first)}).body, kOk);
    // Same name but other content, so this is a new book: what counts as a duplicate is decided by
    // the bytes, not by the name.
    EXPECT_EQ(upload({filePart(QStringLiteral("a.txt"), second)}).body, kOk);
    EXPECT_EQ(f->library->rows.size(), 2);
    EXPECT_TRUE(f->library->rows.contains(md5Upper(second)));

    // The same book once more: the reply tells of the failure, the records tell why.
    const HttpReply again = upload({filePart(QStringLiteral("a.txt"), first)});
    EXPECT_EQ(again.status, 400);
    // The client gets a general message; the precise reason is kept in the queue item checked
    // below.
    EXPECT_EQ(again.body, errorJson(QStringLiteral("Import failed")));
    EXPECT_EQ(again.header("Content-Type"), "application/json; charset=utf-8");
    // The refused duplicate still leaves an item, the third, at index 2.
    ASSERT_EQ(f->queue->items().size(), 3);
    EXPECT_EQ(f->queue->items()[2]->message, importtexts::bookExists());
    EXPECT_EQ(entriesBelow(f->transferPath()), QStringList());
}

TEST_F(TransferServerTest, UploadWhileTheShelfShowsNoTagIsFiledUnderNoTag)
{
    // The no-tag list holds books without any tag: a link to its id would hide the book from it.
    f = std::make_unique<TransferFixture>(QStringLiteral("no_tag"));
    const QByteArray book = txtBook(7);
    EXPECT_EQ(upload({filePart(QStringLiteral("untagged.txt"), book)}).body, kOk);
    ASSERT_TRUE(f->library->rows.contains(md5Upper(book)));
    EXPECT_TRUE(f->library->tagRelations.isEmpty());
}

TEST_F(TransferServerTest, PartsAreHandledInOrderUntilOneFails)
{
    // imported is the number of books in the library afterwards. It can be above zero for a failed
    // upload, since parts handled before the failing one stay imported.
    struct Case {
        const char *what;
        QList<Part> parts;
        int status;
        QByteArray body;
        int imported;
    };
    // Each case shows which part stops the upload. In "book then unsupported", one.txt is
    // imported, doc.docx fails and after.txt is not reached, giving 400 with one book. "Book.EPUB"
    // gets as far as the import, so its type is matched regardless of case. The name
    // "../../evil/x.txt" is cut to its last piece and accepted, while "dir/.." is cut to ".." and
    // refused.
    const Case cases[] = {
        {"form part without a file name", {{"form-data; name=\"note\"", "hello"}, filePart(QStringLiteral("a.txt"), txtBook(10))},
         400, errorJson(wifitexts::invalidFileName.text()), 0},
        {"no part with a disposition", {{"", "no disposition"}}, 400, errorJson(wifitexts::noFileInUpload.text()), 0},
        {"no part at all", {}, 400, errorJson(wifitexts::noFileInUpload.text()), 0},
        {"book then unsupported",
         {filePart(QStringLiteral("one.txt"), txtBook(11)), filePart(QStringLiteral("doc.docx"), "x"),
          filePart(QStringLiteral("after.txt"), txtBook(12))},
         400, errorJson(QStringLiteral("Unsupported file type")), 1},
        {"upper-case type is a book", {filePart(QStringLiteral("Book.EPUB"), QByteArray("not really an epub"))}, 400,
         errorJson(QStringLiteral("Import failed")), 0},
        {"suffix without dot has no queue item", {filePart(QStringLiteral("xttf"), "x")}, 400,
         errorJson(QStringLiteral("Import failed")), 0},
        {"font and image", {filePart(QStringLiteral("font.TTF"), "f"), filePart(QStringLiteral("cover.png"), "p")}, 200,
         kOk, 0},
        {"path in the name is cut", {filePart(QStringLiteral("../../evil/x.txt"), txtBook(13))}, 200, kOk, 1},
        {"dot-dot name", {filePart(QStringLiteral("dir/.."), "x")}, 400, errorJson(wifitexts::invalidFileName.text()), 0},
        {"control character", {filePart(QStringLiteral("a\rb.txt"), "x")}, 400, errorJson(wifitexts::invalidFileName.text()), 0},
        {"empty name", {filePart(QString(), "x")}, 400, errorJson(wifitexts::invalidFileName.text()), 0},
        {"right-to-left override", {filePart(QString::fromUtf8("a\u202Etxt.exe.txt"), "x")}, 400,
         errorJson(wifitexts::invalidFileName.text()), 0},
        {"isolate mark", {filePart(QString::fromUtf8("a\u2067b.txt"), "x")}, 400, errorJson(wifitexts::invalidFileName.text()), 0},
    };
    for (const Case &c : cases) {
        // A fresh fixture for each case, so that the counts and the folder listing belong to that
        // case alone.
        f = std::make_unique<TransferFixture>();
        const HttpReply reply = upload(c.parts);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.body, c.body) << c.what;
        EXPECT_EQ(f->library->rows.size(), c.imported) << c.what;
        EXPECT_EQ(entriesBelow(f->transferPath()), QStringList()) << c.what;
        // Checks that the folders in "../../evil/x.txt" did not lead out of the transfer folder.
        EXPECT_TRUE(entriesBelow(AppFolders::current().root() + QStringLiteral("/evil")).isEmpty()) << c.what;
    }
    // The font went to the queue while its file was there.
    EXPECT_TRUE(f->fonts.isEmpty());
    f = std::make_unique<TransferFixture>();
    EXPECT_EQ(upload({filePart(QStringLiteral("font.TTF"), "f")}).body, kOk);
    // The recorded entry holds both the name and whether the file was still there when the font
    // was handed over.
    EXPECT_EQ(f->fonts, QStringList{QStringLiteral("font.TTF present")});
}

TEST_F(TransferServerTest, AccessChecks)
{
    const QByteArray host = f->hostHeader();
    const QByteArray port = QByteArray::number(f->server->port());
    const QByteArray token = f->server->token().toLatin1();
    QByteArray wrong = token;
    // Changes one digit and keeps length and alphabet, so the refusal can come only from comparing
    // the value: a token starting with "a" becomes one starting with "b", any other now starts
    // with "a".
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    // A well-formed body without parts. A POST that passes the access checks then ends in 400 for
    // having no file, which sets it apart from a 403.
    const QByteArray emptyBody = multipartBody("b", {});
    // Builds a complete POST. extra has to be whole header lines with their line breaks, as it
    // stands right before the blank line.
    auto post = [&](const QByteArray &path, const QByteArray &hostName, const QByteArray &extra) {
        return "POST " + path + " HTTP/1.1\r\nHost: " + hostName + "\r\nContent-Type: multipart/form-data; boundary=b\r\n"
            "Content-Length: " + QByteArray::number(emptyBody.size()) + "\r\n" + extra + "\r\n" + emptyBody;
    };
    auto getRequest = [](const QByteArray &method, const QByteArray &path, const QByteArray &hostName) {
        return method + ' ' + path + " HTTP/1.1\r\nHost: " + hostName + "\r\n\r\n";
    };
    struct Case {
        const char *what;
        QByteArray request;
        int status;
    };
    // Token, Host and Origin failures give 403. Origin has to match the Host of the same request,
    // so localhost is refused there although it is accepted as a Host. Repeated Host or Origin
    // headers give 400 even when the first is right. Past those checks come 405 for the wrong
    // method, 404 for an unknown path and 411 for a chunked upload. The paths are sent raw, so
    // "/../" arrives unchanged. The endless head holds no line break at all, so the server has to
    // answer without waiting for its end.
    const Case cases[] = {
        {"page", getRequest("GET", '/' + token + '/', host), 200},
        {"page at localhost", getRequest("GET", '/' + token + '/', "localhost:" + port), 200},
        {"page at 127.0.0.1", getRequest("GET", '/' + token + '/', "127.0.0.1:" + port), 200},
        {"host in capitals", getRequest("GET", '/' + token + '/', "LOCALHOST:" + port), 200},
        {"root without token", getRequest("GET", "/", host), 403},
        {"upload without token", post("/api/upload", host, {}), 403},
        {"wrong token", getRequest("GET", '/' + wrong + '/', host), 403},
        {"token without slash", getRequest("GET", '/' + token, host), 403},
        {"token as query", getRequest("GET", "/?" + token, host), 403},
        {"foreign host", getRequest("GET", '/' + token + '/', "evil.example:" + port), 403},
        {"other port", getRequest("GET", '/' + token + '/', "localhost:1"), 403},
        {"no host", "GET /" + token + "/ HTTP/1.0\r\n\r\n", 403},
        {"foreign origin", post('/' + token + "/api/upload", host, "Origin: http://evil.example\r\n"), 403},
        {"null origin", post('/' + token + "/api/upload", host, "Origin: null\r\n"), 403},
        {"own origin at another name", post('/' + token + "/api/upload", host, "Origin: http://localhost:" + port + "\r\n"), 403},
        // These pass the checks; the empty upload is then refused for holding no file.
        {"own origin", post('/' + token + "/api/upload", host, "Origin: http://" + host + "\r\n"), 400},
        {"no origin", post('/' + token + "/api/upload", host, {}), 400},
        {"upload prefix", post('/' + token + "/api/uploads", host, {}), 400},
        {"two hosts", "GET /" + token + "/ HTTP/1.1\r\nHost: " + host + "\r\nHost: evil.example\r\n\r\n", 400},
        {"two origins", post('/' + token + "/api/upload", host, "Origin: http://" + host + "\r\nOrigin: http://evil.example\r\n"), 400},
        {"upload by GET", getRequest("GET", '/' + token + "/api/upload", host), 405},
        {"upload by PUT", "PUT /" + token + "/api/upload HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n", 405},
        {"page by POST", post('/' + token + '/', host, {}), 405},
        {"unknown asset", getRequest("GET", '/' + token + "/nope.js", host), 404},
        {"climbing out", getRequest("GET", '/' + token + "/../index.html", host), 404},
        {"resource path", getRequest("GET", '/' + token + "/:/assets/web/index.html", host), 404},
        {"script", getRequest("GET", '/' + token + "/upload.js", host), 200},
        {"head of the page", getRequest("HEAD", '/' + token + '/', host), 200},
        {"chunked upload", "POST /" + token + "/api/upload HTTP/1.1\r\nHost: " + host +
             "\r\nContent-Type: multipart/form-data; boundary=b\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411},
        {"broken request line", "GET\r\n\r\n", 400},
        {"endless head", "GET /" + QByteArray(20000, 'a'), 431},
    };
    for (const Case &c : cases) {
        const HttpReply reply = exchange(f->server->port(), c.request);
        EXPECT_EQ(reply.status, c.status) << c.what;
        if (c.status == 404) {
            EXPECT_EQ(reply.body, "404 Not Found") << c.what;
        }
        // A 405 reply has to name the permitted methods in an Allow header.
        if (c.status == 405) {
            EXPECT_FALSE(reply.header("Allow").isEmpty()) << c.what;
        }
    }
    // None of the requests carried a file, not even those that passed, so the library stays empty.
    EXPECT_EQ(f->library->rows.size(), 0);
}

TEST_F(TransferServerTest, ServesTheFilledPageAndTheStoredFiles)
{
    // The token root serves the page with its placeholders filled in, whereas /index.html below
    // returns the stored file unchanged.
    const HttpReply page = get(f->tokenPath("/"), f->hostHeader());
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html");
    const QString html = QString::fromUtf8(page.body);
    // The list of book types keeps its Chinese separators although the interface is English.
    EXPECT_TRUE(html.contains(QStringLiteral("epub、pdf、txt、mobi、azw3、azw")));
    EXPECT_TRUE(html.contains(QStringLiteral("lang=\"en\"")));
    // The file picker also offers font and image types, which the upload accepts besides books.
    EXPECT_TRUE(html.contains(QStringLiteral("accept=\".epub,.pdf,.txt,.mobi,.azw3,.azw,.ttf,.otf,.ttc,.jpg,.jpeg,.png\"")));

    const HttpReply raw = get(f->tokenPath("/index.html"), f->hostHeader());
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.body, *transferAsset(QStringLiteral("index.html")));

    const HttpReply script = get(f->tokenPath("/upload.js"), f->hostHeader());
    EXPECT_EQ(script.header("Content-Type"), "application/javascript");
    EXPECT_EQ(script.body, *transferAsset(QStringLiteral("upload.js")));

    const HttpReply head = exchange(f->server->port(),
                                    "HEAD " + f->tokenPath("/") + " HTTP/1.1\r\nHost: " + f->hostHeader() + "\r\n\r\n");
    // HEAD must announce the length the page would have, 1:1 with the GET above, while sending no
    // body.
    EXPECT_EQ(head.body, QByteArray());
    EXPECT_EQ(head.header("Content-Length").toInt(), page.body.size());
}

TEST_F(TransferServerTest, UploadRefusals)
{
    const QByteArray path = f->tokenPath("/api/upload");
    // Ends the head after the given headers; the caller appends a body if there is one.
    auto request = [&](const QByteArray &headers) {
        return "POST " + path + " HTTP/1.1\r\nHost: " + f->hostHeader() + "\r\n" + headers + "\r\n";
    };
    const HttpReply noType = exchange(f->server->port(), request("Content-Length: 0\r\n"));
    EXPECT_EQ(noType.status, 400);
    EXPECT_EQ(noType.body, errorJson(QStringLiteral("No boundary found for multipart/form-data")));
    // The right type without a boundary gets the same answer as no type at all.
    const HttpReply noBoundary = exchange(f->server->port(), request("Content-Type: multipart/form-data\r\nContent-Length: 0\r\n"));
    EXPECT_EQ(noBoundary.body, errorJson(QStringLiteral("No boundary found for multipart/form-data")));
    // The language is looked up for each reply, so the running server answers in Chinese from here
    // on without a restart.
    setChineseInterface(true);
    EXPECT_EQ(exchange(f->server->port(), request("Content-Length: 0\r\n")).body,
              errorJson(QStringLiteral("未找到 multipart/form-data 的边界")));
    setChineseInterface(false);

    // Bodies that are no valid multipart are the client's fault: 400, and nothing is kept, not
    // even complete parts before the damage.
    const QByteArray good = multipartBody("zz", {filePart(QStringLiteral("k.txt"), txtBook(3))});
    QByteArray folded = good;
    // Puts a line break and a space after the header name, the old way of continuing a header on
    // the next line. The server refuses such part headers instead of joining them.
    folded.replace("Content-Disposition:", "Content-Disposition:\r\n ");
    struct Case {
        const char *what;
        QByteArray body;
        // The Content-Length to send; -1 stands for the true size of the body.
        qsizetype length;
    };
    // Both "cut" and "length shorter" use size - 8, since the closing line --zz-- with its line
    // break takes 8 bytes. In the first the bytes are missing; in the second they are sent but lie
    // beyond the announced length.
    const Case cases[] = {
        {"not multipart", "hello", 5},
        {"cut before the closing delimiter", good.chopped(8), good.size() - 8},
        {"length shorter than the body", good, good.size() - 8},
        {"other boundary", multipartBody("yy", {filePart(QStringLiteral("k.txt"), txtBook(3))}), -1},
        {"folded part header", folded, -1},
    };
    testenv::LogCapture logs;
    for (const Case &c : cases) {
        // Folding makes the body longer, so the length is taken from the final bytes and not from
        // the original.
        const qsizetype length = c.length < 0 ? c.body.size() : c.length;
        const HttpReply reply = exchange(f->server->port(), request("Content-Type: multipart/form-data; boundary=zz\r\n"
                                                                    "Content-Length: " + QByteArray::number(length) + "\r\n") + c.body);
        EXPECT_EQ(reply.status, 400) << c.what;
        EXPECT_EQ(reply.body, errorJson(wifitexts::malformedUpload.text())) << c.what;
    }
    // A malformed body is an expected refusal, so it must not be logged as an error in handling
    // the upload.
    EXPECT_FALSE(logs.contains(QStringLiteral("Error handling file upload: ")));
    EXPECT_EQ(f->library->rows.size(), 0);
    EXPECT_EQ(entriesBelow(f->transferPath()), QStringList());
}

TEST_F(TransferServerTest, TwoContentLengthsAreRefusedAndNothingIsImported)
{
    // Which length a check reads and which one a client meant may differ: neither is taken.
    const QByteArray book = txtBook(11);
    const QByteArray request = uploadRequest(f->tokenPath("/api/upload"), f->hostHeader(),
                                             {filePart(QStringLiteral("twice.txt"), book)});
    const QByteArray length = request.mid(request.indexOf("Content-Length: "));
    // The + 2 takes in the line break, so the result can be inserted as a complete header line.
    const QByteArray lengthLine = length.left(length.indexOf("\r\n") + 2);
    // First an exact copy of the header, then a contradicting one: even two equal lengths are
    // refused.
    for (const QByteArray &second : {lengthLine, QByteArray("Content-Length: 5\r\n")}) {
        QByteArray twice = request;
        // Inserted right behind the first one, so the head stays well formed apart from the
        // repetition.
        twice.insert(twice.indexOf(lengthLine) + lengthLine.size(), second);
        const HttpReply reply = exchange(f->server->port(), twice);
        EXPECT_EQ(reply.status, 400) << second.toStdString();
    }
    EXPECT_TRUE(f->library->rows.isEmpty());
    EXPECT_EQ(entriesBelow(f->transferPath()), QStringList());
}

TEST_F(TransferServerTest, SizeCapAnswers413BeforeTheBody)
{
    TransferServerConfig config = f->server->config();
    // A second server with a tiny cap, so the limit can be crossed without sending much.
    config.maxUploadBytes = 1000;
    auto capped = std::make_unique<WifiTransferServer>(config);
    capped->start();
    const QByteArray host = QUrl(capped->url()).authority().toLatin1();
    const QByteArray path = '/' + capped->token().toLatin1() + "/api/upload";
    // Only the head is sent: the answer must not wait for a body.
    const HttpReply big = exchange(capped->port(), "POST " + path + " HTTP/1.1\r\nHost: " + host +
                                                       "\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                                                       "Content-Length: 1001\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.body, errorJson(wifitexts::uploadTooLarge.text()));
    // Under the cap the upload goes through.
    const QByteArray atCap = uploadRequest(path, host, {filePart(QStringLiteral("n.txt"), QByteArray(1000 - 200, 'x'))});
    EXPECT_EQ(exchange(capped->port(), atCap).status, 200);
    // The cast to qint64 matters: the product is 2147483648, one more than a 32-bit int can hold.
    EXPECT_EQ(wifiTransferMaxUploadSetting().defaultValue(), qint64(2) * 1024 * 1024 * 1024);
}

TEST_F(TransferServerTest, UploadsStreamToDiskAndAPartialFileIsRemovedWhenTheClientGoes)
{
    const QByteArray boundary = "streamB";
    // Announces 100000000 bytes although about 2 MiB follow, so the upload stays unfinished until
    // the client goes.
    const QByteArray head = "POST " + f->tokenPath("/api/upload") + " HTTP/1.1\r\nHost: " + f->hostHeader() +
        "\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\nContent-Length: 100000000\r\n\r\n";
    const QByteArray partHead = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.txt\"\r\n\r\n";
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), f->server->port());
    ASSERT_TRUE(pumpUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    // Head, part head and content go out together; no closing boundary is sent.
    client.write(head + partHead + QByteArray(2 * 1024 * 1024, 'y'));
    qint64 onDisk = 0;
    // More than 1 MiB of the 2 MiB sent has to be on disk while the request is still open. The
    // rest may still be on its way.
    ASSERT_TRUE(pumpUntil([&] {
        const QStringList entries = entriesBelow(f->transferPath());
        for (const QString &entry : entries) {
            // Entries are paths relative to the transfer folder, and the slash shows that the file
            // lies in a subfolder of it.
            if (entry.endsWith(QStringLiteral("/big.txt")))
                onDisk = QFileInfo(f->transferPath() + QLatin1Char('/') + entry).size();
        }
        return onDisk > 1024 * 1024;
    })) << "the part is written as it arrives";
    // Drops the connection at once, without a regular end of the request.
    client.abort();
    EXPECT_TRUE(pumpUntil([&] { return entriesBelow(f->transferPath()).isEmpty(); }));
    // An upload that breaks off must not reach the import queue.
    EXPECT_EQ(f->queue->items().size(), 0);
}

TEST_F(TransferServerTest, StopClosesThePortAndDropsConnections)
{
    const quint16 port = f->server->port();
    QTcpSocket open;
    open.connectToHost(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(pumpUntil([&] { return open.state() == QAbstractSocket::ConnectedState; }));
    // A part head and a few content bytes out of 99999 announced, so the upload is still running
    // when stop() is called.
    open.write("POST " + f->tokenPath("/api/upload") + " HTTP/1.1\r\nHost: " + f->hostHeader() +
               "\r\nContent-Type: multipart/form-data; boundary=q\r\nContent-Length: 99999\r\n\r\n--q\r\n"
               "Content-Disposition: form-data; name=\"file\"; filename=\"p.txt\"\r\n\r\npartial");
    // Waits until the part has reached the disk; otherwise the removal checked below would prove
    // nothing.
    ASSERT_TRUE(pumpUntil([&] { return !entriesBelow(f->transferPath()).isEmpty(); }));
    testenv::LogCapture logs;
    f->server->stop();
    EXPECT_TRUE(logs.contains(QStringLiteral("HTTP 服务器已关闭"), LogLevel::Debug));
    EXPECT_FALSE(f->server->isListening());
    // The client learns of the closed connection through its own events, so this needs waiting
    // even though stop() has returned.
    EXPECT_TRUE(pumpUntil([&] { return open.state() == QAbstractSocket::UnconnectedState; }));
    // The partial file may also go after stop() returns, hence the wait instead of a direct check.
    EXPECT_TRUE(pumpUntil([&] { return entriesBelow(f->transferPath()).isEmpty(); }));
    // The freed port may be taken at once by another program's server (other test processes
    // start theirs on the same default port): what must be gone is this server's page.
    const HttpReply after = exchange(port, "GET " + f->tokenPath("/") + " HTTP/1.1\r\nHost: " + f->hostHeader() + "\r\n\r\n");
    // Either nobody listens any more or some other server answers, which does not know this token
    // and so gives no 200.
    EXPECT_TRUE(!after.connected || after.status != 200) << after.head.toStdString();
}

TEST_F(TransferServerTest, TakenPortFallsBackToOneTheSystemPicks)
{
    // The fixture's own server may hold the port in this very process, and the blocker could then
    // not bind it.
    f.reset();
    // Other test processes bind the port too: hold it ourselves so that it is surely taken.
    QTcpServer blocker;
    ASSERT_TRUE(pumpUntil([&] { return blocker.listen(QHostAddress::AnyIPv4, kTransferPort); }, 120000));
    // Set up before the fixture, because the failed bind is logged while the fixture starts its
    // server.
    testenv::LogCapture logs;
    TransferFixture fixture;
    ASSERT_TRUE(fixture.server->isListening());
    EXPECT_NE(fixture.server->port(), kTransferPort);
    // The advertised address must carry the port really in use, or clients would be sent to the
    // blocker.
    EXPECT_TRUE(fixture.server->url().contains(QStringLiteral(":%1/").arg(fixture.server->port())));
    // The port stands in this text as digits, so the line has to change together with
    // kTransferPort.
    EXPECT_TRUE(logs.contains(QStringLiteral("无法绑定端口 28888: "), LogLevel::Error));
    // A full request shows that the fallback port is served as usual and accepted in the Host
    // header.
    EXPECT_EQ(exchange(fixture.server->port(), "GET " + fixture.tokenPath("/") + " HTTP/1.1\r\nHost: " +
                                                   fixture.hostHeader() + "\r\n\r\n").status, 200);
}
