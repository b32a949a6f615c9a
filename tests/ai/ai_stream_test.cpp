/*
 * Tests the streaming chat path from the bytes up: cutting a byte stream into events, folding
 * their JSON into one answer, and running the client over HTTP against a fake server. runClient()
 * ties these together: it starts one request, runs the event loop until the client reports an end,
 * and hands back the signals seen and the answer. Other tests check the text forms of the
 * settings, what the settings controller makes of broken or unfamiliar stored text, and that
 * pieces of a key stay out of error texts and logs. Tests that store settings switch to a fresh
 * store first.
 */
#include "ai/ai_config.h"
#include "ai/ai_settings_controller.h"
#include "ai/chat_client.h"
#include "ai/chat_stream.h"
#include "app/core/service_locator.h"

#include "fake_ai_server.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

// Every event of a byte stream fed in the given pieces.
QStringList eventsOf(const QList<QByteArray> &pieces)
{
    // finish() ends the stream, so text still waiting for its closing empty line, as in the "data:
    // tail" case, counts as an event too.
    SseParser parser;
    QStringList out;
    for (const QByteArray &p : pieces)
        out << parser.feed(p);
    out << parser.finish();
    return out;
}

} // namespace

TEST(SseParser, SplitsEventsWhereverTheBytesBreak)
{
    // Cut into 1 + 1 + 1 bytes below; a parser that decoded the pieces one by one would give
    // replacement characters instead of 中.
    const QByteArray zhong = QStringLiteral("中").toUtf8(); // three bytes
    struct Case {
        const char *name;
        QList<QByteArray> pieces;
        QStringList events;
    };
    // The CRLF row also cuts a pair in two: one piece ends in CR and the next starts with LF. In
    // the row with comments, the empty line after ": keep-alive" closes an event without data,
    // which must give no event at all, not an empty one.
    const Case cases[] = {
        { "one event per chunk", { "data: a\n\n", "data: b\n\n" }, { "a", "b" } },
        { "an event over many chunks", { "da", "ta", ": hel", "lo\n", "\n" }, { "hello" } },
        { "a character split between chunks", { "data: " + zhong.left(1), zhong.mid(1, 1), zhong.mid(2) + "\n\n" }, { "中" } },
        { "CRLF lines", { "data: a\r\n\r\ndata: b\r", "\n\r\n" }, { "a", "b" } },
        { "CR lines", { "data: a\r\rdata: b\r\r" }, { "a", "b" } },
        { "comments and other fields are skipped", { ": keep-alive\n\nevent: x\nid: 3\ndata: a\n\n" }, { "a" } },
        { "data lines of one event join with LF", { "data: a\ndata: b\n\n" }, { "a\nb" } },
        { "no space after the colon", { "data:[DONE]\n\n" }, { "[DONE]" } },
        { "an event not closed at the end", { "data: tail" }, { "tail" } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(eventsOf(c.pieces), c.events) << c.name;
}

TEST(AiChatStream, FoldsContentReasoningAndSplitToolCalls)
{
    AiChatStream stream;
    // The pieces of call 0's arguments, {"ti and tle":"A"}, have an event of call 1 between them,
    // so they must be joined by index, not by arrival. The id call_1 comes twice and must not be
    // doubled, while the last piece of call 1 has neither id nor name and must leave those already
    // known in place.
    const char *events[] = {
        R"({"choices":[{"delta":{"reasoning_content":"think "}}]})",
        R"({"choices":[{"delta":{"reasoning_content":"more"}}]})",
        R"({"choices":[{"delta":{"content":"Hel"}}]})",
        R"({"choices":[{"delta":{"content":"lo"}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"search_books","arguments":"{\"ti"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"call_2","function":{"name":"get_book_toc","arguments":""}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","function":{"arguments":"tle\":\"A\"}"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"{}"}}]}}]})",
        R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})",
        "not json",
        "[DONE]",
    };
    // No event here gives an error text, not even "not json": it is passed over, and the [DONE]
    // after it still counts.
    for (const char *e : events)
        EXPECT_FALSE(stream.apply(QString::fromUtf8(e)));
    const AiChatAnswer &a = stream.answer();
    EXPECT_EQ(a.content, QStringLiteral("Hello"));
    EXPECT_EQ(a.reasoning, QStringLiteral("think more"));
    ASSERT_EQ(a.toolCalls.size(), 2);
    EXPECT_EQ(a.toolCalls[0], (AiToolCall { QStringLiteral("call_1"), QStringLiteral("search_books"), QStringLiteral("{\"title\":\"A\"}") }));
    EXPECT_EQ(a.toolCalls[1], (AiToolCall { QStringLiteral("call_2"), QStringLiteral("get_book_toc"), QStringLiteral("{}") }));
    EXPECT_EQ(a.finishReason, QStringLiteral("tool_calls"));
    EXPECT_TRUE(a.done);

    AiChatStream failing;
    EXPECT_EQ(failing.apply(QStringLiteral(R"({"error":{"message":"quota"}})")), QStringLiteral("quota"));
}

