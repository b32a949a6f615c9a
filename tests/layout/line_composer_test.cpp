/*
 * Checks how text becomes lines and run boxes: where lines break, how marks are squeezed, which
 * lines are stretched, how far lines are indented and how images are sized. Most tests go the same
 * way: a ReaderConfig and a window width go into a FixedWidths, a LineComposer made after it picks
 * those settings up, makeRunBoxes turns the elements into runs, and composeAll packs the runs into
 * lines. With fixed glyph widths each expected break can be worked out by hand. Besides tables of
 * exact results, breakFaults judges breaks by rule, which lets random and long texts be swept over
 * many column widths.
 */
#include "layout_test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// At font size 20 the fixed widths give 10 to a Latin character or a space and 20 to a CJK
// character. Without a paragraph indent a line's width is just the sum of its glyphs, and the
// numbers in the tests below depend on that.
ReaderConfig plainConfig()
{
    ReaderConfig c;
    c.fontSize = 20;
    c.paragraphIndent = ReaderParaIntent::none;
    return c;
}

// Lines of a text in a column of the given width (the window is 40 wider: paddings 20 + 20).
std::vector<LinePtr> linesOf(const QString &text, double column, ReaderConfig config = plainConfig())
{
    // Set up before the composer, which is given no settings of its own and takes the current ones
    // when it is made.
    FixedWidths widths(config, column + 40);
    LineComposer composer;
    ChapterContent content = markedText(text);
    std::vector<RunBox> runs = composer.makeRunBoxes(content.elements());
    return composeAll(composer, runs);
}

QString repeat(const QString &s, int n) { return s.repeated(n); }

} // namespace

TEST(LineComposition, BreakingTable)
{
    // Ten characters of 20 fill a column of 200 exactly, so whatever follows them in the cases
    // below overflows.
    const QString han10 = repeat(QStringLiteral("字"), 10);
    struct Case {
        const char *name;
        QString text;
        double column;
        std::vector<QString> lines;
    };
    // Widths decide each case. "aaaa bbbbbb" needs 110 of 100, so the second word moves and the
    // space stays behind. "xx don" would fit 60, which shows that the apostrophe does not split
    // the word. Ten characters and a comma need 220, or 210 with the comma halved: that fits a
    // column of 210, while at 200 the tenth character goes down with the comma. "(Debian)." needs
    // 90 of 70 and cannot move anywhere, so it is cut after the 70 of "(Debian".
    const Case cases[] = {
        { "a Latin word moves whole", QStringLiteral("aaaa bbbbbb"), 100, { QStringLiteral("aaaa "), QStringLiteral("bbbbbb") } },
        { "a word longer than the column is cut", QStringLiteral("aaaaaaaaaaaaaa"), 100,
          { QStringLiteral("aaaaaaaaaa"), QStringLiteral("aaaa") } },
        { "one word with an apostrophe", QStringLiteral("xx don't"), 60, { QStringLiteral("xx "), QStringLiteral("don't") } },
        { "CJK breaks between any two characters", repeat(QStringLiteral("字"), 13), 200,
          { han10, repeat(QStringLiteral("字"), 3) } },
        { "a paragraph end ends the line", QStringLiteral("ab\ncd"), 200, { QStringLiteral("ab"), QStringLiteral("cd") } },
        { "an overflowing space begins the next line and is dropped", QStringLiteral("aaaaaaaaaa bb"), 100,
          { QStringLiteral("aaaaaaaaaa"), QStringLiteral("bb") } },
        { "a comma that squeezes in stays", han10 + QStringLiteral("，字"), 210, { han10 + QStringLiteral("，"), QStringLiteral("字") } },
        { "the character before a comma goes along", han10 + QStringLiteral("，字"), 200,
          { repeat(QStringLiteral("字"), 9), QStringLiteral("字，字") } },
        { "an opening mark moves to the next line", repeat(QStringLiteral("字"), 9) + QStringLiteral("「字字"), 200,
          { repeat(QStringLiteral("字"), 9), QStringLiteral("「字字") } },
        { "four closing marks are not squeezed and go down with the character before them",
          han10 + QStringLiteral("」」」」"), 200, { repeat(QStringLiteral("字"), 9), QStringLiteral("字」」」」") } },
        { "a word before closing marks moves whole with them", repeat(QStringLiteral("字"), 8) + QStringLiteral("Tux)."), 200,
          { repeat(QStringLiteral("字"), 8), QStringLiteral("Tux).") } },
        { "a number before a closing mark moves whole", repeat(QStringLiteral("字"), 8) + QStringLiteral("2.73）"), 200,
          { repeat(QStringLiteral("字"), 8), QStringLiteral("2.73）") } },
        { "an opening mark moves with the word after it", repeat(QStringLiteral("字"), 8) + QStringLiteral("《Debian》"), 200,
          { repeat(QStringLiteral("字"), 8), QStringLiteral("《Debian》") } },
        { "a word moves with its marks however much room it leaves", repeat(QStringLiteral("字"), 7) + QStringLiteral("Linux)."),
          200, { repeat(QStringLiteral("字"), 7), QStringLiteral("Linux).") } },
        { "a word and its marks longer than the line are cut before the marks", QStringLiteral("(Debian)."), 70,
          { QStringLiteral("(Debian"), QStringLiteral(").") } },
    };
    for (const Case &c : cases) {
        // Compares the number of lines as well as their texts, and goes on after a mismatch, so
        // one run reports every failing case by name.
        EXPECT_EQ(lineTexts(linesOf(c.text, c.column)), c.lines) << c.name;
    }
}

