/*
 * Drives the home shell through a real main window, its router and its settings, and checks what
 * the user would see and what gets stored. Most tests open a window at a chosen size, navigate
 * with the router or by simulated clicks and keys, let pending work settle, then read back route
 * names, widget state and settings. Settings, interface language, the reader-open flag and the
 * service locator live outside the fixture, so it puts them in a known state around each test.
 * Tests that need shelf data register and seed a database before they build any widgets.
 */
#include "app/core/service_locator.h"
#include "app/router/route_args.h"
#include "app/ui/app_root_view.h"
#include "app/ui/app_shell_frame.h"
#include "app/ui/bottom_navigation_bar.h"
#include "app/ui/home_layout.h"
#include "app/ui/home_sidebar.h"
#include "app/ui/main_window.h"
#include "app/ui/route_stack_view.h"
#include "app/window/window_geometry.h"
#include "book/import/import_queue.h"
#include "book/import/ui/import_widgets.h"
#include "data/database/dao/book_dao.h"
#include "data/database/register_database.h"
#include "data/database/table_ops.h"
#include "data/database/shelf/shelf_providers.h"
#include "i18n/paired_text.h"
#include "i18n/ui/translation_provider.h"
#include "settings/app_settings.h"
#include "settings/ui/settings_dialog.h"
#include "shell_test_support.h"
#include "support/test_env.h"
#include "tts/ui/listen_views.h"
#include "view/page/bookshelf/bookshelf_settings.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/page_header.h"
#include "view/widgets/settings_tiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>
#include <tuple>

using namespace routes;

namespace {
// Holds one router and at most one window per test. The helpers that look into the window
// dereference it, so open() has to run before home(), resize(), selectedItems() or shownBars().
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These three are process-wide, so what an earlier test left behind would otherwise leak
        // in. English matters here because the tests find sidebar entries by their visible label.
        shelltest::freshSettings();
        setChineseInterface(false);
        setReaderOpen(false);
    }
    void TearDown() override
    {
        // The window goes first and pending work runs out before the services are dropped, so that
        // the window's widgets are gone before a registered database is.
        window.reset();
        shelltest::settle();
        ServiceLocator::instance().reset();
    }

    // The window lets the test go below 600 px, as development builds do.
    MainWindow &open(int width = 1000, int height = 700)
    {
        // Assigning over a living window would build the new one before deleting the old, so a
        // test that opens twice resets the pointer in between.
        window = shelltest::showMainWindow(router, width, height);
        // Qt holds a resize to the current minimum size, so the minimum is lowered before the
        // requested size is applied again.
        window->setMinimumSize(200, 400);
        window->resize(width, height);
        shelltest::settle();
        return *window;
    }
    void resize(int width, int height = 700)
    {
        window->resize(width, height);
        shelltest::settle();
    }
    // Looked up on each call, and null when the window holds no home layout.
    HomeLayout *home() const { return window->findChild<HomeLayout *>(); }
    QStringList selectedItems() const
    {
        // Labels come in sidebar order. Comparing the whole list with one name proves both that
        // this entry is selected and that no other is.
        QStringList out;
        for (SidebarItem *i : home()->sidebar()->items())
            if (i->isSelected())
                out << i->label();
        return out;
    }
    QList<BottomNavigationBar *> shownBars() const
    {
        QList<BottomNavigationBar *> out;
        // A bar counts only if it is visible and also reports itself as rendered, so a bar that
        // merely exists in the widget tree is left out.
        for (BottomNavigationBar *bar : shelltest::visibleOf<BottomNavigationBar>(window.get()))
            if (bar->rendered())
                out << bar;
        return out;
    }

    // Declared before the window, which is made with it: members are destroyed in reverse order,
    // so the router outlives the window. It also keeps its routes when a test replaces the window.
    AppRouter router;
    std::unique_ptr<MainWindow> window;
};
} // namespace

