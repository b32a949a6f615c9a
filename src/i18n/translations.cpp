/*
 * Loads a two-language key list from an embedded JSON file, checks it, and answers keyed, plural
 * and list texts from it. The loaded entries live in one static object for the whole process; a
 * translations object holds only tables, each naming a column and its plural rules. An accessor
 * finds the entry, checks its kind, then reads the column of ownTable(), which is virtual, so the
 * same code serves both languages. Faults in the data raise an exception at load, while an unknown
 * key or missing argument in an accessor is logged and the key is shown.
 */
#include "i18n/translations.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"

#include <QFile>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

// Stays outside the namespaces below, because Q_INIT_RESOURCE declares a global function and does
// not work from within a namespace.
static void initTranslationResources()
{
    // The resource lives in a static library: its registration must be pulled in by hand.
    Q_INIT_RESOURCE(i18n);
}

namespace i18n::detail {

enum class Kind { text, arguments, plural };

struct Piece {
    bool isArgument = false;
    QString text; // fixed text, or the argument's name
};

// The kind decides which fields are filled: a plain text uses text, an argument text adds
// arguments and pieces, a plural uses only one and other.
struct Entry {
    QString key;
    Kind kind = Kind::text;
    QStringList arguments;
    QString text[2];         // plain text, or the argument text's template
    QList<Piece> pieces[2];  // the template cut at its "{name}" places
    QString one[2], other[2]; // plural forms
};

// The index maps a key to its position in entries, which keeps the file's order for walks over the
// whole list. find hands out pointers into entries, and ArgumentText and PluralText store them, so
// the list must not change after loading.
struct Data {
    QList<Entry> entries;
    QHash<QString, qsizetype> index;

    const Entry *find(const QString &key) const
    {
        auto it = index.constFind(key);
        return it == index.constEnd() ? nullptr : &entries[*it];
    }
};

namespace {

// The order must match TranslationTable::column(), since load() stores each text under its
// position here.
const char *const kColumns[2] = { "zh", "en" };

// The name in "what" only serves the error text. A member that is absent altogether fails earlier,
// in at(), with the JSON library's own exception instead of an AppError.
QString jsonText(const nlohmann::json &value, const QString &key, const char *what)
{
    if (!value.is_string())
        throw AppError(QStringLiteral("translations: %1 of %2 is not a text").arg(QLatin1String(what), key));
    return QString::fromStdString(value.get<std::string>());
}

// "确定要删除 {item} 吗？" -> fixed, argument, fixed. Only declared names count as places.
QList<Piece> cutTemplate(const QString &text, const QStringList &names, const QString &key)
{
    QList<Piece> pieces;
    QStringList used;
    QString fixed;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == QLatin1Char('{')) {
            const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
            // For "a {item} b" the brace is at 2 and close is 7, so the name is the 4 characters
            // from 3, and scanning resumes at 8.
            const QString name = close > i ? text.mid(i + 1, close - i - 1) : QString();
            if (close > i && names.contains(name)) {
                // Flushing the fixed text first keeps the pieces in reading order; skipping an
                // empty one makes "{item}" a single piece.
                if (!fixed.isEmpty())
                    pieces.append({ false, fixed });
                fixed.clear();
                pieces.append({ true, name });
                used << name;
                i = close + 1;
                continue;
            }
        }
        // A brace that opens no declared name is ordinary text, and only that one character is
        // consumed, so "{{item}" still yields "{" followed by the argument.
        fixed += text[i];
        ++i;
    }
    if (!fixed.isEmpty())
        pieces.append({ false, fixed });
    // Each column is cut separately, so a translation that drops a declared argument in just one
    // language already fails at load. Using a name twice is allowed.
    for (const QString &name : names)
        if (!used.contains(name))
            throw AppError(QStringLiteral("translations: %1 does not use the argument %2").arg(key, name));
    return pieces;
}

Data load()
{
    initTranslationResources();
    QFile file(QStringLiteral(":/i18n/translations.json"));
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("translations: the data file is missing"));
    const QByteArray bytes = file.readAll();
    const nlohmann::json root = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    Data data;
    for (const nlohmann::json &item : root.at("keys")) {
        Entry e;
        e.key = jsonText(item.at("key"), QStringLiteral("?"), "key");
        // The presence of "args" takes precedence: "plural" is not looked at for such an item.
        if (item.contains("args")) {
            e.kind = Kind::arguments;
            for (const nlohmann::json &name : item.at("args"))
                e.arguments << jsonText(name, e.key, "argument");
        } else if (item.value("plural", false)) {
            e.kind = Kind::plural;
        }
        for (int c = 0; c < 2; ++c) {
            const nlohmann::json &value = item.at(kColumns[c]);
            if (e.kind == Kind::plural) {
                e.one[c] = jsonText(value.at("one"), e.key, "one form");
                e.other[c] = jsonText(value.at("other"), e.key, "other form");
            } else {
                e.text[c] = jsonText(value, e.key, kColumns[c]);
                if (e.kind == Kind::arguments)
                    e.pieces[c] = cutTemplate(e.text[c], e.arguments, e.key);
            }
        }
        // Checked before inserting, because QHash::insert would silently replace the earlier
        // position.
        if (data.index.contains(e.key))
            throw AppError(QStringLiteral("translations: the key %1 is listed twice").arg(e.key));
        // The size before the append is the position the entry is about to take: 0 for the first.
        // The key is also read here before e is moved from.
        data.index.insert(e.key, data.entries.size());
        data.entries.append(std::move(e));
    }
    return data;
}

} // namespace

