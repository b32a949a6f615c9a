#pragma once

#include <QList>
#include <QString>

// One chapter rule shipped with the program; the example holds one or two sample title lines
// (separated by LF).
struct BuiltInTxtRule {
    QString id;
    QString name;
    QString rule;
    QString example;
};

// Version of the list below; raised whenever a rule changes.
inline constexpr int kBuiltInTxtRuleVersion = 6;

// The eighteen built-in rules, in the order the rules page lists them.
QList<BuiltInTxtRule> builtInTxtRules();
