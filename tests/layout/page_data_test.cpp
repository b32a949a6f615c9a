/*
 * Checks what the reader is handed for a page, from the layout of a section to page data, its
 * numbers and its marks. createPageData answers at once: with the cached page if there is one,
 * otherwise with a placeholder whose settled future ends when the layout it asked for is over,
 * after which the same object holds the page or the failure. A FakeReaderHost stands in for the
 * reader; tests set its current section, page and failures, then read back its loads, moves and
 * repaints. The later tests cover notes put on elements, section content with decoded images, and
 * page counts of whole-book runs.
 */
#include "fake_reader_host.h"
#include "layout_test_support.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "book/store/book_store.h"
#include "layout/page/page_data.h"
#include "layout/page/reader_content.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The number at the start makes each paragraph different, and the newline after it makes it a
// paragraph of its own, so paragraphIndex runs from 0 to count - 1.
QString paragraphs(int count)
{
    QString t;
    for (int i = 0; i < count; ++i)
        t += QStringLiteral("第%1段，这是一段用来排版的中文文字，写得足够长以便占满几行。\n").arg(i);
    return t;
}

class PageDataTest : public ::testing::Test {
protected:
    // The order of these members matters: the font size and window are set before the host and the
    // manager are built, and stay in force until both are gone.
    FixedWidths widths{ [] {
                           ReaderConfig c;
                           c.fontSize = 20;
                           return c;
                       }(),
                        400, 300 };
    // Section 0 is long enough for several pages, while sections 1 and 2 are short. No section is
    // laid out until a test asks for it.
    FakeReaderHost host{ { paragraphs(30), paragraphs(2), paragraphs(3) } };
    // Holds a pointer to the host, so the host has to be declared first in order to be destroyed
    // last.
    LayoutManager manager{ &host };

    BookSectionPtr section(int i) { return host.sectionList[std::size_t(i)]; }
    int layOut(int i)
    {
        // Only the end of the layout is waited for, its result is dropped; the page count is read
        // afterwards because the layout sets it.
        waitDone(QFuture<void>(layoutReaderSection(manager, i, QStringLiteral("test"))));
        return section(i)->pageCount;
    }
};

TEST_F(PageDataTest, ACachedPageIsASuccessAtOnceWithItsReadAloudMarks)
{
    ASSERT_GT(layOut(0), 2);
    host.current = section(0);
    // The fields are the book, whether read-aloud is shut down, the section and the paragraph
    // being read.
    host.readAloud = { host.bookId(), false, 0, 1 };
    const std::size_t loads = host.loads.size();
    const PageDataPtr data = createPageData(manager, section(0), 0);
    EXPECT_TRUE(data->settled.isFinished());
    EXPECT_EQ(data->status, PageDataStatus::success);
    // The very page object of the cache and not a copy, so marks set on its runs are seen by
    // whoever else shows that page.
    EXPECT_EQ(data->page, manager.cachedPage(0, 0));
    EXPECT_EQ(host.loads.size(), loads) << "no layout asked for";
    EXPECT_EQ(data->bookTitle, QStringLiteral("Book"));
    EXPECT_EQ(data->pageCount, section(0)->pageCount);
    int reading = 0;
    for (const RunBox *r : data->page->runs()) {
        // Checks both ways: runs of paragraph 1 are marked, and runs of other paragraphs are not.
        EXPECT_EQ(r->isReading, r->element->paragraphIndex == 1);
        reading += r->isReading;
    }
    // Without this the loop would also pass on a page that has no run of paragraph 1.
    EXPECT_GT(reading, 0);
}

TEST_F(PageDataTest, AMissingPageIsAPlaceholderUntilItsLayoutEnds)
{
    // Section 1 has not been laid out, so this call itself starts the layout and returns before it
    // has ended.
    const PageDataPtr data = createPageData(manager, section(1), 0);
    EXPECT_EQ(data->status, PageDataStatus::loading);
    ASSERT_TRUE(data->page);
    EXPECT_TRUE(data->page->isEmpty()) << "no chapter title is known yet";
    ASSERT_TRUE(waitDone(data->settled));
    // The object handed out earlier is filled in place; the caller need not ask again, and one
    // repaint is enough to show the page.
    EXPECT_EQ(data->status, PageDataStatus::success);
    EXPECT_EQ(data->page, manager.cachedPage(1, 0));
    EXPECT_EQ(host.repaints, 1);
}