// Read once per process and shared read-only by every thread.
const Data &data()
{
    // Initialisation of a local static is thread-safe: concurrent first callers wait for one load.
    // If load() throws, the object stays uninitialised and the next call tries again.
    static const Data loaded = load();
    return loaded;
}

} // namespace i18n::detail

using i18n::detail::Entry;
using i18n::detail::Kind;

namespace {

Logger &translationsLog() { return Logger::get(QStringLiteral("Translations")); }

// An entry of another kind counts as not found, so callers may rely on the fields of the kind they
// asked for.
const Entry *entryOfKind(const char *key, Kind kind)
{
    const Entry *e = i18n::detail::data().find(QString::fromUtf8(key));
    if (!e || e->kind != kind) {
        translationsLog().warning(QStringLiteral("no keyed text %1 of this kind").arg(QString::fromUtf8(key)));
        return nullptr;
    }
    return e;
}

QString joinPieces(const Entry &e, int column, const TextArgs &args)
{
    QString out;
    for (const i18n::detail::Piece &piece : e.pieces[column]) {
        if (!piece.isArgument) {
            out += piece.text;
            continue;
        }
        // The first argument of that name wins, and surplus arguments are ignored. Values are
        // inserted as they are; braces inside them are not expanded, since the template was cut at
        // load.
        auto it = std::find_if(args.begin(), args.end(), [&](const auto &a) { return a.first == piece.text; });
        if (it == args.end())
            throw AppError(QStringLiteral("%1: missing argument %2").arg(e.key, piece.text));
        out += it->second.text();
    }
    return out;
}

// Only the one and other forms exist in the data, so with the built-in rules 0 takes the other
// form.
PluralForms unitForms(const Entry &e, int column) { return PluralForms { std::nullopt, e.one[column], std::nullopt, std::nullopt, std::nullopt, e.other[column] }; }

// Used for Chinese until a rule is installed.
QString fallbackPluralRule(const PluralNumber &n, const PluralForms &forms)
{
    // Points at one of the optionals and is never null; the optional itself may be empty, and then
    // the number's text is shown.
    const std::optional<QString> *chosen = &forms.other;
    if (n.value() == 0)
        chosen = forms.zero ? &forms.zero : &forms.other;
    else if (n.value() == 1)
        chosen = forms.one ? &forms.one : &forms.other;
    return *chosen ? **chosen : n.text();
}

} // namespace

QString numberText(qint64 value) { return QString::number(value); }

QString numberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Zero needs its own test because it lies below 1e-6 yet is written plainly, as 0.0.
    const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
    // Without a precision, to_chars writes the shortest digits that read back as the same value.
    // The plain range keeps the fixed form to about 25 characters, well within the buffer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (plain) {
        if (!text.contains(QLatin1Char('.')))
            text += QStringLiteral(".0");
        return text;
    }
    // 1e-07 -> 1e-7, 1e+21 stays.
    const qsizetype e = text.indexOf(QLatin1Char('e'));
    QString mantissa = text.left(e);
    // Skips the "e" and the sign, which to_chars always writes; the sign is put back from text[e +
    // 1] below. The loop leaves at least one digit.
    QString exponent = text.mid(e + 2);
    while (exponent.size() > 1 && exponent.startsWith(QLatin1Char('0')))
        exponent.remove(0, 1);
    return mantissa + QLatin1Char('e') + text[e + 1] + exponent;
}

// The comparison is on the numeric value, so 1.0 takes the one form just as 1 does.
QString englishPluralRule(const PluralNumber &n, const PluralForms &forms)
{
    if (n.value() == 0 && forms.zero)
        return *forms.zero;
    if (n.value() == 1 && forms.one)
        return *forms.one;
    return forms.other ? *forms.other : n.text();
}

QString appLocaleLanguage(AppLocale locale) { return locale == AppLocale::zhCn ? QStringLiteral("zh") : QStringLiteral("en"); }

// An installed cardinal rule wins for either language. Without one, Chinese prints the warning on
// each call, not just the first.
QString TranslationTable::choosePlural(const PluralNumber &n, const PluralForms &forms) const
{
    if (m_cardinal)
        return (*m_cardinal)(n, forms);
    if (m_locale == AppLocale::en)
        return englishPluralRule(n, forms);
    qWarning("Resolver for <lang = zh> not specified! Please configure it via LocaleSettings.setPluralResolver. "
             "A fallback is used now.");
    return fallbackPluralRule(n, forms);
}

const QStringList &ArgumentText::argumentNames() const { return m_entry->arguments; }

