/*
 * Tests how a reader's place in a book turns into slider values, labels and percentages, and how
 * that place is stored and restored. The first tests call pure functions on hand-made page data,
 * with no database or window. The later ones import a generated text book, open a real screen on
 * it and drive it through the shared controller, waiting on the Qt event loop because page
 * changes, relayouts and page counting finish later. What was saved is read straight from the book
 * table, after the screen is closed and the delayed progress save is flushed. The fixtures build
 * on each other, and the screen they hold must be gone before the database fixture is torn down.
 */
#include "app/core/service_locator.h"
#include "data/database/app_database.h"
#include "data/database/register_database.h"
#include "i18n/paired_text.h"
#include "layout/page/layout_manager.h"
#include "layout/page/layout_page.h"
#include "layout/page/page_data.h"
#include "layout/page/page_navigation.h"
#include "layout/page/text_measure.h"
#include "settings/box_store.h"
#include "view/page/reader/page/page_painter.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_progress.h"
#include "view/page/reader/ui/reader_bottom_bar.h"
#include "view/page/reader/ui/reader_screen.h"

#include "reader_fixture.h"

#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <random>

#include <gtest/gtest.h>

using namespace readertest;

namespace {

// Fills in only the fields the progress functions are tested on. The cases pass -1 for pagesBefore
// and totalPages to stand for a book whose pages are not counted yet, and no chapter for a page
// that belongs to none.
PageData pageData(int pageCount, int pageIndex, int pagesBefore, int totalPages, std::optional<int> chapter)
{
    PageData data;
    data.pageCount = pageCount;
    data.pageIndex = pageIndex;
    data.pagesBefore = pagesBefore;
    data.totalPages = totalPages;
    data.page = std::make_shared<LayoutPage>();
    data.page->chapterIndex = chapter;
    return data;
}

// Indexes start at 0 but titles at 1, so the chapter with index 2 is titled "Chapter 3". The label
// expectations below rely on that shift.
QList<Chapter> chapters(int n)
{
    QList<Chapter> list;
    for (int i = 0; i < n; ++i) {
        Chapter c;
        c.index = i;
        c.sectionIndex = i;
        c.title = QStringLiteral("Chapter %1").arg(i + 1);
        list << c;
    }
    return list;
}

// Sections of 10, 12 and 5 pages; every page of a section belongs to the chapter of its index.
std::vector<SectionLayoutInfo> layoutInfos()
{
    std::vector<SectionLayoutInfo> infos;
    int section = 0;
    for (int pages : { 10, 12, 5 }) {
        SectionLayoutInfo info;
        info.sectionIndex = section;
        // One entry per page, so the length of this list is also the section's page count.
        info.chapterIndexes.assign(std::size_t(pages), section);
        infos.push_back(info);
        ++section;
    }
    return infos;
}

TEST(ProgressRowValues, PerUnit)
{
    // The expected pair is the number of steps and then the zero-based position. For full pages
    // the position is pagesBefore plus pageIndex, so 10 + 4 gives 14 of 27. An uncounted book
    // falls back to one step at 0, a page without a chapter to position 0, and an empty chapter
    // list to 0 and 0.
    struct Case {
        const char *name;
        ProcessType type;
        PageData page;
        int chapters;
        ProgressRowValues expected;
    } cases[] = {
        { "fullPage third section", ProcessType::fullPage, pageData(5, 0, 22, 27, 2), 3, { 27, 22 } },
        { "fullPage inside", ProcessType::fullPage, pageData(12, 4, 10, 27, 1), 3, { 27, 14 } },
        { "fullPage not counted yet", ProcessType::fullPage, pageData(12, 4, -1, -1, 1), 3, { 1, 0 } },
        { "chapter", ProcessType::chapter, pageData(12, 4, 10, 27, 1), 3, { 3, 1 } },
        { "chapter page without chapter", ProcessType::chapter, pageData(12, 4, 10, 27, std::nullopt), 3, { 3, 0 } },
        { "chapter no toc", ProcessType::chapter, pageData(12, 4, 10, 27, 1), 0, { 0, 0 } },
        { "chapterPage", ProcessType::chapterPage, pageData(12, 4, 10, 27, 1), 3, { 12, 4 } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(progressRowValues(c.type, c.page, c.chapters), c.expected) << c.name;
}

TEST(ProgressRowValues, BookPagesMapToSectionsAndLabels)
{
    // With 10, 12 and 5 pages the sections start at book pages 0, 10 and 22, so page 26 is page 4
    // of section 2. The cases sit on both sides of each border, and 27 and -1 fall outside the
    // book and must give no location and an empty label.
    const auto infos = layoutInfos();
    struct Case {
        int bookPage;
        std::optional<std::pair<int, int>> at;
        QString label;
    } cases[] = {
        { 0, std::pair{ 0, 0 }, QStringLiteral("Chapter 1") },
        { 9, std::pair{ 0, 9 }, QStringLiteral("Chapter 1") },
        { 10, std::pair{ 1, 0 }, QStringLiteral("Chapter 2") },
        { 22, std::pair{ 2, 0 }, QStringLiteral("Chapter 3") },
        { 26, std::pair{ 2, 4 }, QStringLiteral("Chapter 3") },
        { 27, std::nullopt, QString() },
        { -1, std::nullopt, QString() },
    };
    // The current page lies in chapter index 2, yet the full-page labels must follow the book page
    // asked for, not this page.
    const PageData page = pageData(5, 0, 22, 27, 2);
    for (const Case &c : cases) {
        EXPECT_EQ(bookPageLocation(infos, c.bookPage), c.at) << c.bookPage;
        EXPECT_EQ(progressLabelOf(ProcessType::fullPage, c.bookPage, page, chapters(3), infos), c.label) << c.bookPage;
    }
    // The chapter unit names the chapter at the position; pages of a section keep the current title.
    EXPECT_EQ(progressLabelOf(ProcessType::chapter, 0, page, chapters(3), infos), QStringLiteral("Chapter 1"));
    // Three chapters have positions 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(progressLabelOf(ProcessType::chapter, 3, page, chapters(3), infos), QString());
    // The value plays no part for this unit: even 40, far beyond the section's 5 pages, gives the
    // title of the current page's chapter.
    for (int v : { 0, 3, 40 })
        EXPECT_EQ(progressLabelOf(ProcessType::chapterPage, v, page, chapters(3), infos), QStringLiteral("Chapter 3"));
}

class ReaderProgressTest : public ReaderDatabaseTest {
protected:
    void SetUp() override
    {
        ReaderDatabaseTest::SetUp();
        setChineseInterface(false);
    }
    void TearDown() override
    {
        // Without this the member would live until the fixture object is destroyed, which is after
        // the base teardown has run.
        m_screen.reset();
        ReaderDatabaseTest::TearDown();
    }
    std::unique_ptr<ReaderScreen> m_screen;
};

TEST_F(ReaderProgressTest, DraggingShowsTheBadgeAndTheReleaseMoves)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("progress.txt"), 3, 40, QStringLiteral("丙")));
    m_screen = openScreen(book);
    ReaderController &controller = ServiceLocator::instance().get<ReaderController>();
    const PageDataPtr first = controller.currentPageData();
    ASSERT_TRUE(first);
    // More than two pages are needed so that dragging to the end is a real jump and not just a
    // single page turn.
    ASSERT_GT(first->pageCount, 2);
    ReaderBottomBar bar;
    QSlider *slider = bar.progress()->slider();
    // The slider counts from 0, so a section of 12 pages would run from 0 to 11.
    EXPECT_EQ(slider->maximum(), first->pageCount - 1);
    EXPECT_FALSE(bar.progress()->previousChapter()->isEnabled());
    EXPECT_TRUE(bar.progress()->nextChapter()->isEnabled());

