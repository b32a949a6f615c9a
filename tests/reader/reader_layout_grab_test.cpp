// The reader's views as a user sees them, at a wide and a small window in both languages: every
// label inside its button, no bar over the text, no half-shown row.
#include "app/core/service_locator.h"
#include "app/ui/app_style.h"
#include "data/database/dao/notes_dao.h"
#include "i18n/paired_text.h"
#include "layout/page/layout_page.h"
#include "layout/page/page_geometry.h"
#include "theme/kit_theme.h"
#include "view/page/notes/ui/notes_views.h"
#include "view/page/reader/book_search_state.h"
#include "view/page/reader/note_view_controller.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_gestures.h"
#include "view/page/reader/reader_panels.h"
#include "view/page/reader/selection/text_selector.h"
#include "view/page/reader/selection/ui/selection_menus.h"
#include "view/page/reader/ui/book_search_panel.h"
#include "view/page/reader/ui/menu_icon_button.h"
#include "view/page/reader/ui/note_view_bar.h"
#include "view/page/reader/ui/reader_bottom_bar.h"
#include "view/page/reader/ui/reader_focus.h"
#include "view/page/reader/ui/reader_page_view.h"
#include "view/page/reader/ui/reader_panel_host.h"
#include "view/page/reader/ui/reader_route_page.h"
#include "view/page/reader/ui/reader_screen.h"
#include "view/page/reader/ui/reader_sidebar.h"
#include "view/widgets/app_dialog.h"

#include "reader_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace readertest;

