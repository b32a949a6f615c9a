/*
 * Checks how chapter content is turned into pages, with small cases whose answers can be worked
 * out by hand and with properties that must hold for random texts and window sizes. Content goes
 * through SectionPaginator or SectionPagination, and the pages are read back as lines and runs
 * that point at the original elements. Neither takes a font or window size as an argument, so a
 * test must install these before it lays anything out. The equality properties send one content
 * object through several routes and require the same result. Seeds are fixed, so a failing round
 * comes back on the next run.
 */
#include "layout_test_support.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <thread>

namespace {

// With font size 20 and no indent, the line heights and positions expected below can be worked out
// by hand. The other fields keep their defaults, and tests that need another font size or two-page
// mode change their own copy.
ReaderConfig plainConfig()
{
    ReaderConfig c;
    c.fontSize = 20;
    c.paragraphIndent = ReaderParaIntent::none;
    return c;
}

// Each call builds its own paginator, so one layout can't lean on state left in the paginator of
// another. The paginator is gone when the pages are returned, so the pages must not need it any
// more. For worker mode the tests compare page counts only.
PageList paginate(const ChapterContent &content, bool workerMode = false)
{
    SectionPaginator paginator(workerMode);
    return paginator.paginateContent(content);
}

// Random paragraphs of CJK, punctuation, Latin words, spaces, emoji and the odd image.
ChapterContent randomContent(QRandomGenerator &rng, int paragraphs)
{
    // The mix puts the line breaker at different kinds of edges: opening and closing marks, double
    // spaces, an emoji that takes two UTF-16 units, a letter with a combining accent, and a
    // 34-letter word that can meet a narrow line.
    static const QStringList pieces = {
        QStringLiteral("中"), QStringLiteral("文"), QStringLiteral("字"), QStringLiteral("，"), QStringLiteral("。"),
        QStringLiteral("「"), QStringLiteral("」"), QStringLiteral("《"), QStringLiteral("》"), QStringLiteral("！"),
        QStringLiteral("word"), QStringLiteral("longerword"), QStringLiteral(" "), QStringLiteral("  "),
        QStringLiteral("\U0001F600"), QStringLiteral("e\u0301"), QStringLiteral("…"), QStringLiteral("("),
        QStringLiteral(")"), QStringLiteral("don't"), QStringLiteral("supercalifragilisticexpialidocious"),
    };
    QString text;
    for (int p = 0; p < paragraphs; ++p) {
        // The upper bound is exclusive, so a paragraph has 1 to 119 pieces. It is never empty, but
        // a short one can consist of spaces alone.
        const int n = rng.bounded(1, 120);
        for (int i = 0; i < n; ++i)
            text += pieces[rng.bounded(int(pieces.size()))];
        text += QLatin1Char('\n');
    }
    ChapterContent content = markedText(text);
    // A few images of random sizes.
    ElementList elements = content.elements();
    // Adds 0 to 2 images. The + 1 in the insert position below allows a place after the last
    // element as well.
    for (int k = rng.bounded(3); k > 0; --k) {
        auto image = std::make_shared<ImageElement>();
        image->width = UnitNumber(rng.bounded(10, 3000));
        image->height = UnitNumber(rng.bounded(10, 3000));
        // The image is marked as a whole paragraph of its own, even when it lands between two
        // elements of a text paragraph, whose own start and end flags stay as they were.
        image->isParagraphStart = image->isParagraphEnd = true;
        elements.insert(elements.begin() + rng.bounded(int(elements.size()) + 1), image);
    }
    // Numbering has to follow the insertions. The tests use globalIndex as a position in
    // content.elements(), so numbers from before the images went in would point at the wrong
    // elements.
    content.replaceElements(elements);
    renumberElements(content, 0);
    return content;
}

// The first difference between two page lists, "" when they are the same pages: the same
// elements in the same lines, at the same places and with the same spacing.
std::string pageDifference(const PageList &a, const PageList &b)
{
    // Counts are compared before contents at each level, which keeps the index into the second
    // list in range. The text returned names the first page, line or run that differs.
    if (a.size() != b.size())
        return "page counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (std::size_t p = 0; p < a.size(); ++p) {
        const LayoutPage &x = *a[p];
        const LayoutPage &y = *b[p];
        if (x.lines.size() != y.lines.size() || x.height != y.height || x.isSectionEnd != y.isSectionEnd)
            return "page " + std::to_string(p);
        for (std::size_t l = 0; l < x.lines.size(); ++l) {
            const LayoutLine &u = *x.lines[l];
            const LayoutLine &v = *y.lines[l];
            if (u.runs.size() != v.runs.size() || u.offset != v.offset || u.width != v.width || u.indent != v.indent
                || u.spaceAbove != v.spaceAbove || u.spaceBelow != v.spaceBelow || u.height != v.height
                || u.align != v.align)
                return "page " + std::to_string(p) + " line " + std::to_string(l);
            for (std::size_t r = 0; r < u.runs.size(); ++r) {
                const RunBox &m = u.runs[r];
                const RunBox &n = v.runs[r];
                // Elements are compared as pointers, so both page lists must be made from the same
                // content object; equal text in two objects would count as a difference. Each run
                // must also point back to the line that holds it in its own list, which catches
                // runs left pointing at a line that was copied or moved.
                if (m.element != n.element || m.width != n.width || m.offset != n.offset || m.leftSpace != n.leftSpace
                    || m.rightSpace != n.rightSpace || m.drawShift != n.drawShift || m.line != &u || n.line != &v)
                    return "page " + std::to_string(p) + " line " + std::to_string(l) + " run " + std::to_string(r);
            }
        }
    }
    return {};
}

} // namespace

