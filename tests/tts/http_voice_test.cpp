/*
 * Checks how a user-defined HTTP voice is turned into a request and how the player sends it,
 * follows redirects, caches the audio and reports failures. The pure functions are called
 * directly; the player talks over real sockets to a small server in the same thread, so nothing
 * moves unless the test runs the event loop. A test sets the server's handler first, then the
 * voice, then speaks. It judges the outcome by the requests the server recorded and by the
 * player's failed callback.
 */
#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "support/loopback_http.h"
#include "tts/audio_file_player.h"
#include "tts/http_tts_player.h"
#include "tts/http_voice.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

using testenv::waitUntil;

// A loopback service: records each request and answers with the handler's status, type and body;
// a null answer keeps the connection open without a reply (a slow service).
struct VoiceServer : QObject {
    struct Request {
        QByteArray head, body;
        QByteArray target;
    };
    struct Answer {
        int status = 200;
        QByteArray type = "audio/wav";
        QByteArray body;
        bool silent = false;
        QByteArray extraHeaders; // whole lines, each ending in CRLF
    };
    // Called for every complete request without a check, so a test must set it before the first
    // request arrives; calling an empty std::function throws.
    std::function<Answer(const Request &)> handler;
    QList<Request> requests;
    QTcpServer server;

    VoiceServer()
    {
        // Port 0 lets the system pick a free port, which url() reads back. Two servers can
        // therefore run side by side, and their different ports make them different origins.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                // One buffer per connection, because a request may arrive spread over several
                // readyRead signals. The lambda shares ownership, so the buffer lives as long as
                // the connection that fills it.
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    Request r;
                    r.head = buffer->left(end);
                    // For "POST /tts?q=a HTTP/1.1" item 1 is "/tts?q=a". value() gives an empty
                    // target instead of asserting when the line has no second item.
                    r.target = r.head.split(' ').value(1);
                    // Stays 0 when the head names no length, as with a plain GET, so such a
                    // request is complete at the blank line.
                    qsizetype length = 0;
                    for (const QByteArray &line : r.head.split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    // The 4 counts the blank line's CRLFCRLF: with the head ending at 120 and a
                    // body of 30 bytes, the request is whole at 154 bytes. Until then the next
                    // readyRead parses again from the start.
                    if (buffer->size() < end + 4 + length)
                        return;
                    r.body = buffer->mid(end + 4, length);
                    buffer->clear();
                    // Recorded before the handler answers, so a request that is left without a
                    // reply is counted too; the cancel test waits for exactly that.
                    requests << r;
                    const Answer a = handler(r);
                    if (a.silent)
                        return;
                    socket->write("HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nContent-Type: " + a.type
                                  + "\r\nContent-Length: " + QByteArray::number(a.body.size())
                                  + "\r\nConnection: close\r\n" + a.extraHeaders + "\r\n" + a.body);
                    // Closes only after the pending bytes are written, so a large body still goes
                    // out whole.
                    socket->disconnectFromHost();
                });
                // The socket is the sender of this signal, so it is deleted later from the event
                // loop and not inside its own emission.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path); }
};

// Gives an empty array when the program is not installed or wrote no file; the caller checks for
// the RIFF start. execute() blocks until the program ends, so the file is finished when it is
// read.
QByteArray espeakWav(const QString &dir)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    if (program.isEmpty())
        return {};
    const QString path = dir + QStringLiteral("/a.wav");
    QProcess::execute(program, { QStringLiteral("-w"), path, QStringLiteral("hello") });
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TTSVoice httpVoice(const QString &url, const QString &params)
{
    TTSVoice v;
    v.id = QStringLiteral("v1");
    v.name = QStringLiteral("Mine");
    v.url = url;
    // The quotes would break a JSON body if the voice were pasted in unescaped, so reading it back
    // intact proves the escaping.
    v.voice = QStringLiteral("alto \"x\"");
    v.locale = QStringLiteral("en-US");
    v.params = params;
    return v;
}

const char *kBookId = "0123456789abcdef0123456789abcdef";

// The player is declared after the folder and the server, so it is destroyed before both.
struct PlayerFixture {
    QTemporaryDir root;
    VoiceServer server;
    HttpTtsPlayer player;
    QString error;
    bool failedCalled = false;

    PlayerFixture()
    {
        // Each fixture points the app folders at its own empty directory, so audio cached by an
        // earlier case can never stand in for a request.
        setAppFolders(root.path());
        QString e;
        player.start(e);
        player.failed = [this](const QString &text) {
            // A flag of its own, so a failure is noticed even if its text were empty.
            failedCalled = true;
            error = text;
        };
        player.setBook(QString::fromLatin1(kBookId));
    }
};

} // namespace

