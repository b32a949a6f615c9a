/*
 * Checks the search through a whole book, from the shared search state up to the widgets that show
 * it. A search fills the state's result list in batches, the panel turns the results into rows,
 * and opening a result moves the reader to its page and selects the characters found, after which
 * a navigator bar steps through the list. Most of this is asynchronous, so the tests run the event
 * loop until a condition holds. Snippet cutting and single result rows are tested apart, without a
 * database or a screen.
 */
#include "app/core/service_locator.h"
#include "layout/content/chapter_content.h"
#include "layout/page/page_geometry.h"
#include "i18n/paired_text.h"
#include "view/page/reader/book_search_state.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/selection/text_selector.h"
#include "view/page/reader/ui/book_search_panel.h"
#include "view/page/reader/ui/reader_panel_host.h"
#include "view/page/reader/ui/reader_page_view.h"
#include "view/page/reader/ui/reader_screen.h"
#include "view/page/reader/ui/reader_top_bar.h"

#include "reader_fixture.h"
#include "reader_test_support.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QFile>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QAbstractTextDocumentLayout>
#include <QHash>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace readertest;

namespace {

// Chapter 1 holds 40 paragraphs with "the", chapter 2 one after an emoji, chapter 3 none,
// chapter 4 one in capitals and one plain.
QString writeSearchBook()
{
    // The counts in the tests follow from this text. A plain search for "the" finds 40 + 1 + 0 + 1
    // = 42 hits, results 0 to 39 in the first section and result 40 behind the emoji; a
    // regular-expression search also takes "THE" and finds 43.
    QString text = QStringLiteral("第1章 开始\n");
    for (int p = 0; p < 40; ++p)
        text += QStringLiteral("段落%1 the 文字。\n").arg(p + 1);
    // The emoji take six UTF-16 units but show as two characters, so a search and a selection that
    // count in different units would disagree about where "the" begins.
    text += QStringLiteral("第2章 表情\n🌅👍🏽the end\n");
    text += QStringLiteral("第3章 空白\n没有那个词。\n");
    text += QStringLiteral("第4章 结尾\nTHE big one\nlast the\n");
    const QString path = testenv::makeTempDir(QStringLiteral("books")) + QStringLiteral("/search.txt");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    // The file is flushed and closed when its object goes out of scope here, before the caller
    // imports the path.
    return path;
}

class BookSearchTest : public ReaderDatabaseTest {
protected:
    void SetUp() override
    {
        ReaderDatabaseTest::SetUp();
        setChineseInterface(false);
        m_book = importBook(writeSearchBook());
        m_screen = openScreen(m_book);
        // The state comes from the service locator, so the tests work on the same object as the
        // panel and the navigator bar.
        state = &ServiceLocator::instance().get<BookSearchState>();
    }
    void TearDown() override
    {
        // The screen goes before the base fixture is torn down, since it was opened on top of what
        // that fixture set up.
        m_screen.reset();
        ReaderDatabaseTest::TearDown();
    }
    // Returns at once when no search is running, so it has to follow the call that starts one.
    // False means that 10 seconds passed and the search was still running.
    bool waitIdle() { return QTest::qWaitFor([this] { return !state->isSearching(); }, 10000); }
    // Runs the event loop until the operation is done (its end arrives through the loop).
    static bool settle(QFuture<void> future)
    {
        return QTest::qWaitFor([&future] { return future.isFinished(); }, 10000);
    }
    // Looked up on each call, and shared with the reader: it holds the selection that opening a
    // hit makes.
    TextSelector &selector() { return ServiceLocator::instance().get<TextSelector>(); }
    ReaderRoutePage *page() const { return m_screen->readerIndex()->routePage(); }

