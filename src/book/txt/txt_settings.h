#pragma once

#include "settings/setting_entry.h"

// "parser.txt.hardSplitChapterCharCount", default 50000: the most characters a TXT section may
// hold before a line that is no title forces a cut.
SettingEntry<qint64> &hardSplitChapterCharCountSetting();
