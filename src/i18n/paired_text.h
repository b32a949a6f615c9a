#pragma once

#include <QString>

// An interface text given inline as a (Chinese, English) pair; the current interface language
// picks one. Keyed texts come from the translation table; inline pairs use this.
struct PairedText {
    const char *zh;
    const char *en;
    QString text() const;
};

// True while the interface language is Chinese (per thread: workers take the UI's at job start).
bool isChineseInterface();
void setChineseInterface(bool chinese);

inline QString pairedText(const char *zh, const char *en) { return PairedText { zh, en }.text(); }
