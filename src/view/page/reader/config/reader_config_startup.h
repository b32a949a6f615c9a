#pragma once

#include "settings/setting_entry.h"
#include "view/page/reader/config/reader_config.h"

// "reader.config": the JSON text of the reading configuration, default "" (not synced).
SettingEntry<QString> &readerConfigSetting();

// Reads "reader.config", installs the configuration on this thread and returns it. An empty text
// gives the defaults; a text that is not a JSON object, or a field that cannot be read, falls
// back to the defaults (field by field) with a warning: start-up never stops on it.
ReaderConfig loadReaderConfig();

// Start-up step "reader".
void loadReaderConfigAtStartup();
