/*
 * Drives text selection in the reader with mouse, wheel and key events and checks what follows:
 * the selection and highlight menus, the clipboard, saved notes, look-up settings and the footnote
 * popup. Most tests open a generated book on a real screen, find a character box in the current
 * layout, click its centre and then read the selector, the open menu or the database. A saved note
 * makes the section be laid out again, so box pointers have to be fetched anew after the page has
 * settled. Menu actions and page turns finish in the event loop, hence the waits between an action
 * and its check.
 */
#include "app/core/service_locator.h"
#include "app/router/app_router.h"
#include "app/ui/app_style.h"
#include "theme/kit_theme.h"
#include "data/database/change_logs.h"
#include "data/database/dao/notes_dao.h"
#include "i18n/locale_settings.h"
#include "layout/page/layout_page.h"
#include "layout/page/page_geometry.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/book_search_state.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_gestures.h"
#include "view/page/reader/reader_panels.h"
#include "view/page/reader/selection/look_ups.h"
#include "view/page/reader/selection/text_selector.h"
#include "view/page/reader/selection/ui/more_settings_page.h"
#include "view/page/reader/selection/ui/selection_menus.h"
#include "view/page/reader/ui/menu_icon_button.h"
#include "view/page/reader/ui/reader_focus.h"
#include "view/page/reader/ui/reader_page_view.h"
#include "view/page/reader/ui/reader_route_page.h"
#include "view/page/reader/ui/purify_rules_page.h"
#include "view/page/reader/ui/reader_screen.h"
#include "view/page/reader/ui/reader_wiring.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/note_styled_text.h"
#include "view/widgets/toggle_switch.h"

#include "reader_fixture.h"
#include "reader_test_support.h"
#include "support/test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextImageFormat>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace readertest;

namespace {

// Shared steps for the selection tests. A test calls open() itself, because some must change the
// settings or install the reader's routes before the screen exists.
class ReaderSelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
        installSelectionMenuCloser();
    }
    void TearDown() override
    {
        // Closing a highlight menu can still save its comment, so it comes before the services are
        // reset.
        closeSelectionMenu();
        readingProgressDebouncer().flush();
        ServiceLocator::instance().reset();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
    }

    void open(int chapters = 3, int paragraphs = 30)
    {
        // The defaults give several pages to select on; tests that need a page turn ask for 60
        // paragraphs in one chapter, so that the next page belongs to the same section.
        book = importBook(writeTxtBook(QStringLiteral("选.txt"), chapters, paragraphs, QStringLiteral("丙")));
        screen = openScreen(book);
        view = screen->readerIndex()->routePage()->pageView();
        gestures = &ServiceLocator::instance().get<ReaderGestureController>();
        // The double-click test reads this clock: every click happens at the same moment.
        gestures->nowMs = [] { return qint64(1000); };
        // The refresh that follows the opening lays the page out anew: clicks wait for it.
        waitForSettledPage();
    }
    static ReaderController &controller() { return openController(); }
    TextSelector &selector() { return gestures->selector(); }
    // The page shown is laid out and no refresh is on its way (a new or changed note lays the
    // section out again 100 ms later, with new runs): a click now hits runs that stay.
    static void waitForSettledPage() { ASSERT_TRUE(waitUntilSettled()); }

    // The centre of a run of the current page, in the page view.
    const RunBox *runAt(std::size_t line, std::size_t index)
    {
        // Line and run count from zero, and at() throws when the page has fewer. The pointer does
        // not own the run: it is good only while that layout of the page is kept, so callers ask
        // again after a new layout.
        const PagePtr page = controller().currentPageData()->page;
        return &page->lines.at(line)->runs.at(index);
    }
    static QPoint centreOf(const RunBox &run)
    {
        // A run's offset is relative to the content area, while mouse events use view coordinates,
        // so the content origin is added. A run 20 wide and 30 high at offset (40, 60) gives the
        // origin plus (50, 75).
        return (PageGeometry::current().contentOrigin + run.offset + QPointF(run.width / 2, run.height / 2)).toPoint();
    }
    void click(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mouseClick(view, Qt::LeftButton, modifiers, at);
        QCoreApplication::processEvents();
    }
    // Two ordinary clicks at one point. No double-click event is sent, so the reader must
    // recognise the pair by itself from its clock and the position.
    void doubleClick(QPoint at)
    {
        click(at);
        click(at);
    }
    static QWidget *menu() { return selectionMenuOverlay(); }
    template <class T>
    static T *openMenu()
    {
        // Null both when no menu is open and when the open one is of another kind, so a test can
        // tell the selection menu from the highlight menu.
        QWidget *overlay = selectionMenuOverlay();
        return overlay ? overlay->findChild<T *>() : nullptr;
    }
    static QStringList buttonLabels(QWidget *menuWidget)
    {
        // The labels keep the order in which the buttons are found, so comparing the list checks
        // the order as well as the set.
        QStringList labels;
        for (MenuIconButton *b : menuWidget->findChildren<MenuIconButton *>())
            labels << b->text();
        return labels;
    }
    static MenuIconButton *button(QWidget *menuWidget, const QString &label)
    {
        // A label that no button carries gives null, which press() then reports as a failure.
        for (MenuIconButton *b : menuWidget->findChildren<MenuIconButton *>())
            if (b->text() == label)
                return b;
        return nullptr;
    }
    // Clicks a menu entry and waits until its action ran (it runs from the event loop).
    static void press(QWidget *target)
    {
        // This stops only the helper; the calling test goes on and fails at its own next check.
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton);
        QTest::qWait(20);
        QCoreApplication::processEvents();
    }
    QList<BookNotes> notes()
    {
        // The list must arrive during listen() itself, since no event loop runs before the return.
        // The subscription is declared after the list its callback writes to, so it is destroyed
        // first.
        QList<BookNotes> seen;
        Subscription sub = ServiceLocator::instance().get<NotesDao>().watchNotesOfBook(book.id).listen(
            [&](const QList<BookNotes> &list) { seen = list; });
        return seen;
    }
    static QString key(const char *k) { return currentTranslations()->keyText(k); }

    BookEntry book;
    std::unique_ptr<ReaderScreen> screen;
    // Points into the widget tree of the screen above and is valid only as long as that screen.
    ReaderPageView *view = nullptr;
    // Owned by the service locator, not by the test.
    ReaderGestureController *gestures = nullptr;
};

