// The duration and word-count formats in both languages, and their rich text.
#include "i18n/locale_settings.h"
#include "statistics/statistics_format.h"

#include <gtest/gtest.h>

namespace {

std::shared_ptr<const Translations> zh()
{
    // Built on the first call and then shared by the tests. The Chinese plural resolver is passed
    // for both plural rules.
    static auto t = buildTranslations(AppLocale::zhCn, PluralRule(chinesePluralResolver), PluralRule(chinesePluralResolver));
    return t;
}
std::shared_ptr<const Translations> en()
{
    static auto t = buildTranslations(AppLocale::en);
    return t;
}

// A year counts as 365 days: 365 * 86400 = 31536000.
constexpr qint64 kYearAndADay = 31536000 + 86400;

} // namespace

TEST(StatisticsFormat, DurationsInBothLanguages)
{
    struct Case {
        qint64 seconds;
        const char *zh;
        const char *enLong;
        const char *enShort;
    };
    // At most two units are shown, and units of zero are skipped. 3601 seconds gives hour and
    // second, while 3661 has three units and loses the second. 2 days 3 hours 59 seconds likewise
    // drops the 59. The rest is cut off, not rounded, and negative input counts as 0.
    const Case cases[] = {
        { 0, "0秒", "0 seconds", "0 sec" },
        { -5, "0秒", "0 seconds", "0 sec" },
        { 1, "1秒", "1 second", "1 sec" },
        { 59, "59秒", "59 seconds", "59 sec" },
        { 60, "1分钟", "1 minute", "1 min" },
        { 61, "1分钟1秒", "1 minute 1 second", "1 min 1 sec" },
        { 3600 + 1, "1小时1秒", "1 hour 1 second", "1 h 1 sec" },
        { 3661, "1小时1分钟", "1 hour 1 minute", "1 h 1 min" },
        { 2 * 86400 + 3 * 3600 + 59, "2天3小时", "2 days 3 hours", "2 d 3 h" },
        { kYearAndADay, "1年1天", "1 year 1 day", "1 y 1 d" },
        { kYearAndADay + 3661, "1年1天", "1 year 1 day", "1 y 1 d" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formatDuration(c.seconds, *zh()).text(), QString::fromUtf8(c.zh));
        // The flag chooses long or short unit names. Chinese has one form, so both values give the
        // same text.
        EXPECT_EQ(formatDurationText(c.seconds, true, *zh()), QString::fromUtf8(c.zh));
        EXPECT_EQ(formatDurationText(c.seconds, false, *zh()), QString::fromUtf8(c.zh));
        EXPECT_EQ(formatDuration(c.seconds, *en()).text(), QString::fromUtf8(c.enLong));
        EXPECT_EQ(formatDurationText(c.seconds, true, *en()), QString::fromUtf8(c.enLong));
        EXPECT_EQ(formatDurationText(c.seconds, false, *en()), QString::fromUtf8(c.enShort));
    }
}

TEST(StatisticsFormat, DurationPartsKeepValuesAndUnitsApart)
{
    using P = FormattedQuantity::Part;
    // The flag of each part marks a unit. Separating blanks belong to the part that follows them,
    // so joining the parts gives "1 hour 1 minute" with nothing added.
    EXPECT_EQ(formatDuration(3661, *en()).parts,
              (QList<P> { { "1", false }, { " hour", true }, { " 1", false }, { " minute", true } }));
    EXPECT_EQ(formatDuration(59, *zh()).parts, (QList<P> { { "59", false }, { QString::fromUtf8("秒"), true } }));
}

TEST(StatisticsFormat, WordCountsInBothLanguages)
{
    struct Case {
        qint64 words;
        const char *zh;
        const char *en;
        const char *enText;
    };
    // Decimals are cut, not rounded: 9999 gives 9.9K and not 10K, and a zero decimal disappears,
    // as in 10K. English changes unit at 1000, Chinese at 10000 and again at a million. The two
    // English columns differ for 2000000000, where the parts form says 2B and the plain text
    // 2000M.
    const Case cases[] = {
        { 0, "0字", "0 words", "0 words" },
        { 1, "1字", "1 word", "1 word" },
        { 999, "999字", "999 words", "999 words" },
        { 1000, "1000字", "1K", "1K" },
        { 9999, "9999字", "9.9K", "9.9K" },
        { 10000, "1万字", "10K", "10K" },
        { 12345, "1.2万字", "12.3K", "12.3K" },
        { 999999, "99.9万字", "999.9K", "999.9K" },
        { 1200000, "1.2百万字", "1.2M", "1.2M" },
        { 2000000000, "2000百万字", "2B", "2000M" },
        { -3, "0字", "0 words", "0 words" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(formatWordCount(c.words, *zh()).text(), QString::fromUtf8(c.zh));
        EXPECT_EQ(formatWordCountText(c.words, *zh()), QString::fromUtf8(c.zh));
        EXPECT_EQ(formatWordCount(c.words, *en()).text(), QString::fromUtf8(c.en));
        EXPECT_EQ(formatWordCountText(c.words, *en()), QString::fromUtf8(c.enText));
    }
    // Compares the parts themselves, so the number and its unit must also be split in the right
    // place.
    EXPECT_EQ(formatWordCount(12345, *zh()), newFormattedQuantity(QStringLiteral("1.2"), QString::fromUtf8("万字")));
}

TEST(StatisticsFormat, RichTextSetsUnitsInTheirOwnStyle)
{
    // Both the value and the unit contain HTML characters, which must come out escaped or they
    // would be read as markup.
    const FormattedQuantity q = newFormattedQuantity(QStringLiteral("<1>"), QStringLiteral("&min"));
    const QString html = quantityRichText(q, { 20, QColor(0x11, 0x22, 0x33), 700 }, { 12, QColor(0x44, 0x55, 0x66), 400 });
    EXPECT_EQ(html, QStringLiteral("<span style=\"font-size:20px; color:#112233; font-weight:700\">&lt;1&gt;</span>"
                                   "<span style=\"font-size:12px; color:#445566; font-weight:400\">&amp;min</span>"));
    // 61 seconds has four parts, two values and two units. This overload takes only the value
    // size, 20, and sets the units at 12; the colour applies to all four.
    const QString sized = quantityRichText(formatDuration(61, *en()), 20, QColor(Qt::red));
    EXPECT_EQ(sized.count(QStringLiteral("font-size:20px")), 2);
    EXPECT_EQ(sized.count(QStringLiteral("font-size:12px")), 2);
    EXPECT_EQ(sized.count(QStringLiteral("color:#ff0000")), 4);
}