TEST(AiConfig, TextFormsRoundTripAndMaskTheKey)
{
    AiProviderConfig c;
    c.provider = AIProviderEnum::deepseek;
    c.apiUrl = QStringLiteral("https://user:pw@api.example.com/v1");
    c.apiKey = QStringLiteral("sk-1234567890abcdef");
    c.models = { { QStringLiteral("deepseek-chat"), QStringLiteral("Chat") } };
    EXPECT_EQ(decodeAiConfigs(encodeAiConfigs({ c })), QList<AiProviderConfig> { c });
    const QString shown = c.toString();
    EXPECT_FALSE(shown.contains(c.apiKey));
    EXPECT_FALSE(shown.contains(QStringLiteral("pw@")));
    EXPECT_TRUE(shown.contains(QStringLiteral("sk-1")));

    AiSetting s { AIProviderEnum::ollama, QStringLiteral("qwen3"), false };
    EXPECT_EQ(decodeAiSetting(encodeAiSetting(s)), s);
    EXPECT_EQ(decodeAiSetting(QString()), AiSetting {});
    // Empty text gives the defaults but broken JSON throws, so a caller that reads stored text has
    // to catch; the controller test below covers that side.
    EXPECT_THROW(decodeAiSetting(QStringLiteral("{broken")), std::exception);
    // A provider this version does not know reads as the default one.
    EXPECT_EQ(decodeAiSetting(QStringLiteral(R"({"provider":"nobody"})")).provider, AiProviderConfig().provider);
    EXPECT_EQ(defaultAiApiUrl(AIProviderEnum::ollama), QStringLiteral("http://127.0.0.1:11434/v1"));

    // Plain http is flagged for a machine in the local network too, since the key would cross the
    // wire unencrypted; loopback, by number or by name, is not flagged.
    EXPECT_TRUE(isInsecureRemoteUrl(QStringLiteral("http://192.168.1.9:8080/v1")));
    EXPECT_FALSE(isInsecureRemoteUrl(QStringLiteral("http://127.0.0.1:11434/v1")));
    EXPECT_FALSE(isInsecureRemoteUrl(QStringLiteral("http://localhost/v1")));
    EXPECT_FALSE(isInsecureRemoteUrl(QStringLiteral("https://api.example.com/v1")));
}

TEST(AiSettingsControllerTest, BrokenSettingsGiveDefaultsWithAWarning)
{
    testenv::useFreshSettingsStore();
    // Broken text goes in before the controller is registered, and the log capture starts before
    // that too, so that warnings given while loading are caught.
    ASSERT_TRUE(aiSettingSetting().setPersistedSetting(QStringLiteral("{not json")));
    ASSERT_TRUE(aiConfigsSetting().setPersistedSetting(QStringLiteral("[1, 2")));
    testenv::LogCapture log;
    ASSERT_NO_THROW(registerAiSettingsController());
    auto &controller = ServiceLocator::instance().get<AiSettingsController>();
    EXPECT_EQ(controller.setting(), AiSetting {});
    EXPECT_TRUE(controller.configs().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("ai.setting could not be read"), LogLevel::Warning));
    EXPECT_TRUE(log.contains(QStringLiteral("ai.configs could not be read"), LogLevel::Warning));

    AiProviderConfig c = controller.configFor(AIProviderEnum::ollama);
    EXPECT_EQ(c.apiUrl, QStringLiteral("http://127.0.0.1:11434/v1"));
    c.models = { { QStringLiteral("m1"), QString() }, { QStringLiteral("m2"), QString() } };
    ASSERT_TRUE(controller.saveConfig(c));
    // No model has been chosen yet, so the first of the saved list, m1, becomes the current one.
    EXPECT_EQ(controller.currentModel()->id, QStringLiteral("m1"));
    ASSERT_TRUE(controller.selectModel(AIProviderEnum::ollama, QStringLiteral("m2")));
    // A new controller reads what the first stored.
    AiSettingsController again;
    EXPECT_EQ(again.currentModel()->id, QStringLiteral("m2"));
    EXPECT_EQ(again.configs(), controller.configs());
    // The locator is shared by the whole process; without the reset the next test would find this
    // controller. It comes last because `controller` refers to an object obtained from it.
    ServiceLocator::instance().reset();
}