// An empty section still gives one page, an empty one, so a section never has zero pages here.
// Content of nothing but spaces keeps its text, although the paginator may skip whitespace
// elsewhere.
TEST(Pagination, EmptyAndWhitespaceSections)
{
    FixedWidths widths(plainConfig());
    const PageList empty = paginate(ChapterContent());
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0]->isEmpty());
    const PageList blank = paginate(textToChapterContent(QStringLiteral("   ")));
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_EQ(pageTextOf(*blank[0]), QStringLiteral("   "));
    EXPECT_TRUE(blank[0]->isSectionEnd);
}

TEST(Pagination, LinesFillPagesToTheContentHeight)
{
    // Font 20, line spacing 12, paragraph spacing 20; content height 620 at 1000 x 700.
    FixedWidths widths(plainConfig());
    QString text;
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("字字字\n");
    const PageList pages = paginate(markedText(text));
    ASSERT_GT(pages.size(), 1u);
    for (const PagePtr &p : pages) {
        // The space below the last line may hang over the end of the content area, so it is taken
        // off first. Sixteen lines use 15 × 40 + 20 = 620 without it and 640 with it.
        EXPECT_LE(p->height - p->lines.back()->spaceBelow, 620.0);
        EXPECT_EQ(p->lines.front()->spaceAbove, 0) << "paragraph spacing is dropped at the top";
        EXPECT_EQ(p->lines.front()->offset.y(), 0);
    }
    EXPECT_TRUE(pages.back()->isSectionEnd);
    EXPECT_FALSE(pages.front()->isSectionEnd);
    // Each line is 20 + 20 spacing = 40: 620 / 40 gives 15 full lines and a 16th that just fits.
    EXPECT_EQ(pages.front()->lines.size(), 16u);
}

TEST(Pagination, PageBreakAfterEndsThePage)
{
    FixedWidths widths(plainConfig());
    ChapterContent content = markedText(QStringLiteral("ab\ncd\nef"));
    auto pageBreak = std::make_shared<const CssStyle>(CssStyle{ .pageBreakAfter = false });
    FixedWidths::fill(measureStyleOf(currentBodyStyle(), pageBreak.get()));
    content.elements()[1]->style = pageBreak; // "b" ends paragraph 0
    const PageList pages = paginate(content);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pageTextOf(*pages[0]), QStringLiteral("ab"));
    // The page text has no separator between lines, so the two paragraphs left over read as one
    // string.
    EXPECT_EQ(pageTextOf(*pages[1]), QStringLiteral("cdef"));
}

TEST(Pagination, TallLineTakesAPageAlone)
{
    FixedWidths widths(plainConfig(), 1000, 200); // content height 120
    ChapterContent content = markedText(QStringLiteral("ab\ncd"));
    // Ten em of the body size 20 is 200, more than the content height of 120, so a line with this
    // style can't fit on any page.
    auto big = std::make_shared<const CssStyle>(CssStyle{ .fontSize = UnitNumber(10, Unit::em) });
    FixedWidths::fill(measureStyleOf(currentBodyStyle(), big.get()));
    // Elements 0 and 1 are "a" and "b", so element 2 is "c", the start of the second paragraph.
    // One large character is enough to make its whole line tall, and "ab" is left on the page
    // before.
    content.elements()[2]->style = big;
    const PageList pages = paginate(content);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1]->lines.size(), 1u);
    EXPECT_GT(pages[1]->lines[0]->height, 120);
}

