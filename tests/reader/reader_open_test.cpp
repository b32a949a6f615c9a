/*
 * Opens generated books in a real ReaderScreen, sends keys, wheel turns and clicks to its page
 * view, and reads the outcome from the controller, the database and the window. press() and
 * wheel() return once a turn has come to rest, so a page number can be compared straight after
 * them. Closing a book means destroying its screen, and several tests check what that sets off.
 * Page elements do not outlast a relayout or the closing, so tests copy paragraph numbers out of
 * them first.
 */
#include "app/core/service_locator.h"
#include "app/window/window_geometry.h"
#include "book/store/book_store.h"
#include "data/database/app_database.h"
#include "data/database/register_database.h"
#include "i18n/paired_text.h"
#include "layout/page/layout_manager.h"
#include "layout/page/page_navigation.h"
#include "layout/page/text_measure.h"
#include "settings/box_store.h"
#include "view/page/bookshelf/cover_cache.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_session.h"
#include "view/page/reader/ui/reader_focus.h"
#include "view/page/reader/ui/reader_page_view.h"
#include "view/page/reader/ui/reader_route_page.h"
#include "view/page/reader/ui/reader_screen.h"

#include "reader_fixture.h"
#include "reader_test_support.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace readertest;

namespace {

class ReaderOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
    }
    void TearDown() override
    {
        // The delayed save of the position must run while the database is still registered; the
        // reset comes after it.
        readingProgressDebouncer().flush();
        ServiceLocator::instance().reset();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
    }

    static ReaderPageView *pageView(ReaderScreen &screen) { return screen.readerIndex()->routePage()->pageView(); }
    static int page() { return openController().currentPageIndex(); }
    // Gives -1 for a book without a current section, which no real section index can equal.
    static int section() { return openController().currentSection() ? openController().currentSection()->sectionIndex : -1; }
    // Waits until the page-turn animation has stopped and the page change it started is done.
    static void settle()
    {
        // A missing page controller counts as at rest. The outcome of the wait is not returned, so
        // a turn that hangs shows up in the page number the test compares next.
        QTest::qWaitFor([] {
            PageController *c = openController().pageController();
            return !c || !c->isAnimating();
        });
        QTest::qWait(30);
    }
    static void press(QWidget *target, Qt::Key key, bool autoRepeat = false)
    {
        // Sent straight to the widget, so the key arrives whether or not the window has the focus.
        // Press and release carry the same repeat flag.
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(target, &up);
        settle();
    }
    static void wheel(QWidget *target, int angle)
    {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        // An angle of 120 is one notch of an ordinary wheel, and a negative one turns towards the
        // reader, which goes forward in the book. The event is placed in the middle of the widget.
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
        settle();
    }
    // Waits until the book row holds a saved position.
    static BookEntry savedRow(const QString &id, int paragraph)
    {
        BookEntry row;
        // Each poll reads the row again. On a timeout the last row read is returned, and the
        // caller's own checks then show what differs.
        QTest::qWaitFor([&] {
            row = bookRow(id);
            return row.lastReadParaIndex && *row.lastReadParaIndex == paragraph;
        });
        return row;
    }
    static const ContentElement *firstElementOnScreen()
    {
        // The pointer belongs to the layout and not to the caller. Copy what is needed from it
        // before the screen closes or is resized. Null when no run is on screen.
        const std::optional<PageRun> run = firstRunOnScreen(*openController().layout());
        return run ? run->run->element.get() : nullptr;
    }
};

TEST_F(ReaderOpenTest, ABookOpensAtItsStartAndKeysAndTheWheelTurnOnePage)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("一.txt"), 6, 30, QStringLiteral("甲")));
    auto screen = openScreen(book);
    ASSERT_TRUE(screen->readerIndex());
    EXPECT_TRUE(isReaderOpen());
    EXPECT_EQ(section(), 0);
    EXPECT_EQ(page(), 0);
    // The steps below go as far as page 3, so the first section needs at least four pages for them
    // to stay inside it.
    ASSERT_GT(openController().currentSection()->pageCount, 3);
    EXPECT_EQ(openController().currentPageData()->status, PageDataStatus::success);

    QWidget *view = pageView(*screen);
    // The steps build on each other and their order matters: the pages run 1, 2, 2, 3, 2, 1, 0.
    // The repeated key leaves the page at 2, so holding a key down does not race through the book.
    const struct {
        const char *what;
        std::function<void()> input;
        int page;
    } steps[] = {
        { "right arrow", [&] { press(view, Qt::Key_Right); }, 1 },
        { "page down", [&] { press(view, Qt::Key_PageDown); }, 2 },
        { "page down repeated", [&] { press(view, Qt::Key_PageDown, true); }, 2 },
        { "wheel down", [&] { wheel(view, -120); }, 3 },
        { "wheel up", [&] { wheel(view, 120); }, 2 },
        { "left arrow", [&] { press(view, Qt::Key_Left); }, 1 },
        { "page up", [&] { press(view, Qt::Key_PageUp); }, 0 },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        step.input();
        EXPECT_EQ(page(), step.page);
    }
    // Created only now, so it holds nothing from the turns above. The book stands on its first
    // page, and one more step back must give a message and no move.
    ToastCapture toasts;
    press(view, Qt::Key_PageUp);
    EXPECT_EQ(page(), 0);
    EXPECT_EQ(toasts.messages, QStringList{ pairedText("已经是第一页了", "No more pages") });
}