    // Qt emits sliderPressed and sliderReleased from setSliderDown, so this goes the way of a
    // mouse drag without needing mouse events.
    slider->setSliderDown(true);
    EXPECT_FALSE(bar.badge()->isHidden());
    // The counter is one-based while the slider is zero-based: value 0 reads as page 1.
    EXPECT_EQ(bar.badge()->counterText(), QStringLiteral("1/%1").arg(first->pageCount));
    slider->setValue(slider->maximum());
    // QString::arg replaces both %1 markers with the same number, which gives for example "12/12".
    EXPECT_EQ(bar.badge()->counterText(), QStringLiteral("%1/%1").arg(first->pageCount));
    EXPECT_EQ(bar.badge()->titleText(), chapterTitleOf(controller.bookChapters(), 0));
    slider->setSliderDown(false);
    EXPECT_TRUE(bar.badge()->isHidden());
    // The release only starts the move, so the event loop has to run until the controller reports
    // the last page.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const PageDataPtr now = controller.currentPageData();
            return now && now->pageIndex == first->pageCount - 1;
        },
        5000));

    // Switching the unit rebuilds the row at once.
    updateReaderConfig([](ReaderConfig c) {
        c.processType = ProcessType::chapter;
        return c;
    });
    // The steps are now chapters. The reader is on the last page of the first chapter, so the
    // value drops to 0.
    EXPECT_EQ(slider->maximum(), controller.bookChapters().size() - 1);
    EXPECT_EQ(slider->value(), 0);

    // The next-chapter button steps by chapter.
    bar.progress()->nextChapter()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return controller.currentSection() && controller.currentSection()->sectionIndex == 1; }, 5000));
    // Waited for separately, because the slider may follow only after the controller has changed
    // section.
    ASSERT_TRUE(QTest::qWaitFor([&] { return slider->value() == 1; }, 2000));
    EXPECT_TRUE(bar.progress()->previousChapter()->isEnabled());
}