TEST(LineComposition, SqueezedCommaIsHalfWidthAndLineFits)
{
    // The column leaves 10 after the ten characters, exactly half of the comma's 20.
    const auto lines = linesOf(repeat(QStringLiteral("字"), 10) + QStringLiteral("，字"), 210);
    // Stops here on a wrong count, since the checks below index into the lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_DOUBLE_EQ(lines[0]->runs.back().width, 10);
    EXPECT_LE(lines[0]->width, 210);
}

TEST(LineComposition, LineEndAndLineStartCompression)
{
    // Every line ending in a closing mark draws it at half width; an ellipsis keeps its width.
    auto lines = linesOf(QStringLiteral("字，\n字…"), 200);
    ASSERT_EQ(lines.size(), 2u);
    // The line needs only 40 of the 200, so the halving comes from the mark's place at the line
    // end and not from a lack of room.
    EXPECT_DOUBLE_EQ(lines[0]->runs.back().width, 10);
    EXPECT_DOUBLE_EQ(lines[1]->runs.back().width, 20);
    // An opening mark at a line start is halved and shifted left; U+3018 is halved, not shifted.
    lines = linesOf(QStringLiteral("「字\n\u3018字"), 200);
    EXPECT_DOUBLE_EQ(lines[0]->runs[0].width, 10);
    // The shift equals the 10 taken from the width: the glyph is drawn that much further left, and
    // the character after it follows at 10 instead of 20.
    EXPECT_DOUBLE_EQ(lines[0]->runs[0].drawShift, -10);
    EXPECT_DOUBLE_EQ(lines[1]->runs[0].width, 10);
    EXPECT_DOUBLE_EQ(lines[1]->runs[0].drawShift, 0);
}

TEST(LineComposition, NoLineStartsWithAClosingMarkOrEndsWithAnOpeningOne)
{
    const QString text = QStringLiteral("他说：「今天天气很好，我们去公园吧。」她回答：「好啊！」然后（他们）出发了，一路上说说笑笑，"
                                        "不知不觉就到了。《书名》里写道：“人生如梦。”");
    // A step of 10 is half a CJK character, the same amount a squeezed mark gives up, so the
    // columns alternate between whole and half characters of room.
    for (double column = 100; column <= 300; column += 10) {
        const auto lines = linesOf(text, column);
        // Paragraph ends get no exemption here, unlike in breakFaults: the text is a single
        // paragraph that neither starts with a closing mark nor ends with an opening one.
        for (const LinePtr &l : lines) {
            EXPECT_FALSE(isNoLineStartChar(l->runs.front().unit))
                << "column " << column << " line starts with " << l->runs.front().text().toString().toStdString();
            EXPECT_FALSE(isNoLineEndChar(l->runs.back().unit))
                << "column " << column << " line ends with " << l->runs.back().text().toString().toStdString();
        }
    }
}

