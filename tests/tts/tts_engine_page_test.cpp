/*
 * Checks the page that lists speech voices and the form that stores an HTTP voice, both on a fresh
 * database. The fixture lets VoiceList follow the voice table, so saving or deleting on the page
 * goes through the table and comes back as changed rows, which the tests await. The engine's own
 * voices come from a fake engine and join the user's voices in the same model. A test calls
 * useEngine before openPage, so that the page finds the fake controller as the process-wide
 * instance.
 */
#include "fake_tts_engine.h"

#include "app/core/service_locator.h"
#include "data/database/dao/other_daos.h"
#include "i18n/locale_settings.h"
#include "support/loopback_http.h"
#include "support/test_env.h"
#include "tts/http_voice.h"
#include "tts/listen_controller.h"
#include "tts/ui/tts_engine_page.h"
#include "tts/voice_list.h"

#include "i18n/paired_text.h"
#include "view/widgets/app_dialog.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

namespace {

using testenv::waitUntil;

// Reads the table through the DAO and takes the watch's first value, so the answer does not depend
// on what VoiceList or the page currently holds.
QList<TTSVoice> storedVoices()
{
    return firstValue(ServiceLocator::instance().get<TtsVoiceDao>().watchAllVoices());
}

} // namespace

TEST(HttpVoiceEditor, RefusesMissingFieldsAndStoresAVoiceWithItsParams)
{
    testenv::useFreshDatabase();
    HttpVoiceEditor editor(std::nullopt);
    // Each row spoils one field and names the key of the message expected for it. The last one,
    // ["a"], is well-formed JSON but an array, while headers are given as an object of names and
    // values.
    const struct {
        const char *name, *url, *voice, *headers, *key;
    } refused[] = { { "", "https://tts.example/x", "v", "", "tts_config_name_required" },
                    { "Mine", "", "v", "", "tts_config_url_required" },
                    { "Mine", "https://tts.example/x", "", "", "tts_config_voice_required" },
                    { "Mine", "https://tts.example/x", "v", "[\"a\"]", "tts_config_headers_invalid_json" } };
    for (const auto &c : refused) {
        // One editor serves the whole loop, so all four fields are set again each time; otherwise
        // the fault of the previous row would remain.
        editor.nameEdit()->setText(c.name);
        editor.urlEdit()->setText(c.url);
        editor.voiceEdit()->setText(c.voice);
        editor.headersEdit()->setPlainText(c.headers);
        EXPECT_FALSE(editor.save()) << c.key;
        EXPECT_EQ(editor.errorLabel()->text(), currentTranslations()->keyText(c.key));
    }
    // A refused save must leave nothing behind in the table.
    EXPECT_TRUE(storedVoices().isEmpty());

    editor.nameEdit()->setText("Mine");
    editor.urlEdit()->setText("https://tts.example/say?t={{text}}");
    editor.voiceEdit()->setText("alto");
    editor.headersEdit()->setPlainText("{\"Authorization\":\"Bearer secret\"}");
    // The host label follows the URL field while typing, before anything is saved.
    EXPECT_EQ(editor.hostLabel()->text(), "tts.example");
    ASSERT_TRUE(editor.save());
    const QList<TTSVoice> stored = storedVoices();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].name, "Mine");
    // The form was given no group, so the voice gets this one.
    EXPECT_EQ(stored[0].group, "uncategorized");
    EXPECT_FALSE(stored[0].isLocal);
    // The headers are kept inside the params text. Parsing it back shows that the value survived
    // whole, space included.
    const HttpVoiceParams params = parseHttpVoiceParams(stored[0].params);
    ASSERT_EQ(params.headers.size(), 1);
    EXPECT_EQ(params.headers[0].second, "Bearer secret");
}