TEST_F(PageDataTest, APageBeyondAShrunkSectionShowsItsLastPage)
{
    const int count = layOut(0);
    // Pages run from 0 to count - 1, so count is the first index past the end; the second value
    // shows that the distance past it does not matter.
    for (int requested : { count, count + 1 }) {
        // Keeping no section empties the page cache, so the request below needs a new layout and
        // goes the placeholder way.
        manager.retainSections({});
        host.current = section(0);
        // The reader has to stand on the very page asked for, otherwise the correction to the last
        // page is not made.
        host.page = requested;
        host.moves.clear();
        const PageDataPtr data = createPageData(manager, section(0), requested);
        ASSERT_TRUE(waitDone(data->settled));
        EXPECT_EQ(host.moves, (std::vector<std::pair<int, int>>{ { 0, count - 1 } })) << requested;
        EXPECT_EQ(data->page, manager.cachedPage(0, count - 1));
        EXPECT_EQ(data->status, PageDataStatus::success);
    }
    // The reader moved on meanwhile (a relayout returning to its place): nothing moves.
    manager.retainSections({});
    host.current = section(0);
    host.page = 0;
    host.moves.clear();
    const PageDataPtr stale = createPageData(manager, section(0), count + 2);
    ASSERT_TRUE(waitDone(stale->settled));
    EXPECT_TRUE(host.moves.empty());
    // Not the current section: the page data stays loading and nothing moves.
    manager.retainSections({});
    host.current = section(2);
    host.moves.clear();
    const PageDataPtr other = createPageData(manager, section(0), count + 3);
    ASSERT_TRUE(waitDone(other->settled));
    // A settled future says only that the layout has ended. Here it ended without a page for this
    // index, so the status is still loading.
    EXPECT_EQ(other->status, PageDataStatus::loading);
    EXPECT_TRUE(host.moves.empty());
}

TEST_F(PageDataTest, AFailedSectionIsShownAsFailedNeverLeftLoading)
{
    Chapter chapter;
    chapter.title = QStringLiteral("第一章");
    chapter.sectionIndex = 2;
    host.chapters << chapter;
    // This first layout succeeds and leaves pages in the cache; only the one forced below is made
    // to fail.
    layOut(2);
    host.failing.insert(2);
    // The last argument has the section laid out again although it already is.
    waitDone(QFuture<void>(layoutReaderSection(manager, 2, QStringLiteral("refreshAll"), true)));
    ASSERT_EQ(section(2)->status, BookSectionStatus::fail);
    // Earlier pages still cached: the placeholder is the chapter title.
    const PageDataPtr known = createPageData(manager, section(2), 0);
    EXPECT_EQ(known->status, PageDataStatus::fail);
    EXPECT_EQ(known->chapterTitle, QStringLiteral("第一章"));
    EXPECT_EQ(pageTextOf(*known->page), QStringLiteral("第一章"));

    // A first layout that fails: the loading page data turns to fail and the view repaints.
    host.failing.insert(1);
    const PageDataPtr data = createPageData(manager, section(1), 0);
    EXPECT_EQ(data->status, PageDataStatus::loading);
    ASSERT_TRUE(waitDone(data->settled));
    EXPECT_EQ(data->status, PageDataStatus::fail);
    EXPECT_GT(host.repaints, 0);
    // Asking again does not loop through layouts.
    const std::size_t loads = host.loads.size();
    // The failure is remembered on the section, so the answer is fail at once. A new layout for
    // each request would fail, repaint and ask again without end.
    EXPECT_EQ(createPageData(manager, section(1), 0)->status, PageDataStatus::fail);
    EXPECT_EQ(host.loads.size(), loads);
}

