#pragma once

#include "settings/setting_entry.h"

// "reader.lastReadBookCode": the id of the book the reader opened last; "" once it is left.
SettingEntry<QString> &lastReadBookCodeSetting();