// One text with quotes, an ampersand, a line break and a placeholder goes into both the URL and
// the JSON body. Each place needs its own escaping, and decoding each must give the text back
// unchanged. The header takes the voice as it is, quotes included.
TEST(HttpVoice, PlaceholdersAreEscapedForWhereTheyStand)
{
    const TTSVoice voice = httpVoice(
        QStringLiteral("https://tts.example/say?t={{text}}&v={{voice}}"),
        QStringLiteral(R"({"method":"POST","headers":{"Content-Type":"application/json","X-Voice":"{{voice}}"},)"
                       R"("body":"{\"text\":\"{{text}}\",\"rate\":{{rate}}}"})"));
    const QString text = QStringLiteral("a \"b\"&c=d\n{{voice}}");
    const HttpVoiceRequest r = buildHttpVoiceRequest(voice, text, 1.5);
    EXPECT_EQ(r.method, "POST");
    // The body is a JSON text inside a JSON string, so it is unescaped once with the params before
    // the placeholders are filled. {{rate}} stands there without quotes and must come out as the
    // number 1.5.
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    EXPECT_EQ(body.value("text").toString(), text); // the value never expands again
    EXPECT_DOUBLE_EQ(body.value("rate").toDouble(), 1.5);
    const QUrlQuery query(r.request.url());
    EXPECT_EQ(query.queryItemValue("t", QUrl::FullyDecoded), text);
    EXPECT_EQ(r.request.rawHeader("X-Voice"), "alto \"x\"");
    // Each redirect is checked by the player (httpVoiceRedirectAllowed).
    EXPECT_EQ(r.request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
              int(QNetworkRequest::UserVerifiedRedirectPolicy));
    EXPECT_TRUE(r.carriesSecrets);

    const struct {
        const char *url, *params;
    } refused[] = { { "file:///etc/passwd", "" },
                    { "ftp://h/x", "" },
                    { "https://h/x", R"({"headers":{"X-A":"{{text}}"}})" }, // the text holds a line break
                    { "https://h/x", "[1]" } };
    // Caught by the base class: these rows fix only that the voice is refused, not with which
    // error type.
    for (const auto &c : refused)
        EXPECT_THROW(buildHttpVoiceRequest(httpVoice(c.url, c.params), text, 1.0), std::exception) << c.url;
}

// Renaming a voice keeps its cached audio, while another rate, text or params must give another
// name, or the player would play sound made for different settings.
TEST(HttpVoice, CacheNameFollowsVoiceParamsRateAndTextOnly)
{
    const TTSVoice a = httpVoice("https://h/x", "{}");
    TTSVoice renamed = a;
    renamed.name = QStringLiteral("Other name");
    EXPECT_EQ(httpVoiceCacheName(a, "t", 1.0), httpVoiceCacheName(renamed, "t", 1.0));
    EXPECT_NE(httpVoiceCacheName(a, "t", 1.0), httpVoiceCacheName(a, "t", 2.0));
    EXPECT_NE(httpVoiceCacheName(a, "t", 1.0), httpVoiceCacheName(a, "u", 1.0));
    EXPECT_NE(httpVoiceCacheName(a, "t", 1.0), httpVoiceCacheName(httpVoice("https://h/x", "{\"body\":\"b\"}"), "t", 1.0));
    EXPECT_EQ(httpVoiceCacheName(a, "t", 1.0).size(), 64);
}

// Each refused row breaks one field, so the fault must point at that field. A URL of one blank
// counts as missing, header values must be strings, and no headers at all is fine. An accepted row
// expects an empty fault.
TEST(HttpVoice, EditorRefusesMissingFieldsAndHeadersThatAreNoObject)
{
    const struct {
        const char *name, *url, *voice, *headers, *fault;
    } cases[] = { { "", "https://h", "v", "", "tts_config_name_required" },
                  { "n", " ", "v", "", "tts_config_url_required" },
                  { "n", "https://h", "", "", "tts_config_voice_required" },
                  { "n", "https://h", "v", "[1,2]", "tts_config_headers_invalid_json" },
                  { "n", "https://h", "v", "{\"a\":1}", "tts_config_headers_invalid_json" },
                  { "n", "https://h", "v", "{\"a\":\"b\"}", "" },
                  { "n", "https://h", "v", "", "" } };
    for (const auto &c : cases)
        EXPECT_EQ(httpVoiceFault(c.name, c.url, c.voice, c.headers), QString::fromLatin1(c.fault)) << c.name << c.headers;
}

TEST(HttpVoice, MethodsAndHeaderNamesAreTokensAndValuesHoldNoControlCharacters)
{
    const auto voiceWith = [](const QString &method, const QString &headerName, const QString &headerValue) {
        QJsonObject headers;
        // A null name means no header at all, while an empty name is inserted and has to be
        // refused; the "empty name" row depends on this difference.
        if (!headerName.isNull())
            headers.insert(headerName, headerValue);
        // Writing the params with QJsonDocument escapes CR, LF and NUL, so they stay valid JSON
        // and return as real characters when parsed. The refusal then comes from the check of the
        // characters and not from a parse error.
        const QJsonObject params { { QStringLiteral("method"), method }, { QStringLiteral("headers"), headers } };
        return httpVoice(QStringLiteral("https://tts.example/speak?t={{text}}"),
                         QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact)));
    };
    // Tab is the one control character a header value may hold: "a\tb" builds, while 0x01, 0x0B,
    // 0x7F, NUL, CR and LF do not. A method need not be a known one, but it must be a single
    // token, so a blank or line break in it is refused.
    const struct {
        const char *what;
        QString method, name, value;
        bool builds;
    } cases[] = {
        { "GET", QStringLiteral("GET"), QString(), QString(), true },
        { "lower-case post", QStringLiteral("post"), QString(), QString(), true },
        { "custom token", QStringLiteral("X-SPEAK.v2"), QString(), QString(), true },
        { "a second request", QStringLiteral("GET / HTTP/1.1\r\nHost: tts.example\r\n\r\nPOST"), QString(), QString(), false },
        { "line feed", QStringLiteral("GET\nX"), QString(), QString(), false },
        { "space", QStringLiteral("PO ST"), QString(), QString(), false },
        { "empty", QString(), QString(), QString(), false },
        { "not ASCII", QStringLiteral("GÉT"), QString(), QString(), false },
        { "control byte", QStringLiteral("GET\x01"), QString(), QString(), false },
        { "plain header", QStringLiteral("GET"), QStringLiteral("X-Api-Key"), QStringLiteral("k 1"), true },
        { "tab in value", QStringLiteral("GET"), QStringLiteral("X-Api-Key"), QStringLiteral("a\tb"), true },
        { "CR in value", QStringLiteral("GET"), QStringLiteral("X-Api-Key"), QStringLiteral("a\rX: y"), false },
        { "LF in value", QStringLiteral("GET"), QStringLiteral("X-Api-Key"), QStringLiteral("a\nX: y"), false },
        { "0x01 in value", QStringLiteral("GET"), QStringLiteral("X-Api-Key"), QStringLiteral("a\x01"), false },
        { "0x7F in value", QStringLiteral("GET"), QStringLiteral("X-Api-Key"), QStringLiteral("a\x7f"), false },
        { "0x0B in value", QStringLiteral("GET"), QStringLiteral("X-Api-Key"), QStringLiteral("a\x0b"), false },
        { "NUL in value", QStringLiteral("GET"), QStringLiteral("X-Api-Key"), QStringLiteral("a") + QChar(0), false },
        { "space in name", QStringLiteral("GET"), QStringLiteral("X Api"), QStringLiteral("k"), false },
        { "colon in name", QStringLiteral("GET"), QStringLiteral("X:Api"), QStringLiteral("k"), false },
        { "empty name", QStringLiteral("GET"), QStringLiteral(""), QStringLiteral("k"), false },
    };
    for (const auto &c : cases) {
        const TTSVoice voice = voiceWith(c.method, c.name, c.value);
        // Narrower than in the placeholder test: the refusal must be an AppError, and an exception
        // of another type fails the row.
        if (c.builds)
            EXPECT_NO_THROW(buildHttpVoiceRequest(voice, QStringLiteral("hi"), 1.0)) << c.what;
        else
            EXPECT_THROW(buildHttpVoiceRequest(voice, QStringLiteral("hi"), 1.0), AppError) << c.what;
    }

    // At use: the player refuses such a voice before anything is sent.
    PlayerFixture f;
    // Answers even though no request is expected: if one did arrive, the test would fail on the
    // recorded list and not on an empty handler.
    f.server.handler = [](const VoiceServer::Request &) { return VoiceServer::Answer {}; };
    TTSVoice smuggling = voiceWith(QStringLiteral("GET /other HTTP/1.1\r\nHost: x\r\n\r\nGET"), QString(), QString());
    // The port is known only now. Aimed at the loopback server, a request that got out would be
    // recorded here.
    smuggling.url = f.server.url(QStringLiteral("/tts?q={{text}}"));
    f.player.setVoice(smuggling);
    f.player.speak(QStringLiteral("text"), QString());
    EXPECT_TRUE(waitUntil([&] { return f.failedCalled; }));
    // One more turn of the event loop gives a request already on its way a chance to show up
    // before the list is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.server.requests.isEmpty());
}