namespace {

// A page over a controller on fake engines, the voice list following the table.
class EnginePageTest : public ::testing::Test {
protected:
    // The database is replaced first, because the watch must be taken from the new one. The list
    // is emptied before it starts to follow it.
    void SetUp() override
    {
        testenv::useFreshDatabase();
        VoiceList::instance().resetForTest();
        VoiceList::instance().watch(ServiceLocator::instance().get<TtsVoiceDao>().watchAllVoices());
    }
    // Takes things down from the user's side inwards: dialogs, page, override, controller. The
    // page goes while its controller still lives, and the override is lifted before the controller
    // it points to is destroyed.
    void TearDown() override
    {
        for (DialogOverlay *d : DialogOverlay::openOn(&host))
            closeDialog(d->view());
        page.reset();
        ListenController::overrideInstance(nullptr);
        controller.reset();
        VoiceList::instance().resetForTest();
    }
    // The controller is kept by the fixture; a test that needs the engine itself stores a raw
    // pointer from within its factory.
    void useEngine(std::function<std::unique_ptr<TtsEngine>()> factory)
    {
        controller = std::make_unique<ListenController>(std::move(factory));
        ListenController::overrideInstance(controller.get());
    }
    // Sizes and shows real widgets, because the row rectangles that click() aims at exist only
    // after a layout.
    void openPage()
    {
        host.resize(900, 700);
        host.show();
        page = std::make_unique<TtsEnginePage>(&host);
        page->resize(900, 700);
        page->show();
    }
    // Counts group titles as well as voices: 5,000 voices in one group make 5001 rows.
    int rowsNow() const { return page->voiceModel()->rowCount(); }
    // Clicks an action icon of a voice's row, as the user does.
    void click(const QString &id, VoiceAction action)
    {
        const QModelIndex index = page->voiceModel()->indexOfVoice(id);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(index.isValid()) << id.toStdString();
        // A row outside the view has a rectangle outside the viewport, and the click would miss
        // it.
        page->voiceView()->scrollTo(index);
        // The icons are painted by the delegate and are no widgets, so the delegate is asked where
        // it puts them.
        const QRect box = VoiceRowDelegate::actionRect(page->voiceView()->visualRect(index), index, action);
        ASSERT_FALSE(box.isEmpty());
        QTest::mouseClick(page->voiceView()->viewport(), Qt::LeftButton, {}, box.center());
    }
    // Gives the form in the last opened dialog, or null when no dialog is open or the last one
    // shows something else. The cast is needed because host is const inside this const method.
    HttpVoiceEditor *openEditor() const
    {
        const QList<DialogOverlay *> open = DialogOverlay::openOn(const_cast<QWidget *>(&host));
        return open.isEmpty() ? nullptr : qobject_cast<HttpVoiceEditor *>(open.last()->view());
    }
    // Declared first and so destroyed last. The page is its child but belongs to the unique_ptr;
    // deleting it earlier removes it from the host's children, so it is not deleted twice.
    QWidget host;
    std::unique_ptr<ListenController> controller;
    std::unique_ptr<TtsEnginePage> page;
};

// A user's voice with a header value that must not show up on the page.
TTSVoice httpVoice(const QString &id, const QString &name)
{
    TTSVoice voice;
    voice.id = id;
    voice.name = name;
    voice.url = QStringLiteral("https://tts.example/x");
    voice.params = QStringLiteral(R"({"headers":{"Authorization":"Bearer secret"}})");
    voice.createAt = voice.updateAt = Timestamp::nowLocal();
    return voice;
}

} // namespace

TEST_F(EnginePageTest, ListsTheUserVoicesWithTheirHostAndDeletesThem)
{
    useEngine([] { return std::unique_ptr<TtsEngine>(std::make_unique<testenv::FakeEngine>()); });
    ServiceLocator::instance().get<TtsVoiceDao>().upsertVoices({ httpVoice(QStringLiteral("v1"), QStringLiteral("Mine")) });
    openPage();
    QModelIndex mine;
    ASSERT_TRUE(waitUntil([&] { return (mine = page->voiceModel()->indexOfVoice("v1")).isValid(); }));
    EXPECT_TRUE(mine.data().toString().contains("tts.example"));
    // The tooltip may name the header but must not show its value.
    EXPECT_FALSE(mine.data(Qt::ToolTipRole).toString().contains("secret"));
    EXPECT_TRUE(mine.data(Qt::ToolTipRole).toString().contains("Authorization"));
    // The fake engine's voices stay, read-only: only the trial is offered.
    ASSERT_TRUE(waitUntil([&] { return page->voiceModel()->indexOfVoice("a").isValid(); }));
    // Looked up afresh, as is v1 below: a plain QModelIndex holds only until the model changes,
    // and the engine's voices may just have arrived.
    const QModelIndex engineVoice = page->voiceModel()->indexOfVoice("a");
    EXPECT_EQ(VoiceRowDelegate::actionsOf(engineVoice), QList<VoiceAction> { VoiceAction::tryVoice });
    EXPECT_EQ(VoiceRowDelegate::actionsOf(page->voiceModel()->indexOfVoice("v1")).size(), 3);

    click(QStringLiteral("v1"), VoiceAction::remove);
    // The row leaves the table first and the model after it, so the two are awaited separately.
    EXPECT_TRUE(waitUntil([&] { return storedVoices().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return !page->voiceModel()->indexOfVoice("v1").isValid(); }));
    EXPECT_TRUE(page->voiceModel()->indexOfVoice("a").isValid());
}