    BookEntry m_book;
    std::unique_ptr<ReaderScreen> m_screen;
    BookSearchState *state = nullptr;
};

TEST_F(BookSearchTest, BatchesStreamHitsAndStopAfterThirtyNewOnes)
{
    int streamed = 0;
    QObject::connect(state, &BookSearchState::changed, [&] {
        // Counts just the signals sent while the search is still running and has hits, so a single
        // report at the end would leave the count at 0.
        if (state->isSearching() && !state->results().isEmpty())
            ++streamed;
    });
    state->startBookSearch(QStringLiteral("the"));
    EXPECT_TRUE(state->isSearching());
    ASSERT_TRUE(waitIdle());
    EXPECT_GT(streamed, 0); // rows arrive while the batch runs
    // The limit of thirty is not applied inside a section: all 40 hits of the first one are kept,
    // and the batch ends before the second.
    ASSERT_EQ(state->results().size(), 40);
    EXPECT_TRUE(state->hasMore());
    const int after = state->nextSection();
    // The last hit lies in section 0, so the next batch begins at section 1.
    EXPECT_EQ(state->results().last().sectionIndex() + 1, after);
    // A second start while idle begins again; load-more continues after the first batch.
    ASSERT_TRUE(settle(state->loadMoreSearchResults()));
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(state->hasMore());
    ASSERT_EQ(state->results().size(), 42); // the emoji one and the lower-case one of chapter 4
    state->setUseRegex(true);
    state->startBookSearch(QStringLiteral("the"));
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(settle(state->loadMoreSearchResults()));
    ASSERT_TRUE(waitIdle());
    // The regular expression ignores case where the plain search does not: 40 hits in the first
    // batch, then 3 instead of 2 in the second.
    EXPECT_EQ(state->results().size(), 43); // "THE" too
}

TEST_F(BookSearchTest, OpeningAHitSelectsItsCharactersAndTheNavigatorSteps)
{
    state->startBookSearch(QStringLiteral("the"));
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(settle(state->loadMoreSearchResults()));
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(state->results().size(), 42);
    SearchNavigatorBar *bar = page()->findChild<SearchNavigatorBar *>();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isActive());
    // The hit behind the emoji.
    ASSERT_TRUE(settle(state->goToSearchResult(40)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !selector().isEmpty(); }, 3000));
    EXPECT_EQ(selector().selectedText(), QStringLiteral("the"));
    // The index counts from 0 and the counter from 1, so result 40 reads 41.
    EXPECT_EQ(bar->counterText(), QStringLiteral("41 / 42"));
    QTest::mouseClick(bar->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->currentIndex() == 41; }, 3000));
    QTest::mouseClick(bar->nextButton(), Qt::LeftButton); // the last: does not wrap
    // Nothing should happen here, so there is no condition to wait for; the short pause gives a
    // wrong step the time to show.
    QTest::qWait(50);
    EXPECT_EQ(state->currentIndex(), 41);
    ASSERT_TRUE(settle(state->goToSearchResult(0)));
    EXPECT_EQ(bar->counterText(), QStringLiteral("1 / 42"));
    // The first result is the other end of the list: stepping back from it stays at 0 and does not
    // go round to 41.
    QTest::mouseClick(bar->previousButton(), Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_EQ(state->currentIndex(), 0);
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    // Closing the bar ends the whole search: the index returns to -1, and the results and the
    // selection are cleared with it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->currentIndex() == -1; }, 3000));
    EXPECT_TRUE(state->results().isEmpty());
    EXPECT_TRUE(selector().isEmpty());
    EXPECT_FALSE(bar->isActive());
}

TEST_F(BookSearchTest, SteppingToAHitInAnotherSectionRepaintsThePageOfTheOldOne)
{
    QWidget *view = page()->pageView();
    ReaderController &controller = ServiceLocator::instance().get<ReaderController>();
    // Goes to the first page and waits until its data is ready, because the move can return before
    // the page is laid out. The events are run at the end so that pending paints are done before a
    // picture is taken.
    auto showFirstPage = [&] {
        ASSERT_TRUE(controller.moveToSection(0, 0, std::nullopt));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const PageDataPtr data = controller.currentPageData();
                return data && data->sectionIndex == 0 && data->pageIndex == 0 && data->status == PageDataStatus::success;
            },
            5000));
        QCoreApplication::processEvents();
    };
    // The refresh that follows the opening lays the page out anew first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.pageCache()->repaintDebouncer.isPending(); }, 5000));
    showFirstPage();
    // Taken before a search has selected anything, so this is how the page looks without a
    // highlight. Both later comparisons use it.
    const QImage plain = view->grab().toImage();
    state->startBookSearch(QStringLiteral("the"));
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(settle(state->loadMoreSearchResults()));
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(settle(state->goToSearchResult(0)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !selector().isEmpty(); }, 3000));
    // Where the hit is drawn on its page.
    QRect hit;
    for (const RunBox *run : selector().selectedRuns)
        hit |= QRectF(PageGeometry::current().contentOrigin + run->offset, QSizeF(run->width, run->height)).toRect();
    ASSERT_FALSE(hit.isEmpty());
    // Compares just the rectangle of the hit, so that changes elsewhere in the view do not count.
    // Without this check the later one could pass although the hit had never been coloured.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->grab().toImage().copy(hit) != plain.copy(hit); }, 3000))
        << "the hit shows in the selection colour";

    ASSERT_TRUE(settle(state->goToSearchResult(40))); // in the next section
    // The case needs a section change: the selection now belongs to section 1, while the page that
    // has to be repainted belongs to section 0.
    ASSERT_EQ(controller.currentSection()->sectionIndex, 1);
    showFirstPage();
    // Pages painted ahead may still land; a stale picture would never give way.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->grab().toImage().copy(hit) == plain.copy(hit); }, 3000))
        << "the old hit's colour is gone from its page";
}

