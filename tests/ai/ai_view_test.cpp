/*
 * Drives the chat widgets as a user would, with typed keys and clicked buttons, against a scripted
 * server on loopback, and then reads the widgets, the session and the stored settings. A chat test
 * queues its replies, stores the server's address through the shared settings controller, and
 * builds a session and a view on top of it. Sending is asynchronous, so the tests run the event
 * loop with waitUntil before they look at an answer. Messages are counted from zero: the question
 * is 0 and its answer 1. The tests towards the end need no server and check prompt text, Markdown
 * freezing and table layout directly.
 */
#include "ai/ai_settings_controller.h"
#include "ai/chat_session.h"
#include "ai/ui/ai_chat_view.h"
#include "ai/ui/ai_pages.h"
#include "ai/ui/markdown_view.h"
#include "app/core/app_folders.h"
#include "app/core/service_locator.h"
#include "app/router/app_router.h"
#include "i18n/locale_settings.h"

#include "fake_ai_server.h"
#include "support/test_env.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <gtest/gtest.h>

namespace {

// Gives each test an empty settings store and a new controller in the process-wide service
// locator. The order in SetUp matters: the store is swapped first, so the controller registered
// last cannot carry over settings saved by an earlier test.
class AiViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshSettingsStore();
        ServiceLocator::instance().reset();
        registerAiSettingsController();
    }
    void TearDown() override
    {
        // The link opener is global and one test installs a lambda that refers to a local list.
        // Clearing it here keeps that reference from being used after the test has ended.
        setAiLinkOpener({});
        ServiceLocator::instance().reset();
    }
    AiSettingsController &settings() { return ServiceLocator::instance().get<AiSettingsController>(); }
    // Saves a provider with a single model through the same controller the views hold. It may also
    // be called while a view is open, which then has to follow the change.
    void configure(const QString &url)
    {
        AiProviderConfig c;
        c.provider = AIProviderEnum::openai;
        c.apiUrl = url;
        c.models = { { QStringLiteral("m"), QStringLiteral("Model M") } };
        settings().saveConfig(c);
    }
};

} // namespace

TEST_F(AiViewTest, TheAnswerGrowsChunkByChunk)
{
    FakeAiServer server;
    FakeAiServer::Reply slow = FakeAiServer::streamOf(
        { QStringLiteral("# Title\n\n"), QStringLiteral("first "), QStringLiteral("second "), QStringLiteral("**third**") });
    // The pause leaves time to look at a half-finished answer. "first" is the second chunk and
    // "third" the fourth, so about 240 ms lie between them.
    slow.pauseMs = 120;
    server.setReplies({ slow });
    configure(server.baseUrl());
    AiChatSession session(settings());
    AiChatView view(session, settings());
    view.resize(600, 500);
    view.show();
    view.input()->setPlainText(QStringLiteral("tell me"));
    QTest::keyClick(view.input(), Qt::Key_Return);
    ASSERT_TRUE(session.isBusy());
    EXPECT_TRUE(view.input()->toPlainText().isEmpty());
    EXPECT_EQ(view.sendButton()->text(), currentTranslations()->keyText("ai_chat_cancel"));
    // The answer's widget may not exist yet when polling starts, so the pointer is tested before
    // its text is read.
    ASSERT_TRUE(waitUntil([&] { return view.answerView(1) && view.answerView(1)->markdownText().contains(QStringLiteral("first")); }));
    MarkdownStreamView *answer = view.answerView(1);
    // Holds only while the later chunks are still on their way; a much shorter pause in the script
    // would make this a race.
    EXPECT_FALSE(answer->markdownText().contains(QStringLiteral("third")));
    // The Markdown source and the rendered text are waited for separately, because rendering may
    // come after the source has been taken in.
    ASSERT_TRUE(waitUntil([&] { return answer->toPlainText().contains(QStringLiteral("first")); }));
    ASSERT_TRUE(waitUntil([&] { return !session.isBusy(); }));
    // Rendered text has lost the heading and bold marks, and the blank line between the two blocks
    // has become a single newline.
    EXPECT_EQ(answer->toPlainText(), QStringLiteral("Title\nfirst second third"));
    // One render would mean the answer appeared in one go at the end; two or more show that it
    // grew.
    EXPECT_GE(answer->renderCount(), 2);
    EXPECT_EQ(view.sendButton()->text(), currentTranslations()->keyText("ai_chat_send"));
}

