/*
 * Runs the reader's settings sheet and its row builders as live widgets and checks what they show,
 * offer and store. Input comes in two ways: through writeReaderField, or through clicks on the
 * rows' own buttons and menu actions. The result is read back from the row's text and from the
 * persisted JSON. Interface language, screen metrics and the config store are process-wide, so
 * each fixture test starts from fresh storage and puts them back at the end. Language has to be
 * set before a sheet or row list is built, since the expected texts depend on it.
 */
#include "view/page/reader/ui/reading_settings_sheet.h"

#include "i18n/paired_text.h"
#include "layout/page/screen_metrics.h"
#include "settings/setting_entry.h"
#include "theme/ui/color_scheme_views.h"
#include "view/page/reader/config/reader_config_startup.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/screen_awake.h"
#include "view/page/reader/ui/setting_rows.h"
#include "view/widgets/toggle_switch.h"

#include "support/test_env.h"

#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using json = nlohmann::ordered_json;

namespace {

// Gives every test a fresh database and a reset config store. Tests are free to change the
// language, the left inset and the config, because TearDown undoes all three.
class ReadingSettingsSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        // The store is a singleton that outlives a single test, so a fresh database alone would
        // not clear what it holds in memory.
        ReaderConfigStore::instance().resetForTest();
    }
    void TearDown() override
    {
        // Several tests leave the interface in English, and Chinese is the state the next test
        // gets.
        setChineseInterface(true);
        // The layout stepper test sets this inset to 24; left in place it would shift the left
        // margin shown in later tests.
        ScreenMetrics::current().leftSafeWidth = 0;
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
    }
    // Reads the persisted text of the config rather than the object in memory, so a check through
    // it proves that the change was really written. Text that is not valid JSON throws and fails
    // the test.
    static json stored() { return json::parse(readSetting(readerConfigSetting()).toStdString()); }
};

// What a row shows: its label or title, then its value ("on"/"off" for a switch).
std::pair<QString, QString> shown(QWidget *w)
{
    // The "# " mark keeps a group header apart from a row with the same text, so the table checks
    // the kind of entry as well as its wording.
    if (auto *h = qobject_cast<SettingGroupHeader *>(w))
        return { QStringLiteral("# ") + h->title(), {} };
    if (auto *s = qobject_cast<SettingStepperRow *>(w))
        return { s->label(), s->valueText() };
    if (auto *s = qobject_cast<SettingSelectRow *>(w))
        return { s->title(), s->valueText() };
    if (auto *s = qobject_cast<SettingSwitchRow *>(w))
        return { s->title(), s->toggle()->isChecked() ? QStringLiteral("on") : QStringLiteral("off") };
    // Any other widget is named by its class, which is how the first table entry,
    // ColorSchemePicker, is matched without a label.
    return { QString::fromLatin1(w->metaObject()->className()), {} };
}

// One sheet entry in both languages. The strings are UTF-8 bytes, so they go through
// QString::fromUtf8 before they are compared.
struct Expected {
    const char *zh, *en, *zhValue, *enValue;
};

// The sheet with default settings, entry by entry.
const Expected kSheet[] = {
    { "ColorSchemePicker", "ColorSchemePicker", "", "" },
    { "翻页动画", "Page Turn Animation", "左右覆盖", "Cover" },
    { "字体", "Fonts", "系统字体", "Default" },
    { "# 间距", "# Spacing", "", "" },
    { "字间距", "Letter Spacing", "0.0", "0.0" },
    { "行间距", "Line Spacing", "13", "13" },
    { "段落间距", "Paragraph Spacing", "22", "22" },
    { "# 正文", "# Content", "", "" },
    { "字体大小", "Font Size", "22", "22" },
    { "对齐", "Alignment", "默认", "Default" },
    { "双页", "Double Page", "单页", "Single Page" },
    { "双页间距", "Double Page Gap", "70", "70" },
    { "段落缩进", "Paragraph Indent", "默认", "Default" },
    { "上边距", "Top Margin", "10", "10" },
    { "下边距", "Bottom Margin", "10", "10" },
    { "# 标题", "# Title", "", "" },
    { "对齐", "Alignment", "默认", "Default" },
    { "字体大小", "Font Size", "6", "6" },
    { "上边距", "Top Margin", "20", "20" },
    { "下边距", "Bottom Margin", "40", "40" },
    { "# 页面边距", "# Page Margin", "", "" },
    { "上边距", "Top Margin", "10", "10" },
    { "下边距", "Bottom Margin", "10", "10" },
    { "左边距", "Left Margin", "20", "20" },
    { "右边距", "Right Margin", "20", "20" },
    { "# 状态信息", "# Status Item", "", "" },
    { "页眉左侧", "Header Left", "当前章节名", "Chapter Name" },
    { "页眉右侧", "Header Right", "无", "None" },
    { "页脚左侧", "Footer Left", "时间", "Time" },
    { "页脚右侧", "Footer Right", "章节进度页码", "Page in Chapter" },
    { "# 更多设置", "# More Settings", "", "" },
    { "繁简体互转", "T2S", "默认", "Default" },
    { "选中文本立即弹出菜单", "Show Menu Immediately on Text Selection", "on", "on" },
    { "屏幕超时", "Screen Timeout", "系统默认", "System Default" },
    { "滚动模式点击翻页", "Scroll Mode Tap Turn Page", "on", "on" },
    { "进度条使用页码", "Progress Bar Use Page Number", "本章页码", "Chapter Page" },
};