// A voice with its own headers or a body may be redirected only within its origin; one without
// either may go elsewhere. Both servers use the same host, so the port alone makes the other one a
// foreign origin.
TEST(HttpTtsPlayer, RedirectsWithTheVoicesKeysOrBodyStayOnItsOrigin)
{
    // Not playable sound; the test looks only at which server is asked, never at the playing.
    const QByteArray audio = "RIFF....WAVEfmt ";
    const QString keyed = QStringLiteral(R"({"method":"POST","headers":{"X-Api-Key":"secret-key","Authorization":"Bearer tok"},)"
                                         R"("body":"{\"input\":\"{{text}}\"}"})");
    const struct {
        const char *what;
        int status;
        bool otherOrigin;
        QString params;
        bool reachesTarget;
    } cases[] = {
        { "302 away with keys", 302, true, keyed, false },
        { "307 away with keys and body", 307, true, keyed, false },
        { "307 on the same origin", 307, false, keyed, true },
        { "302 away without keys or body", 302, true, QString(), true },
    };
    for (const auto &c : cases) {
        PlayerFixture f;
        VoiceServer other;
        other.handler = [&](const VoiceServer::Request &) { return VoiceServer::Answer { 200, "audio/wav", audio }; };
        const QString target = c.otherOrigin ? other.url(QStringLiteral("/took")) : f.server.url(QStringLiteral("/took"));
        f.server.handler = [&](const VoiceServer::Request &r) {
            // In the same-origin case this server is also the target, so the path tells the two
            // roles apart. Without this branch /took would be redirected to itself again and
            // again.
            if (r.target.startsWith("/took"))
                return VoiceServer::Answer { 200, "audio/wav", audio };
            return VoiceServer::Answer { c.status, "text/plain", {}, false, "Location: " + target.toUtf8() + "\r\n" };
        };
        f.player.setVoice(httpVoice(f.server.url(QStringLiteral("/tts?q={{text}}")), c.params));
        f.player.speak(QStringLiteral("text"), QString());
        const auto tookCount = [&] {
            int n = 0;
            // Counts on the server the redirect points to, and only /took, because in the
            // same-origin case the first request to /tts is in the same list.
            for (const VoiceServer::Request &r : (c.otherOrigin ? other.requests : f.server.requests))
                n += r.target.startsWith("/took");
            return n;
        };
        if (c.reachesTarget) {
            EXPECT_TRUE(waitUntil([&] { return tookCount() == 1; })) << c.what;
        } else {
            // A refused redirect must surface as a failure, not as silence, and by then the other
            // server must have seen nothing at all.
            EXPECT_TRUE(waitUntil([&] { return f.failedCalled; })) << c.what;
            QCoreApplication::processEvents();
            EXPECT_TRUE(other.requests.isEmpty()) << c.what;
        }
        for (const VoiceServer::Request &r : other.requests) {
            // In the row without keys the other server is meant to be asked, so only keyed rows
            // count as a leak; the head is printed to show what went out.
            if (c.params == keyed)
                ADD_FAILURE() << c.what << ": the other origin got " << r.head.toStdString();
        }
    }
}

