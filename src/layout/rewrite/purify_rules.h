#pragma once

#include "data/database/rows.h"
#include "layout/content/chapter_content.h"

#include <QList>
#include <QString>

#include <vector>

// Content-replacement rules: each rule finds a literal text or a regular expression in the text
// runs of a section and puts its replacement in place. Runs end at images; paragraphs do not end
// a run, so a rule can match across a paragraph break.

// Rewrites the content with every rule in order (each sees the output of the ones before) and
// renumbers it. A rule that runs out of the regular-expression limits is skipped for this
// content with one warning.
void applyPurifyRules(ChapterContent &content, const QList<PurifyRule> &rules);

// The runs of non-image elements and the one-image groups, in order.
std::vector<ElementList> splitAtImages(const ElementList &elements);

// The group with the rule applied (an image group comes back unchanged). Throws EcmaRegexError
// when a match runs out of the limits.
ElementList applyPurifyRule(const ElementList &group, const PurifyRule &rule);

// The pattern a rule text stands for: its non-empty lines joined with nothing between them.
QString purifyRulePattern(const QString &rule);
