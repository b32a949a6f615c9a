/*
 * Tests the tools a chat model may call and the session that runs them. The fixture imports two
 * small novels into a fresh database and marks the second private; run() then calls one tool
 * directly and checks that its result is JSON under the size cap. The session tests instead let a
 * fake server answer with tool calls, wait until the session is idle, and read the requests the
 * server recorded to see what was sent back to the model. The service locator that holds the
 * database services is reset in TearDown, so a test must not keep references to them beyond its
 * end.
 */
#include "ai/ai_settings_controller.h"
#include "ai/chat_session.h"
#include "ai/local_tools.h"
#include "app/core/service_locator.h"
#include "book/import/book_importer.h"
#include "book/import/database_import_library.h"
#include "book/store/book_store.h"
#include "data/database/app_database.h"
#include "data/database/dao/book_dao.h"
#include "data/database/register_database.h"

#include "fake_ai_server.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

// Returning destroys the QFile, which flushes and closes it, so the importer finds the whole text.
// The file name matters: the search test expects the title 远行 for 远行.txt.
QString writeText(const QString &name, const QString &text)
{
    const QString path = testenv::makeTempDir(QStringLiteral("ai")) + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text.toUtf8());
    return path;
}

// The heading lines are what the chapter tests count on. With a marker of two characters a body
// line is exactly 20 long, line end included, so 9000 per chapter gives 450 lines, about 26,000
// bytes in UTF-8.
QString novel(const QString &marker, int chapters, int charsPerChapter)
{
    QString text;
    for (int c = 1; c <= chapters; ++c) {
        // arg(c) fills both %1 and arg(marker) then fills %2: chapter 2 of 远行 becomes 第2章 远行之2.
        text += QStringLiteral("第%1章 %2之%1\n").arg(c).arg(marker);
        for (int i = 0; i < charsPerChapter / 20; ++i)
            text += QStringLiteral("　　山高水长，风清月明，%1行路十里。\n").arg(marker);
    }
    return text;
}

class AiToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order counts: the fresh database comes first, then its registrar, and after them the
        // imports and the BookDao, which need both.
        testenv::useFreshDatabase();
        installDatabaseRegistrar();
        auto library = DatabaseImportLibrary::fromServiceLocator();
        m_public = importOne(library, QStringLiteral("远行.txt"), novel(QStringLiteral("远行"), 3, 9000));
        m_private = importOne(library, QStringLiteral("秘密日记.txt"), novel(QStringLiteral("秘密"), 2, 400));
        ServiceLocator::instance().get<BookDao>().setBooksPrivate({ m_private }, true);
    }
    void TearDown() override { ServiceLocator::instance().reset(); }

    QString importOne(const std::shared_ptr<DatabaseImportLibrary> &library, const QString &name, const QString &text)
    {
        const ImportResult r = importBookFileAndWait(writeText(name, text), std::nullopt, library);
        EXPECT_TRUE(r.book) << r.error.value_or(QString()).toStdString();
        return r.book ? *r.book->id : QString();
    }

    static json run(const QString &name, const json &args, bool includePrivate = false)
    {
        LocalToolContext context;
        context.includePrivate = includePrivate;
        // The cap counts UTF-8 bytes, not characters: a Chinese character here is one QChar but
        // three bytes. The parse below throws on a result cut in the middle, so shortened results
        // must still be whole JSON.
        const QString text = runLocalTool(name, QString::fromStdString(args.dump()), context);
        EXPECT_LE(text.toUtf8().size(), kLocalToolResultBytes) << name.toStdString();
        return json::parse(text.toStdString());
    }

    QString m_public;
    QString m_private;
};

} // namespace

