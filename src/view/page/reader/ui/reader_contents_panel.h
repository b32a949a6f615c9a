#pragma once

#include "book/store/book_info.h"
#include "view/page/reader/ui/reader_panel_host.h"

#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class TreeView;

// "已读 x / n 章" / "Read x / n chapters": the current section (0-based, -1 none) over the
// number of sections.
QString readChaptersText(int currentSection, int sectionCount);

// The contents view of the open book: its title and author, the read count with the expand or
// collapse button, and the chapter tree marking the chapter of the shown page. Picking a chapter
// goes there and closes the panel on top.
class ReaderContentsView : public QWidget {
    Q_OBJECT
public:
    explicit ReaderContentsView(QWidget *parent = nullptr);
    ~ReaderContentsView() override;

    TreeView *tree() const { return m_tree; }
    QLabel *readLabel() const { return m_read; }
    QPushButton *expandButton() const { return m_expand; }
    bool expandedAll() const { return m_expandAll; }

private:
    void refresh();

    QList<Chapter> m_chapters;
    QLabel *m_read;
    QPushButton *m_expand;
    TreeView *m_tree;
    bool m_expandAll = false;
    int m_listener = -1;
};

class ReaderSidebar;
// The side panel opened over the page at the left (when it is not pinned beside it).
class ReaderContentsPanel : public ReaderPanel {
    Q_OBJECT
public:
    explicit ReaderContentsPanel(QWidget *parent = nullptr);
    MenuViewLayoutDirection dockSide(const QWidget *) const override { return MenuViewLayoutDirection::left; }
    std::optional<double> maxWidth(const QWidget *) const override { return 300; }
    ReaderSidebar *sidebar() const { return m_sidebar; }
    ReaderContentsView *view() const;

private:
    ReaderSidebar *m_sidebar;
};

// jumpToTocEntry: goes to the chapter, then closes the reader panel on top.
void jumpToTocEntry(const Chapter &chapter);
