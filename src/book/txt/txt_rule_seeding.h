#pragma once

#include "book/txt/txt_builtin_rules.h"

#include "data/database/rows.h"

#include <QList>

class AppDatabase;
class TxtChapterRuleDao;

// Inserts the rules whose text is new (with their id, name and example; the table sets both
// times) and refreshes the name and example of rows that already hold the same text (under any
// id; an absent name or example clears it). Rule texts are bound parameters; IN lists are chunked.
void upsertTxtRules(AppDatabase &db, TxtChapterRuleDao &dao, const QList<TxtChapterRule> &rules);
// Writes the built-in rules once per version of the list ("builtInTxtRuleVersion"); the
// version is stored only after the writes succeeded.
void installPresetTxtRules(AppDatabase &db, TxtChapterRuleDao &dao);
