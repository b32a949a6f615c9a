#pragma once

#include "data/database/rows.h"
#include "data/database/stream.h"

#include <QList>
#include <QMetaObject>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class SelectableRow;

// The system dialogs the page asks for a file; tests replace them.
struct TxtRuleFileDialogs {
    // The chosen path to save to, or empty when cancelled.
    std::function<QString(QWidget *parent, const QString &title, const QString &suggestedName)> saveJsonPath;
    // The chosen json file, or empty when cancelled.
    std::function<QString(QWidget *parent)> openJsonPath;
};
TxtRuleFileDialogs &txtRuleFileDialogs();

// The management page of the TXT chapter rules: the hard split limit, the rules of
// rule_txt_chapter with selection, copy, delete, and JSON import and export.
class TxtRulesPage : public QWidget {
    Q_OBJECT
public:
    explicit TxtRulesPage(QWidget *parent = nullptr);
    ~TxtRulesPage() override;

    const QList<TxtChapterRule> &rules() const { return m_rules; }
    const QStringList &selectedIds() const { return m_selected; }
    bool selectionMode() const { return m_selectionMode; }
    const QList<SelectableRow *> &rows() const { return m_rows; }
    bool showsEmptyState() const { return m_empty != nullptr; }
    QPushButton *limitRow() const { return m_limitRow; }
    QLabel *limitValue() const { return m_limitValue; }
    QLabel *selectionCount() const { return m_count; }
    QToolButton *deleteButton() const { return m_delete; }
    QToolButton *closeSelectionButton() const { return m_close; }
    // The list header's menu, or the selection bar's in selection mode, as built now.
    QMenu *buildMenu();

    void toggleRuleSelection(const QString &id, bool selected);
    void setSelectionMode(bool on);
    void copySelectedRules();
    void exportTxtRules();
    void importTxtRulesFromFile();
    void importTxtRulesFromClipboard();
    // The import of a text: refused as a whole with a log line and a toast when malformed.
    void importTxtRulesJson(const QString &text);
    void confirmDeleteSelected();

private:
    void rebuildList();
    void refreshBars();

    QList<TxtChapterRule> m_rules;
    QStringList m_selected;
    bool m_selectionMode = false;
    Subscription m_subscription;
    QMetaObject::Connection m_limitWatch;
    QPushButton *m_limitRow;
    QLabel *m_limitValue;
    QWidget *m_listHeader;
    QWidget *m_selectionBar;
    QLabel *m_count;
    QToolButton *m_close;
    QToolButton *m_delete;
    QToolButton *m_headerMenu;
    QToolButton *m_selectionMenu;
    QVBoxLayout *m_listColumn;
    QList<SelectableRow *> m_rows;
    QWidget *m_empty = nullptr;
};
