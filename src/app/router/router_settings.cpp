/*
 * Registers a string setting on the first call and returns that same entry afterwards.
 */
#include "app/router/router_settings.h"

SettingEntry<QString> &lastReadBookCodeSetting()
{
    static SettingEntry<QString> &entry = defineSetting<QString>(QStringLiteral("reader.lastReadBookCode"), QString());
    return entry;
}
