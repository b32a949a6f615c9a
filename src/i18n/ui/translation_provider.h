#pragma once

#include "i18n/locale_settings.h"

#include <QWidget>

#include <memory>

class QVBoxLayout;

// The view around the application view: views below it take their translations through
// translationsOf. It follows every change of the UI thread's locale; the widgets below it also
// receive QEvent::LanguageChange and re-read their texts there.
class TranslationProvider : public QWidget {
    Q_OBJECT
public:
    explicit TranslationProvider(QWidget *parent = nullptr);

    // Puts the application view inside (the provider takes ownership).
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

    // The current locale and its translations (the LocaleScope of the views below).
    AppLocale locale() const { return LocaleSettings::instance().currentLocale(); }
    std::shared_ptr<const Translations> translations() const { return LocaleSettings::instance().currentTranslations(); }

Q_SIGNALS:
    void localeChanged(AppLocale locale);

private:
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
};

// The translations of the TranslationProvider nearest above the widget (the widget itself
// included). Throws AppError "Please wrap your app with "TranslationProvider"." when there is
// none.
std::shared_ptr<const Translations> translationsOf(const QWidget *widget);
