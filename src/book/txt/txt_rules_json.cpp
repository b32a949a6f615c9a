/*
 * Converts chapter rules to and from JSON, names them for display, tests a pattern on sample lines
 * and previews the chapters a rule gives. On import, parseTxtRulesJson checks each element with
 * hasUsableRule, importedRule gives it a fresh id and txtRuleFromJson reads its fields. An
 * AppError from any of these steps ends the whole import, so a partial list is never returned.
 */
#include "book/txt/txt_rules_json.h"

#include "app/core/app_error.h"
#include "app/core/ecma_regex.h"
#include "app/core/ids.h"
#include "book/store/book_store.h"
#include "book/txt/txt_chapter_rule.h"
#include "book/txt/txt_splitter.h"

using Json = nlohmann::ordered_json;

namespace {

Json optionalText(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

// Callers check is_string first; for another type get would throw the JSON library's own exception
// instead of AppError.
QString textOf(const Json &value) { return QString::fromStdString(value.get<std::string>()); }

Timestamp timeOf(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end())
        throw AppError(QStringLiteral("missing key %1").arg(QLatin1String(key)));
    if (it->is_number_integer())
        return Timestamp::utc(it->get<qint64>() * 1000);
    if (it->is_string())
        return parseDateTimeText(textOf(*it));
    throw AppError(QStringLiteral("%1 is no time").arg(QLatin1String(key)));
}

std::optional<QString> optionalTextOf(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw AppError(QStringLiteral("%1 is no text").arg(QLatin1String(key)));
    return textOf(*it);
}

QString requiredTextOf(const Json &json, const char *key)
{
    const auto it = json.find(key);
    // Null is refused here, unlike in optionalTextOf, while an empty text passes.
    if (it == json.end() || !it->is_string())
        throw AppError(QStringLiteral("%1 is no text").arg(QLatin1String(key)));
    return textOf(*it);
}

// Whether the element carries a usable rule: none for a missing or null rule or one that does
// not compile; AppError for a rule that is no text or an element that is no object.
bool hasUsableRule(const Json &element)
{
    if (!element.is_object())
        throw AppError(QStringLiteral("rule entry is no object"));
    const auto it = element.find("rule");
    if (it == element.end() || it->is_null())
        return false;
    if (!it->is_string())
        throw AppError(QStringLiteral("rule is no text"));
    return isValidRegex(textOf(*it));
}

// The element is taken by value because its id is overwritten while the caller's JSON stays as it
// was. The id is set before txtRuleFromJson runs, which would refuse an element without one; an id
// that came with the text is dropped.
TxtChapterRule importedRule(Json element)
{
    element["id"] = newRowId().toStdString();
    return txtRuleFromJson(element);
}

} // namespace

QString encodeTxtRulesJson(const QList<TxtChapterRule> &rules)
{
    Json array = Json::array();
    for (const TxtChapterRule &rule : rules) {
        Json object;
        object["id"] = rule.id.toStdString();
        object["updateAt"] = rule.updateAt.millis();
        object["createAt"] = rule.createAt.millis();
        object["name"] = optionalText(rule.name);
        object["rule"] = rule.rule.toStdString();
        object["example"] = optionalText(rule.example);
        array.push_back(std::move(object));
    }
    // The arguments give a single line, leave Chinese characters unescaped, and put U+FFFD in
    // place of invalid UTF-8, where the default handler would throw.
    return QString::fromStdString(array.dump(-1, ' ', false, Json::error_handler_t::replace));
}

TxtChapterRule txtRuleFromJson(const Json &json)
{
    if (!json.is_object())
        throw AppError(QStringLiteral("rule entry is no object"));
    TxtChapterRule rule;
    rule.id = requiredTextOf(json, "id");
    rule.rule = requiredTextOf(json, "rule");
    rule.updateAt = timeOf(json, "updateAt");
    rule.createAt = timeOf(json, "createAt");
    rule.name = optionalTextOf(json, "name");
    rule.example = optionalTextOf(json, "example");
    return rule;
}

QList<TxtChapterRule> parseTxtRulesJson(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    Json value;
    try {
        value = Json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const Json::exception &e) {
        throw AppError(QStringLiteral("malformed JSON: ") + QString::fromUtf8(e.what()));
    }
    QList<TxtChapterRule> rules;
    // In a list, an entry without a usable rule is passed over: of three entries whose second has
    // a null rule, two are imported. A rule that is a number throws instead, and nothing is
    // imported. A single object without a usable rule is an error, and any other top-level value,
    // such as a number, gives an empty list.
    if (value.is_array()) {
        for (const Json &element : value) {
            if (hasUsableRule(element))
                rules << importedRule(element);
        }
    } else if (value.is_object()) {
        if (!hasUsableRule(value))
            throw AppError(QStringLiteral("Format error"));
        rules << importedRule(value);
    }
    return rules;
}

QString ruleDisplayName(const TxtChapterRule &rule)
{
    if (rule.name && !rule.name->isEmpty())
        return *rule.name;
    if (rule.rule.startsWith(QLatin1Char('{')) && rule.rule.endsWith(QLatin1Char('}'))) {
        try {
            const TxtTitleRule parsed = parseTxtTitleRule(rule.rule);
            // Prefix "第", Chinese numbers and suffix "章" are shown as "第 中文数字 章". The spaces stay
            // when the prefix or suffix is absent.
            return parsed.prefix.value_or(QString()) + QLatin1Char(' ') + numberTypeLabel(parsed.numberType)
                   + QLatin1Char(' ') + parsed.suffix.value_or(QString());
        } catch (const AppError &) {
            // Braces but no structured rule: listed under its text.
        }
    }
    return rule.rule;
}

QString numberTypeLabel(NumberType type)
{
    switch (type) {
    case NumberType::chinese: return QStringLiteral("中文数字");
    case NumberType::arabic: return QStringLiteral("阿拉伯数字");
    case NumberType::mixed: return QStringLiteral("混合数字");
    }
    // Reached only by a value outside the enumeration.
    return QString();
}

QString numberTypeExample(NumberType type)
{
    switch (type) {
    case NumberType::chinese: return QStringLiteral("零、一、二、三");
    case NumberType::arabic: return QStringLiteral("0、1、2、3");
    case NumberType::mixed: return QStringLiteral("1、2、一、二");
    }
    return QString();
}

bool txtRuleMatchesExample(const QString &pattern, const QString &example)
{
    // The pattern is compiled as given, so a structured rule has to go through
    // resolveChapterPattern before it comes here.
    EcmaRegex regex(pattern);
    // Every line must match, and split keeps empty parts: an example that ends in LF has an empty
    // last line, which the pattern must match too.
    for (QStringView line : QStringView(example).split(QLatin1Char('\n'))) {
        if (!regex.search(line))
            return false;
    }
    return true;
}

QList<Chapter> previewTxtChapters(const QString &bookId, const QString &rule, int hardSplit)
{
    // The constructor refuses a malformed id before any path is built from it. The id names both
    // the folder and the book file in it, hence filePath(bookId) below.
    const BookFolder folder(bookId);
    QList<ContentSection> sections = splitTxtSections(rule, folder.filePath(bookId), hardSplit);
    // buildTxtToc returns a pair; the chapter list is its second part, and the first is not needed
    // for a preview.
    return buildTxtToc(sections, bookId).second;
}