TEST_F(ReaderOpenTest, OnlyAClickOnABlankSpotTurnsThePage)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("二.txt"), 3, 30, QStringLiteral("乙")));
    auto screen = openScreen(book);
    QWidget *view = pageView(*screen);
    // The footer band holds no text runs: the halves of the page there are blank.
    const int blankY = view->height() - 5;
    // The side decides the direction: 40 pixels from the right edge goes forward, 40 from the left
    // goes back.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(view->width() - 40, blankY));
    settle();
    EXPECT_EQ(page(), 1);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(40, blankY));
    settle();
    EXPECT_EQ(page(), 0);
    // A click on a character selects, it does not turn.
    const std::optional<PageRun> run = firstRunOnScreen(*openController().layout());
    ASSERT_TRUE(run);
    // The centre of the first run in view coordinates: content origin, plus the run's offset, plus
    // half its size. Both clicks below use this height, and the page is compared after the two of
    // them.
    const QPointF onText = PageGeometry::current().contentOrigin + run->run->offset + QPointF(run->run->width / 2, run->run->height / 2);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(int(view->width() - 100), int(onText.y())));
    settle();
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, onText.toPoint());
    settle();
    EXPECT_EQ(page(), 0);
}

TEST_F(ReaderOpenTest, ThePositionIsSavedAfterTurnsAndReopeningLandsOnTheSamePageAlsoAfterARestart)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("三.txt"), 4, 30, QStringLiteral("丙")));
    auto screen = openScreen(book);
    QWidget *view = pageView(*screen);
    for (int i = 0; i < 3; ++i)
        press(view, Qt::Key_PageDown);
    ASSERT_EQ(page(), 3);
    const ContentElement *first = firstElementOnScreen();
    ASSERT_TRUE(first);
    // Copied out now, because the element goes with the screen two steps further on.
    const int paragraph = first->paragraphIndex;
    screen.reset();
    EXPECT_FALSE(isReaderOpen());
    // With the screen gone the controller has left the locator, so openController() must not be
    // called again until another book is open.
    EXPECT_FALSE(ServiceLocator::instance().isRegistered<ReaderController>());
    // The save waits for 0.5 s of quiet and still arrives after the book closed.
    const BookEntry saved = savedRow(book.id, paragraph);
    ASSERT_TRUE(saved.lastReadSectionIndex);
    EXPECT_EQ(*saved.lastReadSectionIndex, 0);
    ASSERT_TRUE(saved.readStartTime);

    // Opened from the row just read and not from the one kept since the import, which knows
    // nothing of the three turns.
    screen = openScreen(saved);
    EXPECT_EQ(section(), 0);
    EXPECT_EQ(page(), 3);
    screen.reset();

    // A restart: database and boxes closed and opened again, measuring caches emptied.
    restartStores();
    // The row is read again from the reopened database, so the position must have reached the disk
    // and not just memory.
    screen = openScreen(bookRow(book.id));
    EXPECT_EQ(section(), 0);
    EXPECT_EQ(page(), 3);
}

TEST_F(ReaderOpenTest, ABookClosedRightAfterATurnHasItsPositionInItsRowAtOnce)
{
    // Unlike the test above, which polls until the position arrives, this one reads the row a
    // single time. It passes only if closing the book brings the waiting save forward.
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("三.txt"), 4, 30, QStringLiteral("丙")));
    auto screen = openScreen(book);
    QWidget *view = pageView(*screen);
    press(view, Qt::Key_PageDown);
    press(view, Qt::Key_PageDown);
    ASSERT_EQ(page(), 2);
    const ContentElement *first = firstElementOnScreen();
    ASSERT_TRUE(first);
    // Kept as a plain number, since the element is gone once the screen is closed.
    const int paragraph = first->paragraphIndex;
    screen.reset();
    // No waiting: the row is read before the save's quiet time has passed.
    const BookEntry row = bookRow(book.id);
    ASSERT_TRUE(row.lastReadParaIndex);
    EXPECT_EQ(*row.lastReadParaIndex, paragraph);
    screen = openScreen(row);
    EXPECT_EQ(page(), 2);
}

