#pragma once

#include "data/database/rows.h"
#include "data/database/stream.h"
#include "view/page/reader/ui/reader_panel_host.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QWidget>

class ElidedLabel;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class SelectableRow;
class ToggleSwitch;

// Selection and the listed rules of the rule panel; lives as long as the panel.
class PurifyRuleListState : public QObject {
    Q_OBJECT
public:
    QStringList selected;
    bool selectionMode = false;
    QList<PurifyRule> rules;

    // Tells the panel to rebuild.
    void notify() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
};

// The rows of the open book's rules, watched while the list exists.
class PurifyRuleList : public QWidget {
    Q_OBJECT
public:
    PurifyRuleList(QString bookId, PurifyRuleListState &state, QWidget *parent = nullptr);
    ~PurifyRuleList() override;
    const QList<SelectableRow *> &rows() const { return m_rows; }
    bool showsEmptyState() const { return m_empty != nullptr; }

    // purifyRuleContextMenu: the one entry "Delete" for the rule.
    QMenu *contextMenuFor(const PurifyRule &rule);

private:
    void rebuild();
    void onTap(const PurifyRule &rule);

    QString m_bookId;
    PurifyRuleListState &m_state;
    Subscription m_subscription;
    QVBoxLayout *m_column;
    QList<SelectableRow *> m_rows;
    QWidget *m_empty = nullptr;
};

// The reader panel of the open book's replacement rules.
class PurifyRulesPage : public ReaderPanel {
    Q_OBJECT
public:
    explicit PurifyRulesPage(QWidget *parent = nullptr);
    // 400 wide beside the page; at the bottom the panels' common width.
    std::optional<double> maxWidth(const QWidget *context) const override;
    PurifyRuleListState &state() { return m_state; }
    PurifyRuleList *list() const { return m_list; }
    QString titleText() const;
    QToolButton *closeSelectionButton() const { return m_close; }
    // The header menu as it is built for the current state.
    QMenu *buildMenu();

    // The menu's actions.
    void addRule();
    void enterSelection();
    void selectAll();
    void deselectAll();
    void deleteSelected();

private:
    void refresh();

    QString m_bookId;
    PurifyRuleListState m_state;
    QLabel *m_title;
    QToolButton *m_close;
    QToolButton *m_menuButton;
    PurifyRuleList *m_list;
};

// Adds or edits one rule; closes itself after saving.
class PurifyRuleEditor : public QWidget {
    Q_OBJECT
public:
    explicit PurifyRuleEditor(PurifyRule rule, QWidget *parent = nullptr);
    QString titleText() const;
    QLineEdit *nameField() const { return m_name; }
    QPlainTextEdit *ruleField() const { return m_ruleField; }
    QPlainTextEdit *targetField() const { return m_target; }
    ToggleSwitch *regexSwitch() const { return m_regex; }
    QPushButton *saveButton() const { return m_save; }
    QLabel *ruleError() const { return m_error; }
    void save();

private:
    void validate();

    PurifyRule m_rule;
    QLabel *m_titleLabel;
    QLineEdit *m_name;
    QPlainTextEdit *m_ruleField;
    QPlainTextEdit *m_target;
    ToggleSwitch *m_regex;
    QLabel *m_error;
    QPushButton *m_save;
};

// A rule of the open book with an empty id (made on saving), now as its times, no name and the
// given text: what "Add" and the selection menu's "Replace" start from.
PurifyRule newPurifyRule(const QString &bookId, const QString &text = QString());
// Shows the editor through the adaptive dialog.
PurifyRuleEditor *openPurifyRuleEditor(QWidget *context, const PurifyRule &rule);
// Opens the rule panel over the reader.
PurifyRulesPage *openPurifyRulesPanel();
