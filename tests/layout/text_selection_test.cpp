/*
 * Checks what happens to text the reader selects: which runs a word or a drag covers, the text
 * they give, where the menu goes, and the addresses built for looking the text up; readable text
 * colours are checked as well. The word, drag and text tests paginate a short text and, through
 * LaidOut, give its first page to a TextSelector, whose selection is made of pointers to runs
 * inside the page's lines. The spread and menu tests build lines by hand instead, so that the
 * expected positions can be worked out from plain numbers.
 */
#include "layout/page/layout_page.h"
#include "view/page/reader/page/page_painter.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/selection/look_ups.h"
#include "view/page/reader/selection/menu_placement.h"
#include "view/page/reader/selection/text_selector.h"

#include "layout_test_support.h"

#include <gtest/gtest.h>

namespace {

// Joins the runs in the order given, so a selection with the right runs in the wrong order fails
// too.
QString textOf(const std::vector<RunBox *> &runs)
{
    QString t;
    for (const RunBox *r : runs)
        t += r->text().toString();
    return t;
}

// One page of the text laid out 600 wide, handed to a selector as its only page.
struct LaidOut {
    explicit LaidOut(const QString &text, double width = 600)
        : widths(config(), width, 800), content(markedText(text))
    {
        SectionPaginator paginator(false);
        pages = paginator.paginateContent(content);
        // Only the first page is handed over, so a test's text has to fit on one page for its runs
        // to be found.
        addSelectionPage(selector.selectionPages, pages.front(), 0, 0);
    }
    // Static, because the constructor calls it while initializing the first member, before the
    // object is complete.
    static ReaderConfig config()
    {
        ReaderConfig c;
        c.fontSize = 20;
        // Without an indent a paragraph's first line starts like its other lines.
        c.paragraphIndent = ReaderParaIntent::none;
        return c;
    }
    // Finds the run whose whole text is the given character, counting occurrences from 0 across
    // paragraphs. The count goes down only on a match, since && skips the decrement otherwise.
    // Null means that there are too few matches.
    RunBox *runOf(const QString &character, int occurrence = 0)
    {
        for (RunBox *r : selector.allRuns()) {
            if (r->text() == character && occurrence-- == 0)
                return r;
        }
        return nullptr;
    }

