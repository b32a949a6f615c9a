/*
 * Checks the reader's colour schemes: parsing colour text, deriving interface colours from a
 * scheme, offering presets beside stored rows, and saving or deleting schemes. A scheme keeps its
 * colours as text, which is parsed when the interface colours are worked out. Saving writes a
 * database row and, if the scheme is the active one, also the copy in the reader configuration, so
 * the store tests look at both. The fixture begins with a fresh database and resets the
 * configuration before and after.
 */
#include "theme/color_scheme.h"

#include "app/core/ids.h"
#include "app/core/service_locator.h"
#include "data/database/change_logs.h"
#include "data/database/dao/other_daos.h"
#include "i18n/paired_text.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/config/scheme_images.h"
#include "view/page/reader/reader_config_store.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

namespace {

QString hexOf(const QColor &c) { return colorToHex(c); }

TEST(SchemeColorText, ParsesAndWritesTheColourForms)
{
    struct Case {
        const char *text;
        const char *written;
    };
    // Six digits, with or without one #, get full opacity, so "ffffff" becomes #FFFFFFFF. Eight
    // digits are taken as alpha, red, green, blue. Other lengths, a doubled # or a non-hex
    // character give transparent black, #00000000, and no error.
    const Case cases[] = {
        { "#ffffff", "#FFFFFFFF" }, { "ffffff", "#FFFFFFFF" },  { "#FFFFFFFF", "#FFFFFFFF" },
        { "#80FF0000", "#80FF0000" }, { "#fff", "#00000000" },  { "", "#00000000" },
        { "##ffffff", "#00000000" }, { "#GG0000", "#00000000" }, { "12345z78", "#00000000" },
        { "#0a0B0c0D", "#0A0B0C0D" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(hexOf(parseSchemeColor(QString::fromLatin1(c.text))), QLatin1String(c.written)) << c.text;
    // Alpha comes first: 0x80 is 128 and the following FF is red.
    EXPECT_EQ(parseSchemeColor(QStringLiteral("#80FF0000")).alpha(), 128);
    EXPECT_EQ(parseSchemeColor(QStringLiteral("#80FF0000")).red(), 255);
}

// Starts from the built-in light scheme so that the remaining fields are filled, then gives it its
// own id and clears builtin. Without that it would still count as a preset.
ReaderColorSchemaEntry scheme(const char *id, const char *bg, const char *text, const char *primary)
{
    ReaderColorSchemaEntry s = builtinLightColorSchema();
    s.id = QString::fromLatin1(id);
    s.builtin = false;
    s.backgroundColor = QString::fromLatin1(bg);
    s.textColor = QString::fromLatin1(text);
    s.primaryColor = QString::fromLatin1(primary);
    return s;
}

TEST(ReaderInterfaceColours, RolesFollowTheReadingScheme)
{
    const KitColorScheme pink = readerInterfaceScheme(scheme("u1", "#FBE6E0", "#4b3832", "#ff6f61"));
    // Lightness is the mean of the largest and smallest channel: (251 + 224) / 2 / 255, about
    // 0.931. Muted should then be near 0.891 and popover near 0.941. The tolerance of 0.005 leaves
    // room for one 8-bit channel step, about 0.004.
    const double l = QColor(0xFB, 0xE6, 0xE0).lightnessF();
    EXPECT_NEAR(pink.muted.lightnessF(), l - 0.04, 0.005);
    EXPECT_NEAR(pink.popover.lightnessF(), l + 0.01, 0.005);
    EXPECT_FALSE(pink.dark);
    EXPECT_EQ(pink.border, colorWithOpacity(QColor(0x4b, 0x38, 0x32), 0.1));

    const KitColorScheme yellow = readerInterfaceScheme(scheme("u2", "#ffffff", "#000000", "#FFFF00"));
    // Yellow is bright, so text on it has to be black to stay readable.
    EXPECT_EQ(yellow.primaryForeground, QColor(0, 0, 0));

    const KitColorScheme black = readerInterfaceScheme(scheme("u3", "#000000", "#FFFFFF", "#FFAA66"));
    // Pure black takes a fixed grey border, not one mixed from the text colour.
    EXPECT_EQ(black.border, QColor(0x33, 0x33, 0x33));
    EXPECT_TRUE(black.dark);

    const KitColorScheme grey = readerInterfaceScheme(scheme("u4", "#121212", "#FFFFFF", "#FFFFFF"));
    // A dark background that is not pure black uses the text colour at 0.15, against 0.1 for the
    // light pink scheme.
    EXPECT_EQ(grey.border, colorWithOpacity(QColor(255, 255, 255), 0.15));
}

TEST(ReaderInterfaceColours, PresetsChooseTheirFixedTables)
{
    ReaderConfig dark;
    dark.useDarkMode = true; // no dark scheme: the built-in Black
    const KitColorScheme s = readerInterfaceSchemeFor(dark);
    EXPECT_EQ(s.background, QColor(0, 0, 0));
    EXPECT_EQ(s.foreground, QColor(0x88, 0x88, 0x88));
    EXPECT_EQ(s.border, QColor(0x22, 0x22, 0x22));

    // A default configuration has neither a scheme nor dark mode, which selects the fixed light
    // table.
    const KitColorScheme light = readerInterfaceSchemeFor(ReaderConfig {});
    EXPECT_EQ(light.background, QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(light.foreground, QColor(0x09, 0x09, 0x0B));
    EXPECT_EQ(light.border, QColor(0xE4, 0xE4, 0xE7));
}

TEST(ColorSchemaLists, AnEmptyTableOffersThePresetsInIdOrder)
{
    setChineseInterface(false);
    QStringList names;
    for (const ReaderColorSchemaEntry &s : offeredColorSchemas({}))
        names << colorSchemaDisplayName(s.id, s.name);
    // The ids sort as text: Black, "-919", comes before Paper, "-939", and White, "-940", although
    // their numeric order is the reverse.
    EXPECT_EQ(names, (QStringList { "Green", "Pink", "Black", "Dark", "Paper", "White", "Yellow" }));

    // A stored row takes its preset's place; a hidden row is never offered.
    ReaderColorSchemaEntry white = builtinLightColorSchema();
    white.builtin = false;
    white.name = QStringLiteral("mine");
    ReaderColorSchemaEntry hidden = scheme("0190aaaa-0000-7000-8000-000000000000", "#111111", "#eeeeee", "#ff0000");
    hidden.hidden = true;
    const QList<ReaderColorSchemaEntry> offered = offeredColorSchemas({ white, hidden });
    // Seven presets, with one replaced by the stored row and the hidden row left out, is still
    // seven. Index 5 is White's place in the list above.
    ASSERT_EQ(offered.size(), 7);
    EXPECT_FALSE(offered.at(5).builtin);
    EXPECT_EQ(offered.at(5).name, QStringLiteral("mine"));
}

TEST(ColorSchemaLists, DisplayNamesComeFromThePresetsInTheInterfaceLanguage)
{
    setChineseInterface(true);
    // The stored name differs from the expected one on purpose: for a preset the id decides the
    // name and the stored text is ignored.
    EXPECT_EQ(colorSchemaDisplayName(QStringLiteral("-939"), QStringLiteral("纸张")), QStringLiteral("纸白"));
    setChineseInterface(false);
    EXPECT_EQ(colorSchemaDisplayName(QStringLiteral("-939"), QStringLiteral("纸张")), QStringLiteral("Paper"));
    // An id that belongs to no preset borrows no preset's name, so an empty name stays empty.
    EXPECT_EQ(colorSchemaDisplayName(QStringLiteral("0190-user"), QString()), QString());
    EXPECT_TRUE(isLightColor(parseSchemeColor(QStringLiteral("#E9E9E9"))));
    EXPECT_FALSE(isLightColor(parseSchemeColor(QStringLiteral("#121212"))));
}

// The defaults are applied after the store's reset in TearDown(), so a scheme saved as active does
// not leak into the next test.
class SchemeStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        ReaderConfigStore::instance().resetForTest();
    }
    void TearDown() override
    {
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
    }
    ColorSchemaDao &dao() { return ServiceLocator::instance().get<ColorSchemaDao>(); }
};

TEST_F(SchemeStoreTest, ANewSchemeGetsOneIdAndItsRowAndCreationAreRecorded)
{
    ReaderColorSchemaEntry edited = builtinLightColorSchema();
    // An empty id marks a scheme that has not been saved; saveColorScheme() then assigns one and
    // returns the entry carrying it.
    edited.id.clear();
    edited.builtin = false;
    edited.backgroundColor = colorToHex(QColor(0x12, 0x34, 0x56));
    const ReaderColorSchemaEntry first = saveColorScheme(dao(), edited);
    EXPECT_TRUE(isRowId(first.id));
    // Keeping the returned id makes the second save an update, so one row remains with the new
    // name. Saving the edited entry again would have no id to match.
    ReaderColorSchemaEntry again = first;
    again.name = QStringLiteral("Night");
    saveColorScheme(dao(), again);
    const QList<ReaderColorSchemaEntry> rows = dao().getAllColorSchemas();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.at(0).id, first.id);
    EXPECT_FALSE(rows.at(0).builtin);
    EXPECT_EQ(rows.at(0).backgroundColor, QStringLiteral("#FF123456"));
    EXPECT_EQ(rows.at(0).name, QStringLiteral("Night"));
    EXPECT_TRUE(createdIds().contains(first.id));
    // Not the active scheme: the configuration is untouched.
    EXPECT_FALSE(readReaderConfigState().lightColorSchema.has_value());

    deleteColorSchema(dao(), rows.at(0));
    EXPECT_TRUE(dao().getAllColorSchemas().isEmpty());
    // Deleting also records the time under the row's id, after the row itself is gone.
    const qint64 at = deletionLog().value(first.id);
    EXPECT_GT(at, 1'000'000'000'000LL); // milliseconds, not seconds
}

TEST_F(SchemeStoreTest, SavingTheActivePresetStoresItUnderItsIdAndInTheConfiguration)
{
    ReaderColorSchemaEntry white = builtinLightColorSchema();
    white.textColor = QStringLiteral("#FF222222");
    // No scheme is chosen in the configuration, so the built-in White is the active one. Saving it
    // therefore also fills the light slot, unlike the new scheme in the test before.
    saveColorScheme(dao(), white);
    const QList<ReaderColorSchemaEntry> rows = dao().getAllColorSchemas();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.at(0).id, QStringLiteral("-940"));
    // The row keeps the preset's id but is no longer marked built-in, which lets it take the
    // preset's place when schemes are offered.
    EXPECT_FALSE(rows.at(0).builtin);
    ASSERT_TRUE(readReaderConfigState().lightColorSchema.has_value());
    EXPECT_EQ(readReaderConfigState().lightColorSchema->textColor, QStringLiteral("#FF222222"));
}

TEST_F(SchemeStoreTest, DarkModeWithoutADarkSchemeStoresTheBlackPreset)
{
    // Starts from the defaults, so this switches dark mode on. The fallback scheme is written into
    // the configuration and not merely used for display, while the light slot stays empty.
    toggleDarkMode();
    const ReaderConfig &c = readReaderConfigState();
    EXPECT_TRUE(c.useDarkMode);
    ASSERT_TRUE(c.darkColorSchema.has_value());
    EXPECT_EQ(c.darkColorSchema->id, QStringLiteral("-919"));
    EXPECT_FALSE(c.lightColorSchema.has_value());

    // A chosen scheme in dark mode goes into the dark slot only.
    setReaderColorSchema(builtinColorSchemas().at(2), true);
    EXPECT_EQ(readReaderConfigState().darkColorSchema->id, QStringLiteral("-920"));
    EXPECT_FALSE(readReaderConfigState().lightColorSchema.has_value());
}

} // namespace
