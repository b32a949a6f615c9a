#pragma once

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
