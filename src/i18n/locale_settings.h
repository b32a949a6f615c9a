#pragma once

#include "i18n/translations.h"

#include <QList>
#include <QLocale>
#include <QObject>

#include <memory>
#include <optional>

// The interface locales (AppLocale, app/core/app_enums.h): zhCn (language "zh", country "CN",
// the base locale) and en (language "en").
struct AppLocaleUtils {
    static AppLocale baseLocale() { return AppLocale::zhCn; }
    static QList<AppLocale> supportedLocales() { return { AppLocale::zhCn, AppLocale::en }; }
};

// "CN" for zhCn, empty for en.
QString appLocaleCountry(AppLocale locale);
// "BaseAppLocale{languageCode: zh, scriptCode: null, countryCode: CN}". The name form is
// enumText(locale): "AppLocale.zhCn".
QString appLocaleText(AppLocale locale);
// The toolkit's locale value of an interface locale.
QLocale appLocaleQLocale(AppLocale locale);

// The supported locale that best fits a request; an empty part is an absent one. A language
// that no supported locale has falls back to the locale of the same country (CN: Chinese, none:
// English), else English.
AppLocale resolveAppLocale(const QString &language, const QString &script, const QString &country);
// A stored locale name ("zh_CN", "en"): language, optional script and country joined by "_" or
// "-"; a name that does not fit that shape gives the base locale.
AppLocale resolveLocaleName(const QString &name);
// A platform locale tag ("en-US", "zh-Hant-TW", "fr"), its codes canonicalised by the toolkit.
AppLocale resolveDeviceLocale(const QString &tag);
// The first of the platform's preferred locales.
QString deviceLocaleTag();

// The locale state of the calling thread. The UI thread's state is what the interface shows;
// a worker thread starts undetermined, which resolves to Chinese, and has no plural rules
// installed, so texts made on workers are Chinese.
class LocaleSettings {
public:
    static LocaleSettings &instance();

    // Resolves a locale name and makes it current; the locale stops following the device.
    AppLocale setLocaleByName(const QString &name);
    // Resolves the device's locale (or the given tag) and makes it current, following the device.
    AppLocale followDeviceLocale();
    AppLocale followDeviceLocale(const QString &deviceTag);
    // Rebuilds the translations of every supported locale of that language with the two rules.
    void setPluralResolver(const QString &language, const PluralRule &cardinal, const PluralRule &ordinal);

    // The current locale; before anything is set, the base locale.
    AppLocale currentLocale() const { return m_current.value_or(AppLocaleUtils::baseLocale()); }
    // False while the locale is still undetermined.
    bool isDetermined() const { return m_current.has_value(); }
    bool followsDevice() const { return m_followsDevice; }
    // The supported locales as toolkit values (zh_CN, then en).
    QList<QLocale> supportedQLocales() const;

    std::shared_ptr<const Translations> translations(AppLocale locale) const;
    std::shared_ptr<const Translations> currentTranslations() const { return translations(currentLocale()); }

    // Makes a locale current. On the UI thread a change installs the toolkit's translations and
    // is published through LocaleNotifier.
    void setLocale(AppLocale locale, bool followDevice);

private:
    LocaleSettings();
    std::optional<AppLocale> m_current;
    bool m_followsDevice = false;
    std::shared_ptr<const Translations> m_translations[2];
};

// The translations of the calling thread's current locale. Views use translationsOf
// (i18n/ui/translation_provider.h); controllers, toasts and error texts use this.
std::shared_ptr<const Translations> currentTranslations();

// Publishes changes of the UI thread's locale. Widgets also receive QEvent::LanguageChange,
// since each change reinstalls the toolkit's translators.
class LocaleNotifier : public QObject {
    Q_OBJECT
public:
    static LocaleNotifier &instance();

Q_SIGNALS:
    void localeChanged(AppLocale locale);

private:
    LocaleNotifier() = default;
};

// The plural rule installed for Chinese: 0 the zero form, else the one form, else the other;
// 1 the one form, else the other; any other number the other form; with none of them, the
// number's text.
QString chinesePluralResolver(const PluralNumber &n, const PluralForms &forms);

// Applies the "locale" setting: system follows the device, zh_CN and en are set by name; then
// installs the Chinese plural rule and logs the stored and the current locale. Raises nothing.
void applyLocaleSetting(LocaleType stored);
// Applies the stored setting now and again whenever it changes (UI thread; settings open).
void followLocaleSetting();

// The language name of a voice's locale code in the current interface language: lower-cased,
// "-" turned into "_", then the name of the code, else of its language (up to the first "_"),
// else the normalised code itself. An empty code is returned unchanged.
QString localeDisplayName(const QString &code);
