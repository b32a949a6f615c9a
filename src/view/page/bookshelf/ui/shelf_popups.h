#pragma once

#include "data/database/dao/book_dao.h"

#include <QMenu>
#include <QWidget>

#include <functional>

class FilteredShelfNotifier;
class QStackedWidget;
class QTabBar;
class QTreeWidget;

// One of the filter popup's lists: groups with their book counts; choosing a row stores its key
// and closes the popup.
class ShelfGroupView : public QWidget {
    Q_OBJECT
public:
    enum class Kind { tag, format, author };
    ShelfGroupView(Kind kind, const BookShelfData &data, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    QStringList keys() const { return m_keys; }
    // The row label and count text as shown.
    QString labelAt(int row) const;
    QString countAt(int row) const;
    int rowCount() const;
    void choose(int row);

Q_SIGNALS:
    void chosen();

private:
    Kind m_kind;
    QStringList m_keys;
    QTreeWidget *m_list;
};

// "标签" / "Tag", "格式" / "Format", "作者" / "Author": the filter popup; starts on
// "bookshelf.filter.lastTab" and stores the tab chosen. Shown through showAdaptiveDialog; a
// chosen row closes it.
class ShelfFilterTabs : public QWidget {
    Q_OBJECT
public:
    ShelfFilterTabs(FilteredShelfNotifier &shelf, QWidget *parent = nullptr);
    QTabBar *tabs() const { return m_tabs; }
    // The list shown, none for a stored tab outside 0..2 until a tab is chosen.
    ShelfGroupView *currentView() const { return m_view; }

private:
    void showTab(int index);
    FilteredShelfNotifier &m_shelf;
    QTabBar *m_tabs;
    QWidget *m_body;
    ShelfGroupView *m_view = nullptr;
};

// "书架布局" / "Bookshelf Layout": the layout tabs and the options of the current layout.
class ShelfLayoutChooser : public QWidget {
    Q_OBJECT
public:
    explicit ShelfLayoutChooser(QWidget *parent = nullptr);
    QTabBar *tabs() const { return m_tabs; }

private:
    void showPanel();
    QTabBar *m_tabs;
    QStackedWidget *m_panels;
};

// The grid's options: column count with minus, plus and slider, and five switches.
QWidget *createGridLayoutSettingsPanel(QWidget *parent);
QWidget *createListLayoutSettingsPanel(QWidget *parent);
QWidget *createSimpleLayoutSettingsPanel(QWidget *parent);

// Fills the sort menu: the five kinds with a check on the current one, then both directions.
void fillShelfSortMenu(QMenu &menu);