TEST_F(ReaderOpenTest, TheBookIsMarkedFinishedAtItsLastPageNotWhenTheLastSectionIsEntered)
{
    // Pages change at once: no turn paints the next section's page, so nothing lays it out early.
    ReaderConfig config = readerConfigDefaults();
    // Set before the screen opens, so that the reader is built with this type from the start.
    config.turnPageType = PageViewType::none;
    applyReaderConfig(config);
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("九.txt"), 2, 30, QStringLiteral("壬")));
    auto screen = openScreen(book);
    QWidget *view = pageView(*screen);
    const int last = int(openController().bookSections().size()) - 1;
    ASSERT_GT(last, 0);
    // Turns until the last section is reached. The limit of 40 ends the loop if the reader stops
    // moving, and the assertions after it then fail instead of the test hanging.
    for (int i = 0; i < 40 && section() < last; ++i)
        press(view, Qt::Key_PageDown);
    ASSERT_EQ(section(), last);
    ASSERT_EQ(page(), 0);
    // The section is laid out by the move into it.
    ASSERT_TRUE(QTest::qWaitFor([] { return openController().currentSection()->status == BookSectionStatus::success; }, 5000));
    ASSERT_GT(openController().currentSection()->pageCount, 1);
    // Gives a finish mark set too early the time to be written, so that its absence below means
    // something.
    settle();
    EXPECT_FALSE(bookRow(book.id).readFinishTime);
    // Pages count from 0: with a pageCount of 5 the loop stops on page 4.
    for (int i = 0; i < 40 && page() < openController().currentSection()->pageCount - 1; ++i)
        press(view, Qt::Key_PageDown);
    EXPECT_FALSE(openController().hasNextPage());
    // The mark may be written some time after the turn, so the row is polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bookRow(book.id).readFinishTime.has_value(); }, 5000));
}

TEST_F(ReaderOpenTest, ANewTurnTypeDuringATurnNeverTurnsThePageBack)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("十.txt"), 2, 30, QStringLiteral("癸")));
    auto screen = openScreen(book);
    QWidget *view = pageView(*screen);
    press(view, Qt::Key_PageDown);
    press(view, Qt::Key_PageDown);
    ASSERT_EQ(page(), 2);
    ReaderController &controller = openController();
    // A tap one pixel inside the right edge starts a turn forward from page 2. It goes directly to
    // the animation, because press() would wait until the turn was over.
    controller.pageTurnAnimation()->tapNextPage(QPointF(PageGeometry::current().readerAreaWidth - 1, 100));
    ASSERT_TRUE(controller.pageController()->isAnimating());
    // Replaces the presentation in the middle of the turn, which is the situation under test; the
    // assertion above makes sure that the turn is really running.
    controller.rebuildPageTurnAnimation(PageViewType::slideHorizontal);
    // Steps the animation by hand, at most 100 times. The page controller is asked for anew each
    // time, since the rebuild may have replaced it.
    for (int i = 0; i < 100 && controller.pageController()->isAnimating(); ++i)
        controller.pageController()->advance(16);
    settle();
    // The page where the interrupted turn began: it went neither forward nor back to page 1.
    EXPECT_EQ(page(), 2);
    // The new presentation turns as usual.
    press(view, Qt::Key_PageDown);
    EXPECT_EQ(page(), 3);
}