// The faults of the line breaks of a text in a column (no window paddings): a line that starts
// with a closing mark, ends with an opening mark, or a Latin word cut, where the line before the
// break was not one unbreakable unit longer than the column.
std::vector<std::string> breakFaults(const QString &text, double column)
{
    FixedWidths widths(plainConfig(), column + 40);
    LineComposer composer;
    ChapterContent content = markedText(text);
    // The content has to outlive the lines here, because the checks below look elements up again
    // by their position in it.
    std::vector<RunBox> runs = composer.makeRunBoxes(content.elements());
    const std::vector<LinePtr> lines = composeAll(composer, runs);
    const ElementList &elements = content.elements();
    std::vector<std::string> faults;
    // Each step looks at the break between line l and the one after it, so the last line is only
    // ever a "next". Writing l + 1 < size keeps the unsigned count from wrapping when there are no
    // lines.
    for (std::size_t l = 0; l + 1 < lines.size(); ++l) {
        const LayoutLine &line = *lines[l];
        const RunBox &last = line.runs.back();
        const RunBox &next = lines[l + 1]->runs.front();
        // The text itself asked for this break, so whatever stands on either side of it is no
        // fault of the composer.
        if (last.element->isParagraphEnd)
            continue;
        // The global index is used as a position in the element list, which holds as long as the
        // elements are numbered from 0 in list order.
        const std::size_t at = std::size_t(next.element->globalIndex);
        // Elements outside a word have a negative id. Without the first test two neighbouring CJK
        // characters would share that id and count as one cut word.
        const bool cutWord = last.element->wordId >= 0 && last.element->wordId == next.element->wordId;
        // Takes the list and a position rather than a character, so the answer can depend on the
        // neighbours, while the check for an opening mark goes by the run's own character.
        const bool startsClosed = isClosingMarkAt(elements, at);
        const bool endsOpen = isNoLineEndChar(last.unit);
        if (!cutWord && !startsClosed && !endsOpen)
            continue;
        // Allowed only inside one unit that does not fit the column.
        const bool oneUnit = std::all_of(line.runs.begin() + 1, line.runs.end(), [](const RunBox &r) { return r.joinsPrevious; })
                             && next.joinsPrevious;
        // The unit's width: this line and the runs bound to it on the lines after, at their
        // natural widths (before any squeezing).
        auto natural = [](const RunBox &r) { return r.measure->glyphWidth(r.text()) + r.leftSpace + r.rightSpace; };
        // Starts with the indent because it uses up column room too: a unit that fits the bare
        // column may still not fit an indented line.
        double unitWidth = line.indent;
        for (const RunBox &r : line.runs)
            unitWidth += natural(r);
        // The unit ends at the first run that does not join the one before it. The break below
        // leaves only the inner loop, so the flag also has to stop the outer one. Lines before
        // this one are not counted: what is left from this line on must itself be too wide.
        bool bound = true;
        for (std::size_t m = l + 1; m < lines.size() && bound; ++m) {
            for (const RunBox &r : lines[m]->runs) {
                if (!(bound = r.joinsPrevious))
                    break;
                unitWidth += natural(r);
            }
        }
        // A unit exactly as wide as the column fits, so cutting it is still a fault. "(Debian)."
        // measures 90: cut after "(Debian" it is excused in a column of 70 but would be reported
        // in one of 90.
        const bool tooLong = unitWidth > column;
        if (oneUnit && tooLong)
            continue;
        // A break can be wrong in more than one way; it is reported once, a cut word first, then a
        // closing mark at the start.
        const std::string what = cutWord ? "cut word" : startsClosed ? "line starts with a closing mark" : "line ends with an opening mark";
        faults.push_back(what + " at column " + std::to_string(int(column)) + ": \"" + lineTexts({ lines[l] })[0].toStdString()
                         + "\" / \"" + lineTexts({ lines[l + 1] })[0].toStdString() + "\"");
    }
    return faults;
}

