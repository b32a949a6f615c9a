/*
 * Exercises the reader's top bar, sidebar, contents panel and width divider on an opened book,
 * along with a few plain functions behind them. Tests click buttons or trigger menu entries, then
 * read the outcome from the shared reader configuration, the ReaderController or the panel host.
 * The configuration is the link between the widgets: a toggle writes to it, and the bar, the
 * sidebar and the page layout follow. Most database tests call open() first, since it imports the
 * book and builds the screen that the helpers look into.
 */
#include "app/core/service_locator.h"
#include "i18n/paired_text.h"
#include "statistics/statistics_format.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "layout/page/page_geometry.h"
#include "view/page/reader/ui/chapter_list_view.h"
#include "view/page/reader/ui/reader_contents_panel.h"
#include "view/page/reader/ui/reader_page_view.h"
#include "view/page/reader/ui/reader_panel_host.h"
#include "view/page/reader/ui/reader_route_page.h"
#include "view/page/reader/ui/reader_screen.h"
#include "view/page/reader/ui/reader_sidebar.h"
#include "view/page/reader/ui/reader_top_bar.h"
#include "view/widgets/tree_view.h"

#include "reader_fixture.h"
#include "support/test_env.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace readertest;

namespace {

// Holds one imported book and its screen; topBar() and the controller can be used once open() has
// run.
class ReaderBarsTest : public ReaderDatabaseTest {
protected:
    void SetUp() override
    {
        ReaderDatabaseTest::SetUp();
        // The expected labels are in English, and the language is a global setting that another
        // test may have changed.
        setChineseInterface(false);
    }
    void TearDown() override
    {
        // The screen goes before the base class tears the database down, because it works on a
        // book stored there.
        m_screen.reset();
        ReaderDatabaseTest::TearDown();
    }
    // Writes and imports a text book of the given size and shows it. The controller is fetched
    // after the screen is opened, so it is the one serving this book.
    ReaderController &open(int chapters = 4, int paragraphs = 3)
    {
        m_book = importBook(writeTxtBook(QStringLiteral("bars.txt"), chapters, paragraphs, QStringLiteral("乙")));
        m_screen = openScreen(m_book);
        return ServiceLocator::instance().get<ReaderController>();
    }
    // Looked up at every call and not stored, so a test gets the present bar even after a change
    // of configuration has rebuilt it.
    ReaderTopBar *topBar() const { return m_screen->readerIndex()->routePage()->topBar(); }
    // Uses object names, which do not change with the interface language, and keeps the order of
    // the menu so that a moved entry is noticed too.
    static QStringList entryNames(QMenu *menu)
    {
        QStringList names;
        for (QAction *a : menu->actions())
            names << a->objectName();
        return names;
    }
    // Finds an entry by object name and gives null when the menu has none; the first match wins.
    static QAction *entry(QMenu *menu, const QString &name)
    {
        for (QAction *a : menu->actions())
            if (a->objectName() == name)
                return a;
        return nullptr;
    }
    // Looks at the top of the stack alone. Null stands for no host, an empty stack or some other
    // kind of panel on top, so tests can wait on it both for opening and for closing.
    static ReaderContentsPanel *shownContents()
    {
        ReaderPanelHost *host = ReaderPanelHost::registered();
        if (!host || host->panels().isEmpty())
            return nullptr;
        return qobject_cast<ReaderContentsPanel *>(host->panels().last().data());
    }