TEST_F(ReaderOpenTest, OpeningASecondBookNeverDisposesTheOtherBooksObjects)
{
    const BookEntry a = importBook(writeTxtBook(QStringLiteral("甲.txt"), 3, 30, QStringLiteral("子")));
    const BookEntry b = importBook(writeTxtBook(QStringLiteral("乙.txt"), 3, 30, QStringLiteral("丑")));
    auto first = openScreen(a);
    // The test holds a share of the first session, so its closed flag can still be read once the
    // second book has taken over.
    const std::shared_ptr<ReaderSession> sessionA = first->session();
    // The second reader opens while the first screen still exists (a route replace).
    auto second = openScreen(b);
    // Opening the second book closes the first session, although the first screen still exists.
    EXPECT_TRUE(sessionA->closed);
    EXPECT_EQ(openController().bookId(), b.id);
    first.reset(); // the first screen leaves after the second opened
    ASSERT_TRUE(ServiceLocator::instance().isRegistered<ReaderController>());
    // The controller must be that of the second book and still in use: the late end of the first
    // screen may clear only what was its own.
    ReaderController &controller = openController();
    EXPECT_EQ(controller.bookId(), b.id);
    EXPECT_FALSE(controller.isDisposed());
    EXPECT_TRUE(isReaderOpen());
    press(pageView(*second), Qt::Key_PageDown);
    EXPECT_EQ(page(), 1);
    second.reset();
    EXPECT_FALSE(ServiceLocator::instance().isRegistered<ReaderController>());
    // When the last reader goes, its whole scope goes with it and not the controller alone.
    EXPECT_FALSE(ServiceLocator::instance().hasScope(QStringLiteral("reader")));
    EXPECT_FALSE(isReaderOpen());
}

TEST_F(ReaderOpenTest, AResizeReturnsToTheFirstElementThatWasOnScreen)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("四.txt"), 2, 60, QStringLiteral("丁")));
    auto screen = openScreen(book);
    QWidget *view = pageView(*screen);
    for (int i = 0; i < 4; ++i)
        press(view, Qt::Key_PageDown);
    const ContentElement *anchor = firstElementOnScreen();
    ASSERT_TRUE(anchor);
    // Paragraph and index together name the element. They are copied because the resize lays the
    // section out again and replaces the element objects.
    const int paragraph = anchor->paragraphIndex;
    const int index = anchor->indexInParagraph;
    // A stale stored position: the resize must not go back to it.
    ServiceLocator::instance().get<AppDatabase>().update(
        QStringLiteral("UPDATE book SET last_read_section_index = 0, last_read_para_index = 0, "
                       "last_read_element_index = 0 WHERE id = ?"),
        { book.id });
    // Both calls are needed: layout reads its size from the window facts, while the widget has its
    // own. At 620 the window is still not a small one.
    setWindowSize(620, 520);
    screen->resize(620, 520);
    // Looks for the element on whichever page is shown, since the page number changes with the
    // size of the window.
    auto holdsAnchor = [&] {
        const PageDataPtr data = openController().currentPageData();
        if (data->status != PageDataStatus::success)
            return false;
        for (const RunBox *run : data->page->runs())
            if (run->element && run->element->paragraphIndex == paragraph && run->element->indexInParagraph == index)
                return true;
        return false;
    };
    // Finding the element is not enough, because the old page also holds it until the resize has
    // been dealt with; the flag has to be cleared as well.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !openController().windowResized && holdsAnchor(); }, 5000));
    // Going back to the stale stored position would end on page 0, so a later page shows that the
    // anchor was used.
    EXPECT_GT(page(), 0);
}

TEST_F(ReaderOpenTest, ReadingTimeAndTheWordsOfPagesLeftAreRecorded)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("五.txt"), 2, 30, QStringLiteral("戊")));
    auto screen = openScreen(book);
    // A little over a second, so that at least one whole second of reading can be recorded.
    QTest::qWait(1100);
    // Leaving the page is what records its words, so the query comes after a turn.
    press(pageView(*screen), Qt::Key_PageDown);
    const auto rows = ServiceLocator::instance().get<AppDatabase>().select(
        QStringLiteral("SELECT read_seconds, word_count FROM read_record WHERE book_id = ?"), { book.id });
    // Time and words belong to one record of the book, not to a row each.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_GE(std::get<qint64>(rows.row(0).at(0)), 1);
    EXPECT_GT(std::get<qint64>(rows.row(0).at(1)), 0);
}

TEST_F(ReaderOpenTest, ABookWithoutSectionsOpensWithoutACurrentSection)
{
    BookEntry book = importBook(writeTxtBook(QStringLiteral("六.txt"), 2, 10, QStringLiteral("己")));
    // Removed after the import, so the book has its row in the database but no list of sections.
    QFile::remove(BookFolder(book.id).filePath(QStringLiteral("sections.json")));
    // openScreen() accepts this book, because a loaded reader without a current section counts as
    // settled.
    auto screen = openScreen(book);
    EXPECT_FALSE(openController().currentSection());
    ToastCapture toasts;
    // With no section there is no next page, so the key must end in the same message as on the
    // last page of a book.
    press(pageView(*screen), Qt::Key_PageDown);
    EXPECT_EQ(toasts.messages, QStringList{ pairedText("已经是最后一页了", "No more pages") });
}

