#include "i18n/paired_text.h"

#include <QLocale>

#include <atomic>

namespace {
// Until the locale setting is applied, follow the system language.
std::atomic<int> g_chinese { -1 };
} // namespace

bool isChineseInterface()
{
    int v = g_chinese.load();
    if (v < 0)
        v = QLocale::system().language() == QLocale::Chinese ? 1 : 0;
    return v == 1;
}

void setChineseInterface(bool chinese) { g_chinese.store(chinese ? 1 : 0); }

QString PairedText::text() const { return QString::fromUtf8(isChineseInterface() ? zh : en); }