namespace {

struct ClientRun {
    bool finished = false;
    bool cancelled = false;
    std::optional<QString> error;
    int progressCount = 0;
    AiChatAnswer answer;
};

// Runs one request to its end. The answer is copied out because the client dies with this
// function, and it is read after failures as well, so tests can check the text that arrived before
// an error.
ClientRun runClient(FakeAiServer &server, const QString &key = QStringLiteral("sk-test-key-0001"),
                    AiChatClient::Limits limits = {})
{
    AiChatClient client;
    client.setLimits(limits);
    ClientRun run;
    QObject::connect(&client, &AiChatClient::progress, [&] { ++run.progressCount; });
    QObject::connect(&client, &AiChatClient::finished, [&] { run.finished = true; });
    QObject::connect(&client, &AiChatClient::failed, [&](const QString &m) { run.error = m; });
    AiProviderConfig config;
    // An address that ends in a slash must not double it: SendsTheRequestTheServiceExpects still
    // expects /v1/chat/completions.
    config.apiUrl = server.baseUrl() + QStringLiteral("/");
    config.apiKey = key;
    client.start(config, QStringLiteral("test-model"), json::array({ json { { "role", "user" }, { "content", "hi" } } }));
    // The wait is far longer than the 400 ms idle timeout used below, so a hanging server shows up
    // as the client's own error. A failed wait is an EXPECT, since ASSERT cannot be used in a
    // function that returns a value.
    const bool ended = waitUntil([&] { return run.finished || run.error.has_value(); }, 10000);
    EXPECT_TRUE(ended);
    run.answer = client.answer();
    return run;
}

} // namespace

TEST(AiChatClientTest, StreamsAgainstAFakeServer)
{
    const QByteArray zhong = QStringLiteral("中文").toUtf8();
    struct Case {
        const char *name;
        FakeAiServer::Reply reply;
        QString content;
        // No value: the run must finish. An empty text: some error must come, whatever it says.
        std::optional<QString> errorHas;
    };
    FakeAiServer::Reply splitUtf8;
    splitUtf8.chunks = { "data: {\"choices\":[{\"delta\":{\"content\":\"" + zhong.left(2), zhong.mid(2) + "\"}}]}\n\n",
                         FakeAiServer::done() };
    FakeAiServer::Reply crlf;
    crlf.chunks = { "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\n", ": ping\r\n\r\n",
                    "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r\n\r\ndata: [DONE]\r\n\r\n" };
    auto errorReply = [](int status, const QByteArray &body) {
        FakeAiServer::Reply r;
        r.status = status;
        r.contentType = "application/json";
        r.chunks = { body };
        return r;
    };
    // The false leaves out the closing [DONE] event. A drop breaks the connection after the text,
    // a hang keeps it open and sends nothing more.
    FakeAiServer::Reply dropped = FakeAiServer::streamOf({ QStringLiteral("part") }, false);
    dropped.end = FakeAiServer::Reply::End::drop;
    FakeAiServer::Reply hanging = FakeAiServer::streamOf({ QStringLiteral("slow") }, false);
    hanging.end = FakeAiServer::Reply::End::hang;
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QStringLiteral("w%1 ").arg(i);

    // A stream closed without [DONE] still counts as finished, but a broken connection is an
    // error. The error bodies come in two shapes: 401 and 429 nest the message in an "error"
    // object, 500 has it at the top level.
    const Case cases[] = {
        { "text in many chunks", FakeAiServer::streamOf(many), many.join(QString()), std::nullopt },
        { "a UTF-8 character split between chunks", splitUtf8, QStringLiteral("中文"), std::nullopt },
        { "CRLF lines and comments", crlf, QStringLiteral("ab"), std::nullopt },
        { "closed without [DONE]", FakeAiServer::streamOf({ QStringLiteral("x"), QStringLiteral("y") }, false), QStringLiteral("xy"),
          std::nullopt },
        { "401", errorReply(401, R"({"error":{"message":"Incorrect API key provided: sk-test-key-0001"}})"), QString(),
          QStringLiteral("HTTP 401: Incorrect API key provided") },
        { "429", errorReply(429, R"({"error":{"message":"Rate limit reached"}})"), QString(), QStringLiteral("Rate limit reached") },
        { "500", errorReply(500, R"({"message":"internal"})"), QString(), QStringLiteral("HTTP 500: internal") },
        { "dropped mid-stream", dropped, QStringLiteral("part"), QString() },
        { "never ends", hanging, QStringLiteral("slow"), QStringLiteral("timeout") },
    };
    for (const Case &c : cases) {
        FakeAiServer server;
        server.setReplies({ c.reply });
        AiChatClient::Limits limits;
        limits.idleTimeoutMs = 400;
        const ClientRun run = runClient(server, QStringLiteral("sk-test-key-0001"), limits);
        // Checked for failed runs too: what arrived before a drop or a timeout, "part" or "slow",
        // must stay in the answer.
        EXPECT_EQ(run.answer.content, c.content) << c.name;
        if (c.errorHas) {
            ASSERT_TRUE(run.error) << c.name;
            EXPECT_TRUE(run.error->contains(*c.errorHas)) << c.name << ": " << run.error->toStdString();
            // The 401 body repeats the key that was sent; the error text must not.
            EXPECT_FALSE(run.error->contains(QStringLiteral("sk-test-key-0001"))) << c.name;
        } else {
            EXPECT_TRUE(run.finished) << c.name << ": " << run.error.value_or(QString()).toStdString();
        }
    }
}