// Random paragraphs of CJK text, Latin words, numbers, spaces and punctuation in random columns:
// no line starts with a closing mark or ends with an opening one, and no word is cut, unless the
// line is one unit (a word with the marks bound to it) longer than the column.
TEST(LineComposition, MixedTextBreakingProperties)
{
    const QStringList han = { QStringLiteral("字"), QStringLiteral("中"), QStringLiteral("文") };
    const QStringList words = { QStringLiteral("Linux"), QStringLiteral("selection"), QStringLiteral("2.73"), QStringLiteral("Tux"),
                                QStringLiteral("Debian"), QStringLiteral("don't"), QStringLiteral("x"), QStringLiteral("42") };
    const QStringList closing = { QStringLiteral("，"), QStringLiteral("。"), QStringLiteral("）"), QStringLiteral("」"),
                                  QStringLiteral(")"), QStringLiteral("."), QStringLiteral("》"), QStringLiteral("！") };
    const QStringList opening = { QStringLiteral("《"), QStringLiteral("（"), QStringLiteral("「"), QStringLiteral("("),
                                  QStringLiteral("“") };
    // The fixed seed gives the same sequence of numbers on every run, so a failure can be met
    // again.
    std::mt19937 random(18);
    // Holds the generator by reference, so each pick moves on the same sequence that chooses the
    // kinds and counts.
    auto pick = [&](const QStringList &list) { return list[int(random() % list.size())]; };
    int checked = 0;
    for (int round = 0; round < 300; ++round) {
        QString text;
        // Gives 5 to 44 pieces.
        const int pieces = 5 + int(random() % 40);
        for (int k = 0; k < pieces; ++k) {
            // Of ten kinds, 0 to 3 add a CJK character, 4 and 5 a word, 6 and 7 closing marks, 8
            // and 9 an opening mark with a character. While the text is empty 6 and 7 fall through
            // to the last branch, so no paragraph starts with a closing mark. After a space kind 8
            // adds nothing and only 9 puts an opening mark there.
            const int kind = int(random() % 10);
            const bool afterSpace = text.endsWith(QLatin1Char(' '));
            if (kind < 4) {
                text += pick(han);
            } else if (kind < 6) {
                // A word or number, sometimes in marks, sometimes followed by a space.
                if (random() % 3 == 0)
                    text += pick(opening);
                text += pick(words);
                // Adds none, one or two closing marks, which are then bound to the word before
                // them.
                for (int c = int(random() % 3); c > 0; --c)
                    text += pick(closing);
                if (random() % 2)
                    text += QLatin1Char(' ');
            } else if (kind < 8 && !text.isEmpty()) {
                // Closing marks, sometimes after spaces.
                for (int c = 1 + int(random() % 4); c > 0; --c)
                    text += pick(closing);
            } else if (!afterSpace || kind == 9) {
                // An opening mark is followed at once by a character, here as in the word branch,
                // so it is never the last thing in the paragraph.
                text += pick(opening) + pick(han);
            }
        }
        // Ends the paragraph in a plain character, because spaces that end a section would get a
        // line of their own.
        text += pick(han);
        // Columns run from 80 to 379 in steps of 1, so many of them are no multiple of a glyph
        // width and leave a few units that nothing can fill.
        const double column = 80 + double(random() % 300);
        for (const std::string &fault : breakFaults(text, column))
            ADD_FAILURE() << fault << " in \"" << text.toStdString() << "\"";
        ++checked;
    }
    EXPECT_EQ(checked, 300);
}

