/*
 * Checks how purify rules, which replace or delete text by literal or regular expression, rewrite
 * the elements of a chapter. Most cases go through a compact notation: a string is turned into
 * elements, the rules run in order, and the result is turned back into a string with paragraph
 * ends and images marked. Matches may cross paragraph ends but not images, so the tests look
 * closely at where paragraphs join, split and end. The others cover inherited attributes, the
 * numbering, the grouping at images and rules that exceed the engine's limits.
 */
#include "layout/rewrite/purify_rules.h"

#include "app/core/ecma_regex.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace {

// Leaving out the target gives a rule without replacement text, which deletes its matches. The id
// is derived from the pattern, so two rules with the same pattern share an id.
PurifyRule rule(const QString &text, std::optional<QString> target = std::nullopt, bool regex = false)
{
    PurifyRule r;
    r.id = QStringLiteral("r-") + text;
    r.rule = text;
    r.target = std::move(target);
    r.isRegex = regex;
    r.bookId = QStringLiteral("book");
    return r;
}

// Lines separated by "\n" become paragraphs; "#" stands for an image.
ChapterContent contentOf(const QString &text)
{
    // Section 3 instead of 0, so that the check on sectionIndex cannot pass by a default value.
    ChapterContent content = textToChapterContent(text, 3);
    ElementList elements;
    for (const ElementPtr &e : content.elements()) {
        if (e->text() == QStringLiteral("#")) {
            auto image = std::make_shared<ImageElement>();
            image->src = QStringLiteral("p.png");
            // The image takes over the paragraph end of the "#" it replaces; otherwise a paragraph
            // ending in an image would run into the next one.
            image->isParagraphEnd = e->isParagraphEnd;
            elements.push_back(image);
        } else {
            elements.push_back(e);
        }
    }
    return ChapterContent(std::move(elements));
}

// Paragraphs joined by "|", images as "#".
QString shown(const ChapterContent &content)
{
    QString out;
    for (const ElementPtr &e : content.elements()) {
        // An image is written as "#" here, so input and expected strings use the same sign for it.
        out += e->isImage() ? QStringLiteral("#") : e->text();
        if (e->isParagraphEnd)
            out += QLatin1Char('|');
    }
    return out;
}

struct Case {
    const char *name;
    QString text;
    QList<PurifyRule> rules;
    QString expected;
};

class PurifyCases : public ::testing::TestWithParam<Case> {};

TEST_P(PurifyCases, RewritesTheText)
{
    const Case &c = GetParam();
    ChapterContent content = contentOf(c.text);
    applyPurifyRules(content, c.rules);
    EXPECT_EQ(shown(content).toStdString(), c.expected.toStdString());
    // Numbering follows the list: positions, paragraphs and their starts.
    int paragraph = 0, inParagraph = 0;
    // Walks the list while counting on its own: after an element with a paragraph end the
    // paragraph number rises and the index within it starts again at 0. For "ab|cd|" the third
    // element has globalIndex 2, paragraphIndex 1 and indexInParagraph 0.
    for (size_t i = 0; i < content.size(); ++i) {
        const ContentElement &e = *content.elements()[i];
        EXPECT_EQ(e.globalIndex, int(i));
        EXPECT_EQ(e.sectionIndex, 3);
        EXPECT_EQ(e.paragraphIndex, paragraph);
        EXPECT_EQ(e.indexInParagraph, inParagraph);
        EXPECT_EQ(e.isParagraphStart, inParagraph == 0) << i;
        if (e.isParagraphEnd) {
            ++paragraph;
            inParagraph = 0;
        } else {
            ++inParagraph;
        }
    }
}

const QString crlf = QStringLiteral("\r\n");