TEST_F(AiViewTest, StopKeepsWhatArrived)
{
    FakeAiServer server;
    FakeAiServer::Reply slow = FakeAiServer::streamOf({ QStringLiteral("kept "), QStringLiteral("never shown") });
    // With 400 ms between the chunks, the second click lands after "kept " has arrived and before
    // the next piece is due.
    slow.pauseMs = 400;
    server.setReplies({ slow });
    configure(server.baseUrl());
    AiChatSession session(settings());
    AiChatView view(session, settings());
    view.show();
    view.input()->setPlainText(QStringLiteral("go"));
    QTest::mouseClick(view.sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return session.messages().size() == 2 && !session.messages()[1].content.isEmpty(); }));
    // The same button sends when idle and cancels when busy, so this click stops the running
    // answer. The session must be idle at once, without another turn of the event loop.
    QTest::mouseClick(view.sendButton(), Qt::LeftButton);
    EXPECT_FALSE(session.isBusy());
    EXPECT_EQ(view.answerView(1)->toPlainText(), QStringLiteral("kept"));
    // A condition that is never true turns waitUntil into a plain wait with the event loop
    // running. 600 ms is longer than the 400 ms pause, so a late second chunk would have had time
    // to show up. The message keeps its trailing space, which the rendered text above does not
    // show.
    waitUntil([] { return false; }, 600);
    EXPECT_EQ(session.messages()[1].content, QStringLiteral("kept "));
}

TEST_F(AiViewTest, AnswersLoadNoResourceAndOpenOnlyWebLinksOnClick)
{
    QList<QUrl> opened;
    setAiLinkOpener([&](const QUrl &url) {
        opened << url;
        return true;
    });
    MarkdownView view;
    view.setMarkdownText(QStringLiteral("![x](file:///etc/passwd) [web](https://example.org/a) [local](file:///etc/hosts)"));
    // Both ways to a resource are asked, the widget's own loader and the document's lookup, since
    // an image in the text could be fetched through either.
    EXPECT_TRUE(view.loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("file:///etc/passwd"))).toByteArray().isEmpty());
    EXPECT_TRUE(view.document()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("file:///etc/passwd"))).toByteArray().isEmpty());
    EXPECT_TRUE(opened.isEmpty()); // nothing opens by itself
    // Emitting the signal by hand stands for a click without having to find the link on screen.
    // The file and javascript addresses must be dropped, so of three clicks exactly one reaches
    // the opener.
    Q_EMIT view.anchorClicked(QUrl(QStringLiteral("file:///etc/hosts")));
    Q_EMIT view.anchorClicked(QUrl(QStringLiteral("javascript:alert(1)")));
    Q_EMIT view.anchorClicked(QUrl(QStringLiteral("https://example.org/a")));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.org/a")));
}

TEST_F(AiViewTest, WithoutModelsTheViewPointsToTheSettings)
{
    // Nothing has been configured at this point, so the model list is empty when the view is
    // built.
    AiChatSession session(settings());
    AiChatView view(session, settings());
    bool opened = false;
    view.setOpenSettings([&] { opened = true; });
    view.show();
    EXPECT_TRUE(view.noModelsLabel()->isVisible());
    EXPECT_EQ(view.noModelsLabel()->text(), currentTranslations()->keyText("ai_chat_no_models"));
    EXPECT_FALSE(view.sendButton()->isEnabled());
    QTest::mouseClick(view.settingsButton(), Qt::LeftButton);
    EXPECT_TRUE(opened);
    // The configuration is saved while the view is showing, and the checks follow without running
    // the event loop. The view therefore has to update itself directly when the settings change.
    configure(QStringLiteral("http://10.1.2.3:8000/v1"));
    EXPECT_FALSE(view.noModelsLabel()->isVisible());
    EXPECT_TRUE(view.sendButton()->isEnabled());
    // Plain http to another host: the page warns.
    EXPECT_TRUE(view.insecureWarning()->isVisible());
    EXPECT_EQ(view.modelPicker()->currentText(), QStringLiteral("Model M · OpenAI"));
}