TEST(Pagination, SpreadsPairPagesAndShiftTheSecondColumn)
{
    ReaderConfig c = plainConfig();
    c.doublePageType = DoublePageType::doublePage;
    // Three lines need 40 + 40 + 20 = 100 of the 120, without the space below the last; a fourth
    // would need 140.
    FixedWidths widths(c, 1000, 200); // column 445, content height 120: 3 lines per page
    QString text;
    for (int i = 0; i < 14; ++i)
        text += QStringLiteral("字\n");
    const PageList spreads = paginate(markedText(text));
    // 14 lines, 3 per column: 5 columns, 3 spreads, the last with one column.
    ASSERT_EQ(spreads.size(), 3u);
    EXPECT_EQ(spreads[0]->lines.size(), 6u);
    EXPECT_EQ(spreads[0]->lines[3]->offset.x(), 515);
    EXPECT_EQ(spreads[0]->lines[3]->runs[0].offset.x(), 515);
    EXPECT_EQ(spreads[0]->lines[3]->offset.y(), 0);
    EXPECT_EQ(spreads[2]->lines.size(), 2u);
    EXPECT_EQ(spreads[2]->lines[0]->offset.x(), 0);
}

TEST(Pagination, TitlePageAndChapters)
{
    FixedWidths widths(plainConfig());
    // The spaces around the title are dropped and the one inside it stays. An empty title, tested
    // below, gives an empty page and not a null one.
    const PagePtr title = titlePage(QStringLiteral("  第一章 开始  "), 3);
    EXPECT_EQ(pageTextOf(*title), QStringLiteral("第一章 开始"));
    EXPECT_TRUE(title->lines[0]->isTitle);
    EXPECT_GT(title->lines[0]->spaceAbove, 0) << "title padding stays at the page top";
    EXPECT_TRUE(titlePage(QString(), 0)->isEmpty());
    // A title over several lines breaks between words, as body text does.
    const PagePtr longTitle = titlePage(QStringLiteral("Chapter twelve in which everything that happened before is told "
                                                       "again from the beginning by somebody else entirely"),
                                        3);
    const std::vector<QString> titleLines = lineTexts(longTitle->lines);
    ASSERT_GT(titleLines.size(), 1u);
    // Looks at each pair of neighbouring lines. A letter at the end of one and a letter at the
    // start of the next would mean that a word was cut in two.
    for (std::size_t l = 1; l < titleLines.size(); ++l)
        EXPECT_FALSE(titleLines[l - 1].back().isLetter() && titleLines[l].front().isLetter())
            << titleLines[l - 1].toStdString() << " | " << titleLines[l].toStdString();

    ChapterContent content = markedText(QStringLiteral("ab"));
    content.elements()[1]->setAnchor(QStringLiteral("second"));
    const PageList pages = paginate(content);
    QList<Chapter> chapters;
    auto chapter = [](const char *title, int index, int section, std::optional<QString> anchor = std::nullopt) {
        Chapter c;
        c.title = QString::fromUtf8(title);
        c.index = index;
        c.sectionIndex = section;
        c.anchor = anchor;
        return c;
    };
    chapters << chapter("other", 0, 1) << chapter("first", 1, 0) << chapter("second", 2, 0, QStringLiteral("second"));
    // Section 0 has chapters 1 and 2. The anchor on the page picks 2, although 1 comes first;
    // section 2 has no chapter and gives nothing. Once the anchor is removed below, the lookup
    // falls back to 1, the first chapter of the section.
    EXPECT_EQ(findChapterForPage(chapters, pages[0]->runs(), 0, 0), 2);
    EXPECT_EQ(findChapterForPage(chapters, pages[0]->runs(), 2, 0), std::nullopt);
    content.elements()[1]->setAnchor(std::nullopt);
    EXPECT_EQ(findChapterForPage(chapters, paginate(content)[0]->runs(), 0, 0), 1);
}

