// Texts with arguments, the text forms of their numbers, and plural unit words.
#include "app/core/app_error.h"
#include "i18n/locale_settings.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The Chinese table with the same resolver given for both plural rules, so that its words come
// from the resolver and not from the fallback used when no rule is set.
std::shared_ptr<const Translations> zhWithRule()
{
    return buildTranslations(AppLocale::zhCn, PluralRule(chinesePluralResolver), PluralRule(chinesePluralResolver));
}

} // namespace

TEST(NumberText, KeepsTheKindOfNumber)
{
    struct Case {
        TextArg arg;
        const char *text;
    };
    // The C++ type of the argument decides its text: the int 50 gives "50", while the double 50.0
    // keeps its ".0". Very large and very small doubles switch to exponent form. 9007199254740993
    // is 2^53 + 1, which a double cannot hold, so its row fails if 64-bit integers are ever passed
    // through a double. A string is taken as it stands and keeps its trailing zero.
    const Case cases[] = {
        { 50, "50" },
        { 50.0, "50.0" },
        { 1.0, "1.0" },
        { 0.1, "0.1" },
        { 12.34, "12.34" },
        { -3.5, "-3.5" },
        { 1e21, "1e+21" },
        { 1e-7, "1e-7" },
        { qint64(9007199254740993LL), "9007199254740993" },
        { std::numeric_limits<double>::quiet_NaN(), "NaN" },
        { QStringLiteral("1.50"), "1.50" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.arg.text(), QString::fromUtf8(c.text));
}

TEST(ArgumentTexts, BothLanguages)
{
    const auto zh = buildTranslations(AppLocale::zhCn);
    const auto en = buildTranslations(AppLocale::en);
    struct Case {
        const char *key;
        TextArgs args;
        const char *zh;
        const char *en;
    };
    // Ints and doubles are chosen on purpose here: the year 2024 must print without a fraction,
    // the speed 1.0 with one. Dates differ in the order and marks around the arguments, and the
    // English year text drops the unit altogether.
    const QList<Case> cases = {
        { "listen_speed", { { "speed", 1.0 } }, "语速 x1.0", "Speed x1.0" },
        { "book_rating_num", { { "num", 50.0 } }, "50.0 分", "50.0 Rating" },
        { "statistics_chart_tooltip_format_year", { { "year", 2024 } }, "2024年", "2024" },
        { "statistics_chart_tooltip_format", { { "year", 2024 }, { "month", 3 }, { "day", 9 } }, "2024年3月9日", "2024/3/9" },
        { "statistics_page_reset_book", { { "bookName", "T" } }, "《T》", "T" },
        { "reader_pdf_section_title", { { "index", 7 } }, "第 7 页", "Section 7" },
        { "txt_rule_delete_confirm", { { "count", 3 } }, "确定删除选中的 3 条规则吗，删除后无法恢复！",
          "Are you sure you want to delete the selected 3 rules? This cannot be undone!" },
        { "purify_rule_delete_multiple_confirm", { { "count", 3 } }, "确定删除选中的 3 条规则吗，删除后无法恢复！",
          "Are you sure you want to delete 3 selected rules? This cannot be undone!" },
        { "book_delete_confirm", { { "target", "《T》" }, { "extra", "" } },
          "确定要删除《T》吗？\n删除：删除书籍及其所有数据\n移除下载项: 保留云端数据，删除本地下载",
          "Are you sure you want to delete 《T》?\nDelete: Delete book and all its data\nRemove Download: Keep cloud data, "
          "delete local download" },
        // Arguments are taken by name, whatever their order, and never read as places themselves.
        { "poster_books_read", { { "total", 10 }, { "current", "{total}" } }, "已读完 {total}/10 本书", "{total}/10 books read" },
        { "delete_confirm_success", { { "item", "X" } }, "已删除 X", "X has been deleted" },
    };
    for (const Case &c : cases) {
        // Puts the key into the failure message, which the compared texts alone would not show.
        SCOPED_TRACE(c.key);
        EXPECT_EQ(zh->keyText(c.key, c.args), QString::fromUtf8(c.zh));
        EXPECT_EQ(en->keyText(c.key, c.args), QString::fromUtf8(c.en));
    }
}

TEST(ArgumentTexts, AMissingArgumentIsAnError)
{
    const auto en = buildTranslations(AppLocale::en);
    // Takes the value out of the table to call it directly, because keyText would catch the error.
    // The outer dereference opens the optional that the lookup returns, and std::get throws if the
    // key holds another kind of text.
    const auto text = std::get<ArgumentText>(*(*en)[QStringLiteral("poster_books_read")]);
    EXPECT_THROW(text({ { "current", 1 } }), AppError);
    // The accessor logs it and shows the key instead of a half-built text.
    EXPECT_EQ(en->keyText("poster_books_read", { { "current", 1 } }), QStringLiteral("poster_books_read"));
}

TEST(PluralTexts, EnglishPicksTheFormByNumber)
{
    const auto en = buildTranslations(AppLocale::en);
    struct Case {
        PluralNumber n;
        const char *word;
    };
    // The choice goes by value and not by text: 1.0 prints as "1.0" but still takes the singular,
    // while 0 and fractions on either side of 1 take the plural.
    const Case cases[] = { { 1, "word" }, { 1.0, "word" }, { 0, "words" }, { 2, "words" }, { 1.5, "words" }, { 0.5, "words" } };
    for (const Case &c : cases)
        EXPECT_EQ(en->keyPlural("unit_words", c.n), QString::fromUtf8(c.word)) << c.n.text().toStdString();
    EXPECT_EQ(en->keyPlural("unit_notes", 1), QStringLiteral("note"));
    EXPECT_EQ(en->keyPlural("unit_notes", 3), QStringLiteral("notes"));
    // The form can also be had by calling the looked-up value directly, without the accessor.
    EXPECT_EQ(std::get<PluralText>(*(*en)[QStringLiteral("unit_book")])(2), QStringLiteral("books"));
}

TEST(PluralTexts, ChineseGivesTheSameWordForEveryNumber)
{
    const auto withRule = zhWithRule();
    const auto withoutRule = buildTranslations(AppLocale::zhCn); // uses the fallback, with a warning
    // Each number is tried against a table with the rule and one without, so the fallback has to
    // agree with the resolver for 0, 1, 2 and a fraction.
    for (const PluralNumber &n : { PluralNumber(0), PluralNumber(1), PluralNumber(2), PluralNumber(1.5) }) {
        EXPECT_EQ(withRule->keyPlural("unit_words", n), QStringLiteral("字"));
        EXPECT_EQ(withoutRule->keyPlural("unit_words", n), QStringLiteral("字"));
        EXPECT_EQ(withRule->keyPlural("unit_notes", n), QStringLiteral("条"));
    }
}

TEST(PluralTexts, ChineseResolverChoosesAmongTheGivenForms)
{
    // The first place holds the form for zero, the second the form for one and the last the
    // general form. An empty optional marks a form the text does not have.
    const PluralForms all { QStringLiteral("zero"), QStringLiteral("one"), std::nullopt, std::nullopt, std::nullopt,
                            QStringLiteral("other") };
    const PluralForms oneOther { std::nullopt, QStringLiteral("one"), std::nullopt, std::nullopt, std::nullopt,
                                 QStringLiteral("other") };
    const PluralForms otherOnly { std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  QStringLiteral("other") };
    const PluralForms none;
    struct Case {
        PluralNumber n;
        // A reference, so the form sets above must stay named locals that outlive the case list; a
        // temporary here would risk dangling.
        const PluralForms &forms;
        const char *chosen;
    };
    // Zero walks down the forms: "zero" if given, else "one", else "other". One takes "one" or
    // else "other", and 2 goes to "other" even when the first two exist. With no form at all the
    // number's own text comes back, so 2.5 gives "2.5" and an empty unit is never shown.
    const Case cases[] = {
        { 0, all, "zero" },     { 0, oneOther, "one" }, { 0, otherOnly, "other" }, { 1, all, "one" },
        { 1, otherOnly, "other" }, { 2, all, "other" },  { 2.5, none, "2.5" },       { 0, none, "0" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(chinesePluralResolver(c.n, c.forms), QString::fromUtf8(c.chosen)) << c.n.text().toStdString();
}
