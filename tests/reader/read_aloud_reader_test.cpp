// Read-aloud over an open reader: the listen-from-here bar, following the spoken paragraph and
// the chapters the listening page's contents show.
#include "reader_fixture.h"
#include "support/loopback_http.h"
#include "tts/fake_tts_engine.h"
#include "tts/listen_controller.h"
#include "layout/page/reading_position.h"
#include "tts/ui/listen_views.h"
#include "tts/voice_list.h"
#include "view/page/notes/note_operations.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/ui/reader_route_page.h"
#include "view/page/reader/ui/reader_screen.h"

#include "app/router/app_router.h"
#include "view/widgets/tree_view.h"

#include <QPushButton>
#include <QTest>

namespace {

using testenv::waitUntil;

// Gives the reader a ListenController of its own, built on a fake engine that records what it is
// told to speak. It is installed as the shared instance, because functions such as
// prepareListening and initListening are not handed a controller.
class ReadAloudReaderTest : public readertest::ReaderDatabaseTest {
protected:
    void SetUp() override
    {
        ReaderDatabaseTest::SetUp();
        // The factory runs when the controller wants its engine, not here. The controller owns the
        // engine; the test keeps a plain pointer to it, which stays null until the factory has run
        // and must not be used after the controller is gone.
        controller = std::make_unique<ListenController>([this] {
            auto e = std::make_unique<testenv::FakeEngine>();
            e->locale = QStringLiteral("zh-CN");
            engine = e.get();
            return e;
        }, ListenController::EngineFactory(), &voices);
        ListenController::overrideInstance(controller.get());
    }
    void TearDown() override
    {
        // The override is removed before the controller is destroyed, so that nobody can reach a
        // dead instance. The base class comes last, undoing SetUp in reverse.
        ListenController::overrideInstance(nullptr);
        controller.reset();
        ReaderDatabaseTest::TearDown();
    }
    testenv::FakeEngine *engine = nullptr;
    // Declared before the controller, which holds a pointer to it, so that it is destroyed after
    // it.
    VoiceList voices;
    std::unique_ptr<ListenController> controller;
};

} // namespace

TEST_F(ReadAloudReaderTest, ListenFromHereShowsAwayFromTheSpokenPageAndBackReturns)
{
    const BookEntry book = readertest::importBook(readertest::writeTxtBook("listen.txt", 3, 60, "听"));
    auto screen = readertest::openScreen(book);
    ReaderController &reader = readertest::openController();
    auto *bar = screen->findChild<ListenFromHereBar *>();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());

    prepareListening(reader);
    controller->playChapter(0, 0, true, true);
    ASSERT_TRUE(waitUntil([&] { return engine->spoken.size() == 1; }));
    EXPECT_EQ(controller->bookId(), book.id);
    // The listening page's contents come from the book's toc.json.
    EXPECT_EQ(controller->chapters().size(), 3);
    // The page on screen is the one being spoken, so there is nowhere to go back to and the bar
    // stays hidden.
    EXPECT_FALSE(bar->isVisible());

    // Speech goes on in section 0 while the reader is moved to section 1; this difference is what
    // brings the bar up.
    reader.moveToSection(1, 0);
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible(); }));
    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !bar->isVisible(); }));
    // The back button moves the reader to the speech, here from section 1 to section 0.
    EXPECT_EQ(reader.currentSection()->sectionIndex, 0);

    reader.moveToSection(2, 0);
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible(); }));
    QTest::mouseClick(bar->listenButton(), Qt::LeftButton);
    // The listen button works the other way and moves the speech to the reader's section. The
    // count is a lower bound, since further paragraphs may have been spoken by the time it is
    // checked.
    ASSERT_TRUE(waitUntil([&] { return controller->currentSectionIndex() == 2 && engine->spoken.size() >= 2; }));
    EXPECT_TRUE(waitUntil([&] { return !bar->isVisible(); }));

    controller->shutdown();
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(ReadAloudReaderTest, TheListeningPagesContentsStartTheChosenChapter)
{
    const BookEntry book = readertest::importBook(readertest::writeTxtBook("contents.txt", 3, 5, "目"));
    // The engines are made first because the test looks at engine->spoken before anything has been
    // played.
    controller->initTtsEngines();
    initListening(book, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return controller->currentSectionIndex() == 0; }));
    EXPECT_TRUE(engine->spoken.isEmpty()); // initListening stands at the paragraph without speaking
    ListenRoutePage page(appRouter());
    page.resize(900, 700);
    page.show();
    QTest::mouseClick(page.buttons().contents, Qt::LeftButton);
    TreeView *drawer = page.contentsDrawer();
    ASSERT_NE(drawer, nullptr);
    // The tree sits inside a drawer, its parent widget, and it is the drawer's width and top edge
    // that are checked.
    EXPECT_LE(drawer->parentWidget()->width(), 300);
    EXPECT_EQ(drawer->parentWidget()->y(), 41);
    // The third chapter's row.
    QTest::mouseClick(drawer->viewport(), Qt::LeftButton, {}, drawer->rowRect(2).center());
    ASSERT_TRUE(waitUntil([&] { return !engine->spoken.isEmpty(); }));
    // Row 2 counted from zero is chapter 3 in the book's own numbering, so the speech has to begin
    // with that chapter's heading.
    EXPECT_EQ(controller->currentSectionIndex(), controller->chapters()[2].sectionIndex);
    EXPECT_TRUE(engine->spoken.first().contains(QStringLiteral("第3章"))) << engine->spoken.first().toStdString();
    // Choosing a chapter also closes the drawer, after which the page gives null for it.
    EXPECT_EQ(page.contentsDrawer(), nullptr);
}