    // The order of these members matters: content is built after widths, and the selector after
    // the controller it is given. The selector is also destroyed before the pages whose runs it
    // points to.
    FixedWidths widths;
    ChapterContent content;
    PageList pages;
    ReaderController controller;
    TextSelector selector{ controller };
};

TEST(TextSelection, WordExpansionAtTheAnchor)
{
    LaidOut page(QStringLiteral("I don't know 中文字 end\nend"));
    struct Case {
        const char *anchor;
        int occurrence;
        const char *word;
    } cases[] = {
        { "o", 0, "don't" },     // an apostrophe inside a word
        { "'", 0, "don't" },
        { "文", 0, "文" },       // one CJK character
        { " ", 1, " " },         // a space alone
        { "d", 1, "end" },       // the paragraph's last word stops at its end
        { "e", 1, "end" },       // the next paragraph's word (same word id) stays apart
    };
    for (const Case &c : cases) {
        page.selector.anchorRun = page.runOf(QString::fromUtf8(c.anchor), c.occurrence);
        ASSERT_NE(page.selector.anchorRun, nullptr) << c.anchor;
        EXPECT_EQ(textOf(page.selector.wordRunsAtAnchor()), QString::fromUtf8(c.word)) << c.anchor;
    }
    // The anchor is still the last case's, the second paragraph's "end": one run for each of its
    // three characters.
    EXPECT_EQ(page.selector.wordRunsAtAnchor().size(), 3u);
    page.selector.anchorRun = page.runOf(QStringLiteral("o"));
    // "don't" is five runs, the apostrophe being one of them.
    EXPECT_EQ(page.selector.wordRunsAtAnchor().size(), 5u);
}

TEST(TextSelection, DraggingUpSelectsWhatDraggingDownSelects)
{
    // At 20 wide, at most 30 ideographs fit in 600, so 80 of them need at least three lines.
    LaidOut page(QString(80, QChar(u'字')));
    const std::vector<LinePtr> &lines = page.pages.front()->lines;
    ASSERT_GE(lines.size(), 3u);
    // Gives a point x to the right of the line's first run and 5 below the top of its text;
    // spaceAbove is added because the text starts beneath that gap.
    auto inLine = [&](std::size_t line, double x) {
        return QPointF(lines[line]->runs.front().offset.x() + x, lines[line]->offset.y() + lines[line]->spaceAbove + 5);
    };
    // Ideographs are 20 wide: x 45 and 105 fall inside the third and the sixth of a line.
    const std::size_t perLine = lines[0]->runs.size();
    // x 45 falls in index 2 (40 to 60) and x 105 in index 5 (100 to 120), so one line gives
    // indexes 2 to 5, four runs. Over three lines the first gives perLine - 5, the second all its
    // runs and the third indexes 0 to 2. With 30 a line that is 25 + 30 + 3 = 58.
    const struct {
        QPointF a, b;
        std::size_t count;
    } cases[] = {
        { inLine(0, 45), inLine(0, 105), 4 },                                   // one line: between the two x
        { inLine(0, 105), inLine(2, 45), perLine - 5 + lines[1]->runs.size() + 3 }, // rest, a whole line, a start
    };
    for (const auto &c : cases) {
        const std::vector<RunBox *> down = TextSelector::selectRunsInLines(lines, c.a, c.b);
        const std::vector<RunBox *> up = TextSelector::selectRunsInLines(lines, c.b, c.a);
        // This compares pointers, so both drags must give the same runs in the same order;
        // comparing text would prove little, as every character is the same.
        EXPECT_EQ(down, up);
        EXPECT_EQ(down.size(), c.count);
    }
}

TEST(TextSelection, ASpreadSelectsTheRestOfTheLeftColumnThenTheRightFromItsTop)
{
    // Builds a line of one-character runs, each 20 wide and 20 high, so the character at index i
    // covers x + 20 * i up to x + 20 * (i + 1).
    auto line = [](double x, double y, const QString &text) {
        auto l = std::make_shared<LayoutLine>();
        l->offset = QPointF(x, y);
        l->height = 20;
        for (int i = 0; i < text.size(); ++i) {
            RunBox r;
            r.element = std::make_shared<TextElement>(text.mid(i, 1));
            r.offset = QPointF(x + 20 * i, y);
            r.width = 20;
            r.height = 20;
            l->runs.push_back(r);
        }
        return l;
    };
    const double column = 300;
    // The left column's lines come first, then the right's, which starts at x 320, beyond the
    // column width of 300.
    const std::vector<LinePtr> lines = { line(0, 0, "abc"), line(0, 20, "def"), line(320, 0, "ghi"), line(320, 20, "jkl") };
    // From (25, 5), on the b, to (345, 25), which is 25 into the right column's second line and so
    // on the k. The selection takes "bc" and "def" on the left, then "ghi" and "jk" on the right:
    // by column, not by height.
    const struct {
        QPointF from, to;
        const char *text;
    } cases[] = {
        { { 25, 5 }, { 345, 25 }, "bcdefghijk" },   // left to right column
        { { 345, 25 }, { 25, 5 }, "bcdefghijk" },   // the same from the right
        { { 5, 5 }, { 45, 25 }, "abcdef" },          // left only
        { { 345, 5 }, { 385, 25 }, "hijkl" },        // right only
    };
    for (const auto &c : cases)
        EXPECT_EQ(textOf(TextSelector::selectLinesBetween(lines, c.from, c.to, true, column)), QString::fromUtf8(c.text))
            << c.text;
}

TEST(TextSelection, TheSelectedTextBreaksAfterParagraphEnds)
{
    LaidOut page(QStringLiteral("ab\ncd"));
    page.selector.selectedRuns = page.selector.allRuns();
    // The last paragraph's end adds a line break too, so the text finishes with one.
    EXPECT_EQ(page.selector.selectedText(), QStringLiteral("ab\ncd\n"));
    page.selector.selectedRuns.clear();
    EXPECT_EQ(page.selector.selectedText(), QString());
    EXPECT_FALSE(page.selector.hasTextRun());
}

// ---- menu placement ----

struct PlacementCase {
    const char *what;
    // Relative to the content area; its origin at (20, 20) is added in the expected values.
    double runX, runY;      // the selected run in the page
    double sidebar, appBar; // pinned side panel and top bar
    // Empty when no menu may be shown.
    std::optional<MenuPlacement> expected;
};

TEST(MenuPlacement, Cases)
{
    // The arrow offset is the run's middle less the menu's left. For "left edge" the middle is 20
    // + 10 = 30 and the left is held at 10, leaving 20. For "top" the middle is 330 and the left
    // 192.5, leaving 137.5. Pinned bars move the menu but not the arrow within it, so "pinned" has
    // the same offset. The "hidden" run at y 900 is below the content area's 700.
    const PlacementCase cases[] = {
        // Near the left edge: left 10 and the arrow still on the word; lower half: above.
        { "left edge", 0, 400, 0, 0, MenuPlacement{ 10, 20 + 400 - 120 - 10, 20 + 10 - 10, false } },
        // At the very top: below the line, starting at its bottom edge less 5.
        { "top", 300, 0, 0, 0, MenuPlacement{ 20 + 310 - 137.5, 20 + 20 - 5, 137.5, true } },
        // Pinned side panel and top bar shift it right by 300 and down by 51.
        { "pinned", 300, 0, 300, 51, MenuPlacement{ 20 + 310 - 137.5 + 300, 20 + 20 - 5 + 51, 137.5, true } },
        // Outside the content area: no menu.
        { "hidden", 300, 900, 0, 0, std::nullopt },
    };
    for (const PlacementCase &c : cases) {
        LayoutLine line;
        line.height = 20;
        RunBox run;
        run.offset = QPointF(c.runX, c.runY);
        run.width = 20;
        run.height = 20;
        run.line = &line;
        line.runs.push_back(run);
        // push_back stored a copy, so the selection has to point to the run inside the line and
        // not to the local one.
        RunBox *selected = &line.runs.front();
        selected->line = &line;
        MenuGeometry g;
        g.contentOrigin = QPointF(20, 20);
        g.contentAreaHeight = 700;
        g.readerAreaWidth = 800;
        g.windowHeight = 760;
        g.sidebarWidth = c.sidebar;
        g.appBarHeight = c.appBar;
        const std::optional<MenuPlacement> got =
            placeSelectionMenu({ &line }, { selected }, kSelectionMenuWidth, kSelectionMenuHeight, g);
        // Stops the test when only one side has a placement, so past the next check both can be
        // dereferenced.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (!got)
            continue;
        EXPECT_DOUBLE_EQ(got->left, c.expected->left) << c.what;
        EXPECT_DOUBLE_EQ(got->top, c.expected->top) << c.what;
        EXPECT_DOUBLE_EQ(got->arrowOffset, c.expected->arrowOffset) << c.what;
        EXPECT_EQ(got->below, c.expected->below) << c.what;
    }
}

TEST(MenuPlacement, TheScrollViewAnchorsARunOnTheNextPageBelowTheCurrentOne)
{
    LayoutLine line;
    RunBox run;
    run.offset = QPointF(40, 10);
    run.width = 20;
    run.height = 20;
    line.runs.push_back(run);
    RunBox *selected = &line.runs.front();
    selected->line = &line;
    MenuGeometry g;
    g.contentOrigin = QPointF(20, 30);
    // The offset is negative once the page has moved up, and it is added as it stands.
    g.scrollOffset = -250;
    // With no pageTop set, y is 30 + 10 - 250 = -210, and x is the middle of the run.
    EXPECT_EQ(selectionRunAnchor(*selected, { selected }, g), QPointF(20 + 40 + 10, 30 + 10 - 250));
    // Gives the top of the page that a line belongs to, here 600, which moves the anchor from -210
    // to 390. Other lines get 0, so asking about the wrong line would leave the anchor where it
    // was.
    g.pageTop = [&](const LayoutLine *l) { return l == &line ? 600.0 : 0.0; };
    EXPECT_EQ(selectionRunAnchor(*selected, { selected }, g), QPointF(20 + 40 + 10, 30 + 10 + 600 - 250));
}

// ---- contrast ----

TEST(ReadableColor, LinkBlueAndPaleTexts)
{
    const QColor blue = QColor::fromRgba(0xFF2196F3);
    const QColor white(Qt::white);
    const QColor onWhite = ensureReadableColor(blue, white, QColor(Qt::black));
    // Each step takes 0.1 of lightness; the tolerance covers the rounding of colour channels.
    EXPECT_NEAR(onWhite.lightnessF(), blue.toHsl().lightnessF() - 0.2, 0.01) << "two steps darker";
    EXPECT_TRUE(meetsContrast(onWhite, white));
    // The darkening stops close to the limit: the result made a little lighter no longer has
    // enough contrast. No fallback colour is given here.
    EXPECT_FALSE(meetsContrast(ensureReadableColor(blue, white, std::nullopt).lighter(), white));
    const QColor nearBlack(0x12, 0x12, 0x12);
    EXPECT_EQ(ensureReadableColor(blue, nearBlack, QColor(Qt::white)), blue) << "readable on black as it is";
    // A pale grey needs far more than 0.3 of lightness on white: the body colour instead.
    EXPECT_EQ(ensureReadableColor(QColor(0xEE, 0xEE, 0xEE), white, QColor(0x33, 0x33, 0x33)), QColor(0x33, 0x33, 0x33));
    // Black on white is the largest ratio there is: (1 + 0.05) / (0 + 0.05) = 21.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
}

// ---- look-ups ----

TEST(LookUps, AddressesKeepTheTextInsideItsPart)
{
    // Characters with a meaning in an address, such as &, #, / and ?, have to come out
    // percent-encoded, or they would end the part that holds the text. The text also picks the
    // language: with Han characters the encyclopedia is the Chinese one and the translation goes
    // from zh to en, while text in kana alone gets the English encyclopedia.
    const struct {
        QUrl url;
        const char *expected;
    } cases[] = {
        { webSearchUrl(WebSearchType::bing, QStringLiteral("a&b #c")), "https://www.bing.com/search?q=a%26b%20%23c" },
        { webSearchUrl(WebSearchType::google, QStringLiteral("x")), "https://www.google.com/search?q=x" },
        { webSearchUrl(WebSearchType::duckduckgo, QStringLiteral("x y")), "https://duckduckgo.com/?q=x%20y" },
        { encyclopediaUrl(EncyclopediaType::wikipedia, QStringLiteral("中文")),
          "https://zh.wikipedia.org/wiki/%E4%B8%AD%E6%96%87" },
        { encyclopediaUrl(EncyclopediaType::wikipedia, QStringLiteral("かな")), "https://en.wikipedia.org/wiki/%E3%81%8B%E3%81%AA" },
        { encyclopediaUrl(EncyclopediaType::baidu, QStringLiteral("../a/b?c")), "https://baike.baidu.com/item/..%2Fa%2Fb%3Fc" },
        { translationUrl(QStringLiteral("hello 字")), "https://fanyi.baidu.com/#zh/en/hello%20%E5%AD%97" },
        { translationUrl(QStringLiteral("line\n")), "https://fanyi.baidu.com/#en/zh/line%0A" },
    };
    for (const auto &c : cases) {
        // Compared fully encoded, because the default form of toString decodes some characters and
        // would hide a difference.
        EXPECT_EQ(c.url.toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected));
        EXPECT_EQ(c.url.scheme(), QStringLiteral("https"));
    }
    // One query parameter whatever the text holds.
    const QUrl search = webSearchUrl(WebSearchType::bing, QStringLiteral("a&b #c"));
    // An unencoded # would have started a fragment and cut the query short.
    EXPECT_EQ(search.fragment(), QString());
    EXPECT_EQ(search.query(QUrl::FullyDecoded), QStringLiteral("q=a&b #c"));
    EXPECT_TRUE(containsHanCharacter(QStringLiteral("abc 字")));
    // Kana are not Han characters, in keeping with the English address for the same word above.
    EXPECT_FALSE(containsHanCharacter(QStringLiteral("かな")));
}

} // namespace