TEST_F(BookSearchTest, CancellingEmptiesTheListAndLogs)
{
    // Has to exist before the search is cancelled, or the message would be logged before anything
    // records it.
    testenv::LogCapture logs;
    state->startBookSearch(QStringLiteral("the"));
    // Follows the start with no event loop in between, so the search is still running when it is
    // cancelled.
    QFuture<void> cancelled = state->cancelBookSearch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.isFinished(); }, 10000));
    EXPECT_FALSE(state->isSearching());
    EXPECT_TRUE(state->results().isEmpty());
    EXPECT_EQ(state->currentIndex(), -1);
    EXPECT_TRUE(logs.contains(QStringLiteral("search canceled"), LogLevel::Debug));
    // Out-of-range results open nothing.
    ASSERT_TRUE(settle(state->goToSearchResult(3)));
    EXPECT_EQ(state->currentIndex(), -1);
}

TEST_F(BookSearchTest, PanelShowsItsStatesAndRefusesASecondSearchWhileOneRuns)
{
    ToastCapture toasts;
    BookSearchPanel *panel = openBookSearchPanel();
    EXPECT_EQ(panel->emptyText(), QStringLiteral("Search the entire book"));
    panel->queryField()->setText(QStringLiteral("nowhere"));
    panel->submit();
    EXPECT_TRUE(state->isSearching());
    // While a search runs, the stop button takes the place of the options button. isVisibleTo()
    // asks about the panel alone, so the result does not depend on whether the windows above it
    // are shown.
    EXPECT_TRUE(panel->stopButton()->isVisibleTo(panel));
    EXPECT_FALSE(panel->optionsButton()->isVisibleTo(panel));
    panel->submit();
    // The second submit starts nothing and shows this one message; the first search goes on to its
    // end.
    EXPECT_EQ(toasts.messages, QStringList{ QStringLiteral("Searching...") });
    ASSERT_TRUE(waitIdle());
    // The same empty list has two texts: the invitation before a search, and this one after a
    // search without hits.
    EXPECT_EQ(panel->emptyText(), QStringLiteral("No related content found"));
    // The option menu's entry sets the regular-expression flag.
    QMenu *menu = panel->buildOptionsMenu();
    QAction *regex = menu->findChild<QAction *>(QStringLiteral("useRegex"));
    ASSERT_NE(regex, nullptr);
    regex->trigger();
    EXPECT_TRUE(state->useRegex());
    // Matches just the word "end" in the second chapter, and would match nothing as plain text, so
    // the single row shows that the flag is used.
    panel->queryField()->setText(QStringLiteral("e.d"));
    panel->submit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->isSearching() && !state->hasMore(); }, 10000));
    ASSERT_EQ(panel->rows().size(), 1);
    EXPECT_EQ(panel->rows()[0]->titleText(), QStringLiteral("第2章 表情"));
    // The word "end" begins ten UTF-16 units into the paragraph, so the snippet reaches back to
    // its start and needs no ellipsis.
    EXPECT_EQ(panel->rows()[0]->snippetText(), QStringLiteral("🌅👍🏽the end"));
    EXPECT_EQ(panel->footerText(), QStringLiteral("No more"));
    // Opening a row closes the panels and keeps the results for the navigator.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ReaderPanelHost::registered()->isAnimating(); }, 3000));
    panel->onSearchResultSelected(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReaderPanelHost::registered()->panels().isEmpty(); }, 3000));
    EXPECT_EQ(state->currentIndex(), 0);
    // Opening a hit is what keeps the results here; a panel closed before a hit has been opened
    // drops them.
    EXPECT_EQ(state->results().size(), 1);
}