TEST(AiChatClientTest, SendsTheRequestTheServiceExpects)
{
    FakeAiServer server;
    server.setReplies({ FakeAiServer::streamOf({ QStringLiteral("ok") }) });
    runClient(server, QStringLiteral("sk-abc"));
    ASSERT_EQ(server.requests().size(), 1);
    const FakeAiServer::Request &r = server.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/chat/completions");
    EXPECT_EQ(r.header("authorization"), "Bearer sk-abc");
    const json body = json::parse(r.body.toStdString());
    EXPECT_EQ(body["model"], "test-model");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["messages"][0]["content"], "hi");
    // runClient() passes no tools, and then the field is left out, not sent as an empty list.
    EXPECT_FALSE(body.contains("tools"));

    FakeAiServer keyless;
    keyless.setReplies({ FakeAiServer::streamOf({ QStringLiteral("ok") }) });
    runClient(keyless, QString());
    ASSERT_EQ(keyless.requests().size(), 1);
    EXPECT_TRUE(keyless.requests()[0].header("authorization").isEmpty());
}

TEST(AiChatClientTest, CancelStopsAtOnceAndKeepsWhatArrived)
{
    FakeAiServer server;
    FakeAiServer::Reply slow = FakeAiServer::streamOf({ QStringLiteral("first "), QStringLiteral("second "), QStringLiteral("third") });
    slow.pauseMs = 300;
    server.setReplies({ slow });
    AiChatClient client;
    bool cancelled = false, finished = false;
    QObject::connect(&client, &AiChatClient::cancelled, [&] { cancelled = true; });
    QObject::connect(&client, &AiChatClient::finished, [&] { finished = true; });
    AiProviderConfig config;
    config.apiUrl = server.baseUrl();
    client.start(config, QStringLiteral("m"), json::array());
    ASSERT_TRUE(waitUntil([&] { return !client.answer().content.isEmpty(); }));
    client.cancel();
    // Checked without running the event loop again: cancel() must emit its signal and stop the
    // client before it returns.
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(client.isRunning());
    EXPECT_EQ(client.answer().content, QStringLiteral("first "));
    // Runs the event loop for 700 ms, more than two pauses of 300 ms, so later pieces would have
    // had time to arrive if the client still listened.
    waitUntil([] { return false; }, 700);
    EXPECT_FALSE(finished);
    EXPECT_EQ(client.answer().content, QStringLiteral("first "));
}

