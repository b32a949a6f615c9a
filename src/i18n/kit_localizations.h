#pragma once

#include "app/core/app_enums.h"

#include <QLocale>
#include <QMap>
#include <QString>

// The texts our own controls show of their own: the colour picker, the text-field context
// menu, the field-editing dialog and the form validation messages.
enum class KitText {
    colorPickerTitle,
    cut,
    copy,
    paste,
    selectAll,
    deleteText,
    share,
    searchWeb,
    liveTextInput,
    undo,
    redo,
    recentColors,
    hue,
    saturation,
    value,     // HSV mode
    lightness, // HSL mode
    red,
    green,
    blue,
    alpha,
    cancel,
    save,
    requiredField,
    invalidEmail,
};

class KitLocalizationsEn {
public:
    virtual ~KitLocalizationsEn() = default;
    virtual QString text(KitText id) const;
    // MIME type -> display name, in English in both languages.
    const QMap<QString, QString> &mimeTypeNames() const;
};

class KitLocalizationsZh : public KitLocalizationsEn {
public:
    QString text(KitText id) const override;
};

const KitLocalizationsEn &kitLocalizationsEn();
const KitLocalizationsZh &kitLocalizationsZh();

// The Chinese kit delegate supports any locale of language "zh", the kit's own one "en"; any
// other locale loads none.
const KitLocalizationsEn *kitLocalizationsFor(const QLocale &locale);
// The kit's lookup for the current interface language, English when none is loaded.
const KitLocalizationsEn &currentKitLocalizations();

// Installs the translators of Qt's own widgets for an interface locale (UI thread): the kit
// texts over Qt's text-field menus and colour dialog, and for Chinese Debian's qtbase_zh_CN.
// Each call reinstalls them, so every widget receives QEvent::LanguageChange.
void installToolkitTranslations(AppLocale locale);
