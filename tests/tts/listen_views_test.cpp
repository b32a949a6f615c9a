/*
 * Drives the read-aloud widgets with simulated clicks and keys and checks the controller behind
 * them. Each test first builds a FakeListen, which installs its controller as the process-wide
 * instance, and then the widgets, which are handed no controller and work on that instance. The
 * order matters at the end too: locals die in reverse, so the widgets are gone before the override
 * is lifted. Changes that may need the event loop are awaited with waitUntil; those read straight
 * after a click or call must already be in place.
 */
#include "fake_tts_engine.h"
#include "support/loopback_http.h"
#include "support/test_env.h"
#include "tts/listen_controller.h"
#include "tts/ui/listen_views.h"
#include "tts/ui/voice_list_view.h"
#include "tts/voice_list.h"

#include "app/router/app_router.h"
#include "app/ui/home_sidebar.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "view/widgets/app_dialog.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>

namespace {

using testenv::waitUntil;

// A controller on a fake engine standing in for the process's one while a test runs.
struct FakeListen {
    // Borrowed: the controller owns the engine. Null until the factory has run.
    testenv::FakeEngine *engine = nullptr;
    // Declared before the controller, which holds a pointer to it, so that it is destroyed after
    // it.
    VoiceList voices;
    std::unique_ptr<ListenController> controller;

    FakeListen()
    {
        // Comes before the controller is built, so that settings saved by an earlier test cannot
        // reach it.
        testenv::useFreshSettingsStore();
        controller = std::make_unique<ListenController>([this] {
            auto e = std::make_unique<testenv::FakeEngine>();
            // The raw pointer is taken before ownership leaves. The lambda writes through this, so
            // a FakeListen has to stay where it was built.
            engine = e.get();
            return e;
        }, ListenController::EngineFactory(), &voices);
        controller->initTtsEngines();
        ListenController::overrideInstance(controller.get());
    }
    // Runs before the members are destroyed, so the process-wide instance never points at a dead
    // controller.
    ~FakeListen() { ListenController::overrideInstance(nullptr); }
    void playBook()
    {
        // The loader answers index 0 with "one" and "two" and other indexes with "three", as
        // finished futures, so no real loading is involved.
        controller->setBook(QStringLiteral("book"), 2, [](int i) {
            return QtFuture::makeReadyFuture(testenv::paragraphsContent(i == 0 ? QStringList{ "one", "two" } : QStringList{ "three" }));
        });
        controller->playChapter(0, 0, false, true);
    }
};

} // namespace

TEST(ListenPlayerBar, ShowsWhileReadAloudRunsAndItsCloseShutsItDown)
{
    FakeListen listen;
    QWidget host;
    auto *bar = new ListenPlayerBar(&host);
    host.show();
    EXPECT_FALSE(bar->isVisible());
    listen.playBook();
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible(); }));
    EXPECT_TRUE(bar->playButton()->property("playing").toBool());
    // The button toggles: pressed while playing, it pauses.
    QTest::mouseClick(bar->playButton(), Qt::LeftButton);
    EXPECT_EQ(listen.controller->status(), TTSStatus::paused);
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(listen.controller->isShutDown());
    EXPECT_FALSE(bar->isVisible());
}

TEST(ListenRoutePage, SmallWindowUsesTheToolRowAndSpaceToggles)
{
    FakeListen listen;
    listen.playBook();
    // Waits for the first paragraph to reach the engine, so the page is built while "one" is being
    // read.
    ASSERT_TRUE(waitUntil([&] { return listen.engine->spoken.size() == 1; }));
    ListenRoutePage page(appRouter());
    page.resize(900, 700);
    page.show();
    // Lets the layout settle before visibility and heights are read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.bottomBar()->isVisible());
    EXPECT_EQ(page.bottomBar()->height(), 70);
    EXPECT_TRUE(page.bottomBar()->isAncestorOf(page.buttons().voice));
    EXPECT_TRUE(page.bottomBar()->isAncestorOf(page.controls()));
    EXPECT_EQ(page.paragraphLabel()->text(), "one");

    // The switch between the two layouts lies somewhere between 500 and 900 wide; the same buttons
    // move from the bottom bar to the tool row.
    page.resize(500, 700);
    QCoreApplication::processEvents();
    EXPECT_FALSE(page.bottomBar()->isVisible());
    EXPECT_TRUE(page.toolRow()->isVisible());
    EXPECT_TRUE(page.toolRow()->isAncestorOf(page.buttons().contents));
    EXPECT_GT(page.controls()->y(), 0);
    // The four buttons share the row.
    EXPECT_EQ(page.buttons().contents->width(), page.buttons().voice->width());

    page.setFocus();
    QTest::keyClick(&page, Qt::Key_Space);
    EXPECT_EQ(listen.controller->status(), TTSStatus::paused);
    QTest::keyClick(&page, Qt::Key_Space);
    EXPECT_EQ(listen.controller->status(), TTSStatus::playing);
    // Once shut down, Space must not start the reading again.
    listen.controller->shutdown();
    QTest::keyClick(&page, Qt::Key_Space);
    EXPECT_TRUE(listen.controller->isShutDown());
}