TEST(AiChatClientTest, RefusesAnAnswerOverItsCap)
{
    FakeAiServer server;
    server.setReplies({ FakeAiServer::streamOf({ QString(600, QLatin1Char('a')), QString(600, QLatin1Char('b')) }) });
    AiChatClient::Limits limits;
    limits.maxAnswerChars = 1000;
    const ClientRun run = runClient(server, QString(), limits);
    ASSERT_TRUE(run.error);
    EXPECT_TRUE(run.error->contains(QStringLiteral("too long")));
}

TEST(AiChatClientTest, LinesAndEventsStopAtTheAnswerCapAndTheShownAnswerIsCutThere)
{
    constexpr qint64 kCap = 1000;
    // There is no line end and no closing quote, so the 20 chunks form one line of about 80,000
    // bytes that the parser has to give up on early.
    const QByteArray aLine = "data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray(4000, 'x');
    FakeAiServer::Reply endlessLine;
    // A line that never ends, in many chunks: never held whole.
    for (int i = 0; i < 20; ++i)
        endlessLine.chunks << (i == 0 ? aLine : QByteArray(4000, 'x'));
    FakeAiServer::Reply bigEvent;
    QByteArray lines;
    // Each line is about 100 bytes, far below the cap, but they belong to one event: joined they
    // come to some 5,000 characters. So a check of the single line is not enough.
    for (int i = 0; i < 50; ++i)
        lines += "data: " + QByteArray(100, 'y') + "\n";
    bigEvent.chunks = { lines + "\n", FakeAiServer::done() };
    // Here one event exceeds the cap by itself and none of it is shown. Below, 400 + 400 fit and
    // the third piece is cut after 200 characters, which makes the shown text 1000 long.
    FakeAiServer::Reply oneHugeContent = FakeAiServer::streamOf({ QString(5000, QLatin1Char('z')) });
    FakeAiServer::Reply manySmall =
        FakeAiServer::streamOf({ QString(400, QLatin1Char('a')), QString(400, QLatin1Char('b')), QString(400, QLatin1Char('c')) });
    const struct {
        const char *what;
        FakeAiServer::Reply reply;
        qint64 shown; // the length of the answer's text at the end
    } cases[] = {
        { "a line without line end", endlessLine, 0 },
        { "one event of many data lines", bigEvent, 0 },
        { "one content event over the cap", oneHugeContent, 0 },
        { "events that add up past the cap", manySmall, kCap },
    };
    for (const auto &c : cases) {
        FakeAiServer server;
        server.setReplies({ c.reply });
        AiChatClient::Limits limits;
        limits.maxAnswerChars = kCap;
        const ClientRun run = runClient(server, QString(), limits);
        ASSERT_TRUE(run.error) << c.what;
        EXPECT_TRUE(run.error->contains(QStringLiteral("too long"))) << c.what;
        EXPECT_EQ(run.answer.content.size(), c.shown) << c.what;
        EXPECT_LE(run.answer.size(), kCap) << c.what;
    }

    // The parser alone: the pending line is dropped once past the cap.
    SseParser parser(100);
    // Going past the cap is final: after 500 bytes against a cap of 100, a well-formed event gives
    // nothing either, and finish() does not bring back the dropped line.
    EXPECT_TRUE(parser.feed(QByteArray(500, 'q')).isEmpty());
    EXPECT_TRUE(parser.overflowed());
    EXPECT_TRUE(parser.feed("\n\ndata: late\n\n").isEmpty());
    EXPECT_TRUE(parser.finish().isEmpty());
}