// Listed after Screen Timeout in a debug build only.
const Expected kDebugOnly[] = {
    { "上拉退出阅读器", "Pull Up Exit", "on", "on" },
    { "下拉创建书签", "Pull Down Bookmark", "on", "on" },
};

// Builds the sheet once per language and compares it with the table position by position, so a
// moved, missing or extra row fails as well as a wrong text.
TEST_F(ReadingSettingsSheetTest, EntriesInOrderWithTheirLabelsAndValuesInBothLanguages)
{
    QList<Expected> expected(std::begin(kSheet), std::end(kSheet));
    if (isDebugBuild()) {
        // The table has 36 entries, so this gives 34, the place of Scroll Mode Tap Turn Page. A
        // row added after that one in kSheet means this offset has to change too.
        const int at = int(expected.size()) - 2; // before Scroll Mode Tap Turn Page
        // Both inserts use the same index, so the second entry goes in first and is pushed back by
        // the first one. The order ends up as Pull Up Exit, Pull Down Bookmark.
        expected.insert(at, kDebugOnly[1]);
        expected.insert(at, kDebugOnly[0]);
    }
    for (bool chinese : { true, false }) {
        SCOPED_TRACE(chinese ? "zh" : "en");
        // Set before the sheet is constructed, so its rows are built in this language.
        setChineseInterface(chinese);
        ReadingSettingsSheet sheet;
        EXPECT_EQ(sheet.title(), chinese ? QStringLiteral("设置 & 排版") : QStringLiteral("Settings & Layout"));
        const QList<QWidget *> entries = sheet.entries();
        const int n = int(expected.size());
        // Stops the test here on a wrong count, because the loop and the spacer check below index
        // into the list. For the 36 table rows the sheet holds 37 entries, and 39 with the two
        // debug rows.
        ASSERT_EQ(entries.size(), n + 1); // and the closing spacer
        for (int i = 0; i < n; ++i) {
            const auto [label, value] = shown(entries[i]);
            EXPECT_EQ(label, QString::fromUtf8(chinese ? expected[i].zh : expected[i].en)) << i;
            EXPECT_EQ(value, QString::fromUtf8(chinese ? expected[i].zhValue : expected[i].enValue)) << i;
        }
        EXPECT_EQ(entries[n]->height(), 10);
    }
}

