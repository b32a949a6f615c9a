/*
 * Tests the rows of the reading settings: steppers, switches and select rows, first on plain
 * variables and then bound to the reader config. A press on a bound row writes one field through
 * the ReaderConfigStore; the store signals the change, and the rows watching that field read it
 * back to refresh their text or state. The tests follow this loop from both ends, by clicking a
 * row and by writing the field from outside. The store is a singleton, so the fixture resets it
 * before and after each test.
 */
#include "view/page/reader/ui/setting_rows.h"

#include "settings/setting_entry.h"
#include "view/page/reader/config/reader_config_startup.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/widgets/toggle_switch.h"

#include "support/test_env.h"

#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using json = nlohmann::ordered_json;

namespace {

class SettingRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshSettingsStore();
        ReaderConfigStore::instance().resetForTest();
    }
    void TearDown() override
    {
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
    }
    // Parses the text saved in the setting, so a check through it proves that the value was
    // written out and not just held in memory.
    static json stored() { return json::parse(readSetting(readerConfigSetting()).toStdString()); }
};

// One row of the stepper table. The cases fill it by position, so the order of the fields matters.
struct StepperCase {
    const char *name;
    double value, min, max, step;
    int decimals;
    const char *text;
    bool minusEnabled, plusEnabled;
    int press; // -1 minus, +1 plus
    double after;
    bool plusEnabledAfter;
};

TEST_F(SettingRowsTest, StepperShowsWidenedBoundsFixedDecimalsAndStepsWithoutClamping)
{
    // A value outside the bounds widens them instead of being pulled in: 120 with a maximum of 99
    // turns plus off, and minus leads to 119, not 99. From 3 with a minimum of 5, plus leads to 4.
    // At 99.5 of 100 plus is still on, and a full step gives 100.5, after which it is off.
    const StepperCase cases[] = {
        { "above max", 120, 0, 99, 1, 0, "120", true, false, -1, 119, false },
        { "below min", 3, 5, 10, 1, 0, "3", false, true, 1, 4, true },
        { "half a step inside max", 99.5, 0, 100, 1, 1, "99.5", true, true, 1, 100.5, false },
        { "at min", 0, 0, 10, 0.1, 1, "0.0", false, true, 1, 0.1, true },
        { "binary fraction", 0.30000000000000004, 0, 10, 0.1, 1, "0.3", true, true, 1, 0.4, true },
        { "no decimals", 13.2, 0, 60, 1, 0, "13", true, true, 1, 14.2, true },
    };
    for (const StepperCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Stands in for the store. The row reads and writes it through references, so it is
        // declared first and outlives the row.
        double value = c.value;
        SettingStepperRow row(
            QStringLiteral("L"), c.min, c.max, c.step, c.decimals, [&] { return value; }, [&](double v) { value = v; });
        EXPECT_EQ(row.valueText(), QString::fromLatin1(c.text));
        EXPECT_EQ(row.minusButton()->isEnabled(), c.minusEnabled);
        EXPECT_EQ(row.plusButton()->isEnabled(), c.plusEnabled);
        QTest::mouseClick(c.press < 0 ? row.minusButton() : row.plusButton(), Qt::LeftButton);
        // A tolerance is needed because sums such as 0.3 + 0.1 are not exact in binary.
        EXPECT_NEAR(value, c.after, 1e-9);
        EXPECT_EQ(row.plusButton()->isEnabled(), c.plusEnabledAfter);
    }
}

TEST_F(SettingRowsTest, ThreeTenthsFromZeroShowAsPointThree)
{
    double value = 0;
    SettingStepperRow row(QStringLiteral("L"), 0, 10, 0.1, 1, [&] { return value; }, [&](double v) { value = v; });
    // Adding 0.1 three times gives 0.30000000000000004; the text is rounded to one decimal and
    // hides the rest.
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(row.plusButton(), Qt::LeftButton);
    EXPECT_NE(value, 0.3); // the sum itself is not exactly 0.3
    EXPECT_EQ(row.valueText(), QStringLiteral("0.3"));
}

TEST_F(SettingRowsTest, StepperBoundToTheStoreWritesTheFieldAndTwoQuickPressesMakeTwoSteps)
{
    std::unique_ptr<SettingStepperRow> row(readerStepperRow(
        QStringLiteral("Font Size"), 10, 60, 1, 0, [](const ReaderConfig &c) { return c.effectiveFontSize(); },
        [](ReaderConfig &c, double v) { c.fontSize = v; }));
    // 22 is the effective size under the default config, so the row shows a value before anything
    // has been written.
    EXPECT_EQ(row->valueText(), QStringLiteral("22"));
    row->plusButton()->click();
    EXPECT_EQ(stored()["fontSize"].get<double>(), 23.0);
    EXPECT_EQ(row->valueText(), QStringLiteral("23"));

    // Two presses before any rebuild: each steps from the value at its own press.
    {
        // With the store's signals blocked, the row is not refreshed between the presses. Stepping
        // from the value last shown would give 24 twice; reading the store at each press gives 24
        // and then 25.
        const QSignalBlocker quiet(&ReaderConfigStore::instance());
        row->plusButton()->click();
        row->plusButton()->click();
    }
    EXPECT_EQ(readReaderConfigState().fontSize, 25.0);
}

