/*
 * Registers the TXT section limit setting on the first call and hands later calls the same entry.
 */
#include "book/txt/txt_settings.h"

#include "book/txt/txt_splitter.h"

SettingEntry<qint64> &hardSplitChapterCharCountSetting()
{
    static SettingEntry<qint64> &entry = defineSetting<qint64>(
        QStringLiteral("parser.txt.hardSplitChapterCharCount"), qint64(kDefaultHardSplitChapterCharCount));
    return entry;
}