// The labels every select row offers, in order, in both languages; one item carries the check.
TEST_F(ReadingSettingsSheetTest, SelectRowsOfferTheirValuesInDeclarationOrder)
{
    // One select row with its expected title and menu labels in both languages.
    struct Case {
        // Counts select rows only, skipping headers, steppers and switches. Index 1 is the Fonts
        // row, which has no case here, so the numbers go from 0 to 2.
        int index; // among the sheet's select rows
        const char *zhTitle, *enTitle;
        QStringList zh, en;
    };
    // Used by both Alignment rows, index 2 for the content and index 5 for the title.
    const QStringList alignZh = { "默认", "左对齐", "居中", "右对齐" }, alignEn = { "Default", "Left", "Center", "Right" };
    // Used by the four header and footer rows, index 6 to 9, which offer the same choices.
    const QStringList slotZh = { "无", "章节进度页码", "章节进度百分比", "全文进度页码", "全文进度百分比", "时间",
                                 "当前章节名", "当前书籍名", "电池电量" };
    const QStringList slotEn = { "None", "Page in Chapter", "Page in Chapter Percent", "Page in Book",
                                 "Page in Book Percent", "Time", "Chapter Name", "Book Name", "Battery" };
    const Case cases[] = {
        { 0, "翻页动画", "Page Turn Animation", { "左右覆盖", "左右平移", "仿真翻页", "经典仿真", "上下滚动", "禁用动画" },
          { "Cover", "Slide", "Simulation", "Classic Simulation", "Scroll", "No Animation" } },
        { 2, "对齐", "Alignment", alignZh, alignEn },
        { 3, "双页", "Double Page", { "单页", "双页", "自动" }, { "Single Page", "Double Page", "Auto" } },
        { 4, "段落缩进", "Paragraph Indent", { "默认", "无", "单字", "两字", "三字", "四字" },
          { "Default", "None", "Single", "Double", "Three", "Four" } },
        { 5, "对齐", "Alignment", alignZh, alignEn },
        { 6, "页眉左侧", "Header Left", slotZh, slotEn },
        { 7, "页眉右侧", "Header Right", slotZh, slotEn },
        { 8, "页脚左侧", "Footer Left", slotZh, slotEn },
        { 9, "页脚右侧", "Footer Right", slotZh, slotEn },
        { 10, "繁简体互转", "T2S", { "默认", "繁体转简体", "简体转繁体" },
          { "Default", "Traditional to Simplified", "Simplified to Traditional" } },
        { 11, "屏幕超时", "Screen Timeout", { "系统默认", "10 分钟", "30 分钟", "永不息屏" },
          { "System Default", "10 Minutes", "30 Minutes", "Never Sleep" } },
        { 12, "进度条使用页码", "Progress Bar Use Page Number", { "全文页码", "本章页码", "章节" },
          { "Full Page", "Chapter Page", "Chapter" } },
    };
    for (bool chinese : { true, false }) {
        setChineseInterface(chinese);
        ReadingSettingsSheet sheet;
        sheet.show();
        QList<SettingSelectRow *> rows;
        for (QWidget *w : sheet.entries())
            if (auto *s = qobject_cast<SettingSelectRow *>(w))
                rows << s;
        // Guards the lookups by index below and also catches a select row added to the sheet
        // without updating the indexes.
        ASSERT_EQ(rows.size(), 13);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.enTitle) + (chinese ? " zh" : " en"));
            SettingSelectRow *row = rows[c.index];
            EXPECT_EQ(row->title(), QString::fromUtf8(chinese ? c.zhTitle : c.enTitle));
            // The menu is read only after the click that opens it.
            row->valueButton()->click();
            ASSERT_TRUE(row->menu());
            QStringList labels;
            int checked = 0;
            for (QAction *a : row->menu()->actions()) {
                labels << a->text();
                // Counts the checks instead of looking for one, so a menu with none or with two
                // checked items fails.
                checked += a->isChecked() ? 1 : 0;
            }
            EXPECT_EQ(labels, chinese ? c.zh : c.en);
            EXPECT_EQ(checked, 1);
            // Closes the popup before the next row is clicked, so no two menus are open at once.
            row->menu()->close();
        }
    }
}

// Tries both sides of the limit: 599 is still docked at the bottom and shows the down arrow, while
// 600 already shows the right arrow.
TEST_F(ReadingSettingsSheetTest, CloseIconLowersTheSheetWhenDockedAtTheBottom)
{
    for (int width : { 599, 600, 1000 }) {
        SCOPED_TRACE(width);
        ReadingSettingsSheet sheet;
        sheet.resize(width, 700);
        // Qt holds back the resize event of a hidden widget until it is shown, so the icon is read
        // only after this call.
        sheet.show();
        EXPECT_EQ(sheet.closeButton()->text(),
                  width < 600 ? QStringLiteral("keyboard_arrow_down") : QStringLiteral("keyboard_arrow_right"));
    }
}