TEST_F(PageDataTest, WholeBookNumbersOnlyWhenKnownAndNoRunIsGoing)
{
    layOut(1);
    host.current = section(1);
    // -1 stands for a number that is not known.
    EXPECT_EQ(createPageData(manager, section(1), 0)->pagesBefore, -1);
    // Each section's last list has one entry per page: five pages in section 0 and one in section
    // 1, six in all. Page 0 of section 1 therefore has 5 before it, is the 6th in the book, and
    // stands at 6 / 6 = 100 percent.
    manager.setBatchResult({ { 0, 100, { 0, 0, 0, 0, 0 } }, { 1, 10, { 0 } } }, 6);
    const PageDataPtr known = createPageData(manager, section(1), 0);
    EXPECT_EQ(known->pagesBefore, 5);
    EXPECT_EQ(known->totalPages, 6);
    EXPECT_EQ(known->pageInBook(), 6);
    EXPECT_DOUBLE_EQ(*known->bookPercent(), 100.0);
    // Put in by hand, with no work behind it. The earlier result is still set, yet its numbers are
    // held back while a run is going.
    manager.runningBatch() = std::make_shared<BatchLayoutRun>();
    manager.setBatchProgress(0.5);
    const PageDataPtr running = createPageData(manager, section(1), 0);
    EXPECT_EQ(running->pagesBefore, -1);
    EXPECT_EQ(running->totalPages, -1);
    EXPECT_EQ(running->pageInBook(), std::nullopt);
    EXPECT_DOUBLE_EQ(running->layoutProgress, 0.5);
    // Takes the handmade run away, so that the manager is not destroyed while it still believes a
    // run is going.
    manager.runningBatch().reset();
}

TEST_F(PageDataTest, ReadAloudMarks)
{
    layOut(2);
    const QString book = host.bookId();
    struct Case {
        const char *name;
        ReadAloudState state;
        bool anyReading;
    };
    // Only the first state matches in every field; each of the others differs from it in one
    // field, which alone must be enough to leave the page unmarked.
    const Case cases[] = {
        { "reading this paragraph", { book, false, 2, 1 }, true },
        { "read-aloud shut down", { book, true, 2, 1 }, false },
        { "another section", { book, false, 0, 1 }, false },
        { "no item being read", { book, false, 2, -2 }, false },
    };
    // All cases share the one cached page, so the marks of the first case must be gone again for
    // the later ones.
    for (const Case &c : cases) {
        const PageDataPtr data = createPageData(manager, section(2), 0);
        markReadAloudRuns(*data, c.state);
        bool any = false;
        for (const RunBox *r : data->page->runs()) {
            any = any || r->isReading;
            if (r->isReading) {
                EXPECT_EQ(r->element->paragraphIndex, 1) << c.name;
            }
        }
        EXPECT_EQ(any, c.anyReading) << c.name;
    }
    // Another book's read-aloud leaves the marks as they were.
    const PageDataPtr data = createPageData(manager, section(2), 0);
    // Marks paragraph 0, to which the page's first run belongs, so the check below can look at
    // that run alone.
    markReadAloudRuns(*data, { book, false, 2, 0 });
    markReadAloudRuns(*data, { QStringLiteral("other"), true, 2, 2 });
    EXPECT_TRUE(data->page->runs().front()->isReading);
}

TEST_F(PageDataTest, NextPagesAndTheEndOfTheBook)
{
    const int count = layOut(0);
    layOut(1);
    host.current = section(0);
    // The last page of the section, so the next page has to come from the section after it.
    host.page = count - 1;
    const PageDataPtr next = nextPageData(manager);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->sectionIndex, 1);
    EXPECT_EQ(next->pageIndex, 0);
    EXPECT_EQ(nextSection(host), section(1));
    EXPECT_EQ(sectionAfterNext(host), section(2));
    host.current = section(2);
    host.page = 0;
    layOut(2);
    // Read only after the layout, because the page count of section 2 is not known before it.
    host.page = section(2)->pageCount - 1;
    EXPECT_EQ(nextPageData(manager), nullptr);
    EXPECT_EQ(nextSpreadPageData(manager), nullptr);
    EXPECT_EQ(nextSection(host), nullptr);
    // Without a section: a loading empty page.
    host.current = nullptr;
    // Gives page data with an empty page rather than null, unlike the next-page calls, so a view
    // can draw it without a check.
    const PageDataPtr none = currentPageData(manager);
    EXPECT_EQ(none->status, PageDataStatus::loading);
    EXPECT_TRUE(none->page->isEmpty());
}