TEST_F(BookSearchTest, ControlFSearchesTheSelectionAndOpensThePanel)
{
    state->startBookSearch(QStringLiteral("the"));
    ASSERT_TRUE(waitIdle());
    // Gives the reader a selection for the key to pick up. Result 2 is within the first batch, so
    // no further one has to be loaded.
    ASSERT_TRUE(settle(state->goToSearchResult(2)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !selector().isEmpty(); }, 3000));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(m_screen->readerIndex()->handleKey(&press));
    EXPECT_EQ(state->query(), QStringLiteral("the"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            ReaderPanelHost *host = ReaderPanelHost::registered();
            // The newest panel is last in the list. The cast gives null for another kind of panel,
            // so the wait goes on until the search panel itself is there.
            return host && !host->panels().isEmpty() && qobject_cast<BookSearchPanel *>(host->panels().last().data());
        },
        3000));
    // Lets the search started by the key come to its end before the key is pressed again.
    ASSERT_TRUE(waitIdle());
    // While a panel is open the key is left to others.
    EXPECT_FALSE(m_screen->readerIndex()->handleKey(&press));
}

TEST(SearchHitSnippet, TakesTenCharactersBeforeTheRangesBetweenAndTheRest)
{
    // Twenty characters, each at the position it names up to 9 and with "a" at 10, so the ranges
    // can be read off the spans. A range includes its first position and excludes its last: 12 to
    // 14 is "cd".
    const ChapterContent content = textToChapterContent(QStringLiteral("0123456789abcdefghij"));
    const ElementList &preview = content.elements();
    struct Case {
        const char *name;
        QList<std::pair<int, int>> ranges;
        QList<SnippetSpan> spans;
    } cases[] = {
        { "hit at the start", { { 0, 2 } }, { { QStringLiteral("01"), true }, { QStringLiteral("23456789abcdefghij"), false } } },
        // Ten before fall inside one long word: the snippet starts where the word does.
        { "ten before", { { 12, 14 } },
          { { QStringLiteral("0123456789ab"), false }, { QStringLiteral("cd"), true }, { QStringLiteral("efghij"), false } } },
        { "two ranges and the end", { { 3, 4 }, { 6, 8 }, { 18, 20 } },
          { { QStringLiteral("012"), false },
            { QStringLiteral("3"), true },
            { QStringLiteral("45"), false },
            { QStringLiteral("67"), true },
            { QStringLiteral("89abcdefgh"), false },
            { QStringLiteral("ij"), true } } },
    };
    // Together the cases also show that no empty span is made, neither before a hit at position 0
    // nor after one that ends at 20, and that the text between two hits is kept whole.
    for (const Case &c : cases)
        EXPECT_EQ(searchHitSnippet(preview, c.ranges), c.spans) << c.name;
    // Words: never a piece of one ("re robust conversion"), and an ellipsis for what comes before.
    ChapterContent words = textToChapterContent(QStringLiteral("Use the more robust conversion tool"));
    markWords(words);
    // The hit begins at 20. Ten characters back is position 10, inside "more", so the start moves
    // back to position 8, where that word begins.
    EXPECT_EQ(searchHitSnippet(words.elements(), { { 20, 30 } }),
              (QList<SnippetSpan>{ { QStringLiteral("…more robust "), false }, { QStringLiteral("conversion"), true },
                                   { QStringLiteral(" tool"), false } }));
    // Cut to fit: the first characters, then an ellipsis.
    const QList<SnippetSpan> spans = searchHitSnippet(preview, { { 3, 4 } });
    // The ellipsis is not counted in the limit: four characters are kept and it follows them as a
    // span of its own, not marked as a hit. The outer parentheses keep the macro from splitting
    // the list at its commas.
    EXPECT_EQ(cutSnippet(spans, 4), (QList<SnippetSpan>{ { QStringLiteral("012"), false }, { QStringLiteral("3"), true },
                                                          { QStringLiteral("…"), false } }));
    // With a limit of 3 the hit itself falls away entirely and leaves no empty span behind.
    EXPECT_EQ(cutSnippet(spans, 3), (QList<SnippetSpan>{ { QStringLiteral("012"), false }, { QStringLiteral("…"), false } }));
    EXPECT_EQ(cutSnippet(spans, 100), spans);
}

