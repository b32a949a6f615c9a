#pragma once

#include <QString>

// An interface text given inline as a (Chinese, English) pair; the current interface language
// picks one. Keyed texts come from the translation table; inline pairs use this.
struct PairedText {
    const char *zh;
    const char *en;
    QString text() const;
};

// True while the calling thread's locale is Chinese (LocaleSettings, i18n/locale_settings.h).
// The UI thread follows the "locale" setting; worker threads stay at the base locale, Chinese.
bool isChineseInterface();
// Makes the calling thread's locale Chinese or English.
void setChineseInterface(bool chinese);

inline QString pairedText(const char *zh, const char *en) { return PairedText { zh, en }.text(); }