TEST_F(AiViewTest, SettingsPageStoresTheProviderKeyAndModels)
{
    AiSettingPage page(true);
    page.show();
    QComboBox *provider = page.providerPicker();
    provider->setCurrentIndex(provider->findData(QStringLiteral("ollama")));
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it itself. The page reacts by filling in the provider's address. That address is plain
    // http too, but on loopback, so no warning shows.
    Q_EMIT provider->activated(provider->currentIndex());
    EXPECT_EQ(page.urlField()->text(), QStringLiteral("http://127.0.0.1:11434/v1"));
    EXPECT_FALSE(page.insecureWarning()->isVisible());
    EXPECT_EQ(page.keyField()->echoMode(), QLineEdit::Password);
    page.keyField()->setText(QStringLiteral("secret-key"));
    // Setting the text from code does not emit editingFinished, so the end of the edit is
    // signalled by hand.
    Q_EMIT page.keyField()->editingFinished();
    // The id is given with a space on both sides and must be stored trimmed: " qwen3 " becomes
    // "qwen3".
    page.putModel(AiModel { QStringLiteral(" qwen3 "), QStringLiteral("Qwen 3") });
    ASSERT_EQ(page.modelList()->count(), 1);
    const std::optional<AiProviderConfig> stored = settings().currentConfig();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->provider, AIProviderEnum::ollama);
    EXPECT_EQ(stored->apiKey, QStringLiteral("secret-key"));
    EXPECT_EQ(stored->models, (QList<AiModel> { { QStringLiteral("qwen3"), QStringLiteral("Qwen 3") } }));
    EXPECT_EQ(settings().currentModel()->id, QStringLiteral("qwen3"));
    // What the next start reads, and the key never in the clear in the box files.
    AiSettingsController again;
    // The second controller is built outside the locator and shares only the store with the first,
    // so equal configurations prove that the values were really written.
    EXPECT_EQ(again.currentConfig(), stored);
    EXPECT_FALSE(testenv::boxFileBytes(AppFolders::current().databases()).contains("secret-key"));

    // No editingFinished follows here: the warning has to react to the text itself while it is
    // being changed.
    page.urlField()->setText(QStringLiteral("http://192.168.0.7:11434/v1"));
    EXPECT_TRUE(page.insecureWarning()->isVisible());
}