TEST_F(BookSearchTest, ScrollingNearTheEndOfTheListLoadsTheNextBatch)
{
    BookSearchPanel *panel = openBookSearchPanel();
    // Small enough that 40 rows do not fit, since without a scroll range there would be no end to
    // come near.
    panel->resize(360, 300);
    panel->queryField()->setText(QStringLiteral("the"));
    panel->submit();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(state->results().size(), 40);
    ASSERT_TRUE(state->hasMore());
    QScrollBar *bar = panel->resultArea()->verticalScrollBar();
    // The rows get their sizes through the event loop, so the range can still be 0 when the search
    // is done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 3000));
    bar->setValue(bar->maximum() / 2); // not yet near the end
    QTest::qWait(20);
    EXPECT_EQ(state->results().size(), 40);
    bar->setValue(bar->maximum());
    // Waiting for an idle state alone could succeed before the next batch had begun. There was
    // more to load until now, so this condition holds only after that batch is through.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->isSearching() && !state->hasMore(); }, 10000));
    EXPECT_EQ(state->results().size(), 42);
}

TEST_F(BookSearchTest, ClosingThePanelBeforeAnyHitIsOpenedEndsTheSearch)
{
    BookSearchPanel *panel = openBookSearchPanel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ReaderPanelHost::registered()->isAnimating(); }, 3000));
    panel->queryField()->setText(QStringLiteral("the"));
    panel->submit();
    ASSERT_TRUE(waitIdle());
    ASSERT_FALSE(state->results().isEmpty());
    // An empty list of panels closes the open one. No hit has been opened, so there is nothing for
    // the navigator to step through and the search ends.
    showReaderPanel({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReaderPanelHost::registered()->panels().isEmpty(); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->results().isEmpty(); }, 3000));
    EXPECT_EQ(state->currentIndex(), -1);
    // A new panel starts from the stored query.
    BookSearchPanel *again = openBookSearchPanel();
    // The results are gone but the query is kept, so the field of the new panel is filled in.
    EXPECT_EQ(again->queryField()->text(), QStringLiteral("the"));
}

TEST_F(BookSearchTest, ANewResultLaysOutOnlyItsOwnSnippet)
{
    BookSearchPanel *panel = openBookSearchPanel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ReaderPanelHost::registered()->isAnimating(); }, 3000));
    // The layout passes over each row's snippet text, counted from the moment the row is added:
    // sizing the list for a new result must not lay the earlier snippets out again (that grew
    // with the square of the results and held the window for seconds).
    QHash<const SearchResultRow *, int> layouts;
    QObject::connect(state, &BookSearchState::changed, panel, [&] {
        for (SearchResultRow *row : panel->rows()) {
            // The signal comes many times during a search. Skipping known rows keeps their counts
            // and avoids connecting to the same document twice, which would count each pass
            // double.
            if (layouts.contains(row))
                continue;
            layouts[row] = 0;
            for (QTextDocument *doc : row->findChildren<QTextDocument *>())
                QObject::connect(doc->documentLayout(), &QAbstractTextDocumentLayout::update, panel,
                                 [&layouts, row] { ++layouts[row]; });
        }
    });
    panel->queryField()->setText(QStringLiteral("the"));
    panel->submit();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(panel->rows().size(), 40);
    for (int i = 0; i < panel->rows().size(); ++i)
        EXPECT_LT(layouts.value(panel->rows()[i]), 20) << "row " << i;
    // The cached heights follow a new text: a longer snippet is taller at the same width.
    SearchResultRow *first = panel->rows()[0];
    const int width = first->width();
    const int before = first->heightForWidth(width);
    // About 440 characters, so the text needs several lines at the width of the row, where the old
    // snippet was a few words.
    const ChapterContent longer = textToChapterContent(QStringLiteral("the ") + QStringLiteral("long words ").repeated(40));
    SearchHit hit;
    hit.element = longer.elements()[0];
    hit.preview = std::make_shared<ElementList>(longer.elements());
    hit.ranges = { { 0, 3 } };
    // Replaces the hit of a row that has already been measured; a height kept from the old text
    // would make the next check fail.
    first->setHit(hit);
    EXPECT_GT(first->heightForWidth(width), before);
}