    BookEntry m_book;
    std::unique_ptr<ReaderScreen> m_screen;
};

TEST(ReaderPinToggles, InvertTheirFlagAndUnpinningResetsTheSidebarWidth)
{
    ReaderConfig config = readerConfigDefaults();
    config.sidebarWidth = 420;
    struct Case {
        bool pinned;
        // Both cases start at a width of 420: pinning keeps it, unpinning brings it back to 300.
        double width;
    } cases[] = { { false, 420 }, { true, 300 } };
    for (const Case &c : cases) {
        config.pinSidebar = c.pinned;
        const ReaderConfig next = togglePinSidebar(config);
        EXPECT_EQ(next.pinSidebar, !c.pinned);
        EXPECT_EQ(next.sidebarWidth, c.width);
        config.pinAppbar = c.pinned;
        EXPECT_EQ(togglePinAppbar(config).pinAppbar, !c.pinned);
        // The toolbar's toggle must leave the sidebar's width alone in both directions.
        EXPECT_EQ(togglePinAppbar(config).sidebarWidth, config.sidebarWidth);
    }
}

TEST_F(ReaderBarsTest, DropdownOffersTheTocRuleOnlyForTxtBooks)
{
    ReaderController &controller = open();
    const QStringList txt = { QStringLiteral("bookmark"), QStringLiteral("fullTextSearch"), QStringLiteral("autoRead"),
                              QStringLiteral("tocRule"), QStringLiteral("purifyRule"), QStringLiteral("pin") };
    EXPECT_EQ(entryNames(topBar()->buildMenu()), txt);
    // Changing the type in the controller's book detail is enough, because buildMenu reads it each
    // time; the other five entries keep their order.
    for (const QString &type : { QStringLiteral("epub"), QStringLiteral("pdf"), QStringLiteral("mobi") }) {
        BookDetail detail = controller.bookDetail();
        detail.book.type = type;
        controller.setBookDetail(detail);
        QStringList expected = txt;
        expected.removeAll(QStringLiteral("tocRule"));
        EXPECT_EQ(entryNames(topBar()->buildMenu()), expected) << type.toStdString();
    }
}

TEST_F(ReaderBarsTest, PinEntryFollowsTheConfigurationAndTheBarRebuilds)
{
    open();
    QMenu *menu = topBar()->buildMenu();
    EXPECT_EQ(entry(menu, QStringLiteral("pin"))->text(), QStringLiteral("Pin Toolbar"));
    entry(menu, QStringLiteral("pin"))->trigger();
    EXPECT_TRUE(currentReaderConfig().pinAppbar);
    // The menu is built again from the bar as it is now, since the one built before the toggle
    // still carries the old text.
    EXPECT_EQ(entry(topBar()->buildMenu(), QStringLiteral("pin"))->text(), QStringLiteral("Unpin Toolbar"));
    // The pinned bar stays on screen even with the menu hidden.
    ASSERT_TRUE(QTest::qWaitFor([&] { return topBar()->isVisible(); }, 2000));
    entry(topBar()->buildMenu(), QStringLiteral("pin"))->trigger();
    EXPECT_FALSE(currentReaderConfig().pinAppbar);
}

TEST_F(ReaderBarsTest, BookmarkEntryTogglesAndANewBarSeesTheBookmark)
{
    ReaderController &controller = open();
    ASSERT_FALSE(controller.currentPageHasBookmark());
    QMenu *menu = topBar()->buildMenu();
    EXPECT_EQ(entry(menu, QStringLiteral("bookmark"))->text(), QStringLiteral("Add Bookmark"));
    entry(menu, QStringLiteral("bookmark"))->trigger();
    // The bar's flag changes at once, while the page's own bookmark state is waited for below.
    EXPECT_TRUE(topBar()->bookmarkFlag());
    EXPECT_EQ(entry(topBar()->buildMenu(), QStringLiteral("bookmark"))->text(), QStringLiteral("Remove Bookmark"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.currentPageHasBookmark(); }, 3000));
    // A bar created after the bookmark was set has received no change signal, so it has to take
    // the state from the reader when it is built.
    ReaderTopBar fresh;
    EXPECT_TRUE(fresh.bookmarkFlag());
    entry(fresh.buildMenu(), QStringLiteral("bookmark"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.currentPageHasBookmark(); }, 3000));
}

TEST_F(ReaderBarsTest, BookmarkEntryFollowsThePageShownEachTimeTheMenuOpens)
{
    // Forty paragraphs make the first section longer than one page, which the page turns below
    // need.
    ReaderController &controller = open(2, 40);
    auto label = [&] { return entry(topBar()->buildMenu(), QStringLiteral("bookmark"))->text(); };
    // Turns to a page of section 0 and waits until its data is loaded, as moveToSection returning
    // true does not yet mean the page is there. An ASSERT failing in here leaves the lambda, not
    // the test.
    auto moveTo = [&](int page) {
        ASSERT_TRUE(controller.moveToSection(0, page, std::nullopt));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const PageDataPtr data = controller.currentPageData();
                return data && data->pageIndex == page && data->status == PageDataStatus::success;
            },
            5000));
    };
    ASSERT_GT(controller.currentSection()->pageCount, 1);
    // The bookmark goes on page 0, the page the book opens at.
    entry(topBar()->buildMenu(), QStringLiteral("bookmark"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.currentPageHasBookmark(); }, 3000));
    // The same bar, after turns: the entry names what the page shown has.
    const struct {
        int page;
        QString expected;
    } steps[] = { { 1, QStringLiteral("Add Bookmark") }, { 0, QStringLiteral("Remove Bookmark") } };
    // Page 1 has no bookmark and page 0 has one, so the label must change both ways on the same
    // bar.
    for (const auto &step : steps) {
        moveTo(step.page);
        EXPECT_EQ(label(), step.expected) << step.page;
    }
    // A toggle from elsewhere (the pull-down) shows the next time the menu opens.
    controller.toggleBookmark();
    EXPECT_FALSE(controller.currentPageHasBookmark());
    EXPECT_EQ(label(), QStringLiteral("Add Bookmark"));
}

