/*
 * Defines the settings for preset, radius step and global font, each built by its accessor's first
 * call and shared by reference afterwards.
 */
#include "theme/theme_settings.h"

SettingEntry<ThemeEnum> &themeSetting()
{
    // Static initialisation runs once, so repeated calls return one entry that listeners can stay
    // connected to.
    static SettingEntry<ThemeEnum> &entry = defineEnumSetting(QStringLiteral("theme"), ThemeEnum::defaults);
    return entry;
}

SettingEntry<ThemeRadiusEnum> &themeRadiusSetting()
{
    static SettingEntry<ThemeRadiusEnum> &entry = defineEnumSetting(QStringLiteral("themeRadius"), ThemeRadiusEnum::normal);
    return entry;
}

SettingEntry<QString> &globalFontSetting()
{
    // The default font is the key's absence, not an empty text.
    static SettingEntry<QString> &entry = defineSetting<QString>(
        QStringLiteral("globalFont"), QString(),
        [](const QVariant &stored) -> std::optional<QString> { return stored.toString(); },
        [](const QString &value) -> std::optional<QVariant> { return value.isEmpty() ? QVariant() : QVariant(value); });
    return entry;
}