TEST_F(ShellTest, WideWindowsShowTheCaptionStripAndTheSidebarSmallOnesTheBottomBar)
{
    open(1000, 700);
    ASSERT_NE(home(), nullptr);
    EXPECT_EQ(home()->frame()->captionStrip()->height(), 24);
    EXPECT_TRUE(home()->sidebarShown());
    EXPECT_GE(home()->sidebar()->width(), 150);
    EXPECT_TRUE(shownBars().isEmpty());
    EXPECT_EQ(selectedItems(), QStringList { QStringLiteral("Home") });

    // 599 and 600 are the two sides of the switch: at 599 the bottom bar replaces the sidebar, and
    // at 600 further down the sidebar is back.
    resize(599);
    EXPECT_FALSE(home()->sidebarShown());
    ASSERT_EQ(shownBars().size(), 1);
    EXPECT_EQ(shownBars()[0]->selectedIndex(), 0);
    EXPECT_GT(shownBars()[0]->height(), 0);

    // Buttons and selectedIndex share one numbering, so button 1 leads to the bookshelf and index
    // 1 must then be the selected one.
    QTest::mouseClick(shownBars()[0]->buttons()[1], Qt::LeftButton);
    shelltest::settle();
    EXPECT_EQ(router.shellNames(), QStringList { BookshelfRoute });
    ASSERT_EQ(shownBars().size(), 1);
    EXPECT_EQ(shownBars()[0]->selectedIndex(), 1);

    resize(600);
    EXPECT_TRUE(home()->sidebarShown());
    // At the narrowest width that still shows it, the sidebar has exactly its lower limit of 150.
    EXPECT_EQ(home()->sidebar()->width(), 150);
    EXPECT_TRUE(shownBars().isEmpty());
}

// A wide window never shows the tab entries, so it makes them when it first gets narrow; made
// then, the bar shows and works as one made on a window that started narrow.
TEST_F(ShellTest, TheBottomBarMadeWhenTheWindowNarrowsMatchesOneMadeNarrow)
{
    for (const bool chinese : { false, true }) {
        SCOPED_TRACE(chinese ? "zh" : "en");
        setChineseInterface(chinese);
        // The router survives from the previous round, which ended on the statistics page. Without
        // this the second round would start with another tab selected.
        router.replace(HomeRoute);
        open(599);
        ASSERT_EQ(shownBars().size(), 1);
        // Reference picture of a bar built narrow, kept to compare with the bar that is built
        // later by resizing.
        const QImage madeNarrow = shownBars()[0]->grab().toImage();
        window.reset();
        shelltest::settle();

        open(1000);
        ASSERT_TRUE(shownBars().isEmpty());
        // findChildren also returns hidden bars, which shownBars() would skip, so this can look
        // inside a bar that is not on show.
        for (BottomNavigationBar *bar : window->findChildren<BottomNavigationBar *>()) {
            EXPECT_TRUE(bar->buttons().isEmpty()) << "nothing of the bar is made while the window is wide";
            EXPECT_EQ(bar->playerBar(), nullptr);
        }
        resize(599);
        ASSERT_EQ(shownBars().size(), 1);
        BottomNavigationBar *bar = shownBars()[0];
        ASSERT_EQ(bar->buttons().size(), BottomNavigationBar::items().size());
        ASSERT_NE(bar->playerBar(), nullptr);
        EXPECT_TRUE(bar->playerBar()->isHidden()) << "read-aloud is not running";
        EXPECT_EQ(bar->height(), 50 + 17);
        for (int i = 0; i < bar->buttons().size(); ++i) {
            QPushButton *b = bar->buttons()[i];
            EXPECT_TRUE(b->isVisible());
            auto *label = b->findChild<QLabel *>(QStringLiteral("label"));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), BottomNavigationBar::items()[i].label());
            EXPECT_FALSE(label->text().isEmpty());
        }
        EXPECT_EQ(bar->buttons()[0]->property("variant").toString(), QStringLiteral("secondary"));
        // Style sheet, palette and fonts as the bar made with the window.
        EXPECT_EQ(bar->grab().toImage(), madeNarrow);

        // Matching pixels do not prove that the late-made buttons are connected, so one is clicked
        // as well.
        QTest::mouseClick(bar->buttons()[2], Qt::LeftButton);
        shelltest::settle();
        EXPECT_EQ(router.shellNames(), QStringList { StatisticsRoute });
        ASSERT_EQ(shownBars().size(), 1);
        EXPECT_EQ(shownBars()[0]->selectedIndex(), 2);
        window.reset();
        shelltest::settle();
    }
    setChineseInterface(false);
}