// The run of text between images is matched as a whole, so "bc" is found in "ab\ncd" and the
// paragraph end on b vanishes with it: aXd. A match up to a paragraph's end gives that end to the
// last new element, as in XY. Line breaks in a target split paragraphs without making empty ones:
// "X\n\nY\n" for b gives aX, Y and c. Matches of no length change nothing, so a* touches just the
// real "a" in "bab". A match on e widens to the whole grapheme with its combining accent.
INSTANTIATE_TEST_SUITE_P(
    Rules, PurifyCases,
    ::testing::Values(
        Case{ "absent_target_deletes", "abcabc", { rule("b") }, "acac|" },
        Case{ "empty_target_deletes", "abc", { rule("b", QString()) }, "ac|" },
        Case{ "delete_to_paragraph_end_joins", "abc\ndef", { rule("bc") }, "adef|" },
        Case{ "delete_whole_paragraph", "ab\ncd\nef", { rule("cd") }, "ab|ef|" },
        Case{ "span_boundary_removes_it", "ab\ncd", { rule("bc", QStringLiteral("X")) }, "aXd|" },
        Case{ "span_end_moves_to_last_new", "ab\ncd", { rule("cd", QStringLiteral("XY")) }, "ab|XY|" },
        Case{ "line_breaks_start_paragraphs", "abc", { rule("b", QStringLiteral("X\n\nY\n")) }, "aX|Y|c|" },
        Case{ "only_line_breaks_deletes", "abc", { rule("b", QStringLiteral("\n\n")) }, "ac|" },
        Case{ "final_crlf_counts", "abc", { rule("b", QStringLiteral("X") + crlf) }, "aX|c|" },
        Case{ "final_lone_cr_does_not", "abc", { rule("b", QStringLiteral("X\r")) }, "aXc|" },
        Case{ "two_line_rule_joins_lines", "abcd", { rule(QStringLiteral("b") + crlf + QStringLiteral("c"), QStringLiteral("-")) }, "a-d|" },
        Case{ "dollar_digit_is_plain", "abc", { rule("(b)", QStringLiteral("$1"), true) }, "a$1c|" },
        Case{ "never_across_an_image", "ab#cd", { rule("bc") }, "ab#cd|" },
        Case{ "image_keeps_its_place", "ab#ab", { rule("b", QStringLiteral("Z")) }, "aZ#aZ|" },
        Case{ "second_rule_sees_first", "abc", { rule("b", QStringLiteral("X")), rule("X", QStringLiteral("Y")) }, "aYc|" },
        Case{ "literal_case_sensitive", "aBb\nc", { rule("b") }, "aBc|" },
        Case{ "regex_case_sensitive", "aBb\nc", { rule("[b]", std::nullopt, true) }, "aBc|" },
        Case{ "bad_regex_is_literal", "a(b c(b", { rule("(b", QStringLiteral("!"), true) }, "a! c!|" },
        Case{ "regex_matches", "第1章 abc 第22章", { rule("第\\d+章", QStringLiteral("C"), true) }, "C abc C|" },
        Case{ "anchors_are_run_ends", "ab\nab", { rule("^a|b$", QStringLiteral("_"), true) }, "_b|a_|" },
        Case{ "empty_pattern_ends", "abc", { rule(QStringLiteral("\r\n"), QStringLiteral("X")) }, "abc|" },
        Case{ "star_pattern_ends", "bab", { rule("a*", QStringLiteral("X"), true) }, "bXb|" },
        Case{ "empty_regex_match_changes_nothing", "ab", { rule("(?=b)", QStringLiteral("X"), true) }, "ab|" },
        Case{ "emoji_whole_element", "a😀b😀c", { rule("😀", QStringLiteral("-")) }, "a-b-c|" },
        Case{ "emoji_regex_after_it", "😀ab", { rule("a.", QStringLiteral("-"), true) }, "😀-|" },
        Case{ "combining_mark_snaps_to_grapheme", QStringLiteral("xe\u0301y"), { rule("e", QStringLiteral("E")) }, "xEy|" },
        Case{ "combining_offsets_after_it", QStringLiteral("e\u0301e\u0301ab"), { rule("ab", QStringLiteral("-")) },
              QStringLiteral("e\u0301e\u0301-|") },
        Case{ "no_rules_no_change", "ab\ncd", {}, "ab|cd|" }),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(PurifyRules, NewElementsTakeTheFirstMatchedAttributes)
{
    ChapterContent content = textToChapterContent(QStringLiteral("Title"), 0, { .asTitle = true });
    // A copy of the list that shares its elements, so the attributes set below land on the objects
    // put into the combined chapter.
    ElementList elements = content.elements();
    auto style = std::make_shared<CssStyle>();
    for (const ElementPtr &e : elements) {
        e->style = style;
        e->setAnchor(QStringLiteral("a1"));
        e->setFootnotes(QStringLiteral("note"));
    }
    ChapterContent more = textToChapterContent(QStringLiteral("body"), 0);
    for (const ElementPtr &e : more.elements())
        elements.push_back(e);
    ChapterContent both(std::move(elements));
    // Both parts were numbered separately, so the joined list needs one continuous numbering
    // before the rules see it.
    renumberElements(both, 0);
    applyPurifyRules(both, { rule("tle", QStringLiteral("XYZ")) });
    ASSERT_EQ(shown(both), QStringLiteral("TiXYZ|body|"));
    // Indexes 2 to 4 are X, Y and Z, which replaced "tle" behind the untouched "Ti".
    for (int i = 2; i < 5; ++i) {
        const ContentElement &e = *both.elements()[size_t(i)];
        EXPECT_TRUE(e.isTitle);
        EXPECT_EQ(e.style, style);
        EXPECT_EQ(e.anchor(), QStringLiteral("a1"));
        // Title state, style and anchor are inherited, but the note is not; copied, it would hang
        // on three new characters.
        EXPECT_FALSE(e.footnotes());
        EXPECT_FALSE(e.isNoteRef());
    }
}

TEST(PurifyRules, EmptyContentKeepsItsList)
{
    ChapterContent content;
    // The address of the list is compared, so replacing it by another empty list would also be
    // noticed.
    const ElementList *before = &content.elements();
    applyPurifyRules(content, { rule("a") });
    EXPECT_EQ(&content.elements(), before);
    EXPECT_TRUE(content.isEmpty());
    // An empty rule list leaves even odd numbering alone.
    ChapterContent text = textToChapterContent(QStringLiteral("ab"), 0);
    // Renumbering would set this back to 1, so a surviving 42 proves that an empty rule list
    // returns before any numbering.
    text.elements()[1]->globalIndex = 42;
    applyPurifyRules(text, {});
    EXPECT_EQ(text.elements()[1]->globalIndex, 42);
}

TEST(PurifyRules, SplitAtImagesGroups)
{
    ChapterContent content = contentOf(QStringLiteral("#ab##c#"));
    const std::vector<ElementList> groups = splitAtImages(content.elements());
    // "#ab##c#" splits into #, ab, #, #, c and #. Each image forms a group of its own, and two
    // neighbouring images leave no empty text group between them.
    ASSERT_EQ(groups.size(), 6u);
    EXPECT_EQ(groups[0].size(), 1u);
    EXPECT_TRUE(groups[0][0]->isImage());
    EXPECT_EQ(groups[1].size(), 2u);
    EXPECT_TRUE(groups[2][0]->isImage());
    EXPECT_TRUE(groups[3][0]->isImage());
    EXPECT_EQ(elementsText(groups[4]), QStringLiteral("c"));
    EXPECT_TRUE(groups[5][0]->isImage());
    // A group holding an image is returned as it is.
    EXPECT_EQ(applyPurifyRule(groups[0], rule("\U0001F305", QStringLiteral("x"))), groups[0]);
}

TEST(PurifyRules, RuleOverTheLimitsIsSkippedWithOneWarning)
{
    // Must exist before the rules are applied, as the warning is read from its records afterwards.
    testenv::LogCapture logs;
    // Catastrophic backtracking on a long run of "a" exhausts the engine's time or stack limit.
    ChapterContent content = textToChapterContent(QString(40, QLatin1Char('a')) + QStringLiteral("!\nzz"), 0);
    // The run of a's can be divided between the nested repeats in a huge number of ways, and the
    // "!" after it makes each of them fail. The second rule shows that skipping one rule does not
    // stop those after it: zz still becomes YY.
    applyPurifyRules(content, { rule("(a+)+$", QStringLiteral("X"), true), rule("z", QStringLiteral("Y")) });
    EXPECT_EQ(shown(content), QString(40, QLatin1Char('a')) + QStringLiteral("!|YY|"));
    int warnings = 0;
    for (const auto &record : logs.records())
        warnings += record.level == LogLevel::Warning && record.message.contains(QStringLiteral("skipped"));
    EXPECT_EQ(warnings, 1);
}

TEST(PurifyRules, IsValidRegex)
{
    EXPECT_TRUE(isValidRegex(QStringLiteral("第.{1,7}章")));
    EXPECT_TRUE(isValidRegex(QStringLiteral("(?<=\\s)abc")));
    // An unclosed group is invalid as a regular expression; when a rule has such a pattern it is
    // matched literally, as the bad_regex_is_literal case shows.
    EXPECT_FALSE(isValidRegex(QStringLiteral("(b")));
    EXPECT_FALSE(isValidRegex(QStringLiteral("[a")));
}

} // namespace