TEST_F(ReaderSelectionTest, ADoubleClickMarksOneCharacterAndOpensTheMenuThenControlCCopiesIt)
{
    open();
    ToastCapture toasts;
    const RunBox *run = runAt(2, 3);
    doubleClick(centreOf(*run));
    ASSERT_EQ(selector().selectedRuns.size(), 1u) << "one CJK character is a word of its own";
    // The pointers are compared, not the texts: the same character can occur elsewhere on the
    // page.
    EXPECT_EQ(selector().selectedRuns.front(), run);
    EXPECT_TRUE(run->isSelected);
    auto *selectionMenu = openMenu<SelectionMenu>();
    ASSERT_NE(selectionMenu, nullptr);
    const QStringList expected{ key("reader_menu_popup_select_tts"),       key("reader_menu_popup_select_note"),
                                key("reader_menu_popup_select_copy"),      key("reader_menu_popup_select_ai"),
                                key("reader_menu_popup_select_share"),     key("reader_menu_popup_select_translate"),
                                key("reader_menu_popup_select_web"),       key("reader_menu_popup_select_pedia"),
                                key("reader_menu_popup_select_replace") };
    EXPECT_EQ(buttonLabels(selectionMenu), expected) << "no Debug entry in a release build";
    EXPECT_EQ(selectionMenu->size(), QSize(275, 120));

    // Emptied first, so that the text found afterwards can only come from this key press.
    QApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), run->text().toString());
    EXPECT_EQ(toasts.messages, QStringList{ key("reader_menu_popup_copied") });
}

