#include "theme/theme_settings.h"

SettingEntry<ThemeEnum> &themeSetting()
{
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
    static SettingEntry<QString> &entry = defineSetting<QString>(QStringLiteral("globalFont"), QString());
    return entry;
}
