/*
 * Compiles the built-in chapter title rules and runs them on sample lines, which catches a pattern
 * the regex engine rejects or one that no longer fits its own example. Three look-behind rules are
 * also tried on ordinary lines they must not match.
 */
#include "app/core/ecma_regex.h"
#include "book/txt/txt_builtin_rules.h"
#include "book/txt/txt_splitter.h"

#include <QSet>

#include <gtest/gtest.h>

TEST(BuiltInTxtRules, EveryRuleCompilesAndMatchesItsExamples)
{
    const QList<BuiltInTxtRule> rules = builtInTxtRules();
    ASSERT_EQ(rules.size(), 18);
    QSet<QString> ids;
    for (const BuiltInTxtRule &rule : rules) {
        ids.insert(rule.id);
        EcmaRegex regex(rule.rule); // the look-behind rules (13, 14, 18) among them
        for (const QString &line : rule.example.split(QLatin1Char('\n'))) {
            // Rules that look behind for white space see the line as it stands in the file.
            const bool matches = regex.search(line) || regex.search(QStringLiteral("\n") + line);
            EXPECT_TRUE(matches) << rule.id.toStdString() << ": " << line.toStdString();
        }
    }
    // The set drops duplicates, so a size of 18 proves the ids are distinct. They run from
    // builtin_2 to builtin_22 with gaps, so an id does not give a rule's position.
    EXPECT_EQ(ids.size(), 18);
    EXPECT_EQ(rules.first().id, QStringLiteral("builtin_2"));
    EXPECT_EQ(rules.last().id, QStringLiteral("builtin_22"));
}

TEST(BuiltInTxtRules, VariableLookBehindRulesSplitABook)
{
    const auto rules = builtInTxtRules();
    struct Case {
        int index;
        const char *title;
        const char *plain;
    };
    // The index counts from 0: 12, 13 and 17 are the 13th, 14th and 18th rules.
    const Case cases[] = {
        {12, "『读一本书』", "这一行很长，不是标题，因为它是一段普通的叙述文字，没有括号。"},
        {13, "☆、读一本书", "这一行很长，不是标题，因为它是一段普通的叙述文字，没有星号。"},
        {17, "===读一本书===", "这一行不是标题。"},
    };
    for (const Case &c : cases) {
        EcmaRegex regex(rules[c.index].rule);
        EXPECT_TRUE(regex.search(QString::fromUtf8(c.title))) << c.title;
        EXPECT_FALSE(regex.search(trimTxtLine(QString::fromUtf8(c.plain)))) << c.plain;
    }
}