// The window's widgets exist before the interface font is set; the pages still show in it.
TEST_F(ShellTest, HomeShowsInTheInterfaceFont)
{
    const QFont before = QApplication::font();
    QFont other = before;
    // Starts from a font set in points, so the 14 pixels found after opening must come from
    // building the window and not from the font that was there before.
    other.setPointSize(9);
    QApplication::setFont(other);
    open();
    const QFont interface = QApplication::font();
    ASSERT_EQ(interface.pixelSize(), 14);
    int checked = 0;
    for (QWidget *w : shelltest::visibleOf<QWidget>(window.get())) {
        if (!qobject_cast<QLabel *>(w) && !qobject_cast<QPushButton *>(w))
            continue;
        // Qt sets WA_SetFont on a widget that was given its own font, and children inherit from
        // it. A label below such a widget may rightly differ, so the whole parent chain is
        // searched before comparing.
        bool ownFont = false;
        for (QWidget *p = w; p && !ownFont; p = p->parentWidget())
            ownFont = p->testAttribute(Qt::WA_SetFont);
        if (ownFont)
            continue;
        ++checked;
        EXPECT_EQ(w->font().pixelSize(), 14) << w->metaObject()->className() << " " << w->objectName().toStdString();
        EXPECT_EQ(w->font().family(), interface.family());
    }
    // Guards against an empty pass: if the filters above skipped nearly everything, the loop would
    // have compared too little to mean anything.
    EXPECT_GT(checked, 10);
    // The window is deleted before the application font is put back, so its widgets do not have to
    // react to the change.
    window.reset();
    QApplication::setFont(before);
}