TEST(ListenRoutePage, ShowsTheSpeedVoiceTimerAndTheFollowingParagraph)
{
    FakeListen listen;
    listen.playBook();
    ASSERT_TRUE(waitUntil([&] { return listen.engine->spoken.size() == 1; }));
    ListenRoutePage page(appRouter());
    page.resize(900, 700);
    page.show();
    // The changes are made on the controller, not on the page, and the button texts must follow
    // without waiting.
    listen.controller->setSpeechRate(1.5);
    EXPECT_TRUE(page.buttons().speed->text().contains("1.5"));
    listen.controller->switchVoice(QStringLiteral("b"), true);
    EXPECT_EQ(page.buttons().voice->text(), "b");
    listen.controller->setSleepTimer(DelayPauseType::minute_10);
    // Only the colon is checked, because the remaining time shown depends on the moment.
    EXPECT_TRUE(page.buttons().timer->text().contains(':'));
    // Reports the end of "one" by hand, which sends the controller on to "two".
    listen.engine->finished();
    ASSERT_TRUE(waitUntil([&] { return page.paragraphLabel()->text() == "two"; }));
}

TEST(ListenRoutePage, TheVoiceButtonOpensAListOfEveryVoiceAndAClickChoosesOne)
{
    FakeListen listen;
    QWidget host;
    host.resize(900, 700);
    auto *page = new ListenRoutePage(appRouter(), &host);
    page->resize(900, 700);
    host.show();
    // The start voice has to differ from "b", or the click below would prove nothing.
    ASSERT_EQ(listen.controller->voice(), QStringLiteral("a"));
    QTest::mouseClick(page->buttons().voice, Qt::LeftButton);
    VoicePicker *picker = page->voicePicker();
    ASSERT_TRUE(picker);
    // A list view's rows, not one menu entry per voice.
    EXPECT_EQ(picker->model()->rowCount(), 3); // the group title and the two voices
    ASSERT_TRUE(waitUntil([&] { return picker->view()->isVisible(); }));
    const QModelIndex b = picker->model()->indexOfVoice(QStringLiteral("b"));
    // The rows are no widgets, so the click goes to the viewport at the centre of the row's
    // rectangle.
    QTest::mouseClick(picker->view()->viewport(), Qt::LeftButton, {}, picker->view()->visualRect(b).center());
    EXPECT_EQ(listen.controller->voice(), QStringLiteral("b"));
    EXPECT_TRUE(DialogOverlay::openOn(&host).isEmpty());
}

TEST(ListenRoutePage, TheCustomSleepTimerTakesMinutesWithTheirUnit)
{
    FakeListen listen;
    listen.playBook();
    for (const bool chinese : { false, true }) {
        setChineseInterface(chinese);
        QWidget host;
        host.resize(900, 700);
        auto *page = new ListenRoutePage(appRouter(), &host);
        host.show();
        QSpinBox *minutes = page->showCustomTimer();
        ASSERT_TRUE(minutes);
        EXPECT_EQ(minutes->suffix(), chinese ? QStringLiteral(" 分钟") : QStringLiteral(" minutes"));
        minutes->setValue(25);
        QTest::mouseClick(host.findChild<QPushButton *>(QStringLiteral("CustomTimerConfirm")), Qt::LeftButton);
        EXPECT_EQ(listen.controller->sleepTimerType(), DelayPauseType::custom);
        EXPECT_TRUE(DialogOverlay::openOn(&host).isEmpty());
        // Without this the second pass could find the custom timer of the first one still set.
        listen.controller->cancelSleepTimer();
    }
    // The language is shared by the whole process, so later tests need it put back.
    setChineseInterface(false);
}

TEST(ListenSidebar, ListenEntryComesAndGoesWithShutdown)
{
    FakeListen listen;
    HomeSidebar sidebar(appRouter(), nullptr);
    // Looked up by key, so the test does not depend on the interface language.
    const QString label = currentTranslations()->keyText("listen");
    EXPECT_EQ(sidebar.item(label), nullptr);
    listen.playBook();
    ASSERT_TRUE(waitUntil([&] { return sidebar.item(label) != nullptr; }));
    listen.controller->shutdown();
    EXPECT_TRUE(waitUntil([&] {
        // The entries of the last build go by deferred deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return sidebar.item(label) == nullptr;
    }));
}