namespace {

// One pass of a test: a window size and an interface language. The name labels failures through
// SCOPED_TRACE.
struct Look {
    const char *name;
    int width;
    int height;
    bool chinese;
};
// 560 lies below the 600 at which setWindowSize() stops calling a window small, so both the wide
// and the small arrangement are covered, each in both languages.
const Look kLooks[] = { { "1400x900 en", 1400, 900, false },
                        { "1400x900 zh", 1400, 900, true },
                        { "560x800 en", 560, 800, false },
                        { "560x800 zh", 560, 800, true } };

// Buttons and one-line labels narrower than their own size hint show their text cut.
QStringList cutTexts(const QWidget *root)
{
    // Gathers the texts themselves rather than a count, so a comparison with an empty list prints
    // the labels that are cut. Visibility is judged relative to root, which lets a widget be
    // checked whatever the state of the windows above it.
    QStringList cut;
    for (const QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
        // Menu icon buttons are left to the next loop, because their label is held against a fixed
        // button size and not against a size hint.
        if (!b->isVisibleTo(root) || b->text().isEmpty() || qobject_cast<const MenuIconButton *>(b))
            continue;
        if (b->width() < b->sizeHint().width())
            cut << b->text();
    }
    for (const MenuIconButton *b : root->findChildren<MenuIconButton *>()) {
        // The label is measured at 11 pixels on a copy of the font, so the button itself stays as
        // it is.
        QFont label = b->font();
        label.setPixelSize(11);
        if (b->isVisibleTo(root) && QFontMetrics(label).horizontalAdvance(b->text()) > MenuIconButton::kSize)
            cut << b->text();
    }
    for (const QLabel *l : root->findChildren<QLabel *>()) {
        // A wrapped label may be narrower than its hint without losing text, so it is skipped.
        // Only labels set explicitly to rich text are skipped for their format; one left on
        // automatic detection is still measured.
        if (l->isVisibleTo(root) && !l->wordWrap() && !l->text().isEmpty() && l->textFormat() != Qt::RichText
            && l->width() < l->sizeHint().width())
            cut << l->text();
    }
    return cut;
}

// The book is imported once per test while the screen is built again for each look. Highlights and
// bookmarks are stored with the book, so those made in one look are still there in the next, and
// the tests have to allow for that.
class ReaderLayoutGrabTest : public ReaderDatabaseTest {
protected:
    void SetUp() override
    {
        ReaderDatabaseTest::SetUp();
        // Comes after the base SetUp, as the import below needs the fresh database.
        installSelectionMenuCloser();
        m_book = importBook(writeTxtBook(QStringLiteral("grab.txt"), 3, 120, QStringLiteral("图")));
    }
    void TearDown() override
    {
        // The menu and the dialogs are closed while their window still exists, then the screen
        // goes, and the base class resets the services last.
        closeSelectionMenu();
        if (m_screen)
            closeAllDialogs(m_screen->window());
        m_screen.reset();
        qApp->setStyleSheet(QString());
        // A failed assertion can leave a test in the middle of an English look, so the language is
        // set here whichever look came last.
        setChineseInterface(true);
        ReaderDatabaseTest::TearDown();
    }
    // The book shown at the size in the language, under the program's style sheet.
    void show(const Look &look)
    {
        closeSelectionMenu();
        if (m_screen)
            closeAllDialogs(m_screen->window());
        // The old screen goes before the new one opens, so two readers never overlap here and its
        // widgets are not restyled for the next look.
        m_screen.reset();
        // Language and style sheet come before the screen is built, so that its widgets are
        // created with the texts and sizes to be measured.
        setChineseInterface(look.chinese);
        qApp->setStyleSheet(appStyleSheet(currentAppTheme()));
        m_screen = openScreen(m_book, look.width, look.height);
        // Stricter than the wait inside openScreen(), which also accepts a page whose layout
        // failed: the tests below read the page's runs and need a successful one.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                ReaderController &c = openController();
                return c.currentPageData()->status == PageDataStatus::success && !c.pageCache()->repaintDebouncer.isPending();
            },
            5000));
    }
    ReaderRoutePage *page() const { return m_screen->readerIndex()->routePage(); }
    static ReaderController &controller() { return openController(); }
    TextSelector &selector() { return ServiceLocator::instance().get<ReaderGestureController>().selector(); }
    // A highlight over two characters of the first lines, its menu open.
    HighlightMenu *openHighlightMenu()
    {
        // Clicks the third run of the second line. Returns null when a menu does not appear, which
        // the callers assert on.
        const PagePtr p = controller().currentPageData()->page;
        const RunBox &run = p->lines.at(1)->runs.at(2);
        // A run's offset counts from the content origin, so the centre in the view is origin plus
        // offset plus half the run. With an origin of (40, 60), an offset of (30, 50) and a run of
        // 20 by 28 the click lands on (80, 124).
        const QPoint at = (PageGeometry::current().contentOrigin + run.offset + QPointF(run.width / 2, run.height / 2)).toPoint();
        QWidget *view = page()->pageView();
        QTest::mouseClick(view, Qt::LeftButton, {}, at);
        QWidget *overlay = selectionMenuOverlay();
        // Highlighted at an earlier look: a click opens its menu at once.
        if (auto *shown = overlay ? overlay->findChild<HighlightMenu *>() : nullptr)
            return shown;
        // On a character without a highlight the first click selects it, and this second one on
        // the same spot has to bring up the selection menu.
        QTest::mouseClick(view, Qt::LeftButton, {}, at);
        overlay = selectionMenuOverlay();
        auto *menu = overlay ? overlay->findChild<SelectionMenu *>() : nullptr;
        if (!menu)
            return nullptr;
        menu->addHighlightFromSelection();
        // Asked for again because adding the highlight replaces the selection menu with the
        // highlight menu; the overlay found earlier may no longer be the current one.
        overlay = selectionMenuOverlay();
        return overlay ? overlay->findChild<HighlightMenu *>() : nullptr;
    }

    BookEntry m_book;
    std::unique_ptr<ReaderScreen> m_screen;
};

TEST_F(ReaderLayoutGrabTest, TheHighlightMenuShowsTwoWholeRowsOfLabelledStylesAndClearHasItsIcon)
{
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        show(look);
        HighlightMenu *menu = openHighlightMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(cutTexts(menu), QStringList());
        auto *area = menu->findChild<QScrollArea *>();
        ASSERT_NE(area, nullptr);
        // The viewport's own rectangle starts at (0, 0), so the buttons are mapped into the
        // viewport before they are compared with it.
        const QRect shown = area->viewport()->rect();
        int whole = 0;
        for (MenuIconButton *b : area->findChildren<MenuIconButton *>()) {
            // In a viewport 130 high, buttons 60 high at y 0 and 65 are whole. A row starting at
            // 130 lies outside and passes, while a row starting at 120 would intersect without
            // being contained and fail.
            const QRect at(b->mapTo(area->viewport(), QPoint(0, 0)), b->size());
            // A button is either wholly shown or wholly below the fold: never cut across its label.
            EXPECT_TRUE(shown.contains(at) || !shown.intersects(at)) << b->text().toStdString();
            whole += shown.contains(at) ? 1 : 0;
        }
        EXPECT_GE(whole, 6) << "two rows of three";
        // Clear draws a glyph: ink in its icon area.
        auto *clear = menu->findChild<MenuIconButton *>(QStringLiteral("HighlightClear"));
        ASSERT_NE(clear, nullptr);
        const QImage shot = clear->grab().toImage();
        // The pixel near the corner gives the background, so the count works from a difference in
        // grey and holds for light on dark as well as dark on light.
        const QColor background = shot.pixelColor(1, 1);
        int ink = 0;
        // Samples 24 rows of 35 columns, 840 pixels. More than 15 of them must differ from the
        // background by over 60 grey levels, so faint smoothing alone does not count as a glyph.
        for (int y = 6; y < 30; ++y)
            for (int x = 10; x < 45; ++x)
                ink += std::abs(qGray(shot.pixel(x, y)) - qGray(background.rgb())) > 60 ? 1 : 0;
        EXPECT_GT(ink, 15);
        closeSelectionMenu();
    }
}

