#pragma once

#include "settings/setting_entry.h"

SettingEntry<ThemeEnum> &themeSetting();             // "theme", by name, default defaults
SettingEntry<ThemeRadiusEnum> &themeRadiusSetting(); // "themeRadius", by name, default normal
// "globalFont": the font family of every interface text; empty when absent.
SettingEntry<QString> &globalFontSetting();