// Follows the active tile through a mode switch, a tap on the tile that is already active and a
// tap on another one, and checks after each step what was written.
TEST_F(ReadingSettingsSheetTest, SchemeTilesFollowTheModeAndATapChangesOnlyTheSchemeOfTheMode)
{
    ReadingSettingsSheet sheet;
    sheet.resize(1000, 700);
    sheet.show();
    // value(0) gives null for an empty list where an index would fail hard, so the assertion below
    // covers both an empty sheet and a first entry of another type.
    auto *picker = qobject_cast<ColorSchemePicker *>(sheet.entries().value(0));
    ASSERT_TRUE(picker);
    // Searches the picker's present tiles on each call and gives null when no tile has the id,
    // which is why the caller asserts before clicking.
    auto tile = [&](const QString &id) -> ColorSchemeTile * {
        for (ColorSchemeTile *t : picker->tiles())
            if (t->scheme().id == id)
                return t;
        return nullptr;
    };
    // Returns every active id instead of the first, so the comparisons also fail when two tiles
    // are active or none is.
    auto current = [&] {
        QStringList ids;
        for (ColorSchemeTile *t : picker->tiles())
            if (t->isActive())
                ids << t->scheme().id;
        return ids;
    };
    // With neither scheme stored, the ids -940 and -919 expected below are the fallbacks for light
    // and dark mode.
    ASSERT_FALSE(readReaderConfigState().lightColorSchema.has_value());
    ASSERT_FALSE(readReaderConfigState().darkColorSchema.has_value());
    EXPECT_EQ(current(), QStringList { QStringLiteral("-940") });
    // Only the mode changes here. The picker has to move its mark by itself, without being rebuilt
    // or refreshed by the test.
    writeReaderField([](ReaderConfig &c) { c.useDarkMode = true; });
    EXPECT_EQ(current(), QStringList { QStringLiteral("-919") });

    int writes = 0;
    // Connected after the mode switch, so that write is not counted. The sheet is the context
    // object, which ends the connection when the sheet is destroyed.
    QObject::connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, &sheet, [&] { ++writes; });
    ASSERT_TRUE(tile(QStringLiteral("-919")));
    QTest::mouseClick(tile(QStringLiteral("-919")), Qt::LeftButton);
    // Tapping the active tile must not turn the fallback into a stored choice: no change is
    // signalled and the dark scheme stays unset.
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(readReaderConfigState().darkColorSchema.has_value());

    // Another tile in dark mode: the dark scheme changes, the light one stays as it was.
    ColorSchemeTile *other = nullptr;
    // Leaves out both fallbacks, so the tap is sure to be a real change. The loop does not stop at
    // a match and ends with the last suitable tile.
    for (ColorSchemeTile *t : picker->tiles())
        if (t->scheme().id != QStringLiteral("-919") && t->scheme().id != QStringLiteral("-940"))
            other = t;
    ASSERT_TRUE(other);
    // Copied before the click, so the checks afterwards do not depend on the tile object.
    const QString otherId = other->scheme().id;
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_EQ(writes, 1);
    ASSERT_TRUE(readReaderConfigState().darkColorSchema.has_value());
    EXPECT_EQ(readReaderConfigState().darkColorSchema->id, otherId);
    EXPECT_FALSE(readReaderConfigState().lightColorSchema.has_value());
    EXPECT_TRUE(readReaderConfigState().useDarkMode);
    EXPECT_EQ(stored()["darkColorSchema"]["id"].get<std::string>(), otherId.toStdString());
    // empty() is true for a null value as well as for an empty object, and a missing key reads as
    // null here, so the check holds for each of these forms.
    EXPECT_TRUE(stored()["lightColorSchema"].empty()); // none stored
    EXPECT_EQ(current(), QStringList { otherId });
}

// Passes the debug flag to the row builder directly, so both variants are tested whatever the
// build type is.
TEST_F(ReadingSettingsSheetTest, PullGestureSwitchesOnlyInADebugBuild)
{
    setChineseInterface(false);
    auto titles = [](bool debug) {
        QStringList out;
        for (QWidget *w : buildMoreSettingRows(debug)) {
            out << shown(w).first;
            // The rows have no parent here, so nothing else would delete them. The title is taken
            // first.
            delete w;
        }
        return out;
    };
    const QStringList release = titles(false);
    // One header and five rows; the debug variant below adds two more.
    EXPECT_EQ(release.size(), 1 + 5);
    EXPECT_FALSE(release.contains(QStringLiteral("Pull Up Exit")));
    const QStringList debug = titles(true);
    ASSERT_EQ(debug.size(), 1 + 7);
    // Index 0 is the header and 1 to 3 are T2S, the selection menu switch and Screen Timeout, so
    // the pull gestures start at 4.
    EXPECT_EQ(debug[4], QStringLiteral("Pull Up Exit"));
    EXPECT_EQ(debug[5], QStringLiteral("Pull Down Bookmark"));
}

