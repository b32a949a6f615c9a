/*
 * Defines the accessors of the application shell's settings. Each one registers its key and
 * default on its first call and returns the same entry from then on, so callers share one object
 * per setting.
 */
#include "settings/app_settings.h"

// The static reference makes defineSetting run once per accessor, even when threads make the first
// call together. Key is pasted into QStringLiteral and so must be a string literal.
#define FOLIMO_SETTING(Function, Type, Key, Default)                                             \
    SettingEntry<Type> &Function()                                                               \
    {                                                                                            \
        static SettingEntry<Type> &entry = defineSetting<Type>(QStringLiteral(Key), Default);   \
        return entry;                                                                            \
    }

FOLIMO_SETTING(firstLaunchSetting, bool, "firstLaunch", true)
FOLIMO_SETTING(deviceIdSetting, QString, "deviceId", QString())
FOLIMO_SETTING(crashReportEnabledSetting, bool, "crashReport.enabled", true)
FOLIMO_SETTING(trackEnabledSetting, bool, "track.enabled", true)
FOLIMO_SETTING(securityEnabledSetting, bool, "security.enabled", false)
FOLIMO_SETTING(securityBiometricSetting, bool, "security.biometric", true)
FOLIMO_SETTING(showFpsSetting, bool, "showFps", false)
FOLIMO_SETTING(sidebarWidthSetting, double, "sidebarWidth", 150.0)
FOLIMO_SETTING(bookTagVersionSetting, qint64, "bookTagVersion", qint64(-1))
FOLIMO_SETTING(builtInTxtRuleVersionSetting, qint64, "builtInTxtRuleVersion", qint64(-1))

SettingEntry<LocaleType> &localeSetting()
{
    // Enum settings are written out because they go through defineEnumSetting, which takes the
    // enum type from the default value instead of a template argument.
    static SettingEntry<LocaleType> &entry = defineEnumSetting(QStringLiteral("locale"), LocaleType::system);
    return entry;
}

SettingEntry<ThemeMode> &themeModeSetting()
{
    static SettingEntry<ThemeMode> &entry = defineEnumSetting(QStringLiteral("themeMode"), ThemeMode::system);
    return entry;
}