TEST_F(AiViewTest, ReaderAssistantPutsTheInitialTextInUnsent)
{
    FakeAiServer server;
    configure(server.baseUrl());
    AppRouter router;
    AiReaderPage page(router, QStringLiteral("a selected line"));
    page.show();
    EXPECT_EQ(page.chatView()->input()->toPlainText(), QStringLiteral("a selected line"));
    // A request sent by mistake needs the event loop to reach the server. Without this wait the
    // empty list would prove nothing.
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(server.requests().isEmpty());
    ASSERT_EQ(page.promptButtons().size(), 4);
    QTest::mouseClick(page.promptButtons()[1], Qt::LeftButton);
    // The chosen prompt has to lead the field, and choosing it must not send anything either.
    EXPECT_TRUE(page.chatView()->input()->toPlainText().startsWith(currentTranslations()->keyText("ai_prompt_chapter_summary_val")));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(AiPresetPrompt, NamesTheOpenBook)
{
    const QString text = presetPromptText("ai_prompt_book_summary_val", QStringLiteral("远行"), QStringLiteral("某人"), QStringLiteral("第一章"));
    EXPECT_TRUE(text.startsWith(currentTranslations()->keyText("ai_prompt_book_summary_val")));
    EXPECT_TRUE(text.contains(QStringLiteral("远行")));
    EXPECT_TRUE(text.contains(QStringLiteral("某人")));
    EXPECT_TRUE(text.contains(QStringLiteral("第一章")));
}

// A freeze point is the offset of the first character that stays open to change, or -1 if nothing
// can be frozen yet. In twoBlocks the breaks end at 10 and 20, and 20 is expected because the last
// one wins. In fenced the blank line ending at 10 lies inside the code block, so the answer is
// again 20. In the open fence case the break at 3 is below the minimum of 4 and the one at 10 is
// inside the fence, which leaves -1.
TEST(MarkdownFreezePoint, CutsOnlyAfterBlankLinesOutsideFences)
{
    struct Case {
        const char *name;
        QString text;
        qsizetype minChars;
        qsizetype point;
    };
    const QString twoBlocks = QStringLiteral("para one\n\npara two\n\ntail");
    const QString fenced = QStringLiteral("```\ncode\n\nmore\n```\n\nafter");
    const Case cases[] = {
        { "the last blank line", twoBlocks, 1, twoBlocks.indexOf(QStringLiteral("tail")) },
        { "not before minChars", twoBlocks, 15, twoBlocks.indexOf(QStringLiteral("tail")) },
        { "none past minChars", twoBlocks, 100, -1 },
        { "not inside a fence", fenced, 1, fenced.indexOf(QStringLiteral("after")) },
        { "an open fence holds everything", QStringLiteral("a\n\n```\nx\n\ny\n"), 4, -1 },
        { "the last line may still grow", QStringLiteral("abc"), 1, -1 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(markdownFreezePoint(c.text, 0, c.minChars), c.point) << c.name;
}

TEST(MarkdownStreamViewTest, LongAnswersFreezeIntoPiecesShowingTheWholeText)
{
    QString text;
    for (int i = 0; i < 400; ++i)
        text += QStringLiteral("Paragraph %1 with some words in it.\n\n").arg(i);
    MarkdownStreamView view;
    view.resize(500, 400);
    // Grows the text the way a stream does, in eight prefixes from 100 to 14100 of 15090
    // characters. They mostly end in the middle of a paragraph, so a piece frozen too early would
    // show up as broken text.
    for (qsizetype at = 100; at < text.size(); at += 2000)
        view.setMarkdownText(text.left(at));
    view.setMarkdownText(text);
    EXPECT_GT(view.pieceCount(), 1);
    QString expected;
    for (int i = 0; i < 400; ++i)
        expected += QStringLiteral("Paragraph %1 with some words in it.\n").arg(i);
    // Empty lines are skipped on both sides, so only the paragraphs and their order count, not the
    // spacing where two pieces meet.
    EXPECT_EQ(view.toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              expected.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    // A text that does not continue the shown one starts over.
    view.setMarkdownText(QStringLiteral("other"));
    EXPECT_EQ(view.pieceCount(), 1);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("other"));
}

TEST_F(AiViewTest, TheUsersBubbleShowsTheWholeQuestionAtEveryWidth)
{
    FakeAiServer server;
    server.setReplies({ FakeAiServer::streamOf({ QStringLiteral("You are reading nothing yet.") }) });
    configure(server.baseUrl());
    AiChatSession session(settings());
    AiChatView view(session, settings());
    view.resize(600, 500);
    view.show();
    const QString question = QStringLiteral("What am I reading right now?");
    view.input()->setPlainText(question);
    QTest::keyClick(view.input(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !session.isBusy(); }));
    QWidget *bubble = view.messageWidget(0);
    ASSERT_TRUE(bubble);
    auto *label = bubble->findChild<QLabel *>();
    ASSERT_TRUE(label);
    ASSERT_EQ(label->text(), question);
    for (const int width : { 600, 260 }) {
        SCOPED_TRACE(width);
        view.resize(width, 500);
        // Gives the layout time to settle after the resize before sizes are read.
        waitUntil([] { return false; }, 50);
        // All of its lines have room: wide, it is one line; narrow, it wraps and grows.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        // Only the wide view has room for the question on one line; at 260 the label is allowed to
        // wrap.
        if (width == 600)
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(question));
        // The bubble's right edge, in the view's coordinates, must not pass the view's own edge,
        // or the text would be cut off.
        EXPECT_LE(bubble->mapTo(&view, QPoint(bubble->width(), 0)).x(), view.width());
    }
}

TEST(MarkdownViewTest, EveryTableCellIsCentredInItsRowHeadersToo)
{
    MarkdownView view;
    view.resize(400, 200);
    view.setMarkdownText(QStringLiteral("| Name | A much longer header that wraps in a narrow view |\n|---|---|\n| apples | 2 |\n"));
    int cells = 0;
    for (QTextFrame *frame : view.document()->rootFrame()->childFrames()) {
        auto *table = qobject_cast<QTextTable *>(frame);
        ASSERT_TRUE(table);
        for (int r = 0; r < table->rows(); ++r)
            for (int c = 0; c < table->columns(); ++c) {
                EXPECT_EQ(table->cellAt(r, c).format().verticalAlignment(), QTextCharFormat::AlignMiddle) << r << "," << c;
                ++cells;
            }
    }
    // Two rows of two columns. The count also catches a document without a table, where the loops
    // would check nothing and still pass.
    EXPECT_EQ(cells, 4);
}