TEST_F(ReaderBarsTest, ThePinnedSidePanelsDividerStopsAt200And300AndStoresTheWidthOnce)
{
    // Set before the book is opened, so the page is built with the sidebar already pinned.
    updateReaderConfig([](ReaderConfig c) {
        c.pinSidebar = true;
        c.sidebarWidth = 300;
        return c;
    });
    open(2, 40);
    ReaderRoutePage *page = m_screen->readerIndex()->routePage();
    SidebarDivider *divider = page->sidebarDivider();
    ASSERT_TRUE(divider->isVisible());
    EXPECT_EQ(page->sidebar()->width(), 300);
    // The page starts where the sidebar ends, so both numbers have to move together in every step
    // below.
    EXPECT_EQ(page->pageView()->x(), 300);
    // Drags the divider to an x position given in the page's coordinates. Positions are mapped
    // again for the release because the divider itself may have moved with the drag.
    auto drag = [&](int toX) {
        const QPoint grip(SidebarDivider::kGrip / 2, 100);
        QTest::mousePress(divider, Qt::LeftButton, {}, grip);
        // The move event is made by hand so that it names the left button as held down, as a real
        // drag would.
        QMouseEvent move(QEvent::MouseMove, QPointF(divider->mapFrom(page, QPoint(toX, 100))),
                         divider->mapToGlobal(QPointF(divider->mapFrom(page, QPoint(toX, 100)))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(divider, &move);
        QTest::mouseRelease(divider, Qt::LeftButton, {}, divider->mapFrom(page, QPoint(toX, 100)));
    };
    int writes = 0;
    QObject::connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, divider,
                     [&](const ReaderConfig &previous, const ReaderConfig &next) {
                         // The signal comes for any change of the configuration, so just those
                         // that alter the width are counted.
                         if (previous.sidebarWidth != next.sidebarWidth)
                             ++writes;
                     });
    const struct {
        int to;
        double stored;
        int writes;
    } steps[] = { { 250, 250, 1 }, { 120, 200, 2 }, { 200, 200, 2 }, { 420, 300, 3 } };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.to);
        drag(step.to);
        EXPECT_EQ(currentReaderConfig().sidebarWidth, step.stored);
        EXPECT_EQ(writes, step.writes) << "a width equal to the stored one writes nothing";
        EXPECT_EQ(page->sidebar()->width(), int(step.stored));
        EXPECT_EQ(page->pageView()->x(), int(step.stored));
        // The reading area is what the sidebar leaves: after the first step, the page's width less
        // 250.
        EXPECT_EQ(PageGeometry::current().readerAreaWidth, page->width() - step.stored) << "the page is laid out anew";
    }
    // In a small window the panel is never pinned beside the page, and neither is its divider.
    // The window's own resize comes first, the screen metrics after it (as on the desktop).
    m_screen->resize(560, 600);
    setWindowSize(560, 600);
    EXPECT_FALSE(divider->isVisible());
    EXPECT_FALSE(page->sidebar()->isVisible());
    EXPECT_EQ(page->pageView()->x(), 0);
    EXPECT_TRUE(topBar()->button(QStringLiteral("contents"))) << "the contents button is back";
}

TEST_F(ReaderBarsTest, TheNotesTabHasItsTitleBar)
{
    open();
    for (bool chinese : { false, true }) {
        setChineseInterface(chinese);
        // The sidebar is made after the language is switched, so the title is checked as built in
        // that language.
        ReaderSidebar sidebar;
        sidebar.setTab(1);
        auto *title = sidebar.findChild<QLabel *>(QStringLiteral("NotesTabTitle"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), chinese ? QStringLiteral("笔记") : QStringLiteral("Notes"));
    }
    // The language outlives this test, so it is put back to English.
    setChineseInterface(false);
}