QString ArgumentText::operator()(const TextArgs &args) const { return joinPieces(*m_entry, m_column, args); }

// Works on its own copy of the table, so it stays usable after the translations object it came
// from is gone.
QString PluralText::operator()(const PluralNumber &n) const
{
    return m_table.choosePlural(n, unitForms(*m_entry, m_table.column()));
}

std::optional<QString> LocaleNames::name(const QString &code) const
{
    auto it = m_names.constFind(code);
    if (it == m_names.constEnd())
        return std::nullopt;
    return *it;
}

Translations::Translations(std::optional<PluralRule> cardinal, std::optional<PluralRule> ordinal)
    : m_table(AppLocale::zhCn, std::move(cardinal), std::move(ordinal))
{
    i18n::detail::data(); // fail at construction, not at the first text
}

QString Translations::keyText(const char *key) const
{
    const Entry *e = entryOfKind(key, Kind::text);
    return e ? e->text[ownTable().column()] : QString::fromUtf8(key);
}

// Only the missing-argument error is turned into a log line here; ArgumentText, which shares
// joinPieces, lets it reach its caller.
QString Translations::keyText(const char *key, const TextArgs &args) const
{
    const Entry *e = entryOfKind(key, Kind::arguments);
    if (!e)
        return QString::fromUtf8(key);
    try {
        return joinPieces(*e, ownTable().column(), args);
    } catch (const AppError &error) {
        translationsLog().warning(error.message());
        return QString::fromUtf8(key);
    }
}

QString Translations::keyPlural(const char *key, const PluralNumber &n) const
{
    const Entry *e = entryOfKind(key, Kind::plural);
    return e ? ownTable().choosePlural(n, unitForms(*e, ownTable().column())) : QString::fromUtf8(key);
}

// Items are the keys node.0, node.1 and so on, and the first gap ends the list: without node.2,
// node.3 is not reached. The items should be plain texts, as only that field is read.
QStringList Translations::keyList(const char *node) const
{
    const QString prefix = QString::fromUtf8(node) + QLatin1Char('.');
    const i18n::detail::Data &d = i18n::detail::data();
    QStringList out;
    for (int i = 0;; ++i) {
        const Entry *e = d.find(prefix + QString::number(i));
        if (!e)
            break;
        out << e->text[ownTable().column()];
    }
    if (out.isEmpty())
        translationsLog().warning(QStringLiteral("no keyed list %1").arg(QString::fromUtf8(node)));
    return out;
}

LocaleNames Translations::locales() const
{
    static const QString prefix = QStringLiteral("locales.");
    LocaleNames names;
    const int column = ownTable().column();
    // Walks the entries instead of the hash so that the codes come out in file order. A key
    // "locales.en" would give the code "en".
    for (const Entry &e : i18n::detail::data().entries) {
        if (!e.key.startsWith(prefix))
            continue;
        const QString code = e.key.mid(prefix.size());
        names.m_codes << code;
        names.m_names.insert(code, e.text[column]);
    }
    return names;
}

// Takes the table as a parameter so that the own and the base column share one lookup. An unknown
// key gives no value and, unlike the accessors, logs nothing.
std::optional<TranslationValue> Translations::lookupIn(const TranslationTable &table, const QString &key)
{
    const Entry *e = i18n::detail::data().find(key);
    if (!e)
        return std::nullopt;
    switch (e->kind) {
    case Kind::arguments:
        return TranslationValue(ArgumentText(e, table.column()));
    case Kind::plural:
        return TranslationValue(PluralText(e, table));
    case Kind::text:
        break;
    }
    return TranslationValue(e->text[table.column()]);
}

std::optional<TranslationValue> Translations::operator[](const QString &key) const { return lookupIn(baseTable(), key); }

// The given rules go to the English table alone; the inherited Chinese table gets none, so a
// plural taken from it uses the fallback rule.
TranslationsEn::TranslationsEn(std::optional<PluralRule> cardinal, std::optional<PluralRule> ordinal)
    : Translations(std::nullopt, std::nullopt), m_enTable(AppLocale::en, std::move(cardinal), std::move(ordinal))
{
}

std::optional<TranslationValue> TranslationsEn::operator[](const QString &key) const
{
    if (std::optional<TranslationValue> value = lookupIn(m_enTable, key))
        return value;
    return lookupIn(baseTable(), key);
}

std::shared_ptr<const Translations> buildTranslations(AppLocale locale, std::optional<PluralRule> cardinal,
                                                      std::optional<PluralRule> ordinal)
{
    if (locale == AppLocale::en)
        return std::make_shared<TranslationsEn>(std::move(cardinal), std::move(ordinal));
    return std::make_shared<Translations>(std::move(cardinal), std::move(ordinal));
}

QStringList translationKeys()
{
    QStringList keys;
    for (const Entry &e : i18n::detail::data().entries)
        keys << e.key;
    return keys;
}

// Catches everything because an exception leaving a thread's function would end the program.
void preloadTranslations()
{
    try {
        i18n::detail::data();
    } catch (...) {
        // Raised again by the first use, where it belongs.
    }
}