TEST(AiConfig, AProviderThisVersionDoesNotKnowKeepsItsKey)
{
    const QString stored = QStringLiteral(
        R"([{"provider":"mistral","apiUrl":"https://api.mistral.example/v1","apiKey":"mk-111111111111","models":[{"id":"m-large","name":"L"}]},)"
        R"({"provider":"deepseek","apiUrl":"https://api.deepseek.com/v1","apiKey":"dk-222222222222","models":[]}])");
    const QList<AiProviderConfig> read = decodeAiConfigs(stored);
    ASSERT_EQ(read.size(), 2);
    // mistral reads as the default provider, but address, key and models stay with the entry.
    EXPECT_EQ(read[0].provider, AiProviderConfig().provider);
    EXPECT_EQ(read[0].apiKey, QStringLiteral("mk-111111111111"));
    EXPECT_EQ(read[0].apiUrl, QStringLiteral("https://api.mistral.example/v1"));
    EXPECT_EQ(read[0].models.size(), 1);
    EXPECT_EQ(read[1].apiKey, QStringLiteral("dk-222222222222"));

    // The next save, of another provider, writes both keys back.
    testenv::useFreshSettingsStore();
    ASSERT_TRUE(aiConfigsSetting().setPersistedSetting(stored));
    AiSettingsController controller;
    ASSERT_EQ(controller.configs().size(), 2);
    // ollama is neither of the stored entries, so this save has to add to the list and leave both
    // in place.
    AiProviderConfig ollama = controller.configFor(AIProviderEnum::ollama);
    ollama.models = { { QStringLiteral("qwen3"), QString() } };
    ASSERT_TRUE(controller.saveConfig(ollama));
    const QString written = aiConfigsSetting().state();
    EXPECT_TRUE(written.contains(QStringLiteral("mk-111111111111"))) << written.toStdString();
    EXPECT_TRUE(written.contains(QStringLiteral("dk-222222222222"))) << written.toStdString();
}

TEST(AiConfig, EchoedPiecesOfTheKeyAreMaskedInEveryEncoding)
{
    // Holds +, / and =, which percent-encoding changes, and / may also be escaped in JSON, so a
    // plain text search for the key would miss these forms.
    const QString key = QStringLiteral("sk-proj+Ab/Cd=Ef0123456789");
    // A run of seven key characters in plain text, sk-proj, is left alone; the nine of Ef0123456
    // are masked. The row "every byte encoded" spells the same seven characters as %73%6B%2D and
    // so on, and there they must be hidden.
    const struct {
        const char *what;
        QString text;
        QString hidden; // must not appear in the masked text
        QString kept;   // must still appear
    } cases[] = {
        { "whole", QStringLiteral("bad key ") + key, key.mid(3, 8), QStringLiteral("bad key ") },
        { "a middle piece", QStringLiteral("key ends in ...Ef0123456 (truncated)"), QStringLiteral("Ef012345"),
          QStringLiteral("(truncated)") },
        { "percent-encoded", QStringLiteral("url: ?k=sk-proj%2BAb%2FCd%3DEf0123"), QStringLiteral("%2FCd%3DEf"), QStringLiteral("url: ?k=") },
        { "percent-encoded in lower case", QStringLiteral("k=sk-proj%2bAb%2fCd"), QStringLiteral("proj%2bAb"), QStringLiteral("k=") },
        { "every byte encoded", QStringLiteral("%73%6B%2D%70%72%6F%6A"), QStringLiteral("%73%6B%2D"), QString() },
        { "JSON-escaped", QStringLiteral(R"({"key":"sk-proj+Ab\/Cd=Ef"})"), QStringLiteral(R"(Ab\/Cd=)"), QStringLiteral(R"({"key":")") },
        { "seven characters are no key", QStringLiteral("sk-proj is the prefix"), QString(), QStringLiteral("sk-proj is") },
    };
    for (const auto &c : cases) {
        const QString masked = maskSecretRuns(c.text, key);
        // Masking replaces character for character, so the length stays the same.
        EXPECT_EQ(masked.size(), c.text.size()) << c.what;
        if (!c.hidden.isEmpty())
            EXPECT_FALSE(masked.contains(c.hidden)) << c.what << ": " << masked.toStdString();
        EXPECT_TRUE(masked.contains(c.kept)) << c.what << ": " << masked.toStdString();
    }

    // Through the client: an error body with a piece of the key is shown and logged masked.
    FakeAiServer server;
    FakeAiServer::Reply denied;
    denied.status = 401;
    denied.contentType = "application/json";
    denied.chunks = { R"({"error":{"message":"Incorrect API key provided: sk-proj%2BAb%2FCd%3DEf0123****"}})" };
    server.setReplies({ denied });
    testenv::LogCapture log;
    const ClientRun run = runClient(server, key);
    ASSERT_TRUE(run.error);
    EXPECT_FALSE(run.error->contains(QStringLiteral("%2FCd%3D"))) << run.error->toStdString();
    for (const LogRecord &r : log.records())
        EXPECT_FALSE(r.message.contains(QStringLiteral("%2FCd%3D"))) << r.message.toStdString();
}