TEST(Pagination, ChapterFinderAgreesWithTheRuleOnEveryPage)
{
    FixedWidths widths(plainConfig());
    // Runs of elements share one anchor record; the anchors change every few paragraphs.
    QString text;
    for (int p = 0; p < 120; ++p)
        text += QStringLiteral("中文字的段落，有一些字。\n");
    ChapterContent content = markedText(text);
    const QStringList anchors = { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
    // Declared outside the loop so that elements keep sharing the last record until a new one is
    // made. Paragraphs 0 to 8 get "a", 9 to 17 "b", 18 to 26 "c", and 27 starts again with "a".
    ElementExtrasPtr record;
    for (const ElementPtr &e : content.elements()) {
        if (e->isParagraphStart && e->paragraphIndex % 9 == 0) {
            record = new ElementExtras;
            record->anchor = anchors[(e->paragraphIndex / 9) % anchors.size()];
        }
        e->setExtras(record);
    }
    const PageList pages = paginate(content);
    ASSERT_GT(pages.size(), 3u);
    QList<Chapter> chapters;
    // The list holds the awkward cases: a chapter without an anchor, one in another section, "z"
    // that is on no page, and "b" twice. For a page with only "b", a search from 0 gives 2 and a
    // search from 3 gives 6. For a page with only "a", a search from 5 finds no match and gives 5,
    // the first chapter of the section from there on.
    for (const auto &[section, anchor] : std::vector<std::pair<int, std::optional<QString>>>{
             { 0, std::nullopt }, { 1, QStringLiteral("a") }, { 0, QStringLiteral("b") }, { 0, QStringLiteral("z") },
             { 0, QStringLiteral("a") }, { 0, QStringLiteral("c") }, { 0, QStringLiteral("b") } }) {
        Chapter c;
        c.index = int(chapters.size());
        c.sectionIndex = section;
        c.anchor = anchor;
        chapters << c;
    }
    // The rule, written out: from `start` on, the first chapter of the section whose anchor is
    // on the page, else the first chapter of the section.
    auto rule = [&](const LayoutPage &page, int start) -> std::optional<int> {
        QSet<QString> onPage;
        for (const RunBox *r : page.runs())
            if (r->element->anchor())
                onPage.insert(*r->element->anchor());
        std::optional<int> first;
        for (int i = std::max(start, 0); i < chapters.size(); ++i) {
            if (chapters[i].sectionIndex != 0)
                continue;
            if (!first)
                first = i;
            if (chapters[i].anchor && onPage.contains(*chapters[i].anchor))
                return i;
        }
        return first;
    };
    // One finder is built for the chapter list and section and then asked about every page, so an
    // answer must not depend on the pages asked about before.
    const PageChapterFinder finder(chapters, 0);
    for (const PagePtr &page : pages) {
        // Starts run from -1 to 7 for the seven chapters. A negative start counts as 0, and a
        // start past the last chapter gives no result.
        for (int start = -1; start <= chapters.size(); ++start) {
            EXPECT_EQ(finder.find(*page, start), rule(*page, start)) << start;
            EXPECT_EQ(findChapterForPage(chapters, page->runs(), 0, start), rule(*page, start)) << start;
        }
    }
    EXPECT_EQ(PageChapterFinder(chapters, 5).find(*pages[0], 0), std::nullopt);
}

TEST(PaginationProperties, RandomTextsAndSizes)
{
    QRandomGenerator rng(20240611);
    for (int round = 0; round < 40; ++round) {
        ReaderConfig c = plainConfig();
        // Font sizes run from 12 to 31, widths from 200 to 1599 and heights from 200 to 1099, with
        // two-page mode in about a third of the rounds.
        c.fontSize = 12 + rng.bounded(20);
        c.paragraphIndent = ReaderParaIntent(rng.bounded(6));
        c.doublePageType = rng.bounded(3) == 0 ? DoublePageType::doublePage : DoublePageType::singlePage;
        const double w = 200 + rng.bounded(1400);
        const double h = 200 + rng.bounded(900);
        FixedWidths widths(c, w, h);
        const ChapterContent content = randomContent(rng, 1 + rng.bounded(12));
        const PageList pages = paginate(content);
        const PageGeometry g = PageGeometry::current();
        // Every element in at most one line, in order; the ones left out are skipped whitespace.
        std::size_t next = 0;
        for (const PagePtr &p : pages) {
            for (const RunBox *r : p->runs()) {
                // next is the lowest index that may still appear. After element 4 it is 5: meeting
                // 4 again fails as a duplicate or a step back, and meeting 7 is accepted only if 5
                // and 6 hold nothing but whitespace.
                const auto pos = std::size_t(r->element->globalIndex);
                ASSERT_GE(pos, next) << "round " << round;
                for (std::size_t k = next; k < pos; ++k)
                    ASSERT_TRUE(trimWhitespace(content.elements()[k]->text()).isEmpty()) << "round " << round << " lost " << k;
                next = pos + 1;
            }
        }
        for (std::size_t k = next; k < content.size(); ++k)
            ASSERT_TRUE(trimWhitespace(content.elements()[k]->text()).isEmpty());
        // No column taller than the content area unless it holds one tall line.
        for (const PagePtr &p : pages) {
            std::map<double, std::vector<LinePtr>> columns;
            // Lines of both columns sit in one list, so they are split by x before their heights
            // are added up. With a column of 445, a line at 515 belongs to the second column.
            for (const LinePtr &l : p->lines)
                columns[l->offset.x() >= g.columnWidth ? 1 : 0].push_back(l);
            for (const auto &[x, lines] : columns) {
                double used = 0;
                for (const LinePtr &l : lines)
                    used += l->extent();
                // As at the foot of any page, the space below the last line doesn't count against
                // the content area. The small tolerance in the check covers rounding in the sum.
                used -= lines.back()->spaceBelow;
                if (lines.size() > 1) {
                    EXPECT_LE(used, g.contentAreaHeight + 1e-9) << "round " << round;
                }
            }
        }
        // Worker mode counts the same pages.
        EXPECT_EQ(paginate(content, true).size(), pages.size()) << "round " << round;
    }
}

TEST(PaginationProperties, RunsMadeAParagraphAtATimeGiveTheSamePages)
{
    // Blank paragraphs (skipped as leading whitespace), blank ends of sections, preformatted
    // runs and lines that break inside paragraphs, against all runs made up front.
    const char *cases[] = {
        "   \n\n  \nabc def",
        "abc\n   \n \n",
        "   ",
        " \n \n \n",
        "中文，中文。\n\n   \n「中文」\n",
        "word word word word word word word word word word word word   \n  \n  word",
    };
    FixedWidths widths(plainConfig(), 300, 200);
    for (const char *text : cases) {
        const ChapterContent content = markedText(QString::fromUtf8(text));
        // This paginator's composer makes all the runs first and the same paginator then lays them
        // out, while paginate() is handed the content and starts from a fresh one.
        SectionPaginator all(false);
        const PageList expected = all.paginateRuns(all.composer().makeRunBoxes(content.elements()));
        EXPECT_EQ(pageDifference(paginate(content), expected), "") << text;
    }
    ChapterContent pre = markedText(QStringLiteral("  indented\n   \n  more"));
    const CssStylePtr preStyle = std::make_shared<const CssStyle>(CssStyle{ .isPre = true });
    for (const ElementPtr &e : pre.elements())
        e->style = preStyle;
    SectionPaginator all(false);
    EXPECT_EQ(pageDifference(paginate(pre), all.paginateRuns(all.composer().makeRunBoxes(pre.elements()))), "");

    QRandomGenerator rng(99);
    for (int round = 0; round < 30; ++round) {
        ReaderConfig c = plainConfig();
        c.fontSize = 12 + rng.bounded(20);
        c.doublePageType = rng.bounded(3) == 0 ? DoublePageType::doublePage : DoublePageType::singlePage;
        FixedWidths sized(c, 200 + rng.bounded(1400), 200 + rng.bounded(900));
        ChapterContent content = randomContent(rng, 1 + rng.bounded(12));
        // Paragraphs of spaces here and there.
        ElementList elements = content.elements();
        // Adds 0 to 3 paragraphs of 1 to 3 spaces at random places. The position is worked out
        // anew for each, because an insertion can invalidate earlier iterators.
        for (int k = rng.bounded(4); k > 0; --k) {
            const ChapterContent blank = textToChapterContent(QString(rng.bounded(1, 4), QLatin1Char(' ')));
            const auto at = elements.begin() + rng.bounded(int(elements.size()) + 1);
            elements.insert(at, blank.elements().begin(), blank.elements().end());
        }
        content.replaceElements(elements);
        renumberElements(content, 0);
        // The inserted paragraphs come from textToChapterContent and not from markedText, so words
        // are marked again over the final list before either route lays it out.
        markWords(content);
        SectionPaginator up(false);
        const PageList expected = up.paginateRuns(up.composer().makeRunBoxes(content.elements()));
        EXPECT_EQ(pageDifference(paginate(content), expected), "") << "round " << round;
    }
}

TEST(PaginationProperties, StoppedAndResumedGivesTheSamePages)
{
    // A section laid out in pieces, stopping after random pages (spreads in two-page mode),
    // against one run over the whole of it.
    QRandomGenerator rng(1852);
    for (int round = 0; round < 40; ++round) {
        ReaderConfig c = plainConfig();
        c.fontSize = 12 + rng.bounded(20);
        c.paragraphIndent = ReaderParaIntent(rng.bounded(6));
        c.doublePageType = rng.bounded(3) == 0 ? DoublePageType::doublePage : DoublePageType::singlePage;
        FixedWidths sized(c, 200 + rng.bounded(1000), 200 + rng.bounded(500));
        const ChapterContent content = randomContent(rng, 5 + rng.bounded(30));
        const PageList expected = paginate(content);
        SectionPagination pieces(content, SectionPaginator(false));
        int stops = 0;
        while (!pieces.isDone()) {
            // Asks for 1 to 3 more pages than there are now. With 4 pages ready and a draw of 2,
            // the run must stop at exactly 7, so the stop condition has to be tested after each
            // page and not after a batch.
            const std::size_t upTo = pieces.pages().size() + 1 + std::size_t(rng.bounded(3));
            pieces.run([&](const PageList &pages) { return pages.size() >= upTo; });
            if (!pieces.isDone()) {
                ++stops;
                ASSERT_EQ(pieces.pages().size(), upTo) << "round " << round;
                // A stop is allowed only while pages are still to come. A run that reaches its
                // target with the last page must report that it is done, or a caller would resume
                // for nothing.
                ASSERT_LT(pieces.pages().size(), expected.size()) << "round " << round << ": a stop leaves pages to come";
            }
        }
        EXPECT_EQ(pageDifference(pieces.pages(), expected), "") << "round " << round << " after " << stops << " stops";
        // Handed out one page (spread) at a time, as a whole-book run counts them.
        PageList handed;
        SectionPagination sunk(content, SectionPaginator(false));
        // The sink is set before the run and takes over each page as it is finished. The
        // pagination keeps none of them, which is why pages() must be empty afterwards, and the
        // pages handed out must still equal the full layout.
        sunk.setPageSink([&](PagePtr page) { handed.push_back(std::move(page)); });
        sunk.run();
        EXPECT_TRUE(sunk.pages().empty()) << "round " << round;
        EXPECT_EQ(pageDifference(handed, expected), "") << "round " << round << " through a sink";
    }
}

TEST(PaginationProperties, WorkerThreadCountsEqualTheUiThreads)
{
    // Real fonts on both threads: each thread measures with its own font objects and cache.
    QRandomGenerator rng(7);
    std::vector<ChapterContent> contents;
    for (int i = 0; i < 6; ++i)
        contents.push_back(randomContent(rng, 20));
    // Sets the configuration and window size itself, so it can run on either thread without
    // relying on what the other has set up. The result has 12 counts, six contents for each of two
    // font families, in a fixed order so that the vectors compare place by place.
    auto count = [&contents] {
        std::vector<std::size_t> out;
        for (const QString &family : { QString(), QStringLiteral("WenQuanYi Micro Hei") }) {
            ReaderConfig c;
            c.fontFamily = family;
            applyReaderConfig(c);
            WindowFacts f;
            f.width = 1000;
            f.height = 700;
            ScreenMetrics::current().updateFromWindow(f);
            for (const ChapterContent &content : contents)
                out.push_back(paginate(content, true).size());
        }
        // Puts the default configuration and metrics back, so the next call and later tests don't
        // inherit this window or font.
        applyReaderConfig(readerConfigDefaults());
        ScreenMetrics::current() = ScreenMetrics();
        return out;
    };
    std::vector<std::size_t> worker;
    std::thread thread([&] { worker = count(); });
    // The join comes before the second count(). The two layouts therefore never overlap on the
    // shared contents, and worker is completely written before it is read.
    thread.join();
    EXPECT_EQ(count(), worker);
}