// Finds a stepper by its group and label, because labels repeat: Font Size is in Content and
// Title, and Top Margin in three groups. Gives null when the group has no such stepper.
SettingStepperRow *stepperLabelled(const QList<QWidget *> &rows, const QString &group, const QString &label)
{
    bool inGroup = false;
    for (QWidget *w : rows) {
        // Each header opens or ends the wanted group, so a row belongs to the last header before
        // it. This relies on the list being in display order.
        if (auto *h = qobject_cast<SettingGroupHeader *>(w))
            inGroup = h->title() == group;
        else if (auto *s = qobject_cast<SettingStepperRow *>(w); s && inGroup && s->label() == label)
            return s;
    }
    return nullptr;
}

// Covers the cases where the number shown differs from the number stored, or sits at an end of its
// range.
TEST_F(ReadingSettingsSheetTest, LayoutSteppersShowTheEffectiveValueAndStoreTheField)
{
    setChineseInterface(false);
    writeReaderField([](ReaderConfig &c) {
        c.fontSize = 8;
        c.titlePaddingBottom = 120;
        c.paddingLeft = 20;
    });
    ScreenMetrics::current().leftSafeWidth = 24;
    // Becomes the parent of the rows, so they are deleted with it at the end of the test.
    QWidget owner;
    const QList<QWidget *> rows = buildLayoutSettingRows();
    for (QWidget *w : rows)
        w->setParent(&owner);

    SettingStepperRow *font = stepperLabelled(rows, QStringLiteral("Content"), QStringLiteral("Font Size"));
    ASSERT_TRUE(font);
    // The stored 8 is below the lowest accepted size and reads as 22.
    EXPECT_EQ(font->valueText(), QStringLiteral("22"));
    font->plusButton()->click();
    // The step starts from the value shown, 22 + 1 = 23, and not from the stored 8, which would
    // have given 9.
    EXPECT_EQ(stored()["fontSize"].get<double>(), 23.0);

    SettingStepperRow *letter = stepperLabelled(rows, QStringLiteral("Spacing"), QStringLiteral("Letter Spacing"));
    ASSERT_TRUE(letter);
    // The default letter spacing of 0.0 is the low end of its range.
    EXPECT_FALSE(letter->minusButton()->isEnabled());

    SettingStepperRow *title = stepperLabelled(rows, QStringLiteral("Title"), QStringLiteral("Bottom Margin"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->valueText(), QStringLiteral("120"));
    // 120 is the upper end for this margin, so only the minus button is left, and it stores 119.
    EXPECT_FALSE(title->plusButton()->isEnabled());
    title->minusButton()->click();
    EXPECT_EQ(stored()["titlePaddingBottom"].get<double>(), 119.0);

    SettingStepperRow *left = stepperLabelled(rows, QStringLiteral("Page Margin"), QStringLiteral("Left Margin"));
    ASSERT_TRUE(left);
    // Built before the inset was known: it shows the inset once the field is read again.
    left->refresh();
    // The stored margin plus the safe inset: 20 + 24 = 44.
    EXPECT_EQ(left->valueText(), QStringLiteral("44"));
    left->plusButton()->click();
    // Only the margin itself is stored. One step takes 20 to 21, and the row then shows 21 + 24 =
    // 45. Storing 45 would add the inset again at the next reading.
    EXPECT_EQ(stored()["paddingLeft"].get<double>(), 21.0);
    EXPECT_EQ(left->valueText(), QStringLiteral("45"));
}

// Sizes below 10 all read as 22, so the row offers 10 to 60.
TEST_F(ReadingSettingsSheetTest, FontSizeStepsBetweenTenAndSixty)
{
    // A stored size, what the row shows for it, which buttons are enabled, and the stored size
    // after a click on minus.
    struct Case {
        double stored;
        const char *shown;
        bool minus, plus;
        double afterMinus;
    } cases[] = { { 8, "22", true, true, 21 }, { 10, "10", false, true, 10 }, { 11, "11", true, true, 10 },
                  { 60, "60", true, false, 59 } };
    setChineseInterface(false);
    QWidget owner;
    const QList<QWidget *> rows = buildLayoutSettingRows();
    for (QWidget *w : rows)
        w->setParent(&owner);
    SettingStepperRow *font = stepperLabelled(rows, QStringLiteral("Content"), QStringLiteral("Font Size"));
    ASSERT_TRUE(font);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        // The same row serves all cases and is not refreshed by hand, so the write itself has to
        // update its text and buttons.
        writeReaderField([&](ReaderConfig &r) { r.fontSize = c.stored; });
        EXPECT_EQ(font->valueText(), QString::fromLatin1(c.shown));
        EXPECT_EQ(font->minusButton()->isEnabled(), c.minus);
        EXPECT_EQ(font->plusButton()->isEnabled(), c.plus);
        // Clicking a disabled button does nothing, so the case of 10 stays at 10. The case of 8
        // steps down from the 22 it shows and stores 21.
        font->minusButton()->click();
        EXPECT_EQ(stored()["fontSize"].get<double>(), c.afterMinus);
    }
    // Spacings left to the theme follow the size while the sheet is open.
    writeReaderField([](ReaderConfig &r) { r.fontSize = 30; });
    // At the default size of 22 these two rows show 13 and 22; at 30 they show 18 and 30.
    EXPECT_EQ(stepperLabelled(rows, QStringLiteral("Spacing"), QStringLiteral("Line Spacing"))->valueText(), QStringLiteral("18"));
    EXPECT_EQ(stepperLabelled(rows, QStringLiteral("Spacing"), QStringLiteral("Paragraph Spacing"))->valueText(),
              QStringLiteral("30"));
}