TEST_F(AiToolsTest, SearchListsBooksButNotHiddenPrivateOnes)
{
    json all = run(QStringLiteral("search_books"), json::object());
    ASSERT_EQ(all["books"].size(), 1u);
    EXPECT_EQ(all["books"][0]["title"], "远行");
    EXPECT_EQ(all["books"][0]["id"], m_public.toStdString());
    EXPECT_EQ(run(QStringLiteral("search_books"), json::object(), true)["books"].size(), 2u);
    // Naming the private book does not bring it up either: the filter on private books applies to
    // searches by title as well.
    EXPECT_EQ(run(QStringLiteral("search_books"), json { { "title", "秘密" } })["books"].size(), 0u);
    // LIKE wildcards are plain text.
    EXPECT_EQ(run(QStringLiteral("search_books"), json { { "title", "%" } })["books"].size(), 0u);
    EXPECT_EQ(run(QStringLiteral("search_books"), json { { "limit", 1000 } }, true)["books"].size(), 2u);
}

TEST_F(AiToolsTest, ArgumentsAreCheckedAndBooksMustExist)
{
    struct Case {
        const char *tool;
        json args;
        const char *error;
    };
    // An id that looks like a path and a well-formed but unknown one get the same answer.
    // current_position is unknown here because the context holds no position;
    // DispatchRunsReadingToolsOnAWorker sets one.
    const Case cases[] = {
        { "search_books", json { { "title", 5 } }, "title must be a string" },
        { "search_books", json { { "limit", "ten" } }, "limit must be an integer" },
        { "search_books", json { { "limit", 0 } }, "limit must be at least 1" },
        { "get_book_toc", json::object(), "bookId is required" },
        { "get_book_toc", json { { "bookId", "../../etc/passwd" } }, "no book with this id" },
        { "get_book_toc", json { { "bookId", "0123456789ABCDEF0123456789ABCDEF" } }, "no book with this id" },
        { "read_section", json { { "bookId", "x" }, { "index", 0 } }, "no book with this id" },
        { "drop_tables", json::object(), "unknown tool" },
        { "current_position", json::object(), "unknown tool" }, // not on the reader page
    };
    for (const Case &c : cases) {
        const json out = run(QString::fromUtf8(c.tool), c.args);
        EXPECT_EQ(out.value("error", std::string()), c.error) << c.tool << " " << c.args.dump();
    }
    // A private book stays unreadable while hidden.
    EXPECT_EQ(run(QStringLiteral("get_book_toc"), json { { "bookId", m_private.toStdString() } })["error"], "no book with this id");
    // The same call with private books included works, so the refusal above comes from the setting
    // and not from the book; its text is the one for an unknown id, which does not give away that
    // the book exists.
    EXPECT_TRUE(run(QStringLiteral("get_book_toc"), json { { "bookId", m_private.toStdString() } }, true).contains("chapters"));
    LocalToolContext context;
    // [1] is valid JSON but not an object; it has to be refused before a tool looks up its
    // arguments by name.
    EXPECT_EQ(json::parse(runLocalTool(QStringLiteral("search_books"), QStringLiteral("[1]"), context).toStdString())["error"],
              "arguments are not a JSON object");
}