TEST_F(ReaderBarsTest, ContentsButtonHidesWhileTheSidebarIsPinned)
{
    open();
    EXPECT_TRUE(topBar()->button(QStringLiteral("contents")));
    for (const char *name : { "darkMode", "listen", "statistics", "askAi", "more" })
        EXPECT_TRUE(topBar()->button(QString::fromLatin1(name))) << name;
    updateReaderConfig([](ReaderConfig c) {
        c.pinSidebar = true;
        return c;
    });
    // Checked without a wait: the bar has to drop the button as soon as the configuration changes.
    EXPECT_FALSE(topBar()->button(QStringLiteral("contents")));
}

TEST_F(ReaderBarsTest, DarkModeButtonTogglesTheMode)
{
    open();
    // Compared with the value found at the start, so the test does not depend on which mode is the
    // default; two clicks lead back to it.
    const bool before = currentReaderConfig().useDarkMode;
    topBar()->button(QStringLiteral("darkMode"))->click();
    EXPECT_EQ(currentReaderConfig().useDarkMode, !before);
    topBar()->button(QStringLiteral("darkMode"))->click();
    EXPECT_EQ(currentReaderConfig().useDarkMode, before);
}

TEST(ChapterTree, ParentsNotBeforeTheirChildBecomeRoots)
{
    auto chapter = [](int index, std::optional<int> parent) {
        Chapter c;
        c.index = index;
        c.sectionIndex = index;
        c.title = QStringLiteral("c%1").arg(index);
        c.parentIndex = parent;
        return c;
    };
    // 1 under 0, 2 under 1; 3 names itself, 4 a later chapter, 5 one that does not exist.
    const QList<Chapter> chapters = { chapter(0, std::nullopt), chapter(1, 0), chapter(2, 1),
                                      chapter(3, 3),            chapter(4, 5), chapter(5, 99) };
    // A parent counts only if it comes earlier in the list. Chapters 1 and 2 nest under 0, while
    // 3, 4 and 5 each name a parent that is not before them and become roots, so no chapter is
    // lost and no loop can form.
    const QList<TreeNode> roots = chapterTreeNodes(chapters, true);
    QList<int> ids;
    for (const TreeNode &node : roots)
        ids << node.id;
    EXPECT_EQ(ids, (QList<int>{ 0, 3, 4, 5 }));
    ASSERT_EQ(roots[0].children.size(), 1);
    ASSERT_EQ(roots[0].children[0].children.size(), 1);
    // Node ids are the chapters' indexes, so 2 has to be found two levels below root 0.
    EXPECT_EQ(roots[0].children[0].children[0].id, 2);
    EXPECT_TRUE(roots[1].children.isEmpty());
}

TEST(ReadChaptersText, CountsSectionsFromOne)
{
    setChineseInterface(true);
    // The first argument is a section index counted from zero and is shown one higher: 0 of 1
    // reads as 1 / 1, and 2 of 7 as 3 / 7.
    EXPECT_EQ(readChaptersText(0, 1), QStringLiteral("已读 1 / 1 章"));
    setChineseInterface(false);
    EXPECT_EQ(readChaptersText(2, 7), QStringLiteral("Read 3 / 7 chapters"));
}

