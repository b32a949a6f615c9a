#pragma once

#include "app/core/app_enums.h"

#include <QString>

#include <optional>

// The rule used when a book has none: "第" + a number + "章" + at least one more character.
QString defaultTxtChapterRule();
// Volume headings, tested beside whatever chapter rule is in force (anchored at the start).
QString txtVolumeRule();

// A structured chapter rule: prefix, a number of some kind, suffix. Stored as JSON text between
// "{" and "}" wherever a rule text may stand.
struct TxtTitleRule {
    std::optional<QString> prefix;
    NumberType numberType = NumberType::chinese;
    std::optional<QString> suffix;

    bool operator==(const TxtTitleRule &) const = default;
};

// The pattern of a structured rule: escaped prefix, ".*?", the number class, escaped suffix, ".*".
QString buildChapterRegex(const TxtTitleRule &rule);
// Throws AppError on malformed JSON, a field of the wrong type or an unknown number type.
TxtTitleRule parseTxtTitleRule(const QString &json);
// {"prefix":..., "numberType":..., "suffix":...}, null for an absent prefix or suffix.
QString txtTitleRuleToJson(const TxtTitleRule &rule);
// The pattern a rule text stands for: a structured rule's pattern, or the text itself (also
// when a text in braces is no valid structured rule).
QString resolveChapterPattern(const QString &ruleText);

bool isTxtFile(const QString &path);
