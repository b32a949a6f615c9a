#include "view/page/reader/config/reader_config_startup.h"

#include "settings/setting_entry.h"

void loadReaderConfigAtStartup()
{
    (void)readSetting(defineSetting<QString>(QStringLiteral("reader.config"), QString()));
}