// What the shelf reads of a book: its place and progress, and when they were written.
struct StoredPlace {
    // -1 stands for a missing row and for a column that holds no integer, so neither can be
    // mistaken for the valid index 0.
    qint64 section = -1;
    qint64 paragraph = -1;
    qint64 element = -1;
    qint64 progress = -1;
    QVariant time;
    // The time is compared too, so a save that repeats the same place with a new time still counts
    // as a write.
    bool operator==(const StoredPlace &o) const
    {
        return section == o.section && paragraph == o.paragraph && element == o.element && progress == o.progress
               && time == o.time;
    }
};

// Reads the row by SQL instead of asking the reader, so the tests see what was really saved. An
// unknown id gives the default value.
StoredPlace storedPlace(const QString &bookId)
{
    const auto rows = ServiceLocator::instance().get<AppDatabase>().select(
        QStringLiteral("SELECT last_read_section_index, last_read_para_index, last_read_element_index, read_progress,"
                       " last_read_time FROM book WHERE id = ?"),
        { bookId });
    StoredPlace p;
    if (rows.empty())
        return p;
    // The index follows the column order of the SELECT above, so the two must be changed together.
    auto number = [&](int i) {
        const auto v = rows.row(0).at(i);
        return std::holds_alternative<qint64>(v) ? std::get<qint64>(v) : qint64(-1);
    };
    p.section = number(0);
    p.paragraph = number(1);
    p.element = number(2);
    p.progress = number(3);
    // The column may come back as an integer or as text, and either is kept as it is. With
    // anything else the variant stays invalid.
    const auto time = rows.row(0).at(4);
    if (std::holds_alternative<qint64>(time))
        p.time = std::get<qint64>(time);
    else if (std::holds_alternative<QString>(time))
        p.time = std::get<QString>(time);
    return p;
}

// Adds helpers that act on the open controller and wait until it has settled. Their ASSERT macros
// leave only the helper, not the test that called it, and they compile only in functions returning
// void.
class ReaderPlaceTest : public ReaderProgressTest {
protected:
    static ReaderController &controller() { return openController(); }
    // One page on, as a click on the right half turns it.
    static void turnForward()
    {
        ReaderController &c = controller();
        ASSERT_TRUE(c.pageTurnAnimation());
        bool changed = false;
        const int listener = c.addPageChangeNotifier([&] { changed = true; });
        // The last pixel column of the reading area lies in the right half at any window width.
        c.pageTurnAnimation()->tapNextPage(QPointF(PageGeometry::current().readerAreaWidth - 1, 100));
        // The notification alone is not enough, since an animation may still be running. With no
        // page controller there is nothing to animate, which counts as finished.
        const bool done = QTest::qWaitFor(
            [&] { return changed && (!c.pageController() || !c.pageController()->isAnimating()); }, 5000);
        // The listener holds a reference to a local variable, so it is removed before the
        // assertion below can leave the function.
        c.removeListener(listener);
        ASSERT_TRUE(done);
    }
    // The reader shows a page laid out anew after a change (new page objects), settled.
    static void waitForRelayout(const LayoutPage *before)
    {
        // The caller must take the old page pointer before making the change. If nothing changes,
        // no new page appears and this runs into its timeout, so callers skip it in that case.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                ReaderController &c = controller();
                const PageDataPtr data = c.currentPageData();
                return data && data->status == PageDataStatus::success && data->page.get() != before && !c.windowResized
                       && !c.pageCache()->repaintDebouncer.isPending();
            },
            10000));
    }
    static void waitForWholeBookCount()
    {
        // A positive total is not enough by itself: a counting batch may still be running or
        // waiting in the debouncer to start.
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                LayoutManager *layout = controller().layout();
                return layout->totalPageCount() > 0 && !layout->isBatchRunning() && !layout->batchDebouncer().isPending();
            },
            20000));
    }
    static const ContentElement *firstElement()
    {
        // The returned pointer is borrowed from the run. Callers that outlast a relayout copy its
        // indexes instead.
        const std::optional<PageRun> run = firstRunOnScreen(*controller().layout());
        return run ? run->run->element.get() : nullptr;
    }
    static bool pageHolds(int section, int paragraph, int element)
    {
        // Matches by the three indexes and not by address, because a relayout brings new page
        // objects. Runs without an element are passed over.
        const PageDataPtr data = controller().currentPageData();
        if (!data || !data->page)
            return false;
        for (const RunBox *run : data->page->runs())
            if (run->element && run->element->sectionIndex == section && run->element->paragraphIndex == paragraph
                && run->element->indexInParagraph == element)
                return true;
        return false;
    }
    static void useBookPercentInTheHeader()
    {
        updateReaderConfig([](ReaderConfig c) {
            c.statusItemTypeHeaderRight = StatusItemType::pageInBookPercent;
            return c;
        });
    }
    static QString headerPercent() { return statusItemText(StatusItemType::pageInBookPercent, *controller().currentPageData()); }
    static QString shelfPercent(const QString &bookId)
    {
        // The stored figure is in hundredths of a percent, so 4986 becomes "49.86%", the form the
        // header text is compared in.
        return QString::number(double(storedPlace(bookId).progress) / 100, 'f', 2) + QLatin1Char('%');
    }
    void close()
    {
        // The flush comes after the screen is gone, so a save queued while closing also reaches
        // the database before a test reads it.
        m_screen.reset();
        readingProgressDebouncer().flush();
    }
    // The database and boxes closed and opened again, measuring caches emptied.
    void restart()
    {
        // The pending save has to be written before the stores are closed and reopened.
        close();
        restartStores();
    }
};

