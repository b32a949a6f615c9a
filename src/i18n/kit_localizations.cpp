/*
 * Supplies the English and Chinese texts of the program's own controls and lays them over Qt's
 * built-in widget texts. One table maps each KitText to both languages, and a second maps Qt's
 * context and source strings to a KitText. installToolkitTranslations puts a KitTranslator built
 * on these tables on top of Qt's own Chinese catalogue; a lookup without an entry returns a null
 * string and so falls through to the next translator or to Qt's source text. The installed
 * translators are kept in file-level pointers, so that the next call can take them out first.
 */
#include "i18n/kit_localizations.h"

#include "app/core/logger.h"
#include "i18n/locale_settings.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstring>

namespace {

// Both texts are UTF-8 and must go through QString::fromUtf8, as the text methods do.
struct KitRow {
    KitText id;
    const char *en;
    const char *zh;
};

const KitRow kKitRows[] = {
    { KitText::colorPickerTitle, "Select a color", "选择颜色" },
    { KitText::cut, "Cut", "剪切" },
    { KitText::copy, "Copy", "复制" },
    { KitText::paste, "Paste", "粘贴" },
    { KitText::selectAll, "Select All", "全选" },
    { KitText::deleteText, "Delete", "删除" },
    { KitText::share, "Share", "分享" },
    { KitText::searchWeb, "Search Web", "网页搜索" },
    { KitText::liveTextInput, "Live Text Input", "实时文本输入" },
    { KitText::undo, "Undo", "撤销" },
    { KitText::redo, "Redo", "重做" },
    { KitText::recentColors, "Recent", "最近" },
    { KitText::hue, "Hue", "色调" },
    { KitText::saturation, "Sat", "饱和度" },
    { KitText::value, "Val", "明度" },
    { KitText::lightness, "Lum", "亮度" },
    { KitText::red, "Red", "红" },
    { KitText::green, "Green", "绿" },
    { KitText::blue, "Blue", "蓝" },
    { KitText::alpha, "Alpha", "透明度" },
    { KitText::cancel, "Cancel", "取消" },
    { KitText::save, "Save", "保存" },
    { KitText::requiredField, "This field cannot be empty", "此字段不能为空" },
    { KitText::invalidEmail, "Invalid email", "无效的电子邮件" },
};

const KitRow &kitRow(KitText id)
{
    for (const KitRow &row : kKitRows)
        if (row.id == id)
            return row;
    // An id without a row would show the first row's text, so a new KitText needs a row in
    // kKitRows as well.
    return kKitRows[0];
}

// Qt's own source texts of the text-field menus and the colour dialog, and the kit text that
// replaces each. Chinese drops the mnemonics, as the kit shows its texts bare; English keeps
// Qt's texts where they already read as the kit's.
struct QtText {
    // context and source are compared byte for byte with what Qt passes, ampersands and colon
    // included; an entry that differs in one character has no effect.
    const char *context;
    const char *source;
    KitText id;
    const char *suffix; // appended to the kit text (the label colon)
    bool english;       // also replaced in English
    // Read only when english is true; the entries with false leave it null.
    const char *englishText;
};

const QtText kQtTexts[] = {
    { "QLineEdit", "&Undo", KitText::undo, "", false, nullptr },
    { "QLineEdit", "&Redo", KitText::redo, "", false, nullptr },
    { "QLineEdit", "Cu&t", KitText::cut, "", false, nullptr },
    { "QLineEdit", "&Copy", KitText::copy, "", false, nullptr },
    { "QLineEdit", "&Paste", KitText::paste, "", false, nullptr },
    { "QLineEdit", "Delete", KitText::deleteText, "", false, nullptr },
    { "QLineEdit", "Select All", KitText::selectAll, "", false, nullptr },
    { "QWidgetTextControl", "&Undo", KitText::undo, "", false, nullptr },
    { "QWidgetTextControl", "&Redo", KitText::redo, "", false, nullptr },
    { "QWidgetTextControl", "Cu&t", KitText::cut, "", false, nullptr },
    { "QWidgetTextControl", "&Copy", KitText::copy, "", false, nullptr },
    { "QWidgetTextControl", "&Paste", KitText::paste, "", false, nullptr },
    { "QWidgetTextControl", "Delete", KitText::deleteText, "", false, nullptr },
    { "QWidgetTextControl", "Select All", KitText::selectAll, "", false, nullptr },
    { "QColorDialog", "Select Color", KitText::colorPickerTitle, "", true, "Select a color" },
    { "QColorDialog", "Hu&e:", KitText::hue, "：", false, nullptr },
    { "QColorDialog", "&Sat:", KitText::saturation, "：", false, nullptr },
    { "QColorDialog", "&Val:", KitText::value, "：", false, nullptr },
    { "QColorDialog", "&Red:", KitText::red, "：", false, nullptr },
    { "QColorDialog", "&Green:", KitText::green, "：", false, nullptr },
    { "QColorDialog", "Bl&ue:", KitText::blue, "：", false, nullptr },
    { "QColorDialog", "A&lpha channel:", KitText::alpha, "：", true, "A&lpha:" },
};

// Answers from kQtTexts alone, with no catalogue file loaded. The language is fixed at
// construction, so a change of language needs a new instance.
class KitTranslator : public QTranslator {
public:
    explicit KitTranslator(bool chinese) : m_chinese(chinese) {}
    // The base class reports a translator without loaded data as empty, and Qt sends no
    // LanguageChange when an empty one is installed.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (!context || !sourceText)
            return QString();
        // For Hu&e: in QColorDialog, Chinese gets the hue text plus the full-width colon, while
        // English gets a null string and Qt's own label stays. The alpha label is replaced in both
        // languages, in English by A&lpha:.
        for (const QtText &t : kQtTexts) {
            if (std::strcmp(t.context, context) != 0 || std::strcmp(t.source, sourceText) != 0)
                continue;
            if (m_chinese)
                return kitLocalizationsZh().text(t.id) + QString::fromUtf8(t.suffix);
            return t.english ? QString::fromUtf8(t.englishText) : QString();
        }
        // Qt takes a null result as not found and asks the next translator.
        return QString();
    }

private:
    bool m_chinese;
};