TEST_F(EnginePageTest, TheEngineVoicesAreReadAwayFromTheUiThreadWhileThePageWorks)
{
    // An engine whose listing holds until the test lets it go.
    struct SlowLister : testenv::FakeEngine {
        // Shared, because the lister runs on another thread and may outlive the engine. It
        // captures copies of these pointers and not the engine itself.
        std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
        std::shared_ptr<std::atomic<bool>> onUiThread = std::make_shared<std::atomic<bool>>(false);
        std::function<QList<QVariantMap>()> voiceLister() const override
        {
            // The voice maps are read here, on the thread that asks for the lister; the lambda
            // only hands them back. The thread is noted before the gate, so the flag is settled
            // once the voices have arrived.
            return [gate = gate, onUi = onUiThread, maps = voiceMaps()] {
                *onUi = QThread::currentThread() == QCoreApplication::instance()->thread();
                // The semaphore starts at 0, so this blocks until the test releases it. On the UI
                // thread it would block the page and the test with it.
                gate->acquire();
                return maps;
            };
        }
    };
    SlowLister *engine = nullptr;
    useEngine([&] {
        auto e = std::make_unique<SlowLister>();
        engine = e.get();
        return std::unique_ptr<TtsEngine>(std::move(e));
    });
    ServiceLocator::instance().get<TtsVoiceDao>().upsertVoices({ httpVoice(QStringLiteral("v1"), QStringLiteral("Mine")) });
    openPage();
    // The page is there with the user's voices while the engine is still being asked.
    ASSERT_TRUE(engine);
    EXPECT_TRUE(page->voiceModel()->indexOfVoice("v1").isValid());
    EXPECT_FALSE(page->voiceModel()->indexOfVoice("a").isValid());
    EXPECT_TRUE(page->statusLabel()->isVisible());
    EXPECT_EQ(page->statusLabel()->text(), pairedText("正在读取系统语音…", "Reading the system voices…"));
    // One permit lets one listing through; another would stay at the gate.
    engine->gate->release();
    ASSERT_TRUE(waitUntil([&] { return page->voiceModel()->indexOfVoice("a").isValid(); }));
    EXPECT_FALSE(*engine->onUiThread);
    EXPECT_FALSE(page->statusLabel()->isVisible());
    // Read once: a second page does not ask again.
    TtsEnginePage second;
    // Had this page asked again, it would show the reading message.
    EXPECT_FALSE(second.statusLabel()->isVisible());
    EXPECT_TRUE(second.voiceModel()->indexOfVoice("a").isValid());
}

// 5,000 engine voices: every action of the page stays quick and no row is a widget of its own.
TEST_F(EnginePageTest, FiveThousandEngineVoicesKeepEveryActionQuick)
{
    testenv::FakeEngine *engine = nullptr;
    useEngine([&] {
        auto e = std::make_unique<testenv::FakeEngine>();
        e->names.clear();
        // Padded to four digits: "voice 0000" to "voice 4999".
        for (int i = 0; i < 5000; ++i)
            e->names << QStringLiteral("voice %1").arg(i, 4, 10, QLatin1Char('0'));
        engine = e.get();
        return std::unique_ptr<TtsEngine>(std::move(e));
    });
    QElapsedTimer watch;
    QStringList figures;
    // A generous bound, only against a hang: the figures themselves are printed.
    auto timed = [&](const char *what, const std::function<void()> &action) {
        watch.restart();
        action();
        const qint64 ms = watch.elapsed();
        figures << QStringLiteral("%1 %2 ms").arg(QLatin1String(what)).arg(ms);
        EXPECT_LT(ms, 2000) << what;
    };
    timed("open", [&] { openPage(); });
    timed("list", [&] { ASSERT_TRUE(waitUntil([&] { return rowsNow() == 5001; })); });
    // With thousands of rows listed, fewer than 100 widgets means that the rows are painted.
    EXPECT_LT(page->findChildren<QWidget *>().size(), 100);
    timed("scroll", [&] {
        page->voiceView()->scrollToBottom();
        // Paints at once, so the painting is part of the figure; update() would only schedule it.
        page->voiceView()->viewport()->repaint();
    });

    timed("add", [&] {
        QTest::mouseClick(page->addButton(), Qt::LeftButton);
        ASSERT_TRUE(openEditor());
    });
    HttpVoiceEditor *editor = openEditor();
    ASSERT_TRUE(editor);
    // The form sits on the card of the program's dialogs, over the window.
    EXPECT_TRUE(editor->findChild<AppDialog *>());
    EXPECT_FALSE(editor->isWindow());
    editor->nameEdit()->setText(QStringLiteral("Mine"));
    editor->urlEdit()->setText(QStringLiteral("https://tts.example/say?t={{text}}"));
    editor->voiceEdit()->setText(QStringLiteral("alto"));
    timed("save", [&] {
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return rowsNow() == 5003; })); // its group title and its row
    });
    EXPECT_EQ(openEditor(), nullptr);
    // value(0) gives an empty voice when the table is empty, which the next line catches.
    const QString id = storedVoices().value(0).id;
    ASSERT_FALSE(id.isEmpty());
    timed("edit", [&] {
        click(id, VoiceAction::edit);
        ASSERT_TRUE(openEditor());
    });
    EXPECT_EQ(openEditor()->nameEdit()->text(), QStringLiteral("Mine"));
    closeDialog(openEditor());
    timed("try", [&] {
        click(QStringLiteral("voice 4999"), VoiceAction::tryVoice);
        // No wait here: the trial has to reach the engine within the click.
        ASSERT_EQ(engine->spoken.size(), 1);
    });
    EXPECT_EQ(engine->voice, QStringLiteral("voice 4999"));
    timed("delete", [&] {
        click(id, VoiceAction::remove);
        // The group title goes with its last voice: 5003 - 2 = 5001.
        ASSERT_TRUE(waitUntil([&] { return rowsNow() == 5001; }));
    });
    std::printf("[ figures  ] %s\n", figures.join(QStringLiteral(", ")).toUtf8().constData());
}
