// The reading goal record and setting, and the statistics page's default range.
#include "app/core/app_error.h"
#include "settings/setting_entry.h"
#include "settings/box_store.h"
#include "statistics/statistics_settings.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

// Checks the reading goal as a value, as JSON text and as a stored setting, together with the
// default date range and the parser behind the goal editor's fields. The goal is kept in the
// "settings" box as JSON text with its update time under a second key, and an import compares that
// time to decide which goal stays. The fixture gives each settings test a fresh store; some tests
// write to the box directly to plant values that writeSetting would not produce.
TEST(ReadGoal, EqualityComparesAllThreeFigures)
{
    const ReadGoal a { 100, 20, 3 };
    EXPECT_TRUE(a == a);
    EXPECT_TRUE(a == (ReadGoal { 100, 20, 3 }));
    EXPECT_FALSE(a == (ReadGoal { 101, 20, 3 }));
    EXPECT_FALSE(a == (ReadGoal { 100, 21, 3 }));
    EXPECT_FALSE(a == (ReadGoal { 100, 20, 4 }));
    EXPECT_EQ(a.toString(), QStringLiteral("ReadGoal(words: 100, minutes: 20, books: 3)"));
}

TEST(ReadGoal, JsonTextRoundTripsAndRefusesOtherShapes)
{
    const ReadGoal goal { 5000, 45, 24 };
    EXPECT_EQ(readGoalToJsonText(goal), QStringLiteral("{\"words\":5000,\"minutes\":45,\"books\":24}"));
    EXPECT_EQ(readGoalFromJsonText(readGoalToJsonText(goal)), goal);
    // In order: empty text, an array, a missing figure, a fraction, a number held as text and a
    // negative figure. Each must throw instead of giving a partly filled goal.
    for (const char *bad : { "", "[]", "{\"words\":1,\"minutes\":2}", "{\"words\":1.5,\"minutes\":2,\"books\":3}",
                             "{\"words\":\"1\",\"minutes\":2,\"books\":3}", "{\"words\":-1,\"minutes\":2,\"books\":3}" })
        EXPECT_THROW(readGoalFromJsonText(QString::fromUtf8(bad)), AppError) << bad;
}

class StatisticsSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { testenv::useFreshSettingsStore(); }
    Box &box() { return *boxes::find(QStringLiteral("settings")); }
};

TEST_F(StatisticsSettingsTest, GoalWriteStampsItsUpdateTimeAndReadsBack)
{
    // With nothing stored, the read gives the default goal.
    EXPECT_EQ(readSetting(readGoalSetting()), ReadGoal());
    const ReadGoal goal { 8000, 40, 30 };
    ASSERT_TRUE(writeSetting(readGoalSetting(), goal));
    EXPECT_EQ(box().get(QStringLiteral("reading.goal")).toString(), readGoalToJsonText(goal));
    EXPECT_TRUE(settingUpdatedAt(readGoalSetting()).has_value());
    EXPECT_EQ(readSetting(readGoalSetting()), goal);
}

TEST_F(StatisticsSettingsTest, AStoredGoalThatDoesNotDecodeReadsAsTheDefault)
{
    // This is valid JSON of the wrong shape. The decoder throws on such text, but a settings read
    // must give the default and not pass the error on.
    box().put(QStringLiteral("reading.goal"), QStringLiteral("{\"words\":\"many\"}"));
    EXPECT_EQ(readSetting(readGoalSetting()), ReadGoal());
}

TEST_F(StatisticsSettingsTest, AnOlderSyncedGoalIsNotImported)
{
    const ReadGoal local { 8000, 40, 30 };
    ASSERT_TRUE(writeSetting(readGoalSetting(), local));
    // Kept to show that a refused import leaves the update time alone as well as the goal.
    const QString stamp = box().get(QStringLiteral("reading.goal.updateAt")).toString();
    // The value is the goal's JSON as a string, not a nested object, which is the form the box
    // holds.
    const nlohmann::ordered_json older = { { "reading.goal",
                                             { { "value", "{\"words\":1,\"minutes\":1,\"books\":1}" },
                                               { "updateAt", "2000-01-01 00:00:00" } } } };
    importSyncedSetting(older, readGoalSetting());
    EXPECT_EQ(readSetting(readGoalSetting()), local);
    EXPECT_EQ(box().get(QStringLiteral("reading.goal.updateAt")).toString(), stamp);

    // A time far ahead is later than the stamp just written, so this goal replaces the local one.
    const nlohmann::ordered_json newer = { { "reading.goal",
                                             { { "value", "{\"words\":1,\"minutes\":2,\"books\":3}" },
                                               { "updateAt", "2999-01-01 00:00:00" } } } };
    importSyncedSetting(newer, readGoalSetting());
    EXPECT_EQ(readSetting(readGoalSetting()), (ReadGoal { 1, 2, 3 }));
}

TEST_F(StatisticsSettingsTest, DefaultRangeIsMonthAndAnUnknownNameReadsAsMonth)
{
    EXPECT_EQ(readSetting(defaultDateRangeSetting()), DateRange::month);
    // A known name comes first, so the later return to month shows a real fallback and not a box
    // that is never read.
    box().put(QStringLiteral("statistics.defaultDateRange"), QStringLiteral("year"));
    EXPECT_EQ(readSetting(defaultDateRangeSetting()), DateRange::year);
    box().put(QStringLiteral("statistics.defaultDateRange"), QStringLiteral("fortnight"));
    EXPECT_EQ(readSetting(defaultDateRangeSetting()), DateRange::month);
}

// The cap itself passes and one more is refused: 1440 minutes are 24 * 60, a whole day. Spaces
// around the number are dropped, but signs, fractions, exponents and full-width digits are
// refused. The twenty-digit number does not fit a qint64 and must give no value, not a wrapped
// one.
TEST(ReadGoal, EditorTakesWholeNumbersUpToTheCap)
{
    struct Case {
        const char *text;
        std::optional<qint64> value;
    };
    const Case cases[] = {
        { "0", 0 }, { "30", 30 }, { " 45 ", 45 }, { "1440", 1440 }, { "1441", std::nullopt }, { "", std::nullopt },
        { "-1", std::nullopt }, { "+5", std::nullopt }, { "1.5", std::nullopt }, { "1e3", std::nullopt },
        { "abc", std::nullopt }, { "99999999999999999999", std::nullopt }, { "３０", std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseGoalFigure(QString::fromUtf8(c.text), kMaxGoalMinutes), c.value) << c.text;
}
