/*
 * Picks one text of an inline pair by the calling thread's locale; setting the language here stops
 * following the device.
 */
#include "i18n/paired_text.h"

#include "i18n/locale_settings.h"

bool isChineseInterface() { return LocaleSettings::instance().currentLocale() == AppLocale::zhCn; }

void setChineseInterface(bool chinese) { LocaleSettings::instance().setLocale(chinese ? AppLocale::zhCn : AppLocale::en, false); }

QString PairedText::text() const { return QString::fromUtf8(isChineseInterface() ? zh : en); }