TEST_F(ReaderPlaceTest, OpeningAndClosingWithoutATurnWritesNothing)
{
    const struct {
        const char *name;
        bool bookPercent;
    } cases[] = { { "section share", false }, { "book percent in the header", true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The settings outlast one round of the loop, so each case starts again from the defaults.
        applyReaderConfig(readerConfigDefaults());
        if (c.bookPercent)
            useBookPercentInTheHeader();
        const BookEntry book = importBook(writeTxtBook(QStringLiteral("still.txt"), 6, 30, c.bookPercent ? QStringLiteral("全") : QStringLiteral("节")));
        m_screen = openScreen(book);
        ASSERT_TRUE(controller().moveToSection(3, 1, std::nullopt));
        ASSERT_TRUE(QTest::qWaitFor([] { return controller().currentPageData()->status == PageDataStatus::success; }, 5000));
        // A real turn makes the reader store a place in section 3, which the later comparison
        // starts from.
        turnForward();
        if (c.bookPercent)
            waitForWholeBookCount();
        close();
        // A figure the section share would not give (as synced from another device).
        ServiceLocator::instance().get<AppDatabase>().update(
            QStringLiteral("UPDATE book SET read_progress = 4986 WHERE id = ?"), { book.id });
        // Taken after the update, so the snapshot already holds the figure 4986.
        const StoredPlace before = storedPlace(book.id);
        ASSERT_EQ(before.section, 3);

        // The row is read afresh, because the entry from the import does not know the place saved
        // since.
        m_screen = openScreen(bookRow(book.id));
        EXPECT_EQ(controller().currentSection()->sectionIndex, 3);
        if (c.bookPercent) {
            waitForWholeBookCount();
            // The header's figure differs from the one stored: that one figure is written, the place stays.
            const QString header = headerPercent();
            // The header text was taken while the screen was open, since it is computed from the
            // controller's current page. The row is read only after closing.
            close();
            const StoredPlace after = storedPlace(book.id);
            EXPECT_EQ(shelfPercent(book.id), header);
            EXPECT_EQ(after.section, before.section);
            EXPECT_EQ(after.paragraph, before.paragraph);
            EXPECT_EQ(after.element, before.element);
            // Now row and header agree: the next opening and closing writes nothing at all.
            const StoredPlace agreed = storedPlace(book.id);
            m_screen = openScreen(bookRow(book.id));
            waitForWholeBookCount();
            close();
            EXPECT_TRUE(storedPlace(book.id) == agreed);
        } else {
            // Lets events already queued by the opening run first, so a write they trigger would
            // show up in the comparison.
            QTest::qWait(0);
            close();
            EXPECT_TRUE(storedPlace(book.id) == before) << storedPlace(book.id).progress;
        }
    }
}

TEST_F(ReaderPlaceTest, TheShelfFigureIsTheHeadersAlsoForTurnsWhileTheBookIsCounted)
{
    useBookPercentInTheHeader();
    // Pages change at once, so both turns come before the whole book is counted.
    updateReaderConfig([](ReaderConfig c) {
        c.turnPageType = PageViewType::none;
        return c;
    });
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("counted.txt"), 8, 30, QStringLiteral("计")));
    m_screen = openScreen(book);
    for (int i = 0; i < 2; ++i)
        turnForward();
    // Guards the premise: both turns must have happened while the total was still unknown. No turn
    // follows, so the stored figure has to catch up with the finished count without one.
    ASSERT_EQ(controller().layout()->totalPageCount(), 0);
    waitForWholeBookCount();
    const QString header = headerPercent();
    // Makes sure the header shows a percentage, so the comparison below is not made with an empty
    // text.
    ASSERT_TRUE(header.endsWith(QLatin1Char('%')));
    close();
    EXPECT_EQ(shelfPercent(book.id), header);
}