// Owned here: set by installToolkitTranslations, deleted by removeTranslator, null while nothing
// is installed.
QTranslator *g_qtbase = nullptr;
QTranslator *g_kit = nullptr;

// Takes the pointer by reference to reset it to null, so a second call does nothing and no
// dangling pointer stays behind.
void removeTranslator(QTranslator *&translator)
{
    if (!translator)
        return;
    QCoreApplication::removeTranslator(translator);
    delete translator;
    translator = nullptr;
}

} // namespace

QString KitLocalizationsEn::text(KitText id) const { return QString::fromUtf8(kitRow(id).en); }

const QMap<QString, QString> &KitLocalizationsEn::mimeTypeNames() const
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // The method is not virtual: KitLocalizationsZh hands out the same map.
    static const QMap<QString, QString> names {
        { QStringLiteral("application/epub+zip"), QStringLiteral("Electronic Publication (EPUB)") },
        { QStringLiteral("application/pdf"), QStringLiteral("Portable Document Format (PDF)") },
        { QStringLiteral("application/x-mobipocket-ebook"), QStringLiteral("Mobipocket E-book (MOBI)") },
        { QStringLiteral("application/vnd.amazon.ebook"), QStringLiteral("Kindle E-book (AZW)") },
        { QStringLiteral("text/plain"), QStringLiteral("Text") },
        { QStringLiteral("application/json"), QStringLiteral("JSON") },
        { QStringLiteral("text/csv"), QStringLiteral("Comma-separated values (CSV)") },
        { QStringLiteral("application/zip"), QStringLiteral("ZIP archive") },
        { QStringLiteral("image/jpeg"), QStringLiteral("JPEG image") },
        { QStringLiteral("image/png"), QStringLiteral("Portable Network Graphics (PNG)") },
        { QStringLiteral("font/ttf"), QStringLiteral("TrueType Font") },
        { QStringLiteral("font/otf"), QStringLiteral("OpenType Font") },
    };
    return names;
}

QString KitLocalizationsZh::text(KitText id) const { return QString::fromUtf8(kitRow(id).zh); }

const KitLocalizationsEn &kitLocalizationsEn()
{
    static const KitLocalizationsEn en;
    return en;
}

const KitLocalizationsZh &kitLocalizationsZh()
{
    static const KitLocalizationsZh zh;
    return zh;
}

// The Chinese object is returned through its English base class; text is virtual, so callers still
// get Chinese. Territory and script play no part: zh_TW gets the same texts as zh_CN.
const KitLocalizationsEn *kitLocalizationsFor(const QLocale &locale)
{
    if (locale.language() == QLocale::Chinese)
        return &kitLocalizationsZh();
    if (locale.language() == QLocale::English)
        return &kitLocalizationsEn();
    return nullptr;
}

const KitLocalizationsEn &currentKitLocalizations()
{
    // LocaleSettings::instance is per thread, so the answer follows the calling thread's locale.
    const KitLocalizationsEn *loaded = kitLocalizationsFor(appLocaleQLocale(LocaleSettings::instance().currentLocale()));
    return loaded ? *loaded : kitLocalizationsEn();
}

void installToolkitTranslations(AppLocale locale)
{
    // Translators are installed on the application object; without one, nothing is done and the
    // pointers keep their values.
    if (!QCoreApplication::instance())
        return;
    // The old ones go first, otherwise each call would leave more translators on Qt's list.
    removeTranslator(g_kit);
    removeTranslator(g_qtbase);
    const bool chinese = locale == AppLocale::zhCn;
    // English needs no catalogue, because Qt's source texts are English already.
    if (chinese) {
        auto *qtbase = new QTranslator;
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (qtbase->load(QStringLiteral("qtbase_zh_CN"), folder)) {
            QCoreApplication::installTranslator(qtbase);
            g_qtbase = qtbase;
        } else {
            // A missing catalogue is not fatal: g_qtbase stays null, the kit texts still go in,
            // and the Qt texts they do not cover show in English.
            Logger::get(QStringLiteral("Translations")).warning(QStringLiteral("qtbase_zh_CN not found in ") + folder);
            delete qtbase;
        }
    }
    // Installed last, so it is asked before Qt's own translations.
    g_kit = new KitTranslator(chinese);
    QCoreApplication::installTranslator(g_kit);
}
