#pragma once

#include "book/txt/txt_chapter_rule.h"
#include "data/database/rows.h"

#include <QWidget>

#include <functional>
#include <optional>

class ComboTextField;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabBar;

// Creates a TXT chapter rule or changes one: simple mode builds a structured rule from prefix,
// number type and suffix; regex mode takes a pattern. Test checks the example lines.
class TxtRuleEditorDialog : public QWidget {
    Q_OBJECT
public:
    explicit TxtRuleEditorDialog(std::optional<TxtChapterRule> rule, QWidget *parent = nullptr);

    QString titleText() const;
    bool simpleMode() const { return m_simple; }
    void setSimpleMode(bool simple);
    const TxtTitleRule &structuredRule() const { return m_structured; }
    QLineEdit *nameField() const { return m_name; }
    QTabBar *modeTabs() const { return m_tabs; }
    ComboTextField *prefixField() const { return m_prefix; }
    QComboBox *numberTypeBox() const { return m_numberType; }
    ComboTextField *suffixField() const { return m_suffix; }
    QPlainTextEdit *regexField() const { return m_regex; }
    QPlainTextEdit *exampleField() const { return m_example; }
    QPushButton *testButton() const { return m_test; }
    QPushButton *saveButton() const { return m_save; }
    QLabel *regexError() const { return m_regexError; }

    // The rule text the editor would save now.
    QString ruleText() const;
    // testTxtRule: toasts whether every example line matches (a pattern that does not compile
    // counts as no match).
    void testRule();
    // saveTxtRuleFromEditor.
    void save();

private:
    void refresh();

    std::optional<TxtChapterRule> m_rule;
    bool m_simple = true;
    TxtTitleRule m_structured;
    QLineEdit *m_name;
    QTabBar *m_tabs;
    QWidget *m_simpleFields;
    QWidget *m_regexFields;
    ComboTextField *m_prefix;
    QComboBox *m_numberType;
    ComboTextField *m_suffix;
    QPlainTextEdit *m_regex;
    QLabel *m_regexError;
    QPlainTextEdit *m_example;
    QPushButton *m_test;
    QPushButton *m_save;
};

// Shows the editor through the dismissible adaptive dialog.
TxtRuleEditorDialog *openTxtRuleEditor(QWidget *context, const std::optional<TxtChapterRule> &rule);

// The limit dialog: a whole number of at least 1000 (a smaller entry counts as 1000) stored into
// "parser.txt.hardSplitChapterCharCount" by "Confirm". Returns the dialog's view.
QWidget *editHardSplitLimit(QWidget *context, std::function<void()> stored = {});