TEST_F(ReadAloudReaderTest, ReadAlongWithTheBooksReaderOpenOnlyClosesTheListeningPage)
{
    const BookEntry book = readertest::importBook(readertest::writeTxtBook("along.txt", 2, 5, "跟"));
    auto screen = readertest::openScreen(book);
    controller->initTtsEngines();
    // Listening stands in section 1 while the reader is still in section 0, so a move of the
    // reader would show in the last check.
    initListening(book, 1, 0);
    ASSERT_TRUE(waitUntil([&] { return controller->currentSectionIndex() == 1; }));
    AppRouter router;
    ASSERT_TRUE(router.push(routes::ListenRoute));
    ASSERT_EQ(router.rootNames().last(), routes::ListenRoute);
    // A reader for this book is already open, so taking the listening page off this router is all
    // that is needed.
    readAlong(nullptr, router);
    EXPECT_NE(router.rootNames().last(), routes::ListenRoute);
    // The reader follows the spoken paragraph itself; nothing else moved.
    EXPECT_EQ(readertest::openController().currentSection()->sectionIndex, 0);
}

TEST_F(ReadAloudReaderTest, TheReaderFollowsIntoAChapterNotLaidOutYet)
{
    const BookEntry book = readertest::importBook(readertest::writeTxtBook("follow.txt", 6, 60, "跟"));
    auto screen = readertest::openScreen(book);
    ReaderController &reader = readertest::openController();
    prepareListening(reader);
    controller->playChapter(0, 0, true, true);
    ASSERT_TRUE(waitUntil([&] { return engine->spoken.size() == 1; }));
    // The reader must be following before the jump; otherwise the later checks could not tell
    // following from a chance match.
    ASSERT_TRUE(waitUntil([&] { return isAtTtsPosition(reader); }));
    // Far from the current chapter, so nothing has laid it out.
    ASSERT_FALSE(reader.layout()->sectionPagesOf(4).has_value());

    controller->playChapter(4, 0, true, true);
    // The current section is tested for null first, as the wait may look at it while the reader is
    // between sections.
    ASSERT_TRUE(waitUntil([&] { return reader.currentSection() && reader.currentSection()->sectionIndex == 4; }));
    EXPECT_EQ(reader.ttsPosition(), (PagePosition{ 4, 0 }));
    EXPECT_TRUE(isAtTtsPosition(reader));
}
