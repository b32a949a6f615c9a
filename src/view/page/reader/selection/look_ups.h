#pragma once

#include "app/core/app_enums.h"
#include "settings/setting_entry.h"

#include <QString>
#include <QUrl>

// "reader.encyclopediaType": default baidu; a stored name that matches no value reads as baidu.
SettingEntry<EncyclopediaType> &encyclopediaTypeSetting();
// "reader.webSearchType": default bing; a stored name that matches no value reads as baidu.
SettingEntry<WebSearchType> &webSearchTypeSetting();

QString encyclopediaTypeLabel(EncyclopediaType type);
QString webSearchTypeLabel(WebSearchType type);

// The text holds a character of U+4E00..U+9FA5.
bool containsHanCharacter(const QString &text);

// The look-up addresses of a text, taken as it is (not trimmed). Hosts are fixed https hosts;
// the text is percent-encoded in the path segment, the query or the fragment, so it can never
// change where the address leads.
QUrl encyclopediaUrl(EncyclopediaType type, const QString &text);
QUrl webSearchUrl(WebSearchType type, const QString &text);
QUrl translationUrl(const QString &text);

// Opens a look-up address in the browser; only https addresses open.
bool openLookUp(const QUrl &url);