// Lines of real books (a Linux manual, novels, mixed Chinese and Latin) at every width from 60
// to 420: no line starts with a closing mark, none ends with an opening one, no word is cut
// unless longer than the line.
TEST(LineComposition, RealLinesBreakCleanlyAtEveryWidth)
{
    const QString texts[] = {
        QStringLiteral("This manual describes how to install and use the reader on various flavors of Linux (Debian, Ubuntu "
                       "and Fedora). It runs on most desktops."),
        QStringLiteral("Open the book from the shelf, then press the button next to the reader selection. If your device "
                       "supports the EPUB format, the book opens at once."),
        QStringLiteral("2) Check that the reader supports the EPUB format. 3) The next step is to import your books."),
        QStringLiteral("Download the installer from https://www.debian.org/distrib/netinst and read "
                       "https://www.debian.org/doc/manuals/debian-reference/ch02.en.html first."),
        QStringLiteral("The configuration lives in ~/.config/folimo/settings.ini and the books in "
                       "/home/user/.local/share/folimo/books/ by default."),
        QStringLiteral("She said \"it works,\" and closed the lid; the 'simple' case (see foo() and C++) was fixed."),
        QStringLiteral("Run ls -l --color=auto and mail user@example.com (e.g. for help); the café opens at 10:30."),
        QStringLiteral("在 Debian 系统里面 。 -- 这个命令（ls -l）列出文件，详见 https://www.debian.org/doc/ 。"),
        QStringLiteral("他说：“今天天气很好，我们去公园吧。”她回答：「好啊！」然后（他们）出发了……一路上说说笑笑——"
                       "不知不觉就到了。《人生》里写道：“人生如梦。”"),
        QStringLiteral("用 Linux 阅读 EPUB 电子书（例如《红楼梦》）很方便：打开 Folimo，选择“导入”，就行了！！！"),
        QStringLiteral("The word—an em dash joins it—and the list: apples, pears, plums; then \u201cquoted text\u201d and "
                       "\u2018single\u2019 quotes."),
    };
    int widths = 0;
    for (const QString &text : texts) {
        // Counts 361 columns for each text. The counter goes up in the loop header, so it shows
        // that the sweep really ran.
        for (double column = 60; column <= 420; column += 1, ++widths) {
            for (const std::string &fault : breakFaults(text, column))
                ADD_FAILURE() << fault;
        }
    }
    // Eleven texts at 361 widths make 3971; with eight the count would be 2888 and the test would
    // fail, so the texts cannot quietly dwindle.
    EXPECT_GT(widths, 3000);
}

TEST(LineComposition, LeadingWhitespace)
{
    // Dropped at a line start; a whitespace-only paragraph gives no line of its own.
    EXPECT_EQ(lineTexts(linesOf(QStringLiteral("  ab\n   \ncd"), 200)),
              (std::vector<QString>{ QStringLiteral("ab"), QStringLiteral("cd") }));
    // Spaces that end the section stay on a line of their own.
    EXPECT_EQ(lineTexts(linesOf(QStringLiteral("ab\n   "), 200)),
              (std::vector<QString>{ QStringLiteral("ab"), QStringLiteral("   ") }));
}

TEST(LineComposition, PreformattedTextKeepsLeadingSpaces)
{
    FixedWidths widths(plainConfig(), 240);
    ChapterContent content = markedText(QStringLiteral("  ab"));
    // One shared style serves all the elements; they only point to it, so it is const.
    auto pre = std::make_shared<const CssStyle>(CssStyle{ .isPre = true });
    for (auto &e : content.elements())
        e->style = pre;
    LineComposer composer;
    // Fixed widths are filled in per measuring style, and the body style combined with an
    // element's own may be a different one from the plain body. It has to be filled before
    // anything is measured with it.
    FixedWidths::fill(measureStyleOf(currentBodyStyle(), pre.get()));
    auto runs = composer.makeRunBoxes(content.elements());
    EXPECT_EQ(lineTexts(composeAll(composer, runs)), std::vector<QString>{ QStringLiteral("  ab") });
}

