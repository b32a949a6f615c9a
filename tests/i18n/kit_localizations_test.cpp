// The texts Qt's own controls show follow the interface language.
#include "i18n/kit_localizations.h"
#include "i18n/locale_settings.h"

#include <QAction>
#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The visible entries of a line edit's context menu, without shortcuts.
QStringList lineEditMenu()
{
    QLineEdit edit(QStringLiteral("some text"));
    // The caller owns the menu Qt returns. It is declared after the line edit, so it is destroyed
    // first, while the edit its actions belong to still exists.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList out;
    // Qt keeps the shortcut after a tab and marks the mnemonic with an ampersand, so
    // "&Undo\tCtrl+Z" becomes "Undo".
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            out << action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
    return out;
}

// findChildren searches the whole widget tree, which reaches the labels inside Qt's own dialog
// without knowing their names or places.
QStringList colorDialogLabels(const QColorDialog &dialog)
{
    QStringList out;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        out << label->text();
    return out;
}

} // namespace

TEST(KitLocalizations, TextFieldMenuAndColourDialogInChinese)
{
    // The language is set before the menu and the dialog are built, since they take their texts
    // while being made.
    LocaleSettings::instance().setLocaleByName(QStringLiteral("zh_CN"));
    const QStringList menu = lineEditMenu();
    // Only the presence of these entries is checked, so further entries or another order do not
    // fail the test. The whole menu is printed on failure.
    for (const char *entry : { "撤销", "重做", "剪切", "复制", "粘贴", "删除", "全选" })
        EXPECT_TRUE(menu.contains(QString::fromUtf8(entry))) << entry << " in " << menu.join(QLatin1Char(',')).toStdString();

    QColorDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("选择颜色"));
    const QStringList labels = colorDialogLabels(dialog);
    // Label texts are compared as they are, with the full-width colon and no mnemonic removed,
    // unlike the menu entries.
    for (const char *label : { "色调：", "饱和度：", "明度：", "红：", "绿：", "蓝：", "透明度：" })
        EXPECT_TRUE(labels.contains(QString::fromUtf8(label))) << label;
}

TEST(KitLocalizations, TextFieldMenuAndColourDialogInEnglish)
{
    // Goes through Chinese first, so English must come from a real switch and Chinese texts left
    // behind would be noticed.
    LocaleSettings::instance().setLocaleByName(QStringLiteral("zh_CN"));
    LocaleSettings::instance().setLocaleByName(QStringLiteral("en"));
    const QStringList menu = lineEditMenu();
    for (const char *entry : { "Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All" })
        EXPECT_TRUE(menu.contains(QString::fromUtf8(entry))) << entry << " in " << menu.join(QLatin1Char(',')).toStdString();
    QColorDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select a color"));
}

TEST(KitLocalizations, DelegatesAndLookup)
{
    // The lookup goes by language and ignores the territory. It returns the address of the one
    // shared object for that language, which is why pointers are compared, and null for a language
    // without texts, so callers have to check.
    EXPECT_EQ(kitLocalizationsFor(QLocale(QLocale::Chinese, QLocale::Taiwan)), &kitLocalizationsZh());
    EXPECT_EQ(kitLocalizationsFor(QLocale(QLocale::English, QLocale::UnitedKingdom)), &kitLocalizationsEn());
    EXPECT_EQ(kitLocalizationsFor(QLocale(QLocale::French)), nullptr);

    LocaleSettings::instance().setLocaleByName(QStringLiteral("zh_CN"));
    EXPECT_EQ(currentKitLocalizations().text(KitText::requiredField), QStringLiteral("此字段不能为空"));
    // Value and lightness are separate texts in Chinese and must not be merged, though both
    // describe brightness.
    EXPECT_EQ(currentKitLocalizations().text(KitText::value), QStringLiteral("明度"));
    EXPECT_EQ(currentKitLocalizations().text(KitText::lightness), QStringLiteral("亮度"));
    // The MIME type names stay English in the Chinese object.
    EXPECT_EQ(currentKitLocalizations().mimeTypeNames().value(QStringLiteral("application/epub+zip")),
              QStringLiteral("Electronic Publication (EPUB)"));
    // The current object is asked for again after the switch rather than kept, because each
    // language has its own.
    LocaleSettings::instance().setLocaleByName(QStringLiteral("en"));
    EXPECT_EQ(currentKitLocalizations().text(KitText::invalidEmail), QStringLiteral("Invalid email"));
    EXPECT_EQ(currentKitLocalizations().text(KitText::value), QStringLiteral("Val"));
}
