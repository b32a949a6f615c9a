#pragma once

#include <QAbstractScrollArea>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// One node of a tree shown by TreeView. Nodes are values: a change makes a copy.
struct TreeNode {
    int id = 0;
    QString title;
    QList<TreeNode> children;
    bool expanded = false;
    // Handed to the tap action (a chapter, for the table of contents).
    QVariant value;
};

// Depth first: each node, then its flattened children while it is expanded.
QList<TreeNode> flattenVisibleNodes(const QList<TreeNode> &nodes);
// A copy in which the node with the id has its expanded flag inverted.
QList<TreeNode> toggleTreeNode(const QList<TreeNode> &nodes, int id);
// The depth of a visible row, from the rows above it that hold it as a child.
int treeNodeDepth(const QList<TreeNode> &rows, int index);
// The ids from a root down to the node, or empty when no node has the id.
QList<int> treeNodePath(const QList<TreeNode> &nodes, int id);
// Every node on the path expanded; others copied as they are.
QList<TreeNode> expandTreePath(const QList<TreeNode> &nodes, const QList<int> &path);
// Every node with children expanded (or collapsed).
QList<TreeNode> setTreeExpanded(const QList<TreeNode> &nodes, bool expanded);

// The scroll offset that brings a row into view: none when its top already lies within the
// visible range, else its top, at most the maximum offset.
std::optional<int> revealScrollOffset(int index, int extent, int offset, int viewport, int maximum);

// The tree a TreeView shows and the list's scroll position.
class TocTreeController : public QObject {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 35;
    explicit TocTreeController(QObject *parent = nullptr) : QObject(parent) {}

    const QList<TreeNode> &tree() const { return m_tree; }
    void setTree(QList<TreeNode> tree);
    void expandAll() { setTree(setTreeExpanded(m_tree, true)); }
    void collapseAll() { setTree(setTreeExpanded(m_tree, false)); }

    // The list whose scroll position this controller moves (set by TreeView).
    void attach(QAbstractScrollArea *list) { m_list = list; }
    QAbstractScrollArea *list() const { return m_list; }
    int scrollOffset() const;

Q_SIGNALS:
    void treeChanged();

private:
    QList<TreeNode> m_tree;
    QPointer<QAbstractScrollArea> m_list;
};

// Expands the node's ancestors (and the node) and, after the frame, scrolls its row into view.
void revealTreeNode(TocTreeController &controller, int id);

// A tree as a flat list of 35 px rows; a node's children show under it while it is expanded.
class TreeView : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Options {
        QList<TreeNode> nodes;
        std::optional<int> selectedId;
        std::function<void(const QVariant &value)> onTap;
        // Owned by the caller; the view makes its own when none is given.
        TocTreeController *controller = nullptr;
        // Leaf rows leave room for the expand symbol; otherwise flat rows with separator lines.
        bool treeStyle = true;
        bool highlightSelected = true;
    };

    explicit TreeView(Options options, QWidget *parent = nullptr);

    void setNodes(QList<TreeNode> nodes);
    void setSelectedId(std::optional<int> id);
    std::optional<int> selectedId() const { return m_options.selectedId; }
    void setTreeStyle(bool treeStyle);
    TocTreeController &controller() const { return *m_controller; }
    const QList<TreeNode> &rows() const { return m_rows; }
    // The row's rectangle and its expand symbol's, in viewport coordinates.
    QRect rowRect(int index) const;
    QRect expandSymbolRect(int index) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuildRows();
    void updateScrollRange();
    void scheduleReveal();
    void applyPendingScroll();
    int startPadding(int index) const;

    Options m_options;
    TocTreeController *m_controller;
    QList<TreeNode> m_rows;
    QList<int> m_depths;
    std::optional<int> m_pendingIndex;
    friend void revealTreeNode(TocTreeController &controller, int id);
};

// A plain list of widgets of one fixed extent; after its first frame it brings the initial index
// into view by the same rule as the tree.
class FixedExtentList : public QAbstractScrollArea {
    Q_OBJECT
public:
    FixedExtentList(std::function<QWidget *(int index)> itemBuilder, int itemCount, int itemExtent,
                    int initialIndex = 0, QWidget *parent = nullptr);
    int itemCount() const { return m_items.size(); }
    QWidget *item(int index) const { return m_items.value(index); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent *event) override;

private:
    void place();

    QList<QWidget *> m_items;
    int m_extent;
    int m_initialIndex;
    bool m_revealed = false;
};
