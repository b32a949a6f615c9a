/*
 * Checks the interface colour tables and how the appearance settings are read back from the store.
 * The colour test needs no store, while the other two begin with a fresh one so that no earlier
 * value shows through. They go through both the raw box and the typed settings, which shows what
 * is on disk as well as what the program sees.
 */
#include "theme/kit_theme.h"
#include "theme/theme_settings.h"

#include "settings/app_settings.h"
#include "settings/box_store.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

namespace {

TEST(InterfaceTheme, TheDefaultPresetIsZincWithItsOwnDark)
{
    const KitColorScheme dark = kitColorSchemeFor(ThemeEnum::defaults, true);
    EXPECT_EQ(dark.background, QColor(0, 0, 0));
    EXPECT_EQ(dark.card, QColor(0x0C, 0x0C, 0x0C));
    EXPECT_EQ(dark.border, QColor(0x33, 0x33, 0x33));
    // The default preset has its own dark background, card and border but shares its primary
    // colour with zinc.
    EXPECT_EQ(dark.primary, kitColorSchemeFor(ThemeEnum::zinc, true).primary);
    const KitColorScheme light = kitColorSchemeFor(ThemeEnum::defaults, false);
    EXPECT_EQ(light.background, kitColorSchemeFor(ThemeEnum::zinc, false).background);
    EXPECT_EQ(light.border, QColor(0xE4, 0xE4, 0xE7));
    // Guards against a lookup that returns the same table for every preset.
    EXPECT_NE(kitColorSchemeFor(ThemeEnum::red, true).primary, kitColorSchemeFor(ThemeEnum::zinc, true).primary);
}

TEST(InterfaceTheme, UnknownStoredNamesReadAsTheDefaults)
{
    testenv::useFreshSettingsStore();
    // Written straight into the box, because the typed settings could not produce names outside
    // their enums. Reading must fall back to a default for each and not fail.
    settings::detail::settingsBox().put(QStringLiteral("theme"), QStringLiteral("purple"));
    settings::detail::settingsBox().put(QStringLiteral("themeRadius"), QStringLiteral("huge"));
    settings::detail::settingsBox().put(QStringLiteral("themeMode"), QStringLiteral("dim"));
    EXPECT_EQ(readSetting(themeSetting()), ThemeEnum::defaults);
    EXPECT_EQ(readSetting(themeRadiusSetting()), ThemeRadiusEnum::normal);
    EXPECT_EQ(readSetting(themeModeSetting()), ThemeMode::system);
}

TEST(InterfaceTheme, TheDefaultGlobalFontIsTheAbsentKey)
{
    testenv::useFreshSettingsStore();
    ASSERT_TRUE(writeSetting(globalFontSetting(), QStringLiteral("DejaVu Sans")));
    EXPECT_TRUE(settings::detail::settingsBox().get(QStringLiteral("globalFont")).isValid());
    // Writing an empty font name succeeds by deleting the key, and an absent key reads back as an
    // empty string.
    ASSERT_TRUE(writeSetting(globalFontSetting(), QString()));
    EXPECT_FALSE(settings::detail::settingsBox().get(QStringLiteral("globalFont")).isValid());
    EXPECT_EQ(readSetting(globalFontSetting()), QString());
}

} // namespace