TEST(SearchResultRowTest, AClickOnTheSnippetTextOpensTheHit)
{
    const ChapterContent content = textToChapterContent(QStringLiteral("the keeper climbed the stairs"));
    SearchHit hit;
    hit.element = content.elements()[0];
    hit.preview = std::make_shared<ElementList>(content.elements());
    hit.ranges = { { 0, 3 } };
    // The first argument is the index that the row hands out with its clicked signal.
    SearchResultRow row(3, QStringLiteral("Section 1"));
    row.setHit(hit);
    row.resize(300, 100);
    row.show();
    QCoreApplication::processEvents();
    // No row has this index, so a click that gets lost leaves -1 and fails the check.
    int clicked = -1;
    QObject::connect(&row, &SearchResultRow::clicked, [&](int index) { clicked = index; });
    QLabel *snippet = nullptr;
    for (QLabel *label : row.findChildren<QLabel *>())
        if (label->text() != QStringLiteral("Section 1"))
            snippet = label;
    ASSERT_NE(snippet, nullptr);
    // Through the window, as a real click is routed to the widget under it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    // A click sent straight to the label or the row would skip the step under test: the label lies
    // on top and has to let the click through to the row. The offset of 5 puts the point inside
    // the label.
    QTest::mouseClick(row.windowHandle(), Qt::LeftButton, {}, snippet->geometry().topLeft() + QPoint(5, 5));
    EXPECT_EQ(clicked, 3);
}

TEST(SearchResultRowTest, ALongParagraphEndsInAnEllipsisAfterSixLines)
{
    // 400 times five characters and "end" make 2003, far more than six lines can show at a width
    // of 300.
    const ChapterContent content = textToChapterContent(QStringLiteral("word ").repeated(400) + QStringLiteral("end"));
    SearchHit hit;
    hit.element = content.elements()[0];
    hit.preview = std::make_shared<ElementList>(content.elements());
    hit.ranges = { { 0, 4 } };
    SearchResultRow row(0, QStringLiteral("Section 1"));
    row.setHit(hit);
    row.resize(300, 200);
    row.show();
    QCoreApplication::processEvents();
    const QString shown = row.snippetText();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.right(20).toStdString();
    // Below the full length even with the ellipsis counted, so text was really cut away and not
    // just added to.
    EXPECT_LT(shown.size(), 2003);
    // A short one stays whole.
    const ChapterContent shortOne = textToChapterContent(QStringLiteral("a short line"));
    hit.element = shortOne.elements()[0];
    hit.preview = std::make_shared<ElementList>(shortOne.elements());
    // The same row is used again on purpose: neither the cut nor the ellipsis of the long text may
    // remain.
    row.setHit(hit);
    EXPECT_EQ(row.snippetText(), QStringLiteral("a short line"));
}

// Opens no book in SetUp, unlike the fixture above, because the test imports an EPUB of its own.
class EpubSearchTest : public ReaderDatabaseTest {
protected:
    void SetUp() override
    {
        ReaderDatabaseTest::SetUp();
        setChineseInterface(false);
    }
    void TearDown() override
    {
        m_screen.reset();
        ReaderDatabaseTest::TearDown();
    }
    std::unique_ptr<ReaderScreen> m_screen;
};

TEST_F(EpubSearchTest, APandocBooksHitsSelectExactlyTheirCharacters)
{
    const BookEntry book = importBook(QStringLiteral(FOLIMO_FIXTURES_DIR "/epub/pandoc-book.epub"));
    m_screen = openScreen(book);
    QMenu *menu = m_screen->readerIndex()->routePage()->topBar()->buildMenu();
    EXPECT_EQ(menu->actions().size(), 5); // no chapter rule for an EPUB
    auto &state = ServiceLocator::instance().get<BookSearchState>();
    state.startBookSearch(QStringLiteral("the"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.isSearching(); }, 10000));
    ASSERT_FALSE(state.results().isEmpty());
    auto &selector = ServiceLocator::instance().get<TextSelector>();
    // The first and the last hit of the first batch. The cast gives both list entries the same
    // type, and the check above makes sure that the last index is not -1.
    for (int i : { 0, int(state.results().size()) - 1 }) {
        QFuture<void> opened = state.goToSearchResult(i);
        ASSERT_TRUE(QTest::qWaitFor([&] { return opened.isFinished(); }, 5000));
        const SearchHit &hit = state.results()[i];
        // Every range of the paragraph is selected: "the" as often as it has ranges.
        EXPECT_EQ(selector.selectedText(), QStringLiteral("the").repeated(hit.ranges.size())) << i;
    }
}

} // namespace
