/*
 * Turns rule texts into the patterns for chapter and volume headings. A rule text is a plain
 * pattern or a JSON object in braces; resolveChapterPattern tells them apart, sends the object
 * through parseTxtTitleRule and buildChapterRegex, and falls back to the text itself when parsing
 * throws. txtTitleRuleToJson writes the form that parseTxtTitleRule reads.
 */
#include "book/txt/txt_chapter_rule.h"

#include "app/core/app_error.h"

#include <nlohmann/json.hpp>

namespace {

const QString kChineseDigits = QStringLiteral("一二三四五六七八九十百千万两零壹贰叁肆伍陆柒捌玖拾佰仟");

QString escapePattern(const QString &text)
{
    // The backslash is in the list too, so one in the text is doubled; "1.5" becomes "1\.5".
    static const QString meta = QStringLiteral("\\^$.*+?()[]{}|/-");
    QString out;
    for (QChar c : text) {
        if (meta.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString numberClass(NumberType type)
{
    switch (type) {
    // The class takes spaces as well as digits, so prefix "第" and suffix "章" also match "第 十 章".
    case NumberType::chinese: return QLatin1Char('[') + kChineseDigits + QStringLiteral(" ]+?");
    case NumberType::arabic: return QStringLiteral("[\\d ]+?");
    case NumberType::mixed: return QStringLiteral("[\\d") + kChineseDigits + QStringLiteral(" ]+?");
    }
    // Reached only by a value outside the enumeration; the pattern then has no number part.
    return {};
}

std::optional<QString> optionalText(const nlohmann::json &json, const char *key)
{
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw AppError(QStringLiteral("TxtTitleRule: \"%1\" is not text").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

QString defaultTxtChapterRule()
{
    // The lazy .+? is content with one character: in "第12章 风起" the match ends at the space after
    // 章.
    return QStringLiteral("第(\\d+|[") + kChineseDigits + QStringLiteral("])+[章].+?");
}

QString txtVolumeRule() { return QStringLiteral("^第(\\d+|[") + kChineseDigits + QStringLiteral("])+[卷].+?"); }

QString buildChapterRegex(const TxtTitleRule &rule)
{
    QString pattern;
    if (rule.prefix && !rule.prefix->isEmpty())
        pattern += escapePattern(*rule.prefix);
    pattern += QStringLiteral(".*?");
    pattern += numberClass(rule.numberType);
    if (rule.suffix && !rule.suffix->isEmpty())
        pattern += escapePattern(*rule.suffix);
    pattern += QStringLiteral(".*");
    return pattern;
}

TxtTitleRule parseTxtTitleRule(const QString &json)
{
    const std::string text = json.toStdString();
    // The false turns exceptions off: malformed text comes back as a discarded value and is thrown
    // as AppError, the type resolveChapterPattern catches.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        throw AppError(QStringLiteral("TxtTitleRule: not a JSON object"));
    TxtTitleRule rule;
    rule.prefix = optionalText(parsed, "prefix");
    rule.suffix = optionalText(parsed, "suffix");
    // A missing or null numberType gives no name and ends in the same error as an unknown one.
    const auto name = optionalText(parsed, "numberType");
    const auto type = name ? enumByName<NumberType>(*name) : std::nullopt;
    if (!type)
        throw AppError(QStringLiteral("TxtTitleRule: unknown numberType"));
    rule.numberType = *type;
    return rule;
}

QString txtTitleRuleToJson(const TxtTitleRule &rule)
{
    // ordered_json keeps the keys in the order they are set; plain nlohmann::json would sort them
    // and put numberType first.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["prefix"] = rule.prefix ? nlohmann::ordered_json(rule.prefix->toStdString()) : nlohmann::ordered_json(nullptr);
    json["numberType"] = enumName(rule.numberType).toStdString();
    json["suffix"] = rule.suffix ? nlohmann::ordered_json(rule.suffix->toStdString()) : nlohmann::ordered_json(nullptr);
    return QString::fromStdString(json.dump());
}

QString resolveChapterPattern(const QString &ruleText)
{
    if (ruleText.startsWith(QLatin1Char('{')) && ruleText.endsWith(QLatin1Char('}'))) {
        try {
            return buildChapterRegex(parseTxtTitleRule(ruleText));
        } catch (const AppError &) {
            // Not a structured rule after all: the text is a pattern.
        }
    }
    return ruleText;
}

bool isTxtFile(const QString &path) { return path.toLower().endsWith(QStringLiteral(".txt")); }
