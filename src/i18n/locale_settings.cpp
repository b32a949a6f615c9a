/*
 * Decides which interface language runs and spreads the choice. A stored setting or the device's
 * language tag is split into language, script and country, resolveAppLocale picks the nearest
 * supported AppLocale, and LocaleSettings::setLocale records it and, on a change in the main
 * isolate, reinstalls the toolkit translations and emits localeChanged. LocaleSettings exists once
 * per thread with its own translations and plural rules, whereas LocaleNotifier is shared by the
 * whole process. followLocaleSetting starts the chain with the stored setting and repeats it when
 * that setting changes.
 */
#include "i18n/locale_settings.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "i18n/kit_localizations.h"
#include "settings/app_settings.h"

#include <QCoreApplication>
#include <QRegularExpression>

// Empty for a locale without a country; resolveAppLocale relies on this, as a request for en that
// names no country then matches exactly.
QString appLocaleCountry(AppLocale locale) { return locale == AppLocale::zhCn ? QStringLiteral("CN") : QString(); }

QString appLocaleText(AppLocale locale)
{
    const QString country = appLocaleCountry(locale);
    return QStringLiteral("BaseAppLocale{languageCode: %1, scriptCode: null, countryCode: %2}")
        .arg(appLocaleLanguage(locale), country.isEmpty() ? QStringLiteral("null") : country);
}

QLocale appLocaleQLocale(AppLocale locale)
{
    return locale == AppLocale::zhCn ? QLocale(QLocale::Chinese, QLocale::China) : QLocale(QLocale::English);
}

// Tries an exact match, then the language, then the country, and at last English. Language
// outweighs country: zh with script Hant and country TW gives zhCn when that is the one Chinese
// locale supported, while fr with country CN reaches zhCn by its country.
AppLocale resolveAppLocale(const QString &language, const QString &script, const QString &country)
{
    const QList<AppLocale> supported = AppLocaleUtils::supportedLocales();
    // Supported locales carry no script, so a requested script never matches exactly.
    if (script.isEmpty()) {
        for (AppLocale l : supported)
            if (appLocaleLanguage(l) == language && appLocaleCountry(l) == country)
                return l;
    }
    QList<AppLocale> sameLanguage;
    for (AppLocale l : supported)
        if (appLocaleLanguage(l) == language)
            sameLanguage << l;
    if (sameLanguage.size() == 1)
        return sameLanguage.first();
    if (sameLanguage.isEmpty()) {
        for (AppLocale l : supported)
            if (appLocaleCountry(l) == country)
                return l;
        // A language we do not have reads better in English than in the base locale.
        return AppLocale::en;
    }
    // Reached only when several supported locales share the language: the country chooses among
    // them, and without a match the first in the supported order wins.
    if (!country.isEmpty())
        for (AppLocale l : sameLanguage)
            if (appLocaleCountry(l) == country)
                return l;
    return sameLanguage.first();
}

AppLocale resolveLocaleName(const QString &name)
{
    // Accepts names such as zh, zh_CN or zh-Hans-CN, and case counts. Absent groups come out
    // empty. A name that does not fit, such as ZH, gives the base locale, while a well-formed but
    // unknown language goes on to resolveAppLocale.
    static const QRegularExpression pattern(
        QStringLiteral("^([a-z]{2,3})(?:[_-]([A-Za-z]{4}))?(?:[_-]([A-Z]{2}|[0-9]{3}))?$"));
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch())
        return AppLocaleUtils::baseLocale();
    return resolveAppLocale(m.captured(1), m.captured(2), m.captured(3));
}

AppLocale resolveDeviceLocale(const QString &tag)
{
    const QLocale locale(tag);
    const QStringList parts = QString(tag).replace(QLatin1Char('_'), QLatin1Char('-')).split(QLatin1Char('-'));
    // The toolkit canonicalises the codes ("iw" -> "he", region "DD" -> "DE"); a script counts
    // only when the tag names one.
    const QString script = parts.size() > 1 && parts[1].size() == 4 ? QLocale::scriptToCode(locale.script()) : QString();
    // QLocale fills in a likely territory for a bare language, so the tag itself is checked for a
    // last part of two or three characters: zh passes no country, zh-CN passes CN.
    QString country;
    if (parts.size() > 1 && (parts.last().size() == 2 || parts.last().size() == 3) && locale.territory() != QLocale::AnyTerritory)
        country = QLocale::territoryToCode(locale.territory());
    return resolveAppLocale(QLocale::languageToCode(locale.language()), script, country);
}

QString deviceLocaleTag()
{
    const QLocale system = QLocale::system();
    const QStringList preferred = system.uiLanguages();
    // name() joins its parts with an underscore, uiLanguages with hyphens; resolveDeviceLocale
    // takes both.
    return preferred.isEmpty() ? system.name() : preferred.first();
}

LocaleSettings::LocaleSettings()
{
    // Every supported locale is built up front, so a change of locale only picks another entry by
    // its enum value.
    for (AppLocale l : AppLocaleUtils::supportedLocales())
        m_translations[int(l)] = buildTranslations(l);
}