TEST_F(ReaderSelectionTest, ReplaceOpensTheRuleEditorWithTheSelectedTextAsPlainText)
{
    // Comes before the book is opened, so the reader is known to the router by the time the
    // replace entry needs it.
    installReader(appRouter());
    open(1, 10);
    const RunBox *run = runAt(1, 2);
    doubleClick(centreOf(*run));
    ASSERT_NE(openMenu<SelectionMenu>(), nullptr);
    press(button(openMenu<SelectionMenu>(), key("reader_menu_popup_select_replace")));
    PurifyRuleEditor *editor = nullptr;
    // The editor is not a child of the menu that opened it, so it is looked for among all widgets
    // of the application.
    for (QWidget *w : QApplication::allWidgets())
        if (auto *e = qobject_cast<PurifyRuleEditor *>(w))
            editor = e;
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->ruleField()->toPlainText(), run->text().toString());
    // With the switch off the selected text is taken literally, even if it contains characters
    // that mean something in a regular expression.
    EXPECT_FALSE(editor->regexSwitch()->isChecked());
    EXPECT_EQ(menu(), nullptr);
    closeDialog(editor);
}

TEST_F(ReaderSelectionTest, CopyingNothingPutsNothingOnTheClipboard)
{
    open(1, 10);
    ToastCapture toasts;
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // The copy function and the shortcut are tried one after the other; with an empty selection
    // neither may overwrite the clipboard or announce a copy.
    copySelectedText(selector(), false);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_TRUE(toasts.messages.isEmpty());
}