// A window that records what closing the reader asks of it.
class RecordingWindow : public WindowManager {
public:
    bool fullScreen = false;
    // Every call is appended, so comparing the whole list also catches a size or position that is
    // set twice.
    std::vector<QSizeF> sizes;
    std::vector<QPointF> positions;
    // The test sets this answer for each case. The calls with empty bodies are there because the
    // interface asks for them, and leave no record.
    bool isFullScreen() const override { return fullScreen; }
    bool isMaximized() const override { return false; }
    QPointF position() const override { return {}; }
    void setSize(const QSizeF &size) override { sizes.push_back(size); }
    void setPosition(const QPointF &position) override { positions.push_back(position); }
    void center() override {}
    void maximize() override {}
    void unmaximize() override {}
    void minimize() override {}
    void startDrag() override {}
    void requestClose() override {}
};

TEST_F(ReaderOpenTest, ClosingRestoresTheMainWindowGeometry)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("八.txt"), 2, 10, QStringLiteral("辛")));
    // A stored size and position are both restored, and without a position only the size is. A
    // size of 0 by 0 restores nothing, and neither does a window in full screen, even with a
    // geometry stored.
    const struct {
        WindowInfo stored;
        bool fullScreen;
        std::vector<QSizeF> sizes;
        std::vector<QPointF> positions;
    } cases[] = {
        { WindowInfo{ 900, 650, 40.0, 30.0 }, false, { QSizeF(900, 650) }, { QPointF(40, 30) } },
        { WindowInfo{ 900, 650, std::nullopt, std::nullopt }, false, { QSizeF(900, 650) }, {} },
        { WindowInfo{ 0, 0, std::nullopt, std::nullopt }, false, {}, {} },
        { WindowInfo{ 900, 650, 40.0, 30.0 }, true, {}, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        ASSERT_TRUE(writeSetting(mainWindowInfoSetting(), c.stored));
        RecordingWindow window;
        window.fullScreen = c.fullScreen;
        // The window is a local of this pass, so the pointer to it is taken back below before it
        // goes out of scope.
        setDesktopWindowManager(&window);
        auto screen = openScreen(book);
        // Destroying the screen is the close under test; the lists are compared only after it.
        screen.reset();
        setDesktopWindowManager(nullptr);
        EXPECT_EQ(window.sizes, c.sizes);
        EXPECT_EQ(window.positions, c.positions);
    }
}

TEST_F(ReaderOpenTest, ClosingReloadsTheShelfCoversAndGivesUpTheFocusAfterTheNextFrame)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("十.txt"), 2, 10, QStringLiteral("癸")));
    installSelectionMenuCloser();
    auto screen = openScreen(book);
    // A field in a window of its own, so its focus does not vanish merely because the reader is
    // destroyed.
    QLineEdit field;
    field.show();
    field.activateWindow();
    field.setFocus();
    // The field must really hold the focus first, or the last check would pass without anything
    // having been given up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field.hasFocus(); }, 2000));
    const int before = coverRefreshCounter().value();
    screen.reset();
    // No events are processed between the reset and this line, so a refresh done directly during
    // closing would be seen here.
    EXPECT_EQ(coverRefreshCounter().value(), before) << "not before the next frame";
    // Waits for exactly one more than before, so two refreshes arriving together would not satisfy
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return coverRefreshCounter().value() == before + 1; }, 2000));
    EXPECT_FALSE(field.hasFocus());
}

TEST_F(ReaderOpenTest, AFailedOpeningShowsItsErrorAndLogsIt)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("七.txt"), 2, 10, QStringLiteral("庚")));
    QFile sections(BookFolder(book.id).filePath(QStringLiteral("sections.json")));
    ASSERT_TRUE(sections.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // JSON that breaks off inside the first object, so reading the sections has to fail, unlike a
    // missing file, which opens as a book without sections.
    sections.write("[{\"uri\": 5");
    sections.close();
    // Started before the screen is built, so that no message from the opening is missed.
    testenv::LogCapture logs;
    setWindowSize(800, 600);
    // Built directly because openScreen() would report the error text as a test failure, and here
    // that text is the expected result.
    ReaderScreen screen(book, std::nullopt);
    screen.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !screen.errorText().isEmpty(); }, 10000));
    EXPECT_FALSE(screen.readerIndex());
    EXPECT_TRUE(logs.contains(QStringLiteral("Reader Load Error"), LogLevel::Error));
}

} // namespace
