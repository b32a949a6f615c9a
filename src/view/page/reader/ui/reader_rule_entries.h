#pragma once

#include <QString>

class QWidget;
class TxtRuleSelectDialog;
class PurifyRuleEditor;

// What the reader's menus open for the rules of the open book.

// "Replace" of the selection menu: the rule editor for a new rule finding the selected text.
PurifyRuleEditor *openReplaceRuleEditor(QWidget *context, const QString &selectedText);
// "Custom Toc Rule" (TXT books): the rule selection dialog for the open book; the chosen rule
// splits the book again. A failure is logged and toasted; the reader leaves its loading state.
TxtRuleSelectDialog *openCustomTocRuleDialog(QWidget *context);