TEST_F(ReaderSelectionTest, NoteThenWavyThenRedBecomeTheDefaultsAndAreDrawnUnderTheText)
{
    open();
    const RunBox *run = runAt(1, 4);
    // The text is copied now because saving the note lays the section out again, after which the
    // run may no longer exist.
    const QString character = run->text().toString();
    doubleClick(centreOf(*run));
    ASSERT_NE(openMenu<SelectionMenu>(), nullptr);
    press(button(openMenu<SelectionMenu>(), key("reader_menu_popup_select_note")));

    QList<BookNotes> rows = notes();
    ASSERT_EQ(rows.size(), 1);
    // With no defaults chosen yet, a new note is a solid blue underline.
    EXPECT_EQ(rows.front().type, NoteType::underline);
    EXPECT_EQ(rows.front().styleType, NoteStyleType::solid);
    EXPECT_EQ(rows.front().styleColorType, NoteStyleColor::blue);
    EXPECT_EQ(rows.front().description, character);
    EXPECT_EQ(rows.front().comment, QString());
    EXPECT_TRUE(createdIds().contains(rows.front().id));
    auto *highlightMenu = openMenu<HighlightMenu>();
    ASSERT_NE(highlightMenu, nullptr) << "Note turns the menu into the highlight menu";
    EXPECT_EQ(highlightMenu->size(), QSize(250, 275));

    // One press has two effects: it restyles this note and becomes the default for later ones.
    press(highlightMenu->findChild<MenuIconButton *>(QStringLiteral("style_wavy")));
    EXPECT_EQ(notes().front().styleType, NoteStyleType::wavy);
    EXPECT_EQ(ReaderConfigStore::instance().state().noteDefaultStyle, NoteStyleType::wavy);
    EXPECT_EQ(menu(), nullptr) << "a style entry closes the menu";

    // A click on the highlight opens its menu again; red becomes its colour and the default.
    waitForSettledPage();
    click(centreOf(*runAt(1, 4)));
    highlightMenu = openMenu<HighlightMenu>();
    ASSERT_NE(highlightMenu, nullptr);
    QWidget *red = highlightMenu->findChild<QWidget *>(QStringLiteral("swatch_red"));
    ASSERT_NE(red, nullptr);
    QTest::mouseClick(red, Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_EQ(notes().front().styleColorType, NoteStyleColor::red);
    EXPECT_EQ(ReaderConfigStore::instance().state().noteDefaultColor, NoteStyleColor::red);
    closeSelectionMenu();

    // The next Note is red and wavy.
    doubleClick(centreOf(*runAt(3, 2)));
    ASSERT_NE(openMenu<SelectionMenu>(), nullptr);
    press(button(openMenu<SelectionMenu>(), key("reader_menu_popup_select_note")));
    // The first row is red and wavy because it was edited, the second because it was created with
    // the new defaults. Checking both makes the order of the rows irrelevant.
    rows = notes();
    ASSERT_EQ(rows.size(), 2);
    for (const BookNotes &row : rows) {
        EXPECT_EQ(row.styleType, NoteStyleType::wavy);
        EXPECT_EQ(row.styleColorType, NoteStyleColor::red);
    }
    closeSelectionMenu();

    // Drawn: red pixels along the bottom of the first highlighted character.
    waitForSettledPage();
    QTest::qWait(150);
    const RunBox *marked = runAt(1, 4);
    // The run must carry its note in the new layout before the picture is worth examining.
    ASSERT_TRUE(marked->element->note());
    const QImage shot = view->grab().toImage();
    const QPointF origin = PageGeometry::current().contentOrigin + marked->offset;
    int redPixels = 0;
    // Looks at five pixel rows around the lower edge of the run, since the wavy line moves up and
    // down: a run ending at y = 100 is searched from 98 to 102.
    for (int y = int(origin.y() + marked->height) - 2; y <= int(origin.y() + marked->height) + 2; ++y)
        for (int x = int(origin.x()); x < int(origin.x() + marked->width); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // The limits are loose so that softened edges of the line still count as red, while
            // dark text and a light background do not.
            if (c.red() > 180 && c.green() < 140 && c.blue() < 140)
                ++redPixels;
        }
    EXPECT_GT(redPixels, 3);

    // The defaults live in "reader.config": read again as after a restart.
    ReaderConfigStore::instance().resetForTest();
    EXPECT_EQ(ReaderConfigStore::instance().state().noteDefaultStyle, NoteStyleType::wavy);
    EXPECT_EQ(ReaderConfigStore::instance().state().noteDefaultColor, NoteStyleColor::red);
}

TEST_F(ReaderSelectionTest, TheCommentIsSavedOnCloseButNeverAfterClear)
{
    open(1, 20);
    doubleClick(centreOf(*runAt(1, 1)));
    press(button(openMenu<SelectionMenu>(), key("reader_menu_popup_select_note")));
    auto *highlightMenu = openMenu<HighlightMenu>();
    ASSERT_NE(highlightMenu, nullptr);
    {
        // The edit button's icon shows under the program's style sheet.
        auto *edit = highlightMenu->findChild<QPushButton *>(QStringLiteral("HighlightEdit"));
        ASSERT_NE(edit, nullptr);
        // The style sheet is set only for this picture and removed again at once, so the rest of
        // the test runs with the look it started with.
        qApp->setStyleSheet(appStyleSheet(currentAppTheme()));
        QApplication::processEvents();
        const QImage shot = edit->grab().toImage();
        qApp->setStyleSheet(QString());
        // Counts dark pixels, below the middle of the grey range. More than ten means that an icon
        // was drawn and not just an empty button.
        int ink = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) < 128)
                    ++ink;
        EXPECT_GT(ink, 10);
    }
    highlightMenu->commentField()->setText(QStringLiteral("my thought"));
    // Closed by a press on the page: the comment is written.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::qWait(20);
    ASSERT_EQ(notes().size(), 1);
    EXPECT_EQ(notes().front().comment, QStringLiteral("my thought"));

    waitForSettledPage();
    click(centreOf(*runAt(1, 1)));
    highlightMenu = openMenu<HighlightMenu>();
    ASSERT_NE(highlightMenu, nullptr);
    EXPECT_EQ(highlightMenu->commentField()->text(), QStringLiteral("my thought"));
    // This text is unsaved when Clear is pressed. Closing the menu would normally write it, and
    // that write must not bring the erased note back.
    highlightMenu->commentField()->setText(QStringLiteral("changed, then cleared"));
    press(highlightMenu->findChild<MenuIconButton *>(QStringLiteral("HighlightClear")));
    // Leaves time for a delayed save, which would make the note reappear.
    QTest::qWait(50);
    EXPECT_TRUE(notes().isEmpty()) << "the erased highlight never comes back";
    EXPECT_EQ(menu(), nullptr);
    EXPECT_TRUE(selector().isEmpty());
}