TEST_F(AiToolsTest, ReadsTocSectionsAndCappedSectionText)
{
    const json toc = run(QStringLiteral("get_book_toc"), json { { "bookId", m_public.toStdString() } });
    ASSERT_EQ(toc["chapters"].size(), 3u) << toc.dump();
    EXPECT_EQ(toc["chapters"][1]["title"], "第2章 远行之2");
    const json sections = run(QStringLiteral("get_book_sections"), json { { "bookId", m_public.toStdString() } });
    ASSERT_EQ(sections["sections"].size(), 3u);

    // maxChars counts characters: the 50 are checked after conversion to QString, as the UTF-8
    // string holds three bytes for a Chinese character.
    const json text = run(QStringLiteral("read_section"), json { { "bookId", m_public.toStdString() }, { "index", 1 }, { "maxChars", 50 } });
    EXPECT_EQ(QString::fromStdString(text["text"].get<std::string>()).size(), 50);
    EXPECT_TRUE(text.value("truncated", false));
    EXPECT_TRUE(QString::fromStdString(text["text"].get<std::string>()).contains(QStringLiteral("远行")));
    // The whole section is far above the result cap: it is cut to fit.
    const json big = run(QStringLiteral("read_section"), json { { "bookId", m_public.toStdString() }, { "index", 0 }, { "maxChars", 100000 } });
    EXPECT_TRUE(big.value("truncated", false));
    EXPECT_GT(big["text"].get<std::string>().size(), 1000u);
    // With three sections the valid indexes run from 0 to 2; 3 is the first one past the end.
    EXPECT_EQ(run(QStringLiteral("read_section"), json { { "bookId", m_public.toStdString() }, { "index", 3 } })["error"],
              "index must be between 0 and 2");
    EXPECT_EQ(run(QStringLiteral("read_section"), json { { "bookId", m_public.toStdString() }, { "index", -1 } })["error"],
              "index must be between 0 and 2");
}

TEST_F(AiToolsTest, DispatchRunsReadingToolsOnAWorker)
{
    LocalToolContext context;
    QFuture<QString> f = dispatchLocalTool(QStringLiteral("search_books"), QStringLiteral("{}"), context);
    // The search runs on a worker, so the test waits with a running event loop. current_position
    // is answered from the context it was given and has its result when dispatchLocalTool()
    // returns, hence no wait there.
    ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));
    EXPECT_TRUE(f.result().contains(QStringLiteral("远行"))) << f.result().toStdString();
    context.currentPosition = json { { "bookId", "b" }, { "chapterTitle", "第一章" } };
    QFuture<QString> pos = dispatchLocalTool(QStringLiteral("current_position"), QString(), context);
    ASSERT_TRUE(pos.isFinished());
    EXPECT_EQ(json::parse(pos.result().toStdString())["chapterTitle"], "第一章");
}

namespace {

QByteArray toolCallEvent(const char *id, const char *name, const char *arguments)
{
    // In a nlohmann brace list, pairs that begin with a string make an object and anything else an
    // array. The additional braces round the single object are therefore what makes "choices" and
    // "tool_calls" arrays of one; taking them away would change the JSON.
    json e { { "choices",
               { { { "index", 0 },
                   { "delta", { { "tool_calls", { { { "index", 0 }, { "id", id }, { "type", "function" }, { "function", { { "name", name }, { "arguments", arguments } } } } } } } } } } } };
    return FakeAiServer::event(QByteArray::fromStdString(e.dump()));
}

// One answer asking for `count` calls at once (stream indexes 0..count-1).
QByteArray manyToolCallsEvent(int count)
{
    json calls = json::array();
    for (int i = 0; i < count; ++i)
        calls.push_back(json { { "index", i }, { "id", "call_" + std::to_string(i) }, { "type", "function" },
                               { "function", { { "name", "search_books" }, { "arguments", "{}" } } } });
    json e { { "choices", { { { "index", 0 }, { "delta", { { "tool_calls", calls } } } } } } };
    return FakeAiServer::event(QByteArray::fromStdString(e.dump()));
}

// Every tool call of the request's assistant messages is answered by a tool message after it.
void expectEveryCallAnswered(const json &messages)
{
    // A chat service refuses a conversation in which a call has no result, so the search starts
    // behind the message that asked: a result before it does not count.
    for (size_t i = 0; i < messages.size(); ++i) {
        if (!messages[i].contains("tool_calls"))
            continue;
        for (const json &call : messages[i]["tool_calls"]) {
            bool answered = false;
            for (size_t j = i + 1; j < messages.size() && !answered; ++j)
                answered = messages[j]["role"] == "tool" && messages[j]["tool_call_id"] == call["id"];
            EXPECT_TRUE(answered) << call["id"];
        }
    }
}

void configure(AiSettingsController &settings, const FakeAiServer &server, bool tools = true)
{
    AiProviderConfig c;
    c.provider = AIProviderEnum::openai;
    c.apiUrl = server.baseUrl();
    c.apiKey = QStringLiteral("sk-session");
    c.models = { { QStringLiteral("gpt-test"), QStringLiteral("Test") } };
    settings.saveConfig(c);
    settings.setUseLocalTools(tools);
}

} // namespace

