#pragma once

#include "settings/setting_entry.h"

// The settings of the application shell kept in the box "settings".
SettingEntry<bool> &firstLaunchSetting();            // "firstLaunch", default true
SettingEntry<QString> &deviceIdSetting();            // "deviceId", default ""
SettingEntry<bool> &crashReportEnabledSetting();     // "crashReport.enabled", default true
SettingEntry<bool> &trackEnabledSetting();           // "track.enabled", default true
SettingEntry<bool> &securityEnabledSetting();        // "security.enabled", default false
SettingEntry<bool> &securityBiometricSetting();      // "security.biometric", default true
SettingEntry<bool> &showFpsSetting();                // "showFps", default false
SettingEntry<double> &sidebarWidthSetting();         // "sidebarWidth", default 150
SettingEntry<LocaleType> &localeSetting();           // "locale", by name, default system
SettingEntry<ThemeMode> &themeModeSetting();         // "themeMode", by name, default system
SettingEntry<qint64> &bookTagVersionSetting();       // "bookTagVersion", default -1
SettingEntry<qint64> &builtInTxtRuleVersionSetting(); // "builtInTxtRuleVersion", default -1