TEST(LineComposition, JustificationOnlyForFullCjkLines)
{
    // 9.5 characters of 20 in a column of 200: the first line is justified to the column.
    const auto lines = linesOf(repeat(QStringLiteral("字"), 9) + QStringLiteral("a") + repeat(QStringLiteral("字"), 3), 205);
    ASSERT_EQ(lines.size(), 2u);
    LineComposer composer(LineComposer().env()); // defaults: justified body
    // The settings linesOf used were local to it, so the same column, 245 less 40, is set up again
    // before the composer that justifies is made.
    FixedWidths widths(plainConfig(), 245);
    LineComposer justify;
    // Stretches the line in place. Nine CJK characters and the "a" make 190, and a tenth character
    // would make 210 of 205, so 15 is left to spread.
    justify.justifyLine(*lines[0]);
    EXPECT_NEAR(lines[0]->width, 205, 1e-9);
    const double before = lines[1]->width;
    // Three characters take 60 of 205, and the last line of a paragraph keeps its natural width.
    justify.justifyLine(*lines[1]); // last line of the paragraph
    EXPECT_DOUBLE_EQ(lines[1]->width, before);

    const auto latin = linesOf(QStringLiteral("aaaa bbbbbb"), 100);
    const double latinWidth = latin[0]->width;
    // This line ends in the middle of its paragraph, as the first CJK line does, so only its Latin
    // text can be what keeps it unstretched.
    justify.justifyLine(*latin[0]);
    EXPECT_DOUBLE_EQ(latin[0]->width, latinWidth);
}

TEST(LineComposition, Indents)
{
    ReaderConfig c = plainConfig();
    c.paragraphIndent = ReaderParaIntent::double_;
    c.letterSpacing = 3;
    FixedWidths widths(c, 500);
    LineComposer composer;
    ChapterContent content = markedText(QStringLiteral("字字"));
    LayoutLine line;
    composer.initLine(line, *content.elements()[0], currentBodyStyle());
    // Each of the two indent characters counts with its letter spacing: 2 * (3 + 20) = 46.
    EXPECT_DOUBLE_EQ(line.indent, 2 * (3 + 20));

    // A list item at level 3: 13 + 40 on every line and no first-line indent.
    auto list = std::make_shared<const CssStyle>(CssStyle{ .listItem = true, .listLevel = 3 });
    // The composer still has the double indent set, so a result of 53 instead of 99 shows that the
    // list indent replaces it.
    content.elements()[0]->style = list;
    LayoutLine listLine;
    composer.initLine(listLine, *content.elements()[0], currentBodyStyle());
    EXPECT_DOUBLE_EQ(listLine.indent, 53);

    // Defaults with a run style: its lineIndent in ems, 2 when it has none; plain text: 2 characters.
    ReaderConfig d = plainConfig();
    d.paragraphIndent = ReaderParaIntent::defaults;
    FixedWidths w2(d, 500);
    // A new composer is needed, since the one above was made under the other configuration.
    LineComposer defaults;
    ChapterContent plain = markedText(QStringLiteral("字"));
    LayoutLine plainLine;
    defaults.initLine(plainLine, *plain.elements()[0], currentBodyStyle());
    EXPECT_DOUBLE_EQ(plainLine.indent, 40);
    auto styled = std::make_shared<const CssStyle>(CssStyle{ .lineIndent = 1 });
    // The style gets its widths before the line is set up, as the indent is worked out in ems of
    // the styled text: 1 em is 20 here.
    FixedWidths::fill(measureStyleOf(currentBodyStyle(), styled.get()));
    plain.elements()[0]->style = styled;
    LayoutLine styledLine;
    defaults.initLine(styledLine, *plain.elements()[0], currentBodyStyle());
    EXPECT_DOUBLE_EQ(styledLine.indent, 20);
}