TEST_F(ReaderSelectionTest, ACommentTypedBeforeTheEditButtonSurvivesADismissedEditor)
{
    open(1, 20);
    doubleClick(centreOf(*runAt(1, 1)));
    press(button(openMenu<SelectionMenu>(), key("reader_menu_popup_select_note")));
    auto *highlightMenu = openMenu<HighlightMenu>();
    ASSERT_NE(highlightMenu, nullptr);
    highlightMenu->commentField()->setText(QStringLiteral("typed in the menu"));
    press(highlightMenu->findChild<QPushButton *>(QStringLiteral("HighlightEdit")));
    // The edit button replaces the menu with a dialog, so the menu's own comment has to be saved
    // on the way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !DialogOverlay::openOn(view->window()).isEmpty(); }, 2000));
    EXPECT_EQ(menu(), nullptr);
    // The dialog is closed without confirming anything; what is stored afterwards can only come
    // from the menu.
    closeAllDialogs(view->window());
    QCoreApplication::processEvents();
    ASSERT_EQ(notes().size(), 1);
    EXPECT_EQ(notes().front().comment, QStringLiteral("typed in the menu"));
}

TEST_F(ReaderSelectionTest, ShiftClickAfterAKeyTurnSelectsAcrossBothPages)
{
    open(1, 60);
    // The test needs a second page in the same section; otherwise the key would turn to another
    // chapter or nowhere.
    ASSERT_GT(controller().currentSection()->pageCount, 1);
    const RunBox *start = runAt(3, 2);
    // A single click selects nothing but leaves the anchor from which the later Shift click
    // selects.
    click(centreOf(*start));
    closeSelectionMenu();
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(view, &right);
    // The page index changes before the animation has to be over, so both are waited for; a click
    // during the movement could miss its run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().currentPageIndex() == 1 && !controller().pageController()->isAnimating(); }));
    waitForSettledPage();
    const RunBox *end = runAt(1, 2);
    click(centreOf(*end), Qt::ShiftModifier);
    const auto &runs = selector().selectedRuns;
    ASSERT_FALSE(runs.empty());
    // The first run is still the very object clicked before the turn, so the selection really
    // begins on the page that is no longer shown.
    EXPECT_EQ(runs.front(), start);
    EXPECT_EQ(runs.back(), end);
    EXPECT_EQ(selector().selectionPages.pages.size(), 2u);
    EXPECT_NE(openMenu<SelectionMenu>(), nullptr);
}

TEST_F(ReaderSelectionTest, ADragRestingBelowTheContentOnTheRightTurnsThePageAndTheSelectionFollows)
{
    open(1, 60);
    ASSERT_GT(controller().currentSection()->pageCount, 1);
    const RunBox *start = runAt(2, 1);
    const QPoint from = centreOf(*start);
    const PageGeometry g = PageGeometry::current();
    // A point three quarters across the page and 8 pixels under the text: with a reader area 800
    // wide, x is 600. The right side stands for the next page.
    const QPoint below(int(g.readerAreaWidth * 0.75), int(g.contentOrigin.y() + g.contentAreaHeight + 8));
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    // The first move goes far enough from the press to count as a drag. The event names the left
    // button as held, without which it would be mere hovering.
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(40, 40)), view->mapToGlobal(QPointF(from + QPoint(40, 40))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QMouseEvent rest(QEvent::MouseMove, QPointF(below), view->mapToGlobal(QPointF(below)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &rest);
    // The turn comes once the pointer has rested; the selection then reaches the new page.
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller().currentPageIndex() == 1; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The page turn alone is not enough: the selection must span both pages and end more
            // than three paragraphs after its start, which a selection stuck at the old pointer
            // position would not do.
            const auto &pages = selector().selectionPages.pages;
            return pages.size() == 2 && !selector().selectedRuns.empty()
                && selector().selectedRuns.back()->element->paragraphIndex > start->element->paragraphIndex + 3;
        },
        5000));
    EXPECT_EQ(selector().selectedRuns.front(), start);
    QTest::mouseRelease(view, Qt::LeftButton, {}, below);
    EXPECT_NE(openMenu<SelectionMenu>(), nullptr);
}

