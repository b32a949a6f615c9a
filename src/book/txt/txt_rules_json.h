#pragma once

#include "app/core/app_enums.h"
#include "book/store/book_info.h"
#include "data/database/rows.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

// The text form of TXT chapter rules ("txt_toc_rules.json", the clipboard copy): one compact
// JSON array, an object per rule with "id", "updateAt", "createAt" (whole milliseconds since the
// epoch), "name", "rule" and "example" (null when absent), in that order.

QString encodeTxtRulesJson(const QList<TxtChapterRule> &rules);

// One rule object: "id" and "rule" strings, "updateAt" and "createAt" integers (milliseconds) or
// ISO 8601 texts, "name" and "example" strings, null or missing. Throws AppError otherwise.
TxtChapterRule txtRuleFromJson(const nlohmann::ordered_json &json);

// The rules an import text holds, each with a fresh id. An array drops elements whose "rule" is
// missing, null or no valid pattern; a single object with such a rule is "Format error"; any
// other value gives nothing. Throws AppError on malformed JSON or a malformed element.
QList<TxtChapterRule> parseTxtRulesJson(const QString &text);

// The title a rule is listed under: its name when not empty; for a structured rule in braces
// prefix, the number type's label and suffix joined by spaces; else the rule text.
QString ruleDisplayName(const TxtChapterRule &rule);

// Whether every line of the example (split at line feeds; an empty line counts) holds a match of
// the pattern. Throws EcmaRegexError when the pattern does not compile.
bool txtRuleMatchesExample(const QString &pattern, const QString &example);

// The chapters a rule finds in a stored TXT book with the given limit, as the table of
// contents would list them. Blocking; throws what the split throws.
QList<Chapter> previewTxtChapters(const QString &bookId, const QString &rule, int hardSplit);

// The label and example of a number type ("混合数字", "1、2、一、二"), Chinese in both languages.
QString numberTypeLabel(NumberType type);
QString numberTypeExample(NumberType type);
