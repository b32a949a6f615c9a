#include "app/core/ecma_regex.h"

#include <gtest/gtest.h>

namespace {
struct Case {
    const char *pattern;
    const char *text;
    int start; // -1: no match
    int end;
};
} // namespace

TEST(EcmaRegex, FollowsTheEcmaScriptDialect)
{
    const Case cases[] = {
        // \d, \w and \b are ASCII only.
        {R"(\d+)", "第１２3章", 3, 4},
        {R"(^\w+$)", "abc_9", 0, 5},
        {R"(\w)", "中文", -1, -1},
        {R"(\bab\b)", "中ab中", 1, 3},
        // \s is the ECMAScript set, ideographic space and BOM included.
        {R"(\s)", "a\u3000b", 1, 2},
        {R"(\s)", "a\ufeffb", 1, 2},
        {R"([\s　]x)", "\tx", 0, 2},
        // "." matches no line terminator; "$" is the end of the input only.
        {R"(a.b)", "a\nb", -1, -1},
        {R"(a$)", "a\n", -1, -1},
        {R"(a$)", "ba", 1, 2},
        {R"(^b)", "ab", -1, -1},
        // A brace that is no quantifier is a literal; a real quantifier stays one.
        {R"(a{)", "xa{", 1, 3},
        {R"(x{2,3})", "xxxx", 0, 3},
        {R"(a{,2})", "a{,2}", 0, 5},
        {R"(\}b)", "}b", 0, 2},
        // Escapes ICU would read otherwise are plain letters.
        {R"(\h)", "h", 0, 1},
        {R"(\Qa)", "Qa", 0, 2},
        {R"(\=\=)", "a==", 1, 3},
        // Classes: escaped dash, class escapes inside, a literal "[", a trailing dash.
        {R"([:：,.， 、_—\-]x)", "1-x", 1, 3},
        {R"([\d一二]+)", "a一2二", 1, 4},
        {R"([\d-z])", "-", 0, 1},
        {R"([[]x)", "[x", 0, 2},
        {R"([ab-])", "-", 0, 1},
        {R"([^]x)", "\nx", 0, 2},
        {R"([]x)", "x", -1, -1},
        {R"([一-龥]{2})", "a中文", 1, 3},
        // Look-ahead, variable-length look-behind, lazy quantifiers.
        {R"(正文(?!完|结))", "正文完 正文", 4, 6},
        {R"((?<=[\s　]{0,4})番外$)", "  番外", 2, 4},
        {R"((?<=\={3,6}).{1,40}?(?=\=))", "===读一本书===", 3, 7},
        {R"((?<=a)b)", "ab", 1, 2},
        {R"((?<!a)b)", "ab cb", 4, 5},
        // Groups and back references.
        {R"((?<n>a)\k<n>)", "xaa", 1, 3},
        {R"((a)\1)", "aa", 0, 2},
        {R"(\x41\u4e2d)", "A中", 0, 2},
    };
    for (const Case &c : cases) {
        EcmaRegex regex(QString::fromUtf8(c.pattern));
        const auto match = regex.find(QString::fromUtf8(c.text));
        if (c.start < 0) {
            EXPECT_FALSE(match.has_value()) << c.pattern << " on " << c.text;
        } else {
            ASSERT_TRUE(match.has_value()) << c.pattern << " on " << c.text;
            EXPECT_EQ(match->start, c.start) << c.pattern;
            EXPECT_EQ(match->end, c.end) << c.pattern;
        }
    }
}

TEST(EcmaRegex, RejectsWhatEcmaScriptRejects)
{
    for (const char *bad : {"(a", "[abc", "a\\", "(?i)a", "(?#c)", "[z-a]", "*a", "a)"}) {
        EXPECT_THROW(EcmaRegex(QString::fromUtf8(bad)), EcmaRegexError) << bad;
    }
}

TEST(EcmaRegex, GroupsAndSearchFromAnOffset)
{
    EcmaRegex regex(QStringLiteral("(a)|(b)"));
    auto match = regex.find(QStringLiteral("xb"));
    ASSERT_TRUE(match);
    ASSERT_EQ(match->groups.size(), 2);
    EXPECT_EQ(match->groups[0].first, -1);
    EXPECT_EQ(match->groups[1], std::make_pair(qsizetype(1), qsizetype(2)));
    // Look-behind still sees the text before the start offset.
    EcmaRegex behind(QStringLiteral("(?<=a)b"));
    auto later = behind.find(QStringLiteral("abab"), 2);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->start, 3);
    EcmaRegex copy = behind;
    EXPECT_TRUE(copy.search(QStringLiteral("ab")));
}

TEST(EcmaRegex, CatastrophicBacktrackingStopsWithAnError)
{
    EcmaRegex regex(QStringLiteral("^(a+)+$"));
    const QString text = QString(40, QLatin1Char('a')) + QLatin1Char('!');
    EXPECT_THROW(regex.search(text), EcmaRegexError);
}