// ---- note marks ------------------------------------------------------------------------------

BookNotePtr note(NoteType type, int section, int p, int s, std::optional<int> q = {}, std::optional<int> e = {})
{
    auto n = std::make_shared<BookNotes>();
    n->type = type;
    n->sectionIndex = section;
    n->paragraphIndex = p;
    n->startIndex = s;
    // Both ends are set only when given; otherwise the fields keep their defaults, which is how
    // the test below makes an underline with no end.
    if (q)
        n->endParagraphIndex = *q;
    if (e)
        n->endIndex = *e;
    return n;
}

TEST(NoteMarks, UnderlinesAndBookmarksOnTheElements)
{
    // Five paragraphs of eight elements in section 3.
    ChapterContent c = textToChapterContent(QStringLiteral("abcdefgh\nabcdefgh\nabcdefgh\nabcdefgh\nabcdefgh"), 3);
    // Runs from element 5 of paragraph 2 to element 0 of paragraph 4, both included, so the whole
    // of paragraph 3 lies inside it.
    const BookNotePtr wide = note(NoteType::underline, 3, 2, 5, 4, 0);
    const BookNotePtr later = note(NoteType::underline, 3, 3, 2, 3, 3);
    const BookNotePtr elsewhere = note(NoteType::underline, 4, 0, 0, 4, 7);
    // Without an end it covers nothing, not even the element it starts at.
    const BookNotePtr endless = note(NoteType::underline, 3, 0, 0);
    const BookNotePtr mark = note(NoteType::bookmark, 3, 1, 6);
    attachNoteMarks({ wide, later, elsewhere, endless, mark }, c.elements());
    for (const ElementPtr &e : c.elements()) {
        const int p = e->paragraphIndex;
        const int i = e->indexInParagraph;
        BookNotePtr expected;
        // Spells out the three parts of the wide range: the tail of its first paragraph, all of
        // the middle one and the head of the last. The condition after it overrides this where the
        // later note overlaps, at elements 2 and 3 of paragraph 3.
        if ((p == 2 && i >= 5) || p == 3 || (p == 4 && i == 0))
            expected = wide;
        if (p == 3 && (i == 2 || i == 3))
            expected = later;
        EXPECT_EQ(e->note(), expected) << p << " " << i;
        EXPECT_EQ(e->bookmark(), (p == 1 && i == 6) ? mark : nullptr) << p << " " << i;
    }
}

// ---- section content for the reader ----------------------------------------------------------

const QString kBook = QStringLiteral("0123456789abcdef0123456789abcdef");

// Serves two sections with the same content: the letters a, b, c, d as elements 0 to 3, then three
// images as 4 to 6. The background image is kept apart from the elements and is not counted among
// the seven.
class ImageSource final : public BookContentSource {
public:
    ImageSource() : BookContentSource(kBook, { ContentSection{}, ContentSection{} }) {}
    ChapterContent loadSection(int index) const override
    {
        ChapterContent c = textToChapterContent(QStringLiteral("ab\ncd"), index);
        for (const char *src : { "red", "missing", "../../escape" }) {
            auto image = std::make_shared<ImageElement>();
            image->src = QString::fromLatin1(src);
            image->width = UnitNumber{ 4, Unit::px };
            image->height = UnitNumber{ 2, Unit::px };
            image->isParagraphEnd = true;
            c.elements().push_back(image);
        }
        c.backgroundImage = std::make_shared<ImageElement>();
        c.backgroundImage->src = QStringLiteral("red");
        // Has to come after the images are appended, since they carry no position until the whole
        // list is numbered.
        renumberElements(c, index);
        return c;
    }
};