TEST_F(ReaderSelectionTest, InTheScrollViewADragBelowTheContentScrollsAndTheSelectionGrows)
{
    // The scroll view is chosen before the book is opened, so the reader is built with it from the
    // start.
    updateReaderConfig([](const ReaderConfig &c) {
        ReaderConfig next = c;
        next.turnPageType = PageViewType::scroll;
        return next;
    });
    open(1, 60);
    ASSERT_EQ(controller().pageTurnAnimation()->type(), PageViewType::scroll);
    const RunBox *start = runAt(2, 1);
    const QPoint from = centreOf(*start);
    const PageGeometry g = PageGeometry::current();
    const QPoint below(200, int(g.contentOrigin.y() + g.contentAreaHeight + 6));
    // Offset and page index are noted before the press, because the content begins to move while
    // the pointer merely rests.
    const double offsetBefore = scrollViewOffset();
    const int pageBefore = controller().currentPageIndex();
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    // The first point starts the drag; the second rests 6 pixels below the content, where
    // scrolling sets in.
    for (QPoint at : { from + QPoint(30, 30), below }) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), view->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return scrollViewOffset() != offsetBefore || controller().currentPageIndex() != pageBefore; }, 5000))
        << "the content moves up while the pointer rests below it";
    QTest::mouseRelease(view, Qt::LeftButton, {}, below);
    ASSERT_FALSE(selector().selectedRuns.empty());
    // The content has moved under the pointer, but the selection must still begin at the run that
    // was pressed.
    EXPECT_EQ(selector().selectedRuns.front(), start);
}

TEST_F(ReaderSelectionTest, AShiftClickBeforeAnyPlainClickIsAPlainClick)
{
    open(1, 20);
    const RunBox *run = runAt(2, 2);
    // Shift extends a selection from an anchor. Here there is none yet, so the click may only set
    // one.
    click(centreOf(*run), Qt::ShiftModifier);
    EXPECT_TRUE(selector().anchorPage.has_value()) << "the press set an anchor";
    EXPECT_TRUE(selector().isEmpty());
    EXPECT_EQ(menu(), nullptr);
    // It was the first click of a double click.
    click(centreOf(*run));
    ASSERT_EQ(selector().selectedRuns.size(), 1u);
}

TEST_F(ReaderSelectionTest, RightClickReopensOnlyOverTheSelectionAndTheWheelClearsIt)
{
    open(1, 30);
    const RunBox *run = runAt(2, 2);
    doubleClick(centreOf(*run));
    // Closing the selection menu keeps the selection, which is what lets a right click bring the
    // menu back.
    closeSelectionMenu();
    QTest::mouseClick(view, Qt::RightButton, {}, centreOf(*runAt(4, 4)));
    EXPECT_EQ(menu(), nullptr) << "outside the selection nothing opens";
    QTest::mouseClick(view, Qt::RightButton, {}, centreOf(*run));
    EXPECT_NE(openMenu<SelectionMenu>(), nullptr);
    // The wheel event carries no movement at all, so the selection is cleared by the event itself
    // and not by a page turn.
    QWheelEvent wheel(QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 0), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    EXPECT_TRUE(selector().isEmpty());
    EXPECT_EQ(menu(), nullptr);
}

