#pragma once

#include "data/database/rows.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QTimer;
class ShelfChain;

// Creates a tag (none given) or edits, and with allowDelete deletes, a custom one.
class TagEditDialog : public QWidget {
    Q_OBJECT
public:
    TagEditDialog(const std::optional<BookTag> &tag, bool allowDelete, QWidget *parent = nullptr);
    QLineEdit *nameField() const { return m_name; }
    QLabel *errorLabel() const { return m_error; }
    QPushButton *iconButton() const { return m_iconButton; }
    QCheckBox *privateSwitch() const { return m_private; }
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *confirmButton() const { return m_confirm; }
    const QString &iconName() const { return m_icon; }
    void setIconName(const QString &name);
    void submit();

private:
    void validate();

    std::optional<BookTag> m_tag;
    QString m_icon;
    QLineEdit *m_name;
    QLabel *m_error;
    QPushButton *m_iconButton;
    QCheckBox *m_private;
    QPushButton *m_delete = nullptr;
    QPushButton *m_confirm;
};

// The tag list: reorder by dragging after a press and hold, select and delete; also the tag
// picker of the book menu and the selection bar.
class TagManagerPage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QStringList bookIds;
        std::function<void(const BookTag &)> onSelected;
        bool showBuiltinRows = false;
        bool assignableOnly = false;
        std::optional<QString> title;
        bool closeOnSelect = false;
    };
    static constexpr int kHoldMs = 500;

    explicit TagManagerPage(Options options, QWidget *parent = nullptr);
    TagManagerPage(Options options, ShelfChain &chain, QWidget *parent = nullptr);

    QString titleText() const;
    bool selecting() const { return m_selecting; }
    void setSelecting(bool on);
    const QStringList &selectedIds() const { return m_selected; }
    void setSelectedIds(const QStringList &ids);
    const QList<BookTag> &order() const { return m_order; }
    QListWidget *list() const { return m_list; }
    // The "more" menu as it would open now.
    QMenu *buildMoreMenu();
    // A drop of the row at oldIndex before newIndex (list positions, built-in rows included).
    void reorder(int oldIndex, int newIndex);
    // The row's press (tap) and the end of its long press.
    void pressRow(int row);
    void longPressRow(int row);
    // Delete of the selection, as confirmed.
    void deleteSelected();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void rebuildRows();
    int kindRows() const;
    std::optional<BookTag> rowTag(int row, bool *isKind = nullptr) const;

    Options m_options;
    ShelfChain &m_chain;
    QList<BookTag> m_order;
    QList<BookTag> m_kinds;
    QStringList m_selected;
    bool m_selecting = false;
    QLabel *m_title;
    QLabel *m_subtitle;
    QPushButton *m_close;
    QListWidget *m_list;
    QTimer *m_hold;
    int m_pressRow = -1;
    bool m_held = false;
    bool m_dragging = false;
};

// Shows the manager in picking mode for the books; a pick links them to the tag and toasts.
QWidget *tagPickerFor(const QStringList &bookIds);

// A custom tag's sidebar entry with "Edit Tag" and "Delete" in its context menu.
class SidebarTagItem : public QWidget {
    Q_OBJECT
public:
    SidebarTagItem(const BookTag &tag, bool selected, std::function<void()> onTap, QWidget *parent = nullptr);
    QMenu *buildMenu();
    // The "Delete Confirmation" dialog the menu opens (not yet shown).
    QWidget *deleteConfirmation();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    BookTag m_tag;
};

// Sets the sidebar tag entries, the tag dialog, "Tag Management" and the menu's tag picker.
void installTagViews();