TEST_F(AiToolsTest, AToolCallIsRunAndItsResultSentBack)
{
    FakeAiServer server;
    FakeAiServer::Reply call;
    call.chunks = { toolCallEvent("call_1", "search_books", "{}"), FakeAiServer::done() };
    server.setReplies({ call, FakeAiServer::streamOf({ QStringLiteral("You have 远行.") }) });
    AiSettingsController settings;
    configure(settings, server);
    AiChatSession session(settings);
    session.setToolContextProvider([] { return LocalToolContext {}; });
    ASSERT_TRUE(session.send(QStringLiteral("which books do I have")));
    ASSERT_TRUE(waitUntil([&] { return !session.isBusy(); }, 10000));
    ASSERT_EQ(server.requests().size(), 2);
    const json first = json::parse(server.requests()[0].body.toStdString());
    ASSERT_TRUE(first.contains("tools"));
    EXPECT_EQ(first["tools"][0]["function"]["name"], "search_books");
    const json second = json::parse(server.requests()[1].body.toStdString());
    const json &messages = second["messages"];
    // The user's question, the assistant's call and the tool's result, in that order; the result
    // points to its call by id.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1]["tool_calls"][0]["id"], "call_1");
    EXPECT_EQ(messages[2]["role"], "tool");
    EXPECT_EQ(messages[2]["tool_call_id"], "call_1");
    EXPECT_TRUE(QString::fromStdString(messages[2]["content"].get<std::string>()).contains(QStringLiteral("远行")));
    // The provider's default context leaves private books out, so their titles must not reach the
    // model.
    EXPECT_FALSE(QString::fromStdString(messages[2]["content"].get<std::string>()).contains(QStringLiteral("秘密")));
    EXPECT_EQ(session.messages().last().content, QStringLiteral("You have 远行."));
}

TEST_F(AiToolsTest, AModelThatKeepsCallingToolsIsStopped)
{
    FakeAiServer server;
    FakeAiServer::Reply call;
    call.chunks = { toolCallEvent("call_x", "search_books", "{}"), FakeAiServer::done() };
    // One reply is set, and the server gives it again for later requests, so the model keeps
    // asking.
    server.setReplies({ call });
    AiSettingsController settings;
    configure(settings, server);
    AiChatSession session(settings);
    ASSERT_TRUE(session.send(QStringLiteral("loop")));
    ASSERT_TRUE(waitUntil([&] { return !session.isBusy(); }, 20000));
    // One request for the user's message and one after each round of results; the calls in the
    // last answer go over the limit and end the exchange with an error.
    EXPECT_EQ(server.requests().size(), AiChatSession::kMaxToolRounds + 1);
    EXPECT_EQ(session.messages().last().role, AiChatMessage::Role::error);
}