TEST_F(ReaderPlaceTest, RelayoutsResizesAndRestartsNeverMoveThePlace)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("creep.txt"), 3, 80, QStringLiteral("蠕")));
    m_screen = openScreen(book, 1000, 700);
    for (int i = 0; i < 5; ++i)
        turnForward();
    const ContentElement *first = firstElement();
    ASSERT_TRUE(first);
    // Copied as plain numbers, because the element pointer may not outlive the relayouts that
    // follow.
    const int section = first->sectionIndex;
    const int paragraph = first->paragraphIndex;
    const int element = first->indexInParagraph;
    const ReaderConfig original = currentReaderConfig();

    // Each change gives whether it changed anything (the same value twice does not).
    struct Change {
        const char *name;
        std::function<bool()> apply;
    };
    // Returns a function that applies the size later and reports false when it is already set. The
    // loop depends on that answer to know whether a relayout will come.
    auto fontSize = [](double size) {
        return [size] {
            if (currentReaderConfig().fontSize == size)
                return false;
            updateReaderConfig([size](ReaderConfig c) {
                c.fontSize = size;
                return c;
            });
            return true;
        };
    };
    auto lineSpacing = [](double spacing) {
        return [spacing] {
            if (currentReaderConfig().lineSpacing == spacing)
                return false;
            updateReaderConfig([spacing](ReaderConfig c) {
                c.lineSpacing = spacing;
                return c;
            });
            return true;
        };
    };
    auto width = [this](int w) {
        return [this, w] {
            if (m_screen->width() == w)
                return false;
            setWindowSize(w, 700);
            m_screen->resize(w, 700);
            return true;
        };
    };
    const std::vector<Change> changes = {
        { "font 26", fontSize(26) },       { "font 19", fontSize(19) },     { "spacing 20", lineSpacing(20) },
        { "spacing 4", lineSpacing(4) },   { "width 560", width(560) },     { "width 760", width(760) },
        { "width 1000", width(1000) },
    };
    // The fixed seed gives the same sequence of changes on every run, so a failure can be
    // repeated.
    std::mt19937 random(37);
    for (int round = 0; round < 10; ++round) {
        const Change &change = changes[random() % changes.size()];
        SCOPED_TRACE(change.name);
        const LayoutPage *before = controller().currentPageData()->page.get();
        if (!change.apply())
            continue;
        waitForRelayout(before);
        // Only asks that the element is somewhere on the page, since other fonts and widths break
        // the pages at other points.
        EXPECT_TRUE(QTest::qWaitFor([&] { return pageHolds(section, paragraph, element); }, 5000)) << "round " << round;
    }
    // Back at the first layout: the page starts with the same element again.
    const LayoutPage *before = controller().currentPageData()->page.get();
    bool changed = !(currentReaderConfig() == original);
    updateReaderConfig([&](const ReaderConfig &) { return original; });
    // The call stands on the left of the || so that the width is restored even when the settings
    // have already changed.
    changed = width(1000)() || changed;
    if (changed)
        waitForRelayout(before);
    // Stricter than the check in the loop: with the first settings and size back, the element must
    // again be the first one on the page.
    auto startsAtThePlace = [&] {
        const ContentElement *now = firstElement();
        return now && now->sectionIndex == section && now->paragraphIndex == paragraph && now->indexInParagraph == element;
    };
    EXPECT_TRUE(QTest::qWaitFor(startsAtThePlace, 5000));
    // And after a restart.
    restart();
    // Opened at the same size as at the start, so that the page breaks can be compared.
    m_screen = openScreen(bookRow(book.id), 1000, 700);
    EXPECT_TRUE(startsAtThePlace());
}

} // namespace