TEST_F(ReaderSelectionTest, AWheelStepRepaintsThePagesTheSelectionWasOn)
{
    open(1, 60);
    // The refresh that follows the opening lays the page out anew first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller().pageCache()->repaintDebouncer.isPending(); }, 5000));
    QTest::qWait(50);
    // True once the page shown has the wanted index and its layout has succeeded; the index alone
    // can change while the page is still loading.
    auto settled = [&](int pageIndex) {
        return QTest::qWaitFor(
            [&] {
                const PageDataPtr data = controller().currentPageData();
                return data && data->pageIndex == pageIndex && data->status == PageDataStatus::success;
            },
            5000);
    };
    const RunBox *run = runAt(2, 2);
    // The rectangle of the run in view coordinates. The same cut is taken from three pictures:
    // before the selection, with it, and after coming back.
    const QRect box = QRectF(PageGeometry::current().contentOrigin + run->offset, QSizeF(run->width, run->height)).toRect();
    const QImage plain = view->grab().toImage().copy(box);
    doubleClick(centreOf(*run));
    closeSelectionMenu();
    ASSERT_FALSE(selector().isEmpty());
    EXPECT_NE(view->grab().toImage().copy(box), plain) << "the selection shows";
    // A delta of -120 is one notch towards the user and turns to the next page.
    QWheelEvent wheel(QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    ASSERT_TRUE(settled(1));
    // The picture is only comparable when the view stands still, so the turn has to end before the
    // test goes back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller().pageController()->isAnimating(); }, 5000));
    EXPECT_TRUE(selector().isEmpty());
    // Returns to the first page by a jump and not by the wheel, so nothing new clears the
    // selection on the way.
    ASSERT_TRUE(controller().moveToSection(0, 0, std::nullopt));
    ASSERT_TRUE(settled(0));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->grab().toImage().copy(box), plain) << "the page came back without the old colour";
}

TEST_F(ReaderSelectionTest, AClosedHighlightMenuLeavesNoSelectionForControlF)
{
    open(1, 20);
    doubleClick(centreOf(*runAt(1, 1)));
    press(button(openMenu<SelectionMenu>(), key("reader_menu_popup_select_note")));
    ASSERT_NE(openMenu<HighlightMenu>(), nullptr);
    closeSelectionMenu();
    waitForSettledPage();
    // A click on the highlight selects it (unmarked) for its menu; the menu closes again.
    click(centreOf(*runAt(1, 1)));
    ASSERT_NE(openMenu<HighlightMenu>(), nullptr);
    // This selection exists only to tell the menu which note it belongs to; it is not coloured on
    // the page.
    ASSERT_FALSE(selector().isEmpty());
    closeSelectionMenu();
    // The selection is dropped some time after the menu has closed, so it is waited for instead of
    // checked at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return selector().isEmpty(); }, 2000)) << "nothing hidden stays selected";
    QKeyEvent find(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(screen->readerIndex()->handleKey(&find));
    // Text still selected would turn up here as the search query.
    EXPECT_TRUE(ServiceLocator::instance().get<BookSearchState>().query().isEmpty());
}

TEST_F(ReaderSelectionTest, APageOpenedOverTheReaderClosesTheSelectionMenu)
{
    open(1, 20);
    for (const QString &route : { routes::ListenRoute, routes::AiReaderRoute }) {
        SCOPED_TRACE(route.toStdString());
        doubleClick(centreOf(*runAt(1, 1)));
        ASSERT_NE(openMenu<SelectionMenu>(), nullptr);
        // No event loop turn follows the push before the check, so the menu has to close within
        // the push itself.
        ASSERT_TRUE(appRouter().push(route));
        EXPECT_EQ(menu(), nullptr);
        // Goes back to the reader, so the next route is tried with the same page on top.
        appRouter().maybePop();
    }
}

TEST_F(ReaderSelectionTest, MoreSettingsChoosesTheLookUpPagesAndUnknownNamesReadAsBaidu)
{
    // A setting that was never stored reads as bing, whereas a stored name that is not known reads
    // as baidu; the end of the test shows the second case.
    EXPECT_EQ(readSetting(webSearchTypeSetting()), WebSearchType::bing) << "the default search";
    EXPECT_EQ(readSetting(encyclopediaTypeSetting()), EncyclopediaType::baidu);
    MoreSettingsPage page;
    page.encyclopediaSelect()->setCurrentIndex(1);
    // Changing the index from code does not send activated, which Qt keeps for the user's choice,
    // so the signal is sent by hand.
    Q_EMIT page.encyclopediaSelect()->activated(1);
    EXPECT_EQ(readSetting(encyclopediaTypeSetting()), EncyclopediaType::wikipedia);
    // Here the index is not set beforehand, so the text checked below also shows that the page
    // moves the box to the stored choice.
    Q_EMIT page.webSearchSelect()->activated(3);
    EXPECT_EQ(readSetting(webSearchTypeSetting()), WebSearchType::duckduckgo);
    EXPECT_EQ(page.webSearchSelect()->currentText(), QStringLiteral("DuckDuckGo"));
    // Written past the typed setting, as a plain string, because the typed one could not store a
    // name outside its list.
    settings::detail::settingsBox().put(QStringLiteral("reader.webSearchType"), QStringLiteral("altavista"));
    settings::detail::settingsBox().put(QStringLiteral("reader.encyclopediaType"), QStringLiteral("britannica"));
    EXPECT_EQ(readSetting(webSearchTypeSetting()), WebSearchType::baidu);
    EXPECT_EQ(readSetting(encyclopediaTypeSetting()), EncyclopediaType::baidu);
}

TEST_F(ReaderSelectionTest, OnlyAPlainNameInTheImagesFolderReachesThePreview)
{
    const QString id = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    const std::optional<QString> plain = previewImagePath(id, QStringLiteral("ab12.png"));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->endsWith(QStringLiteral("/images/ab12.png")));
    // The refused names are an empty one, the parent folder, paths with either kind of slash and
    // an absolute path. Each gives no path at all instead of a shortened one.
    for (const char *bad : { "", "..", "../secret.png", "a/b.png", "/etc/passwd", "a\\b.png" })
        EXPECT_EQ(previewImagePath(id, QString::fromUtf8(bad)), std::nullopt) << bad;
}

