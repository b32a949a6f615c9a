#pragma once

#include "app/core/app_enums.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// Keyed interface texts: one key list with a Chinese and an English column, read from the data
// file i18n/translations.json compiled into the program. A Translations object answers from
// the Chinese column, TranslationsEn from the English one.

// The text form of a number: whole numbers as their digits, reals in the shortest form that
// reads back as the same value, keeping ".0" on whole reals (50.0 stays 50.0).
QString numberText(qint64 value);
QString numberText(double value);

// One argument of a keyed text: a text as it is, or a number in its text form.
class TextArg {
public:
    TextArg(const QString &text) : m_text(text) {}
    TextArg(const char *utf8) : m_text(QString::fromUtf8(utf8)) {}
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    TextArg(I value) : m_text(numberText(qint64(value)))
    {
    }
    TextArg(double value) : m_text(numberText(value)) {}
    TextArg(float value) : m_text(numberText(double(value))) {}

    const QString &text() const { return m_text; }

private:
    QString m_text;
};

// Named arguments: {{"item", name}, {"count", 3}}.
using TextArgs = QList<std::pair<QString, TextArg>>;

// The number a plural text is chosen by, with its text form.
class PluralNumber {
public:
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    PluralNumber(I value) : m_value(double(value)), m_text(numberText(qint64(value)))
    {
    }
    PluralNumber(double value) : m_value(value), m_text(numberText(value)) {}

    double value() const { return m_value; }
    const QString &text() const { return m_text; }

private:
    double m_value;
    QString m_text;
};

// The forms a plural text passes to a rule; absent forms are not given.
struct PluralForms {
    std::optional<QString> zero, one, two, few, many, other;
};

// Chooses the form to show for a number.
using PluralRule = std::function<QString(const PluralNumber &n, const PluralForms &forms)>;

// The rule English uses when none is installed: 0 the zero form, 1 the one form, both falling
// back to the other form.
QString englishPluralRule(const PluralNumber &n, const PluralForms &forms);

// The language code of an interface locale ("zh", "en").
QString appLocaleLanguage(AppLocale locale);

namespace i18n::detail {
struct Entry;
}

// One column of the key table with its plural rules.
class TranslationTable {
public:
    TranslationTable(AppLocale locale, std::optional<PluralRule> cardinal, std::optional<PluralRule> ordinal)
        : m_locale(locale), m_cardinal(std::move(cardinal)), m_ordinal(std::move(ordinal))
    {
    }
    AppLocale locale() const { return m_locale; }
    // 0 for the Chinese column, 1 for the English one.
    int column() const { return int(m_locale); }
    const std::optional<PluralRule> &cardinalRule() const { return m_cardinal; }
    const std::optional<PluralRule> &ordinalRule() const { return m_ordinal; }

    // The form for a number by the cardinal rule, or the built-in rule of the table's language
    // when none is installed. Chinese has no built-in rule: a warning is printed and a fallback
    // rule is used.
    QString choosePlural(const PluralNumber &n, const PluralForms &forms) const;

private:
    AppLocale m_locale;
    std::optional<PluralRule> m_cardinal;
    std::optional<PluralRule> m_ordinal;
};

// A key with arguments, as the lookup by key text returns it.
class ArgumentText {
public:
    ArgumentText(const i18n::detail::Entry *entry, int column) : m_entry(entry), m_column(column) {}
    // The argument names, in the order the key declares them.
    const QStringList &argumentNames() const;
    // Throws AppError when an argument is missing.
    QString operator()(const TextArgs &args) const;

private:
    const i18n::detail::Entry *m_entry;
    int m_column;
};

// A plural unit word, as the lookup by key text returns it.
class PluralText {
public:
    PluralText(const i18n::detail::Entry *entry, TranslationTable table) : m_entry(entry), m_table(std::move(table)) {}
    QString operator()(const PluralNumber &n) const;

private:
    const i18n::detail::Entry *m_entry;
    TranslationTable m_table;
};

using TranslationValue = std::variant<QString, ArgumentText, PluralText>;

// Code -> language name of the voice locales, in table order. Built anew at each access.
class LocaleNames {
public:
    const QStringList &codes() const { return m_codes; }
    int size() const { return int(m_codes.size()); }
    // The name of a lower-case code with "_" between its parts; none when the code is unknown.
    std::optional<QString> name(const QString &code) const;

private:
    friend class Translations;
    QStringList m_codes;
    QHash<QString, QString> m_names;
};

// The base translations, Simplified Chinese. Views take it from translationsOf, other code from
// currentTranslations (i18n/locale_settings.h).
class Translations {
public:
    Translations(std::optional<PluralRule> cardinal, std::optional<PluralRule> ordinal);
    virtual ~Translations() = default;
    Translations(const Translations &) = delete;
    Translations &operator=(const Translations &) = delete;

    // The locale whose texts this object shows.
    AppLocale locale() const { return ownTable().locale(); }
    bool isChinese() const { return locale() == AppLocale::zhCn; }
    // The table this object answers from (the English one for TranslationsEn).
    virtual const TranslationTable &ownTable() const { return m_table; }
    // The Chinese table every translations object carries.
    const TranslationTable &baseTable() const { return m_table; }

    // The accessors. A key that is not in the table, or not of the asked kind, is a programming
    // error: it is logged and the key itself is shown.
    QString keyText(const char *key) const;
    QString keyText(const char *key, const TextArgs &args) const;
    QString keyPlural(const char *key, const PluralNumber &n) const;
    // The texts of a list node ("statistics_chart_week_days": Monday first).
    QStringList keyList(const char *node) const;
    // The language names of the voice locales.
    LocaleNames locales() const;

    // Lookup by key text: a text, or the function of a key with arguments or plural forms;
    // none for an unknown key.
    virtual std::optional<TranslationValue> operator[](const QString &key) const;

protected:
    static std::optional<TranslationValue> lookupIn(const TranslationTable &table, const QString &key);

private:
    TranslationTable m_table;
};

// The English translations: the English column for every accessor; the lookup by key text falls
// back to the Chinese column for a key the English column lacks.
class TranslationsEn : public Translations {
public:
    TranslationsEn(std::optional<PluralRule> cardinal, std::optional<PluralRule> ordinal);
    const TranslationTable &ownTable() const override { return m_enTable; }
    std::optional<TranslationValue> operator[](const QString &key) const override;

private:
    TranslationTable m_enTable;
};

// The builder of a locale's translations object.
std::shared_ptr<const Translations> buildTranslations(AppLocale locale, std::optional<PluralRule> cardinal = std::nullopt,
                                                      std::optional<PluralRule> ordinal = std::nullopt);

// Every key of the data file, in table order (tests walk it).
QStringList translationKeys();

// Reads the data file now, so the first text need not wait for it; start-up calls it on a thread
// of its own. A failure is left for the first text to raise.
void preloadTranslations();

