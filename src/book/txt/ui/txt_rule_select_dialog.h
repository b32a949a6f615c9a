#pragma once

#include "book/store/book_info.h"
#include "data/database/rows.h"
#include "data/database/stream.h"

#include <QWidget>

#include <functional>
#include <optional>

class ChapterListView;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QMenu;

// Chooses the chapter rule of a TXT book: the stored rules in a selector, the chapters the
// chosen rule finds in the book's file previewed at once, the editor and the limit at hand,
// and "Apply" hands the rule to the caller.
class TxtRuleSelectDialog : public QWidget {
    Q_OBJECT
public:
    using OnApply = std::function<void(const TxtChapterRule &rule)>;
    TxtRuleSelectDialog(QString bookId, std::optional<QString> initialRule, OnApply onApply, QWidget *parent = nullptr);
    ~TxtRuleSelectDialog() override;

    const QList<TxtChapterRule> &rules() const { return m_rules; }
    const std::optional<TxtChapterRule> &selected() const { return m_selected; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QList<Chapter>> &chapters() const { return m_chapters; }
    QComboBox *selector() const { return m_selector; }
    QPushButton *applyButton() const { return m_apply; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *foundLabel() const { return m_found; }
    QLabel *panelMessage() const { return m_message; }
    ChapterListView *chapterList() const { return m_list; }
    QMenu *buildMenu();

    void selectRule(const TxtChapterRule &rule);
    // Runs the split on a worker; a result that arrives after a newer preview started is dropped.
    void previewTocRule(const TxtChapterRule &rule);
    void apply();

Q_SIGNALS:
    // A preview finished (or failed) and the panel shows it.
    void previewShown();

private:
    void onRules(const QList<TxtChapterRule> &rules);
    void refreshPanel();

    QString m_bookId;
    std::optional<QString> m_initialRule;
    OnApply m_onApply;
    Subscription m_subscription;
    QList<TxtChapterRule> m_rules;
    std::optional<TxtChapterRule> m_selected;
    std::optional<QList<Chapter>> m_chapters;
    bool m_loading = false;
    std::optional<QString> m_error;
    quint64 m_generation = 0;

    QStackedWidget *m_body;
    QComboBox *m_selector;
    QStackedWidget *m_panel;
    QLabel *m_message;
    QLabel *m_errorText;
    QLabel *m_found;
    ChapterListView *m_list;
    QToolButton *m_menu;
    QPushButton *m_cancel;
    QPushButton *m_apply;
};

// Opens the dialog through the adaptive dialog.
TxtRuleSelectDialog *openTxtRuleSelectDialog(QWidget *context, const QString &bookId, const std::optional<QString> &initialRule,
                                             TxtRuleSelectDialog::OnApply onApply);