// Runs the whole way from text to cached file with a real WAV: the spoken paragraph and the
// announced next one are both requested, stored and compared with what the server sent.
TEST(HttpTtsPlayer, SynthesisesThroughTheServiceAndCachesTheAudio)
{
    PlayerFixture f;
    const QByteArray wav = espeakWav(f.root.path());
    ASSERT_TRUE(wav.startsWith("RIFF")) << "espeak-ng made no WAV";
    f.server.handler = [&](const VoiceServer::Request &) { return VoiceServer::Answer{ 200, "audio/wav", wav }; };
    f.player.setVoice(httpVoice(f.server.url("/tts"),
                                QStringLiteral(R"({"method":"POST","headers":{"Content-Type":"application/json","Authorization":"Bearer k"},)"
                                               R"("body":"{\"input\":\"{{text}}\",\"voice\":\"{{voice}}\"}"})")));
    f.player.setRate(1.0);
    f.player.speak(QStringLiteral("第一段 \"q\""), QStringLiteral("next one"));
    // A machine without a sound device may fail the playing itself ("audio: "), never the synthesis.
    auto synthesisFailed = [&] { return f.failedCalled && !f.error.startsWith("audio: "); };
    // Also ends on a failed synthesis, so the next assertion shows the error text at once instead
    // of a bare timeout.
    ASSERT_TRUE(waitUntil([&] { return f.server.requests.size() >= 2 || synthesisFailed(); }));
    ASSERT_FALSE(synthesisFailed()) << f.error.toStdString();
    // The order matters: the paragraph being spoken is requested first, the one fetched ahead
    // second.
    const VoiceServer::Request &first = f.server.requests[0];
    EXPECT_TRUE(first.head.contains("Authorization: Bearer k"));
    const QJsonObject body = QJsonDocument::fromJson(first.body).object();
    EXPECT_EQ(body.value("input").toString(), QStringLiteral("第一段 \"q\""));
    EXPECT_EQ(body.value("voice").toString(), QStringLiteral("alto \"x\""));
    EXPECT_EQ(QJsonDocument::fromJson(f.server.requests[1].body).object().value("input").toString(), "next one");
    // Both paragraphs lie in the book's tts cache, under their hashes.
    const QString folder = AppFolders::current().cache() + QStringLiteral("/books/") + kBookId + QStringLiteral("/tts");
    // The server records a request before it answers, so two requests do not yet mean two files;
    // the folder has to be waited for separately.
    ASSERT_TRUE(waitUntil([&] { return QDir(folder).entryList(QDir::Files).size() == 2; }));
    const QString played = f.player.audioPlayer()->lastPlayedPath();
    EXPECT_TRUE(played.startsWith(folder)) << played.toStdString();
    QFile playedFile(played);
    ASSERT_TRUE(playedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(playedFile.readAll(), wav);
    // The cached paragraph needs no second request.
    const int before = f.server.requests.size();
    // This text was only fetched ahead so far. Speaking it without a request shows that both ways
    // use the same cache name.
    f.player.speak(QStringLiteral("next one"), QString());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.server.requests.size(), before);
}

TEST(HttpTtsPlayer, FailedRepliesReportAnError)
{
    // Each row spoils one thing: a 500 with an audio type and a RIFF start, a good status with an
    // HTML type, a body 10 bytes over the limit, and a reply that never comes.
    const struct {
        const char *name;
        VoiceServer::Answer answer;
    } cases[] = { { "500", { 500, "audio/wav", "RIFF" } },
                  { "not audio", { 200, "text/html", "<html>" } },
                  { "oversized", { 200, "audio/wav", QByteArray(HttpTtsPlayer::kMaxReplyBytes + 10, 'R') } },
                  { "slow", { 200, "audio/wav", {}, true } } };
    for (const auto &c : cases) {
        PlayerFixture f;
        // The silent server never ends the request itself, so this short limit is what makes the
        // "slow" row fail quickly.
        f.player.setTransferTimeoutMs(300);
        f.server.handler = [&](const VoiceServer::Request &) { return c.answer; };
        f.player.setVoice(httpVoice(f.server.url("/tts?q={{text}}"), QString()));
        f.player.speak(QStringLiteral("text"), QString());
        EXPECT_TRUE(waitUntil([&] { return f.failedCalled; }, 20000)) << c.name;
        // A failure must also drop the request from the player's count, or it would go on looking
        // busy.
        EXPECT_EQ(f.player.pendingRequests(), 0) << c.name;
        EXPECT_FALSE(f.error.contains("Bearer")) << c.name;
    }
}

TEST(HttpTtsPlayer, CancelPendingSynthesisLeavesNoRequest)
{
    PlayerFixture f;
    // The silent answer keeps the request open, so there is certainly something left to cancel.
    f.server.handler = [](const VoiceServer::Request &) { return VoiceServer::Answer{ 200, "audio/wav", {}, true }; };
    f.player.setVoice(httpVoice(f.server.url("/tts?q={{text}}"), QString()));
    f.player.speak(QStringLiteral("text"), QString());
    ASSERT_TRUE(waitUntil([&] { return f.server.requests.size() == 1; }));
    EXPECT_EQ(f.player.pendingRequests(), 1);
    f.player.cancelPendingSynthesis();
    // Checked without running the event loop: the request must be gone by the time the cancel call
    // returns.
    EXPECT_EQ(f.player.pendingRequests(), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.failedCalled); // a cancelled request is no failure
}