TEST(ReaderSectionContent, RewritesDecodesImagesAndMarksNotes)
{
    testenv::useFreshDataRoot();
    QImage red(4, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(red.save(&buffer, "PNG"));
    // Stored under the bare name the image elements use as their src, with no file extension.
    writeStoredBytes(BookImagesFolder(kBook), QStringLiteral("red"), png);

    const ChapterContentCache cache(std::make_shared<ImageSource>());
    // Paragraph 1, element 0 is the "c", which is element 2 of the section.
    const BookNotePtr mark = note(NoteType::bookmark, 1, 1, 0);
    bool rewrote = false;
    const ChapterContent c = waitFor(loadReaderSectionContent(
        cache, 1, [&](ChapterContent &content) { rewrote = content.size() == 7; }, { mark }));
    EXPECT_TRUE(rewrote);
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c.elements()[2]->bookmark(), mark);
    // The cast is unchecked and relies on the order in which ImageSource appends: 4 is "red", 5 is
    // "missing", and 6 is the name that leads out of the folder.
    const auto &decoded = static_cast<const ImageElement &>(*c.elements()[4]);
    ASSERT_FALSE(decoded.image.isNull());
    EXPECT_EQ(decoded.image.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_TRUE(static_cast<const ImageElement &>(*c.elements()[5]).image.isNull()) << "missing file: no image";
    EXPECT_TRUE(static_cast<const ImageElement &>(*c.elements()[6]).image.isNull()) << "a name leaving the folder";
    ASSERT_TRUE(c.backgroundImage);
    EXPECT_FALSE(c.backgroundImage->image.isNull());
    // Asked directly, the decoder reports a missing file as no value, while in the section content
    // above the element stays and just has a null image.
    EXPECT_EQ(decodeSectionImage(kBook, QStringLiteral("missing")), std::nullopt);
}

TEST(ReaderSectionContent, WholeBookRunsLoadThroughTheChapterCacheOnEachThread)
{
    testenv::useFreshDataRoot();
    // Real fonts on every thread, as the app measures.
    ReaderConfig config;
    config.statusItemTypeFooterRight = StatusItemType::pageInBook;
    // Takes the place of the FixedWidths of the other tests, so page counts depend on the
    // machine's fonts. That is why they are compared with each other and not with set numbers.
    ReaderWindow window(config, 400, 300);
    // A stored TXT book of three sections.
    QByteArray text;
    QList<ContentSection> sections;
    for (int i = 0; i < 3; ++i) {
        const QByteArray part = paragraphs(4 + 6 * i).toUtf8();
        ContentSection s;
        // Offsets count bytes of the UTF-8 text, not characters. They are taken before and after
        // the append, so each section ends where the next one starts.
        s.startOffset = text.size();
        text += part;
        s.endOffset = text.size();
        sections << s;
    }
    const BookFolder folder(kBook);
    folder.create();
    QFile file(folder.filePath(kBook));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closed before the run starts, so that everything written is in the file when it is read.
    file.close();
    saveSectionsFile(SectionsFile{ folder }, sections);

    const BatchLayoutBook book = batchLayoutBookOf(kBook, QStringLiteral("txt"), sections, {});
    FakeReaderHost host({ QString(), QString(), QString() });
    // The reader's sections are the book's: a run's counts are for the sections it laid out.
    for (int i = 0; i < 3; ++i)
        host.sectionList[std::size_t(i)]->section = sections[i];
    LayoutManager manager(&host);
    startBatchLayout(manager, book, currentReaderConfig());
    // Handles events while it waits, which a plain blocking wait on this thread would not do, and
    // gives up after 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.isBatchRunning(); }, 20000));
    ASSERT_EQ(manager.sectionInfos().size(), 3u);
    // The reader's own path gives the same page counts.
    const ChapterContentCache cache = newChapterContentCache(kBook, QStringLiteral("txt"), sections);
    int total = 0;
    for (int i = 0; i < 3; ++i) {
        // A paginator that is not in worker mode, as the reader uses, for comparison with the
        // counts of the run.
        SectionPaginator paginator(false);
        const int pages = int(paginator.paginateContent(waitFor(loadReaderSectionContent(cache, i))).size());
        // The run keeps one chapter index per page, so the length of the list is the section's
        // page count.
        EXPECT_EQ(int(manager.sectionInfos()[std::size_t(i)].chapterIndexes.size()), pages) << i;
        total += pages;
    }
    EXPECT_EQ(manager.totalPageCount(), total);
    // More than one page per section on average, so at least one section really was broken into
    // pages.
    EXPECT_GT(total, 3);
}

} // namespace