TEST_F(AiToolsTest, AfterTheRoundCapTheConversationGoesOn)
{
    FakeAiServer server;
    FakeAiServer::Reply call;
    call.chunks = { toolCallEvent("call_x", "search_books", "{}"), FakeAiServer::done() };
    QList<FakeAiServer::Reply> replies(AiChatSession::kMaxToolRounds + 1, call);
    replies << FakeAiServer::streamOf({ QStringLiteral("fine") });
    server.setReplies(replies);
    AiSettingsController settings;
    configure(settings, server);
    AiChatSession session(settings);
    ASSERT_TRUE(session.send(QStringLiteral("loop")));
    ASSERT_TRUE(waitUntil([&] { return !session.isBusy(); }, 20000));
    ASSERT_EQ(server.requests().size(), AiChatSession::kMaxToolRounds + 1);
    // The capped round's calls got results that say why they did not run.
    const AiChatMessage &refused = session.messages()[session.messages().size() - 2];
    // The last message is the error; the one before it is the result of the refused call.
    EXPECT_EQ(refused.role, AiChatMessage::Role::tool);
    EXPECT_TRUE(refused.content.contains(QStringLiteral("limit"))) << refused.content.toStdString();

    // The next message is a request the service accepts: every call has its result.
    ASSERT_TRUE(session.send(QStringLiteral("and now?")));
    ASSERT_TRUE(waitUntil([&] { return !session.isBusy(); }, 20000));
    ASSERT_EQ(server.requests().size(), AiChatSession::kMaxToolRounds + 2);
    expectEveryCallAnswered(json::parse(server.requests().last().body.toStdString())["messages"]);
    EXPECT_EQ(session.messages().last().content, QStringLiteral("fine"));
}

TEST_F(AiToolsTest, OnlySoManyCallsOfOneAnswerRunAndTheModelIsToldSo)
{
    FakeAiServer server;
    FakeAiServer::Reply flood;
    flood.chunks = { manyToolCallsEvent(3000), FakeAiServer::done() };
    server.setReplies({ flood, FakeAiServer::streamOf({ QStringLiteral("done") }) });
    AiSettingsController settings;
    configure(settings, server);
    AiChatSession session(settings);
    ASSERT_TRUE(session.send(QStringLiteral("all of them")));
    ASSERT_TRUE(waitUntil([&] { return !session.isBusy(); }, 20000));
    ASSERT_EQ(server.requests().size(), 2);
    const json messages = json::parse(server.requests()[1].body.toStdString())["messages"];
    // Of the 3000 calls, the ones that may run stay in the conversation plus one more, whose
    // result carries the notice that it was not run. The request would otherwise grow with results
    // for thousands of calls; the size check at the end guards against that.
    ASSERT_EQ(messages[1]["tool_calls"].size(), size_t(AiChatSession::kMaxToolCallsPerAnswer + 1));
    expectEveryCallAnswered(messages);
    int ran = 0, refused = 0;
    for (const json &m : messages) {
        if (m["role"] != "tool")
            continue;
        const QString content = QString::fromStdString(m["content"].get<std::string>());
        if (content.contains(QStringLiteral("not run")))
            ++refused;
        else if (content.contains(QStringLiteral("远行")))
            ++ran;
    }
    EXPECT_EQ(ran, AiChatSession::kMaxToolCallsPerAnswer);
    EXPECT_EQ(refused, 1);
    EXPECT_LT(server.requests()[1].body.size(), 400 * 1024);
}

TEST_F(AiToolsTest, NumbersAreRangeCheckedBeforeTheyBecomeIntegers)
{
    const QString book = m_public;
    // 9.3e18 lies just above the largest signed 64-bit integer, about 9.22e18, and
    // 18446744073709551615 fits an unsigned one only. Converting such a double to a signed integer
    // is undefined in C++, so the range has to be checked on the number as parsed. 3.0 counts as
    // whole, 2.5 does not, and a huge value within range is accepted.
    const struct {
        const char *tool;
        const char *args; // JSON text: numbers as a model may write them
        const char *error; // empty: a result without error
    } cases[] = {
        { "search_books", R"({"limit":1e300})", "limit is out of range" },
        { "search_books", R"({"limit":-1e300})", "limit is out of range" },
        { "search_books", R"({"limit":9.3e18})", "limit is out of range" },
        { "search_books", R"({"limit":18446744073709551615})", "limit is out of range" },
        { "search_books", R"({"limit":2.5})", "limit must be an integer" },
        { "search_books", R"({"limit":3.0})", "" },
        { "search_books", R"({"limit":9223372036854775807})", "" },
        { "read_section", R"({"bookId":"BOOK","index":1e300})", "index is out of range" },
        { "read_section", R"({"bookId":"BOOK","index":0,"maxChars":-1e308})", "maxChars is out of range" },
        { "read_section", R"({"bookId":"BOOK","index":0,"maxChars":1e18})", "" },
    };
    for (const auto &c : cases) {
        LocalToolContext context;
        // The id is made at import, so the rows say BOOK and the real id is filled in here.
        const QString args = QString::fromLatin1(c.args).replace(QStringLiteral("BOOK"), book);
        const json out = json::parse(runLocalTool(QString::fromLatin1(c.tool), args, context).toStdString());
        EXPECT_EQ(out.value("error", std::string()), c.error) << c.args;
    }
}