LocaleSettings &LocaleSettings::instance()
{
    // Each thread gets its own object on first use; a locale or plural rule set on one thread is
    // not seen by another.
    thread_local LocaleSettings settings;
    return settings;
}

AppLocale LocaleSettings::setLocaleByName(const QString &name)
{
    const AppLocale locale = resolveLocaleName(name);
    // A locale chosen by name ends following the device, even when the locale itself stays the
    // same.
    setLocale(locale, false);
    return locale;
}

AppLocale LocaleSettings::followDeviceLocale() { return followDeviceLocale(deviceLocaleTag()); }

AppLocale LocaleSettings::followDeviceLocale(const QString &deviceTag)
{
    const AppLocale locale = resolveDeviceLocale(deviceTag);
    setLocale(locale, true);
    return locale;
}

// Builds new translations for every locale of the language and swaps them in. Code that still
// holds an old shared pointer keeps the old texts and rules, and no signal is sent.
void LocaleSettings::setPluralResolver(const QString &language, const PluralRule &cardinal, const PluralRule &ordinal)
{
    for (AppLocale l : AppLocaleUtils::supportedLocales())
        if (appLocaleLanguage(l) == language)
            m_translations[int(l)] = buildTranslations(l, cardinal, ordinal);
}

QList<QLocale> LocaleSettings::supportedQLocales() const
{
    QList<QLocale> out;
    for (AppLocale l : AppLocaleUtils::supportedLocales())
        out << appLocaleQLocale(l);
    return out;
}

std::shared_ptr<const Translations> LocaleSettings::translations(AppLocale locale) const { return m_translations[int(locale)]; }

void LocaleSettings::setLocale(AppLocale locale, bool followDevice)
{
    const bool changed = m_current != locale;
    m_current = locale;
    // Stored before the early return, since this flag can change while the locale does not.
    m_followsDevice = followDevice;
    if (!changed || !isMainIsolate() || !QCoreApplication::instance())
        return;
    // The toolkit texts come first, so slots of localeChanged already find them in the new
    // language.
    installToolkitTranslations(locale);
    Q_EMIT LocaleNotifier::instance().localeChanged(locale);
}

std::shared_ptr<const Translations> currentTranslations() { return LocaleSettings::instance().currentTranslations(); }

LocaleNotifier &LocaleNotifier::instance()
{
    // Created once on first use and not deleted here, so the reference can be kept.
    static LocaleNotifier *notifier = onUiThread(new LocaleNotifier);
    return *notifier;
}

// Falls back when a form is missing: 0 tries zero, one, other; 1 tries one, other; any other
// number has only other. With just one and other given, 0 therefore takes one. If nothing fits,
// the number's own text is returned.
QString chinesePluralResolver(const PluralNumber &n, const PluralForms &forms)
{
    if (n.value() == 0) {
        if (forms.zero)
            return *forms.zero;
        if (forms.one)
            return *forms.one;
        if (forms.other)
            return *forms.other;
    } else if (n.value() == 1) {
        if (forms.one)
            return *forms.one;
        if (forms.other)
            return *forms.other;
    } else if (forms.other) {
        return *forms.other;
    }
    return n.text();
}

void applyLocaleSetting(LocaleType stored)
{
    // This also runs from a signal, and Qt does not support exceptions leaving a slot. A failure
    // is logged, and whatever was set before it stays.
    try {
        LocaleSettings &settings = LocaleSettings::instance();
        if (stored == LocaleType::system)
            settings.followDeviceLocale();
        else
            settings.setLocaleByName(enumName(stored));
        // Set for zh whichever locale was chosen, so the Chinese translations have the rule before
        // they are switched to later.
        settings.setPluralResolver(QStringLiteral("zh"), chinesePluralResolver, chinesePluralResolver);
        Logger::get(QStringLiteral("AppRootView"))
            .debug(QStringLiteral("App build locale: stored: %1, current: %2.")
                       .arg(enumName(stored), enumName(settings.currentLocale())));
    } catch (...) {
        Logger::get(QStringLiteral("AppRootView")).error(QStringLiteral("applying the locale failed"), std::current_exception());
    }
}

void followLocaleSetting()
{
    // A second call applies the setting again but must not connect again, or each change would be
    // applied twice.
    static bool watching = false;
    applyLocaleSetting(localeSetting().state());
    if (watching)
        return;
    watching = true;
    // With the notifier as context object, Qt runs the lambda on the notifier's thread.
    QObject::connect(&localeSetting(), &SettingEntryBase::changed, &LocaleNotifier::instance(),
                     [] { applyLocaleSetting(localeSetting().state()); });
}

QString localeDisplayName(const QString &code)
{
    if (code.isEmpty())
        return code;
    // zh-CN becomes zh_cn; that name is looked up first, then zh alone. With neither known, the
    // normalised code is returned, so unknown codes come back in lower case with underscores.
    const QString normalised = code.toLower().replace(QLatin1Char('-'), QLatin1Char('_'));
    const LocaleNames names = currentTranslations()->locales();
    if (std::optional<QString> name = names.name(normalised))
        return *name;
    if (std::optional<QString> name = names.name(normalised.section(QLatin1Char('_'), 0, 0)))
        return *name;
    return normalised;
}