// The root view is made inside the window's drop zone: files dropped anywhere on the window reach
// the import queue.
TEST_F(ShellTest, FilesDroppedOnTheWindowReachTheImportQueue)
{
    open();
    auto *zone = window->findChild<ImportDropZone *>();
    ASSERT_NE(zone, nullptr);
    EXPECT_TRUE(zone->isAncestorOf(window->rootView()));
    EXPECT_EQ(zone->geometry(), window->rect());

    const QString dir = testenv::makeTempDir(QStringLiteral("drop"));
    const QString file = QDir(dir).filePath(QStringLiteral("dropped on the window.txt"));
    // The import is given a copy in a temporary directory, so the queue works on a path of its own
    // and not on the shared fixture.
    ASSERT_TRUE(QFile::copy(testenv::fixture(QStringLiteral("layout/english.txt")), file));
    QMimeData mime;
    mime.setUrls({ QUrl::fromLocalFile(file) });
    // Delivered to the widget under the pointer, as a real drop is; it travels up to the zone.
    const QPoint at(600, 300);
    // childAt returns the deepest child at that point. It must differ from the zone, or the events
    // would reach the zone directly and their way up through the parents would go untested.
    QWidget *under = window->childAt(at);
    ASSERT_NE(under, nullptr);
    ASSERT_NE(under, zone);
    // Drag and drop events carry positions relative to the widget that receives them, not to the
    // window.
    const QPoint local = under->mapFrom(window.get(), at);
    // The enter event has to come first: Qt hands the later drop to the widget that accepted the
    // enter.
    QDragEnterEvent enter(local, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(under, &enter);
    EXPECT_TRUE(zone->dragging());
    QDropEvent drop(QPointF(local), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(under, &drop);
    EXPECT_FALSE(zone->dragging());
    EXPECT_NE(ImportQueue::instance().findImportItem(file), nullptr);
}

// Views take their texts through translationsOf: every page, shell or full-window, finds the
// provider above it.
TEST_F(ShellTest, EveryPageLiesUnderTheTranslationProvider)
{
    open();
    // The two pushes land on different stacks: the notes page inside the shell, the reader on the
    // root stack above it. Both current pages are then checked.
    router.push(NotesBookRoute, NotesBookRouteArgs {});
    router.push(ReaderRoute, ReaderRouteArgs {});
    shelltest::settle();
    const QList<const QWidget *> pages { home()->shellView()->currentPage(), window->rootView()->rootStackView()->currentPage() };
    for (const QWidget *page : pages) {
        ASSERT_NE(page, nullptr);
        std::shared_ptr<const Translations> tr;
        // A throw is recorded as a failure and leaves the pointer null, so the assertion after it
        // ends the test before the pointer is used.
        EXPECT_NO_THROW(tr = translationsOf(page));
        ASSERT_TRUE(tr);
        EXPECT_EQ(tr->keyText("copied"), QStringLiteral("Copied"));
    }
}

TEST_F(ShellTest, TheBottomBarSelectsNothingWhenNoTabRouteIsActive)
{
    open(599);
    router.push(NotesBookRoute, NotesBookRouteArgs {});
    shelltest::settle();
    // Goes through the bars under the home layout whether shown or not, and -1 stands for no
    // selection.
    for (BottomNavigationBar *bar : home()->findChildren<BottomNavigationBar *>())
        EXPECT_EQ(bar->selectedIndex(), -1);
}

TEST_F(ShellTest, ChoosingABuiltInTagStoresItAndShowsTheBookshelf)
{
    open();
    // item() finds an entry by its label and gives null when it is not listed, hence the check
    // before the click.
    SidebarItem *finished = home()->sidebar()->item(QStringLiteral("Finished"));
    ASSERT_NE(finished, nullptr);
    QTest::mouseClick(finished, Qt::LeftButton);
    shelltest::settle();
    // What is stored is the tag's code, not the label that was clicked.
    EXPECT_EQ(readSetting(bookshelfTagCodeSetting()), QStringLiteral("read_finished"));
    EXPECT_EQ(router.shellNames(), QStringList { BookshelfRoute });
    EXPECT_EQ(selectedItems(), QStringList { QStringLiteral("Finished") });

    QTest::mouseClick(home()->sidebar()->item(QStringLiteral("Statistics")), Qt::LeftButton);
    shelltest::settle();
    EXPECT_EQ(selectedItems(), QStringList { QStringLiteral("Statistics") });
    // Moving to another page changes the selection but leaves the stored tag alone.
    EXPECT_EQ(readSetting(bookshelfTagCodeSetting()), QStringLiteral("read_finished"));
}

TEST_F(ShellTest, SidebarNavigationClosesPagesAndDialogsAboveTheShell)
{
    open();
    router.replace(NotesRoute);
    router.push(NotesBookRoute, NotesBookRouteArgs {});
    // The dialog lies over a pushed page, so one click on the sidebar has to clear both layers and
    // replace the notes route beneath them.
    showAdaptiveDialog(window.get(), new QWidget);
    shelltest::settle();
    QTest::mouseClick(home()->sidebar()->item(QStringLiteral("Statistics")), Qt::LeftButton);
    shelltest::settle();
    EXPECT_EQ(router.shellNames(), QStringList { StatisticsRoute });
    EXPECT_TRUE(DialogOverlay::openOn(window.get()).isEmpty());

    // No read-aloud engine runs: its controller is shut down, so "Listen" is not listed.
    EXPECT_EQ(home()->sidebar()->item(QStringLiteral("Listen")), nullptr);
}

TEST_F(ShellTest, TheCommaKeyOpensTheSettingsDialogSizedToTheWindow)
{
    open(700, 500);
    home()->setFocus();
    QTest::keyClick(home(), Qt::Key_Comma, Qt::NoModifier);
    shelltest::settle();
    // From here on this local name hides the fixture's open(), so the rest of the test changes the
    // window through resize().
    const QList<DialogOverlay *> open = DialogOverlay::openOn(window.get());
    ASSERT_EQ(open.size(), 1);
    auto *page = qobject_cast<SettingsDialogPage *>(open[0]->view());
    ASSERT_NE(page, nullptr);
    // Both sides are four fifths of the window: 700 gives 560 and 500 gives 400.
    EXPECT_EQ(open[0]->surface()->size(), QSize(560, 400));
    EXPECT_EQ(page->current(), SettingPageType::theme);
    EXPECT_EQ(page->currentSectionPage()->objectName(), QStringLiteral("AppearancePage"));
    QStringList titles;
    for (SidebarItem *item : page->menuItems())
        titles << item->label();
    EXPECT_EQ(titles.first(), QStringLiteral("Appearance"));
    EXPECT_EQ(titles.last(), QStringLiteral("About"));
    page->select(SettingPageType::security);
    EXPECT_EQ(page->current(), SettingPageType::security);

    // Narrowing the window below 600 closes the wide settings page.
    resize(599, 500);
    shelltest::settle();
    EXPECT_TRUE(DialogOverlay::openOn(window.get()).isEmpty());

    // A repeated comma opens nothing.
    resize(700, 500);
    // The last argument marks the event as an auto-repeat, which is the only thing that sets it
    // apart from the key press that opened the dialog earlier.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Comma, Qt::NoModifier, QStringLiteral(","), true);
    QApplication::sendEvent(home(), &repeat);
    EXPECT_TRUE(DialogOverlay::openOn(window.get()).isEmpty());
}

TEST_F(ShellTest, TheSidebarWidthStaysWithinItsRangeAndIsStoredTruncated)
{
    // The range is 150 to 300, and values outside it move to the nearer end.
    EXPECT_EQ(SidebarResizeController::clamp(100), 150);
    EXPECT_EQ(SidebarResizeController::clamp(400), 300);
    SidebarResizeController controller;
    controller.initialWidth = 150;
    // Saving the width the controller started from reports false; a different width reports true
    // and is stored without its fraction, so 172.6 becomes 172.
    EXPECT_FALSE(controller.saveSidebarWidth(150));
    EXPECT_EQ(readSetting(sidebarWidthSetting()), 150);
    EXPECT_TRUE(controller.saveSidebarWidth(172.6));
    EXPECT_EQ(readSetting(sidebarWidthSetting()), 172.0);

    // Written before the window is opened, because the sidebar takes its starting width from this
    // setting.
    writeSetting(sidebarWidthSetting(), 220.0);
    open();
    EXPECT_EQ(home()->sidebar()->width(), 220);
    QSplitter *splitter = home()->splitter();
    splitter->setSizes({ 500, 500 }); // the pane stops at 300
    EXPECT_EQ(home()->sidebar()->width(), 300);
    splitter->setSizes({ 220, 780 });
    // Handle 1 lies between the first and second pane; Qt keeps handle 0 hidden.
    QWidget *handle = splitter->handle(1);
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(0, 100));
    // The event says that the left button is held, since a splitter handle ignores moves without
    // it. Dragging 40 to the left from 220 aims at about 180, well inside the range, so the limit
    // plays no part.
    QMouseEvent move(QEvent::MouseMove, QPointF(-40, 100), handle->mapToGlobal(QPointF(-40, 100)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(-40, 100));
    shelltest::settle();
    EXPECT_LT(home()->sidebar()->width(), 220);
    // The stored width must equal the one on screen after the release, whatever exact pixel the
    // drag ended on.
    EXPECT_EQ(readSetting(sidebarWidthSetting()), double(home()->sidebar()->width()));
}

TEST_F(ShellTest, CloseInsideTheReaderLeavesTheReaderAndKeepsTheWindow)
{
    open();
    router.push(ReaderRoute, ReaderRouteArgs {});
    shelltest::settle();
    // close() returns false when the close event is refused. The request is spent on leaving the
    // reader, so the root stack is back to the index route alone.
    EXPECT_TRUE(window->close() == false);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(router.rootNames(), QStringList { IndexRoute });

    // With the assistant above the reader the top route is not a reader: the window closes.
    router.push(ReaderRoute, ReaderRouteArgs {});
    router.push(AiReaderRoute);
    shelltest::settle();
    EXPECT_TRUE(window->close());
}

TEST_F(ShellTest, ResizingWritesTheGeometryOfTheViewThatIsOpen)
{
    open(1000, 700);
    EXPECT_EQ(readSetting(mainWindowInfoSetting()).width, 1000);
    resize(900, 650);
    WindowInfo main = readSetting(mainWindowInfoSetting());
    EXPECT_EQ(main.width, 900);
    EXPECT_EQ(main.height, 650);
    EXPECT_TRUE(main.position().has_value());

    // The flag alone decides which entry a resize writes: 1100 goes to the reader's entry while
    // the main one keeps 900.
    setReaderOpen(true);
    resize(1100, 720);
    EXPECT_EQ(readSetting(readerWindowInfoSetting()).width, 1100);
    EXPECT_EQ(readSetting(mainWindowInfoSetting()).width, 900);
    setReaderOpen(false);
}

// Opening a book applies the reader geometry before the reader counts as open, and the window
// reports the new size at once: that size is the reader's and never becomes the main one.
TEST_F(ShellTest, SwitchingBetweenTheTwoGeometriesKeepsEachInItsEntry)
{
    open(1000, 700);
    // Gives the main window a known position, so the checks below can compare place as well as
    // size.
    window->move(40, 30);
    shelltest::settle();
    WindowInfo reader;
    reader.width = 800;
    reader.height = 600;
    reader.x = 60;
    reader.y = 50;
    ASSERT_TRUE(writeSetting(readerWindowInfoSetting(), reader));

    // The second round starts from the entries the first one left, so a size or position that
    // slipped into the wrong entry would show there.
    for (int round = 0; round < 2; ++round) {
        applyReaderWindowGeometry();
        setReaderOpen(true);
        shelltest::settle();
        EXPECT_EQ(window->size(), QSize(800, 600));
        // On the way back the order is reversed: the flag is cleared before the main geometry is
        // applied, so the resize to 1000 by 700 is not saved as the reader's.
        setReaderOpen(false);
        applyMainWindowGeometry();
        shelltest::settle();
        EXPECT_EQ(window->size(), QSize(1000, 700)) << "round " << round;
        const WindowInfo main = readSetting(mainWindowInfoSetting());
        EXPECT_EQ(QSizeF(main.width, main.height), QSizeF(1000, 700));
        EXPECT_EQ(main.position(), QPointF(40, 30));
        // Comparing the text form covers the whole entry, position included, and not just the
        // size.
        EXPECT_EQ(readSetting(readerWindowInfoSetting()).toString(), reader.toString());
    }
}

// Until the PDF reader exists its stand-in page plays the reader's part for the window: the
// reader geometry is the one saved while it shows, and leaving it brings the main one back.
TEST_F(ShellTest, ThePdfReaderStandInKeepsTheReaderGeometryApartFromTheMainOne)
{
    open(1000, 700);
    window->move(40, 30);
    shelltest::settle();
    WindowInfo reader;
    reader.width = 800;
    reader.height = 600;
    ASSERT_TRUE(writeSetting(readerWindowInfoSetting(), reader));

    // Applied before the route is pushed, the same order as in the test above.
    applyReaderWindowGeometry();
    router.push(PdfReaderRoute, PdfReaderRouteArgs {});
    shelltest::settle();
    // The test never sets the flag itself here, so the pushed page must have done it.
    EXPECT_TRUE(isReaderOpen());
    resize(820, 610);
    EXPECT_EQ(readSetting(readerWindowInfoSetting()).width, 820);
    EXPECT_EQ(readSetting(mainWindowInfoSetting()).width, 1000);

    // This single call has to clear the reader flag and restore the main size; the test applies no
    // geometry of its own afterwards.
    exitReader(router);
    shelltest::settle();
    EXPECT_FALSE(isReaderOpen());
    EXPECT_EQ(window->size(), QSize(1000, 700));
    EXPECT_EQ(readSetting(mainWindowInfoSetting()).width, 1000);
}

TEST_F(ShellTest, TheCaptionButtonsDriveTheWindow)
{
    open();
    AppShellFrame *frame = home()->frame();
    // In the Material Icons font these words are ligatures that draw as icons, so the family is
    // checked along with the text.
    EXPECT_EQ(frame->closeButton()->text(), QStringLiteral("close"));
    EXPECT_EQ(frame->closeButton()->font().family(), QStringLiteral("Material Icons"));
    EXPECT_EQ(frame->minimizeButton()->text(), QStringLiteral("remove"));
    EXPECT_EQ(frame->maximizeButton()->text(), QStringLiteral("crop_square"));
    // The buttons sit at the strip's right end: minimise, maximise, close, 8 px before the edge.
    const int right = frame->closeButton()->geometry().right();
    // QRect::right() is the last pixel inside the rectangle, x + width - 1, which is where the
    // extra 1 comes from.
    EXPECT_EQ(right, frame->captionStrip()->width() - 8 - 1);
    EXPECT_LT(frame->maximizeButton()->x(), frame->closeButton()->x());
    EXPECT_LT(frame->minimizeButton()->x(), frame->maximizeButton()->x());
    QTest::mouseClick(frame->minimizeButton(), Qt::LeftButton);
    shelltest::settle();
    EXPECT_TRUE(window->isMinimized());
}

TEST_F(ShellTest, TheThemeMenuEntryTogglesBetweenLightAndDark)
{
    open();
    auto *footer = home()->findChild<SidebarFooterMenu *>();
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(footer->menuTexts(), (QStringList { "Settings", "Dark Mode", "Data Sync", "", "Profile" }));
    // The entry names the mode it switches to, so once dark is on it has to be looked up as "Light
    // Mode".
    ASSERT_TRUE(footer->trigger(QStringLiteral("Dark Mode")));
    EXPECT_EQ(readSetting(themeModeSetting()), ThemeMode::dark);
    EXPECT_TRUE(window->rootView()->showsDarkTheme());
    EXPECT_TRUE(footer->menuTexts().contains(QStringLiteral("Light Mode")));
    ASSERT_TRUE(footer->trigger(QStringLiteral("Light Mode")));
    EXPECT_EQ(readSetting(themeModeSetting()), ThemeMode::light);
    EXPECT_FALSE(window->rootView()->showsDarkTheme());
}

TEST_F(ShellTest, PageHeadersOfferBackOnlyWhereTheirStackCanPop)
{
    open();
    router.replace(NotesRoute);
    shelltest::settle();
    // Looks the header up afresh on each call, because navigation changes the current page and an
    // earlier pointer would belong to the page before.
    auto headerOf = [&](RouteStack stack) {
        RouteStackView *view = stack == RouteStack::shell ? home()->shellView() : window->rootView()->rootStackView();
        return view->currentPage()->findChild<PageHeader *>();
    };
    ASSERT_NE(headerOf(RouteStack::shell), nullptr);
    EXPECT_FALSE(headerOf(RouteStack::shell)->backShown());
    // The shell stack now holds two routes, notes and about, so there is something to go back to.
    router.push(AboutRoute);
    shelltest::settle();
    PageHeader *about = headerOf(RouteStack::shell);
    ASSERT_TRUE(about->backShown());
    QTest::mouseClick(about->backButton(), Qt::LeftButton);
    shelltest::settle();
    EXPECT_EQ(router.shellNames(), QStringList { NotesRoute });

    PageHeader::Options forced;
    forced.title = QStringLiteral("Forced");
    // Asking for the back button is not enough: inside a dialog the header still hides it.
    forced.showBack = true;
    auto *inDialog = new PageHeader(forced);
    showAdaptiveDialog(window.get(), inDialog);
    shelltest::settle();
    EXPECT_FALSE(inDialog->backShown());
}

TEST_F(ShellTest, TheTagsSectionListsCustomTagsThenNewTag)
{
    // The database must be registered before open(), since a window built without it lists no
    // tags.
    registerDatabase();
    seedDatabaseDefaults();
    AppDatabase &db = ServiceLocator::instance().get<AppDatabase>();
    // The tag with sort index 2 is inserted first, so the expected order cannot come from the
    // order of insertion. The markup in its name would vanish from the label if it were read as
    // rich text.
    for (const auto &[id, name, order, isPrivate] :
         { std::tuple { "t2", "<b>Later</b>", 2, false }, std::tuple { "t1", "Sooner", 1, true } }) {
        BookTagTableCompanion tag = BookTagTableCompanion::insert(QString::fromUtf8(name), isPrivate);
        tag.id = QString::fromLatin1(id);
        tag.sortIndex = std::optional<qint64>(order);
        insertColumns(db, BookTag::table(), tag.toColumns());
    }
    open();
    // Tags arrive some time after the window shows. This waits at most 50 times 20 ms, about a
    // second, and stops as soon as "New Tag" is listed, which comes after the custom tags.
    for (int i = 0; i < 50 && home()->sidebar()->item(QStringLiteral("New Tag")) == nullptr; ++i)
        QTest::qWait(20);
    // Collects only what follows "Finished", the last built-in tag, so the earlier entries do not
    // have to be named.
    QStringList labels;
    bool afterTitle = false;
    for (SidebarItem *item : home()->sidebar()->items()) {
        if (item->label() == QStringLiteral("Finished"))
            afterTitle = true;
        else if (afterTitle)
            labels << item->label();
    }
    // Private tags stay listed; the names show as plain text.
    EXPECT_EQ(labels, (QStringList { "Sooner", "<b>Later</b>", "New Tag" }));
    QTest::mouseClick(home()->sidebar()->item(QStringLiteral("Sooner")), Qt::LeftButton);
    shelltest::settle();
    // For a custom tag the stored code is its id, while a built-in tag stores a fixed code.
    EXPECT_EQ(readSetting(bookshelfTagCodeSetting()), QStringLiteral("t1"));
    QTest::mouseClick(home()->sidebar()->item(QStringLiteral("New Tag")), Qt::LeftButton);
    shelltest::settle();
    EXPECT_EQ(DialogOverlay::openOn(window.get()).size(), 1);
}

TEST_F(ShellTest, TheHomeLayoutReadsTheShelfOnlyAfterItsFirstPaint)
{
    registerDatabase();
    seedDatabaseDefaults();
    AppDatabase &db = ServiceLocator::instance().get<AppDatabase>();
    // A layout without a main window, in a local that hides the fixture's home(). It is destroyed
    // at the end of the test body, before TearDown drops the database it watches.
    HomeLayout home(router);
    // The shelf's watched books and tags are not read while the window is being built.
    const int built = db.watcherCount();
    home.resize(1000, 700);
    home.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return home.sidebar()->item(QStringLiteral("New Tag")) != nullptr; }));
    EXPECT_EQ(db.watcherCount(), built + 2);
}