TEST_F(ReaderLayoutGrabTest, TheNotesTabsButtonsFitThePinnedSidePanel)
{
    // The bookmark is stored and outlasts a look, so it is toggled only where the page has none. A
    // blind toggle would take it away again in the second look.
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        show(look);
        // A note, so that the list shows its buttons.
        if (!controller().currentPageHasBookmark())
            controller().toggleBookmark();
        ReaderSidebar sidebar;
        // A sidebar of its own, not the one inside the screen, set to the divider's kMaxWidth so
        // that its width does not depend on the window of the look.
        sidebar.resize(int(SidebarDivider::kMaxWidth), look.height);
        sidebar.setTab(1);
        sidebar.show();
        QApplication::processEvents();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sidebar.notes()->notes().isEmpty(); }, 3000));
        // The notes have arrived by now, but their rows still need a turn of the event loop to be
        // laid out before widths are read.
        QApplication::processEvents();
        EXPECT_EQ(cutTexts(sidebar.notes()), QStringList());
        ASSERT_TRUE(sidebar.notes()->selectButton()->isVisibleTo(&sidebar));
        for (QPushButton *b : sidebar.notes()->findChildren<QPushButton *>()) {
            if (!b->isVisibleTo(&sidebar) || b->text().isEmpty())
                continue;
            // cutTexts() compares a button only with its own hint. A button that is wide enough
            // but pushed past the panel's edge is caught here.
            const QRect at(b->mapTo(&sidebar, QPoint(0, 0)), b->size());
            EXPECT_TRUE(sidebar.rect().contains(at)) << b->text().toStdString() << " ends at " << at.right();
        }
    }
}

TEST_F(ReaderLayoutGrabTest, TheNoteViewExitDialogAndTheEditNoteDialogFit)
{
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        show(look);
        // The call returns with the dialog still open, so it can be measured straight away.
        AppDialog *exit = confirmExitNoteView(page());
        QApplication::processEvents();
        EXPECT_EQ(cutTexts(exit), QStringList());
        // Closed before the next dialog opens, because the check below expects exactly one overlay
        // on the window.
        closeAllDialogs(m_screen->window());

        HighlightMenu *menu = openHighlightMenu();
        ASSERT_NE(menu, nullptr);
        menu->editNoteFromMenu();
        QApplication::processEvents();
        const QList<DialogOverlay *> open = DialogOverlay::openOn(m_screen->window());
        ASSERT_EQ(open.size(), 1);
        QWidget *card = open.front()->view();
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(cutTexts(card), QStringList());
        // The card fills its surface: nothing of the surface beside it.
        EXPECT_GE(card->width(), open.front()->surface()->contentsRect().width() - 2);
        closeAllDialogs(m_screen->window());
    }
}

TEST_F(ReaderLayoutGrabTest, ThePositionBadgeRidesOverTheSlidersHandle)
{
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        show(look);
        ReaderBottomBar bar;
        bar.resize(look.width, bar.sizeHint().height());
        bar.show();
        QSlider *slider = bar.progress()->slider();
        // With a maximum above 2 the middle and the end are different values, for instance 1 and 3
        // when the maximum is 3.
        ASSERT_GT(slider->maximum(), 2);
        // Held down as during a drag, so the badge is checked while the handle is being moved.
        slider->setSliderDown(true);
        for (int value : { slider->maximum() / 2, slider->maximum() }) {
            slider->setValue(value);
            QApplication::processEvents();
            // Reckons the handle's place from the value's share of the width: value 20 of 40 on a
            // slider 600 wide gives 300. The width of the handle is not taken into account, which
            // is one reason for the tolerance below.
            const int handle = slider->mapTo(&bar, QPoint(int(double(value) / slider->maximum() * slider->width()), 0)).x();
            const int centre = bar.badge()->geometry().center().x();
            // The badge cannot stay centred on the handle at the end of the bar without running
            // out of it, so half its width plus 20 pixels is allowed: a badge 80 wide may be up to
            // 59 away.
            EXPECT_LT(std::abs(centre - handle), bar.badge()->width() / 2 + 20) << value;
            EXPECT_GE(bar.badge()->x(), 0);
            EXPECT_LE(bar.badge()->geometry().right(), bar.width());
        }
        slider->setSliderDown(false);
    }
}