TEST_F(AiToolsTest, ResultsStayUnderTheirCapWhateverTheTitles)
{
    // A book whose title and section titles are far longer than a result may be.
    const QString huge = QString(100000, QChar(0x9F99));
    // The character takes three bytes in UTF-8, so one title is 300,000 bytes. It goes straight
    // into the database, past the importer; the section titles follow through the sections file.
    ServiceLocator::instance().get<AppDatabase>().update(QStringLiteral("UPDATE book SET title = ? WHERE id = ?"),
                                                         { huge, m_public });
    QList<ContentSection> sections = readSectionsFile(SectionsFile { BookFolder(m_public) });
    for (ContentSection &section : sections)
        section.title = huge;
    saveSectionsFile(SectionsFile { BookFolder(m_public) }, sections);
    const json found = run(QStringLiteral("search_books"), json::object());
    ASSERT_EQ(found["books"].size(), 1u) << found.dump().substr(0, 300);
    // Titles may be shortened, but the id must come through whole, or the model could not use it
    // in a next call.
    EXPECT_EQ(found["books"][0]["id"], m_public.toStdString());
    const json listed = run(QStringLiteral("get_book_sections"), json { { "bookId", m_public.toStdString() } });
    // Some sections must be listed; the test does not ask for all three, as the cap may leave some
    // out.
    EXPECT_FALSE(listed["sections"].empty());
    const json text = run(QStringLiteral("read_section"), json { { "bookId", m_public.toStdString() }, { "index", 0 } });
    EXPECT_FALSE(text.contains("error")) << text.dump().substr(0, 300);
    // The long section title must not use up the room for the text itself.
    EXPECT_FALSE(text["text"].get<std::string>().empty());
}

TEST_F(AiToolsTest, WithToolsOffNoToolsAreOffered)
{
    FakeAiServer server;
    server.setReplies({ FakeAiServer::streamOf({ QStringLiteral("plain") }) });
    AiSettingsController settings;
    configure(settings, server, false);
    AiChatSession session(settings);
    ASSERT_TRUE(session.send(QStringLiteral("hi")));
    ASSERT_TRUE(waitUntil([&] { return !session.isBusy(); }));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(json::parse(server.requests()[0].body.toStdString()).contains("tools"));
}

TEST_F(AiToolsTest, ErrorsShowInTheChatWithWhatArrived)
{
    FakeAiServer server;
    FakeAiServer::Reply r;
    r.status = 401;
    r.contentType = "application/json";
    r.chunks = { R"({"error":{"message":"bad key"}})" };
    server.setReplies({ r });
    AiSettingsController settings;
    configure(settings, server);
    AiChatSession session(settings);
    // send() succeeds although the service will refuse: the 401 arrives later and is added as a
    // message with the error role.
    ASSERT_TRUE(session.send(QStringLiteral("hi")));
    ASSERT_TRUE(waitUntil([&] { return !session.isBusy(); }));
    ASSERT_EQ(session.messages().last().role, AiChatMessage::Role::error);
    EXPECT_TRUE(session.messages().last().content.contains(QStringLiteral("bad key")));
}