// Images are shrunk to fit the column and the content height but not enlarged: 2000 x 1000 becomes
// 400 x 200, 100 x 1200 becomes 50 x 600, and 100 x 50 stays. When one side is a percentage, the
// two bare numbers give the ratio whatever their units: 0.5 to 0.25 is 2 to 1, so half the column,
// 200, gets a height of 100. A full-page image takes the window's 440 instead of the column's 400.
TEST(RunBoxes, ImageScalingTable)
{
    struct Case {
        const char *name;
        UnitNumber width, height;
        bool firstAndBleed;
        double expectWidth, expectHeight;
        bool fullPage;
    };
    // Column 400, content height 600 (window 440 x 680).
    const Case cases[] = {
        { "large image fits the column", UnitNumber(2000, Unit::px), UnitNumber(1000, Unit::px), false, 400, 200, false },
        { "small image keeps its size", UnitNumber(100, Unit::px), UnitNumber(50, Unit::px), false, 100, 50, false },
        { "tall image fits the height", UnitNumber(100, Unit::px), UnitNumber(1200, Unit::px), false, 50, 600, false },
        { "percent width takes height from the ratio", UnitNumber(0.5, Unit::percent), UnitNumber(0.25, Unit::em), false, 200,
          100, false },
        { "percent height takes width from the ratio", UnitNumber(1, Unit::px), UnitNumber(0.25, Unit::percent), false, 400,
          100, false },
        { "full-page image spans the reader area", UnitNumber(300, Unit::px), UnitNumber(300, Unit::px), true, 440, 440, true },
        { "unknown size stays empty", UnitNumber(0, Unit::px), UnitNumber(0, Unit::px), false, 0, 0, false },
    };
    for (const Case &c : cases) {
        FixedWidths widths(plainConfig(), 440, 680);
        auto image = std::make_shared<ImageElement>();
        image->width = c.width;
        image->height = c.height;
        // The image is a paragraph of its own, both its first and its last element.
        image->isParagraphStart = image->isParagraphEnd = true;
        if (c.firstAndBleed)
            image->style = std::make_shared<const CssStyle>(CssStyle{ .duokanBleed = QStringLiteral("lefttopright") });
        LineComposer composer;
        // The expected sizes are worked out from this geometry, so a change of paddings stops the
        // test here instead of failing every case.
        ASSERT_DOUBLE_EQ(composer.geometry().columnWidth, 400);
        ASSERT_DOUBLE_EQ(composer.geometry().contentAreaHeight, 600);
        // The second argument is the element's place in the section; together with the bleed
        // style, place 0 makes the image a full page.
        const RunBox run = composer.makeRunBox(image, 0);
        EXPECT_NEAR(run.width, c.expectWidth, 1e-9) << c.name;
        EXPECT_NEAR(run.height, c.expectHeight, 1e-9) << c.name;
        EXPECT_EQ(run.isFullPage, c.fullPage) << c.name;
        // A bleeding image that is not the section's first element is an ordinary one.
        if (c.firstAndBleed) {
            EXPECT_FALSE(composer.makeRunBox(image, 1).isFullPage);
        }
    }
}

TEST(RunBoxes, MarginsAndLetterSpacing)
{
    ReaderConfig c = plainConfig();
    c.letterSpacing = 2;
    FixedWidths widths(c, 440);
    auto style = std::make_shared<const CssStyle>(CssStyle{ .marginRight = UnitNumber(0.5, Unit::em), .marginLeft = UnitNumber(5) });
    FixedWidths::fill(measureStyleOf(currentBodyStyle(), style.get()));
    ChapterContent content = markedText(QStringLiteral("字"));
    content.elements()[0]->style = style;
    LineComposer composer;
    const auto runs = composer.makeRunBoxes(content.elements());
    // Letter spacing is added to the margin on both sides: 5 + 2 on the left, and half an em of 20
    // plus 2 on the right.
    EXPECT_DOUBLE_EQ(runs[0].leftSpace, 7);
    EXPECT_DOUBLE_EQ(runs[0].rightSpace, 12);
}