TEST_F(ReaderLayoutGrabTest, TheNoteViewBarAndTheSearchNavigatorLeaveTheTextFree)
{
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        show(look);
        auto &search = ServiceLocator::instance().get<BookSearchState>();
        // These words stand in every paragraph that writeTxtBook() writes, so the search is sure
        // to have something to find.
        search.startBookSearch(QStringLiteral("春风"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !search.isSearching() && !search.results().isEmpty(); }, 10000));
        QFuture<void> opened = search.goToSearchResult(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return opened.isFinished(); }, 5000));
        // Asked after the jump, so the bookmark belongs to the page that the search result opened.
        if (!controller().currentPageHasBookmark())
            controller().toggleBookmark();
        auto &noteView = ServiceLocator::instance().get<NoteViewController>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return noteView.count() > 0; }, 3000));
        // Index 0 is valid only once the notes have been counted, hence the wait above.
        noteView.startNoteView(0);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return page()->noteViewBar()->isVisible() && page()->searchNavigator()->isVisible(); }, 3000));
        // Starting the note view may lay the page out again, and its runs are read only from a
        // successful page.
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller().currentPageData()->status == PageDataStatus::success; }, 3000));
        // geometry() is relative to a widget's parent, while the text boxes below are mapped to
        // page(). The comparison holds as long as both bars are direct children of that page.
        const QRect note = page()->noteViewBar()->geometry();
        const QRect nav = page()->searchNavigator()->geometry();
        EXPECT_FALSE(note.intersects(nav));
        // No line of the page under either bar.
        const QPointF origin = page()->pageView()->mapTo(page(), QPointF(0, 0)) + PageGeometry::current().contentOrigin;
        // Each run is moved by the position of the page view plus the content origin, which puts
        // it into the same coordinates as the bars.
        for (const RunBox *run : controller().currentPageData()->page->runs()) {
            const QRectF box(origin + run->offset, QSizeF(run->width, run->height));
            EXPECT_FALSE(box.intersects(QRectF(note)) || box.intersects(QRectF(nav)))
                << "text at " << box.top() << " under a bar";
        }
        // Both modes are ended before the next look, which starts from a reader without bars and a
        // search of its own.
        noteView.exitNoteView();
        search.closeBookSearch();
    }
}

TEST_F(ReaderLayoutGrabTest, SearchResultsArriveLaidOut)
{
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        show(look);
        BookSearchPanel *panel = openBookSearchPanel();
        // Rows added while the panel is still sliding in would be measured at a passing size.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ReaderPanelHost::registered()->isAnimating(); }, 3000));
        auto &search = ServiceLocator::instance().get<BookSearchState>();
        // Checked the moment each row is added, before the event loop lays anything out.
        int squashed = 0;
        int seen = 0;
        // The panel is the context object, so the connection ends with it. The counters are
        // captured by reference and belong to this pass of the loop.
        QObject::connect(&search, &BookSearchState::changed, panel, [&] {
            for (QWidget *row : panel->findChildren<QWidget *>(QStringLiteral("SearchResultRow"))) {
                // Counts rows per signal, not distinct rows: three signals that find 2, 4 and 6
                // rows add up to 12. It serves only to show that rows were looked at.
                ++seen;
                if (row->isVisible() && row->height() < row->minimumSizeHint().height())
                    ++squashed;
            }
        });
        search.startBookSearch(QStringLiteral("明月"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !search.isSearching(); }, 10000));
        // Without this, a search that added no rows would pass the check below for want of
        // anything to measure.
        EXPECT_GT(seen, 0);
        EXPECT_EQ(squashed, 0);
        search.closeBookSearch();
        closeReaderPanel();
        // The panel has to be gone before the next look closes this screen and opens its own
        // panel.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !readerPanelVisible().value(); }, 3000));
    }
}

} // namespace
