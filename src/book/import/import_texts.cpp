/*
 * Looks up the import messages at the moment of the call and keeps none of them, so a text follows
 * whatever translations are current then; bookExistsAs alone picks between two literals here
 * instead of using a table key.
 */
#include "book/import/import_texts.h"

#include "i18n/locale_settings.h"

namespace importtexts {
QString unsupportedType() { return currentTranslations()->keyText("import_not_support_file_type"); }
QString bookExists() { return currentTranslations()->keyText("import_book_already_exist"); }
QString bookExistsAs(const QString &title)
{
    return currentTranslations()->isChinese() ? QStringLiteral("已经存在相同的书籍：《%1》").arg(title)
                                              : QStringLiteral("Book already exists: %1").arg(title);
}
QString sourceNotFound() { return currentTranslations()->keyText("import_book_not_exist"); }
QString drmProtected() { return currentTranslations()->keyText("import_failed_not_support_drm"); }
QString importFailed() { return currentTranslations()->keyText("import_failed"); }
QString encodingNotRecognised() { return currentTranslations()->keyText("import_txt_encoding_not_recognised"); }
QString replacedSequences(qsizetype count)
{
    // The number is handed over under the name "count", as a 64-bit integer.
    return currentTranslations()->keyText("import_txt_replaced_sequences", { { "count", qint64(count) } });
}
} // namespace importtexts
