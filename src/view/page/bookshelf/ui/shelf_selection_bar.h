#pragma once

#include <QStringList>
#include <QWidget>

class BookshelfPage;
class QLabel;
class QMenu;
class QToolButton;

// The bookshelf header in selection mode: close, "<n> Selected", delete and the batch menu.
// It counts and acts on the selected books the shelf still shows.
class ShelfSelectionBar : public QWidget {
    Q_OBJECT
public:
    explicit ShelfSelectionBar(BookshelfPage &page, QWidget *parent = nullptr);
    // Reads the page's selection again.
    void refresh();
    QString titleText() const;
    QToolButton *closeButton() const { return m_close; }
    QToolButton *deleteButton() const { return m_delete; }
    QToolButton *menuButton() const { return m_menu; }
    // The menu as it would open now.
    QMenu *buildMenu();

private:
    void removeSelected();

    BookshelfPage &m_page;
    QLabel *m_title;
    QToolButton *m_close;
    QToolButton *m_delete;
    QToolButton *m_menu;
    // Privacy of the selection, taken when the selection last changed.
    QStringList m_privacyFor;
    bool m_anyPrivate = false;
    bool m_anyPublic = false;
};
