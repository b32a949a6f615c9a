#include "book/import/import_texts.h"

namespace {
// Per thread, like the locale state: a worker stays at the base locale.
thread_local bool t_english = false;
}

QString importText(const ImportText &text)
{
    return QString::fromUtf8(t_english ? text.en : text.zh);
}

void setImportTextsEnglish(bool english) { t_english = english; }