// While the shelf is coming the sidebar holds each entry once: no first set waits for deletion
// under the window being shown.
TEST_F(ShellTest, TheSidebarMakesItsEntriesOnceWhileTheShelfIsComing)
{
    registerDatabase();
    seedDatabaseDefaults();
    // The layout is never shown, so the shelf has not been read and the sidebar stays in its
    // loading state throughout.
    HomeLayout home(router);
    QStringList labels;
    int loading = 0;
    for (SidebarItem *item : home.sidebar()->items()) {
        // Placeholders are counted apart from real entries. A set made twice would show up as
        // repeated labels or as more than five placeholders.
        if (item->isSkeleton())
            ++loading;
        else
            labels << item->label();
    }
    EXPECT_EQ(labels, (QStringList { "Home", "Statistics", "Notes", "All Books", "To Read", "Finished" }));
    EXPECT_EQ(loading, 5);
}

TEST_F(ShellTest, WithoutShelfDataTheTagsSectionIsEmpty)
{
    // No database is registered in this test. The built-in tags do not depend on one and stay
    // listed, while "New Tag" is missing.
    open();
    EXPECT_EQ(home()->sidebar()->item(QStringLiteral("New Tag")), nullptr);
    EXPECT_NE(home()->sidebar()->item(QStringLiteral("To Read")), nullptr);
}
