// The start of a long section made on its own: where its XHTML may be cut, and how the whole
// joins a first part made apart from it.
#include "layout/source/chapter_content_cache.h"
#include "layout/source/section_start.h"

#include <gtest/gtest.h>

// htmlStartCut gets the least length the start must have and returns the offset of a tag at or
// after it, or nothing. Most expected offsets are searched for in the same string, so they follow
// when the markup changes.
TEST(SectionStart, TheCutFallsBeforeATagInTheBodyOrNowhere)
{
    // The bare < in the title and the link tag are decoys: a search starting at 3 must pass over
    // the whole head and stop at the first <p>.
    const QString head = QStringLiteral("<html><head><title>a<b</title><link rel=\"stylesheet\" href=\"s.css\"/></head>");
    struct Case {
        const char *name;
        QString html;
        qsizetype atLeast;
        qsizetype cut; // -1: none
    };
    const QString body = head + QStringLiteral("<body><p>one</p><p>two</p></body></html>");
    // The search starts within the comment's opening dashes, so the <p> inside the comment is the
    // first candidate and has to be skipped.
    const QString comment = head + QStringLiteral("<body><!-- a <p> b --><p>x</p></body>");
    const QString script = head + QStringLiteral("<body><script>if (a<b) {}</script><p>x</p></body>");
    // In the first case the search starts at "one" and the next tag is </p>, so a closing tag is a
    // valid cut too.
    const Case cases[] = {
        { "before the first tag at the length", body, body.indexOf(QStringLiteral("one")),
          body.indexOf(QStringLiteral("</p>")) },
        { "never in the head, whose sheets stay whole", body, 3, body.indexOf(QStringLiteral("<p>")) },
        { "not inside a comment", comment, head.size() + 9, comment.indexOf(QStringLiteral("<p>x")) },
        { "not inside a script", script, head.size() + 15, script.indexOf(QStringLiteral("</script>")) },
        { "a style element later styles the start too",
          head + QStringLiteral("<body><p>x</p><STYLE>p{}</STYLE></body>"), head.size() + 7, -1 },
        { "so does a linked sheet in the body",
          head + QStringLiteral("<body><p>x</p><Link rel=\"stylesheet\" href=\"b.css\"/></body>"), head.size() + 7, -1 },
        { "no tag after the length", head + QStringLiteral("<body>text"), head.size() + 7, -1 },
        { "no body", QStringLiteral("<p>one</p><p>two</p>"), 2, -1 },
        { "past the end", body, body.size(), -1 },
    };
    for (const Case &c : cases) {
        const std::optional<qsizetype> cut = htmlStartCut(c.html, c.atLeast);
        EXPECT_EQ(cut.value_or(-1), c.cut) << c.name;
    }
}

namespace {

// Words are marked because the join compares word ids as well as text.
ChapterContent content(const QString &text)
{
    ChapterContent c = textToChapterContent(text, 0);
    markWords(c);
    return c;
}

} // namespace

TEST(SectionStart, TheWholeJoinsAFirstPartMadeApartOnlyWhereItContinuesIt)
{
    const QString text = QStringLiteral("一段文字。\nSecond paragraph here.\n第三段。\n");
    const ChapterContent whole = content(text);
    // Made apart and equal: the first part's elements stay, the rest joins them, and a note
    // body that only the whole could see reaches the reference in the first part.
    ChapterContent first = content(text.left(text.indexOf(QLatin1Char('\n')) + 1));
    // Held to show by pointer that the join keeps the first part's own objects instead of swapping
    // in equal ones.
    const ElementPtr kept = first.elements().front();
    // Set on the whole only, after both were made, so the parts now differ in their note fields.
    // The join must accept that and copy the note over.
    whole.elements()[2]->setIsNoteRef(true);
    whole.elements()[2]->setFootnotes(QStringLiteral("the note"));
    ASSERT_TRUE(joinSectionParts(first, whole));
    ASSERT_EQ(first.size(), whole.size());
    EXPECT_EQ(first.elements().front(), kept);
    EXPECT_EQ(first.elements()[2]->footnotes(), QStringLiteral("the note"));
    EXPECT_EQ(first.elements().back(), whole.elements().back());
    // A first part that is the whole's own list, or shares its elements, joins as it is.
    ChapterContent same = whole;
    // The size must stay the same: the shared elements may not be appended a second time.
    EXPECT_TRUE(joinSectionParts(same, whole));
    EXPECT_EQ(same.size(), whole.size());

    struct Case {
        const char *name;
        QString firstText;
        std::function<void(ChapterContent &)> change;
    };
    // Each part breaks one condition. "Second" without a line break has the same characters as the
    // whole, so only the paragraph flags tell them apart; the longer text matches the whole to its
    // end and then goes on.
    const Case differing[] = {
        { "another text", QStringLiteral("一段文本。\n"), {} },
        { "another paragraph end", QStringLiteral("一段文字。Second\n"), {} },
        { "a title", QStringLiteral("一段文字。\n"), [](ChapterContent &c) { c.elements()[1]->isTitle = true; } },
        { "another word", QStringLiteral("一段文字。\n"), [](ChapterContent &c) { c.elements()[1]->wordId = 9; } },
        { "longer than the whole", text + QStringLiteral("more\n"), {} },
        { "a background the whole has not", QStringLiteral("一段文字。\n"),
          [](ChapterContent &c) {
              c.backgroundImage = std::make_shared<ImageElement>();
              c.backgroundImage->src = QStringLiteral("a.png");
          } },
    };
    for (const Case &c : differing) {
        ChapterContent part = content(c.firstText);
        if (c.change)
            c.change(part);
        // A refused join must leave the part at its old length, not partly extended.
        const std::size_t before = part.size();
        EXPECT_FALSE(joinSectionParts(part, whole)) << c.name;
        EXPECT_EQ(part.size(), before) << c.name << ": nothing joined";
    }
}