TEST(FootnotePopupView, CopyKeepsParagraphsAndGoIsOnlyForLinks)
{
    // Needs no open book: the popup gets its content, the clicked element and a bare controller
    // directly.
    ReaderController controller;
    ChapterContent content = textToChapterContent(QStringLiteral("First paragraph.\nSecond one."));
    auto noteRef = std::make_shared<TextElement>(QStringLiteral("1"));
    noteRef->setIsNoteRef(true);
    noteRef->setFootnotes(QStringLiteral("First paragraph.\nSecond one."));
    FootnotePopup note(content, noteRef, controller, 250, 150);
    // The line break between the paragraphs must survive, since this is the text that gets copied.
    EXPECT_EQ(note.contentText(), QStringLiteral("First paragraph.\nSecond one."));
    EXPECT_FALSE(note.hasGoButton());
    // A picture between two spans is drawn inline at its own size.
    ChapterContent withPicture = textToChapterContent(QStringLiteral("Before"));
    auto picture = std::make_shared<ImageElement>();
    picture->src = QStringLiteral("p.png");
    picture->width = UnitNumber(2, Unit::em);
    picture->height = UnitNumber(40, Unit::px);
    // The picture itself is 8 by 8, unlike either size asked for, so the sizes checked below can
    // only come from the units.
    picture->image = QImage(8, 8, QImage::Format_RGB32);
    withPicture.elements().push_back(picture);
    FootnotePopup pictured(withPicture, noteRef, controller, 250, 150);
    auto *browser = pictured.findChild<QTextBrowser *>(QStringLiteral("FootnoteText"));
    ASSERT_NE(browser, nullptr);
    std::optional<QTextImageFormat> inline_;
    // Walks through the fragments of each text block, because an inline picture is a character
    // with an image format and not a widget that could be looked up.
    for (QTextBlock b = browser->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                inline_ = it.fragment().charFormat().toImageFormat();
    ASSERT_TRUE(inline_);
    // The em size follows the text size, so only a lower limit is checked: 2 em is more than 16 as
    // soon as the text is larger than 8. The height is given in px and must match exactly.
    EXPECT_GT(inline_->width(), 2 * 8.0) << "2 em of the default text size";
    EXPECT_DOUBLE_EQ(inline_->height(), 40);
    EXPECT_TRUE(browser->toPlainText().startsWith(QStringLiteral("Before")));
    auto link = std::make_shared<TextElement>(QStringLiteral("x"));
    link->setLinkTo(QStringLiteral("chapter2.xhtml"));
    // The content is the same as in the first popup; only the element differs, so the Go button
    // depends on the link target.
    FootnotePopup linkPopup(content, link, controller, 250, 150);
    EXPECT_TRUE(linkPopup.hasGoButton());
}

} // namespace