TEST_F(ReaderBarsTest, ContentsPanelExpandsToTheCurrentChapterAndJumps)
{
    ReaderController &controller = open(4);
    ASSERT_EQ(controller.bookChapters().size(), 4);
    // toc 0, 1 (parent 0), 2 (parent 1), 3.
    QList<Chapter> chapters = controller.bookChapters();
    // The imported chapters are reshaped into a chain of three and one separate root, because the
    // test needs nesting to see anything expand.
    chapters[1].parentIndex = 0;
    chapters[2].parentIndex = 1;
    // setStructure takes sections and chapters together, so the sections are handed back
    // unchanged.
    QList<ContentSection> sections;
    for (const BookSectionPtr &s : controller.bookSections())
        sections << s->section;
    controller.setStructure(sections, chapters);
    ASSERT_TRUE(controller.moveToSection(2, 0, std::nullopt));
    // Waits until the loaded page knows its chapter, so that the panel opened next has a current
    // chapter to select and unfold.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const PageDataPtr data = controller.currentPageData();
            return data && data->sectionIndex == 2 && data->page && data->page->chapterIndex;
        },
        5000));

    topBar()->button(QStringLiteral("contents"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownContents() != nullptr; }, 2000));
    ReaderContentsView *view = shownContents()->view();
    EXPECT_EQ(view->readLabel()->text(), QStringLiteral("Read 3 / 4 chapters"));
    EXPECT_EQ(view->tree()->selectedId(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->tree()->rows().size() == 4; }, 2000));
    QList<int> visible;
    for (const TreeNode &row : view->tree()->rows())
        visible << row.id;
    // Chapter 2 can be seen only if both 0 and 1 are open; with nothing expanded the rows would be
    // 0 and 3.
    EXPECT_EQ(visible, (QList<int>{ 0, 1, 2, 3 }));

    // Collapse all, then expand all.
    EXPECT_EQ(view->expandButton()->text(), QStringLiteral("Expand"));
    // The path to the current chapter is open, yet the button still offers to expand. This click
    // expands the whole tree and turns the label to Collapse; the next one folds it, leaving the
    // two roots.
    view->expandButton()->click();
    EXPECT_EQ(view->expandButton()->text(), QStringLiteral("Collapse"));
    view->expandButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->tree()->rows().size() == 2; }, 2000));

    // The last root (chapter 3) is the second visible row now.
    TreeView *tree = view->tree();
    // The panel must have stopped moving before a row is clicked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ReaderPanelHost::registered()->isAnimating(); }, 2000));
    // With the tree folded, row 1 is chapter 3. Row numbers count visible rows and not chapters.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->rowRect(1).center());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return controller.currentSection() && controller.currentSection()->sectionIndex == 3; }, 5000));
    // A jump from the contents also closes the panel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownContents() == nullptr; }, 3000));
}

TEST_F(ReaderBarsTest, PinningFromTheContentsPanelClosesItAtOnceAndKeepsTheWidth)
{
    open();
    updateReaderConfig([](ReaderConfig c) {
        // A width other than 300, so that keeping it and resetting it give different results.
        c.sidebarWidth = 360;
        return c;
    });
    topBar()->button(QStringLiteral("contents"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownContents() != nullptr; }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ReaderPanelHost::registered()->isAnimating(); }, 2000));
    EXPECT_EQ(shownContents()->sidebar()->tab(), 0);
    shownContents()->sidebar()->pinButton()->click();
    EXPECT_TRUE(currentReaderConfig().pinSidebar);
    // Pinning leaves the width as it was; the reset belongs to unpinning.
    EXPECT_EQ(currentReaderConfig().sidebarWidth, 360);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownContents() == nullptr; }, 2000));
    // Unpinning from the pinned sidebar sets the width to 300.
    ReaderSidebar pinned;
    // This sidebar stands outside the screen, but its button toggles the same shared
    // configuration, which is pinned by now.
    pinned.pinButton()->click();
    EXPECT_FALSE(currentReaderConfig().pinSidebar);
    EXPECT_EQ(currentReaderConfig().sidebarWidth, 300);
}

} // namespace

TEST_F(ReaderBarsTest, ContentsHeaderShowsTheCoverAuthorAndWordCount)
{
    ReaderController &controller = open(2);
    struct Case {
        std::optional<QString> author;
        qint64 words;
        // A missing author and one made of spaces are shown the same way, so blank text counts as
        // no author.
        QString shownAuthor;
    } cases[] = { { std::nullopt, 0, QStringLiteral("Unknown Author") },
                  { QStringLiteral("  "), 12345, QStringLiteral("Unknown Author") },
                  { QStringLiteral("Li Bai"), 800, QStringLiteral("Li Bai") } };
    for (const Case &c : cases) {
        BookDetail detail = controller.bookDetail();
        detail.book.author = c.author;
        detail.book.wordCount = c.words;
        controller.setBookDetail(detail);
        // A new view is built for each case, after the book detail has been set, so it shows the
        // values of that case.
        ReaderContentsView view;
        EXPECT_NE(view.findChild<QWidget *>(QStringLiteral("contentsCover")), nullptr);
        EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("contentsAuthor"))->text(), c.shownAuthor);
        QLabel *words = view.findChild<QLabel *>(QStringLiteral("contentsWordCount"));
        if (c.words > 0) {
            ASSERT_NE(words, nullptr);
            // The expected text comes from the same formatter, so this checks which number is
            // shown and not how it is written. With a count of 0 the label is not created at all.
            EXPECT_EQ(words->text(), formatWordCountText(c.words));
        } else {
            EXPECT_EQ(words, nullptr);
        }
    }
}