// Uses the row together with the live controller: choosing the checked item changes nothing, while
// a new choice is stored and acts at once.
TEST_F(ReadingSettingsSheetTest, ScreenTimeoutWritesOnlyAChangeAndTakesEffectWhileReading)
{
    setChineseInterface(false);
    QWidget owner;
    SettingSelectRow *row = nullptr;
    for (QWidget *w : buildMoreSettingRows(false)) {
        // Rows that are not wanted get the owner as parent too, so the whole list is deleted with
        // it.
        w->setParent(&owner);
        if (auto *s = qobject_cast<SettingSelectRow *>(w); s && s->title() == QStringLiteral("Screen Timeout"))
            row = s;
    }
    ASSERT_TRUE(row);
    owner.show();
    // The controller has to be active for a new choice to act at once. The wake lock is then
    // switched off by hand, so the checks below start from a known state.
    ScreenAwakeController::instance().startScreenAwake();
    disableWakelock();

    row->valueButton()->click();
    ASSERT_TRUE(row->menu());
    QList<QAction *> actions = row->menu()->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_TRUE(actions[0]->isChecked());
    // The same action pointers are used again for the second choice, so the menu has to stay alive
    // after this trigger.
    actions[0]->trigger(); // the checked one
    EXPECT_FALSE(readSetting(screenTimeoutTypeSetting()) != ScreenTimeoutType::system);
    EXPECT_FALSE(isWakelockOn());

    EXPECT_EQ(actions[3]->text(), QStringLiteral("Never Sleep"));
    actions[3]->trigger();
    EXPECT_EQ(readSetting(screenTimeoutTypeSetting()), ScreenTimeoutType::never);
    // Turned on by the choice alone, with no second call to startScreenAwake.
    EXPECT_TRUE(isWakelockOn());
    EXPECT_EQ(row->valueText(), QStringLiteral("Never Sleep"));
    // Controller and wake lock are process-wide and not covered by TearDown, so the test stops
    // them itself.
    ScreenAwakeController::instance().stopScreenTimeout();
    disableWakelock();
}

// Follows one choice all the way from the menu to the stored JSON and back to the text on the row.
TEST_F(ReadingSettingsSheetTest, TurnTypeRowOffersTheSixTypesAndStoresTheChoice)
{
    setChineseInterface(false);
    ReadingSettingsSheet sheet;
    sheet.show();
    // Entry 0 is the scheme picker, so the page turn row is entry 1.
    auto *row = qobject_cast<SettingSelectRow *>(sheet.entries().value(1));
    ASSERT_TRUE(row);
    row->valueButton()->click();
    ASSERT_TRUE(row->menu());
    QStringList labels;
    for (QAction *a : row->menu()->actions())
        labels << a->text();
    EXPECT_EQ(labels, (QStringList { "Cover", "Slide", "Simulation", "Classic Simulation", "Scroll", "No Animation" }));
    row->menu()->actions()[4]->trigger();
    // The choice is stored as a name, neither as its menu position 4 nor as the translated label.
    EXPECT_EQ(stored()["turnPageType"].get<std::string>(), "scroll");
    EXPECT_EQ(row->valueText(), QStringLiteral("Scroll"));
}

} // namespace