TEST_F(SettingRowsTest, ABoundRowRefreshesOnlyForItsOwnField)
{
    QWidget owner;
    int fontRefreshes = 0, spacingRefreshes = 0;
    // The first function compares the old and new config, and the callback runs when it returns
    // true. A write to another field, such as the letter spacing below, therefore leaves this
    // counter alone.
    watchReaderField(
        &owner, [](const ReaderConfig &a, const ReaderConfig &b) { return a.fontSize != b.fontSize; },
        [&] { ++fontRefreshes; });
    watchReaderField(
        &owner, [](const ReaderConfig &a, const ReaderConfig &b) { return a.letterSpacing != b.letterSpacing; },
        [&] { ++spacingRefreshes; });
    writeReaderField([](ReaderConfig &c) { c.letterSpacing = 1; });
    EXPECT_EQ(fontRefreshes, 0);
    EXPECT_EQ(spacingRefreshes, 1);
    writeReaderField([](ReaderConfig &c) { c.fontSize = 30; });
    EXPECT_EQ(fontRefreshes, 1);
    EXPECT_EQ(spacingRefreshes, 1);
}

TEST_F(SettingRowsTest, SwitchRowWritesItsFieldAndFollowsChangesMadeElsewhere)
{
    std::unique_ptr<SettingSwitchRow> row(readerSwitchRow(
        QStringLiteral("T"), QStringLiteral("D"), [](const ReaderConfig &c) { return c.scrollTapTurnPageEnabled; },
        [](ReaderConfig &c, bool v) { c.scrollTapTurnPageEnabled = v; }));
    // Taken from the config instead of written as a constant, so the test holds for either
    // default.
    const bool before = readReaderConfigState().scrollTapTurnPageEnabled;
    EXPECT_EQ(row->toggle()->isChecked(), before);
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    EXPECT_EQ(stored()["scrollTapTurnPageEnabled"].get<bool>(), !before);
    // Written past the row, so the switch can only follow through the store's change signal.
    writeReaderField([&](ReaderConfig &c) { c.scrollTapTurnPageEnabled = before; });
    EXPECT_EQ(row->toggle()->isChecked(), before);
}

TEST_F(SettingRowsTest, SelectRowWithoutOptionsRunsItsTapOrNothing)
{
    QWidget *tappedWith = nullptr;
    // With an empty option list a click calls the tap function and passes the row itself as the
    // context, and no menu is created.
    SettingSelectRow withTap(QStringLiteral("Fonts"), {}, [] { return QStringLiteral("Default"); }, {},
                             [&](QWidget *context) { tappedWith = context; });
    withTap.valueButton()->click();
    EXPECT_EQ(tappedWith, &withTap);
    EXPECT_EQ(withTap.menu(), nullptr);

    // With neither options nor a tap function, a click has no effect.
    SettingSelectRow bare(QStringLiteral("X"), {}, [] { return QStringLiteral("v"); }, {});
    bare.valueButton()->click();
    EXPECT_EQ(bare.menu(), nullptr);
}

TEST_F(SettingRowsTest, EnumRowOffersCheckItemsInOrderAndTheMenuClosesWithTheRow)
{
    // A raw pointer, because the test deletes the row itself further down to see what becomes of
    // its open menu.
    auto *row = readerEnumRow<ReaderTextAlign>(
        QStringLiteral("Alignment"), {},
        { { ReaderTextAlign::left, QStringLiteral("Left") }, { ReaderTextAlign::center, QStringLiteral("Center") } },
        [](const ReaderConfig &c) { return c.titleAlign; }, [](ReaderConfig &c, ReaderTextAlign v) { c.titleAlign = v; });
    // Fixes the starting value, so it is known which item carries the check mark.
    writeReaderField([](ReaderConfig &c) { c.titleAlign = ReaderTextAlign::left; });
    EXPECT_EQ(row->valueText(), QStringLiteral("Left"));
    row->show();
    row->valueButton()->click();
    // A QPointer turns null when the menu is destroyed, so it can still be asked about after the
    // row is gone.
    QPointer<QMenu> menu = row->menu();
    ASSERT_TRUE(menu);
    const QList<QAction *> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Left"));
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_FALSE(actions[1]->isChecked());

    // Choosing the checked item writes it again; the other one changes the field.
    int writes = 0;
    QObject::connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, row, [&] { ++writes; });
    actions[0]->trigger();
    // The store signals a change even though the value is the same. The row in the next test is
    // built to skip that write.
    EXPECT_EQ(writes, 1);
    actions[1]->trigger();
    EXPECT_EQ(readReaderConfigState().titleAlign, ReaderTextAlign::center);
    EXPECT_EQ(row->valueText(), QStringLiteral("Center"));

    row->valueButton()->click();
    menu = row->menu();
    ASSERT_TRUE(menu);
    delete row;
    // Carries out pending deleteLater() calls now, since no event loop would do it here. A menu
    // that still exists afterwards is accepted as long as it is hidden.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(menu.isNull() || !menu->isVisible());
}

TEST_F(SettingRowsTest, EnumRowThatSkipsTheSameValueWritesNothingForTheCheckedItem)
{
    // The last argument, true, makes the row compare before writing, so choosing the checked item
    // sends no change signal.
    std::unique_ptr<SettingSelectRow> row(readerEnumRow<OpenccType>(
        QStringLiteral("T2S"), {}, { { OpenccType::none, QStringLiteral("Off") }, { OpenccType::t2s, QStringLiteral("On") } },
        [](const ReaderConfig &c) { return c.openccType; }, [](ReaderConfig &c, OpenccType v) { c.openccType = v; },
        true));
    int writes = 0;
    QObject::connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, row.get(), [&] { ++writes; });
    row->show();
    row->valueButton()->click();
    ASSERT_TRUE(row->menu());
    for (QAction *a : row->menu()->actions())
        if (a->isChecked())
            a->trigger();
    EXPECT_EQ(writes, 0);
}

} // namespace
