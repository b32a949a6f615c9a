/*
 * Shows a tree as a scrolling list of equal rows, and also holds a plain list of fixed-height
 * widgets. The free functions return changed copies of the node lists. A TreeView reads its tree
 * from a controller: setTree() emits treeChanged, and the view then flattens the tree into rows,
 * recomputes depths and repaints. Scrolling to a row is deferred to the event loop and waits until
 * the view is visible. Both lists use revealScrollOffset to decide whether to scroll.
 */
#include "view/widgets/tree_view.h"

#include "theme/kit_theme.h"
#include "view/widgets/icons.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

QList<TreeNode> flattenVisibleNodes(const QList<TreeNode> &nodes)
{
    QList<TreeNode> out;
    std::function<void(const QList<TreeNode> &)> walk = [&](const QList<TreeNode> &list) {
        for (const TreeNode &node : list) {
            // Each row is a full copy that keeps its children, even when collapsed; the depth
            // calculation and the expand symbol depend on them.
            out << node;
            if (node.expanded && !node.children.isEmpty())
                walk(node.children);
        }
    };
    walk(nodes);
    return out;
}

QList<TreeNode> toggleTreeNode(const QList<TreeNode> &nodes, int id)
{
    QList<TreeNode> out;
    out.reserve(nodes.size());
    // Iterates by value so the input stays untouched. The recursion goes on below a match, so
    // every node with this id is flipped.
    for (TreeNode node : nodes) {
        if (node.id == id)
            node.expanded = !node.expanded;
        node.children = toggleTreeNode(node.children, id);
        out << node;
    }
    return out;
}

// Climbs from the row towards the top, moving to each parent it finds. For rows A, B, C, where A
// holds B and B holds C, index 2 matches B and then A, giving 2. A root matches nothing and gives
// 0.
int treeNodeDepth(const QList<TreeNode> &rows, int index)
{
    int depth = 0;
    int current = index;
    for (int n = index - 1; n >= 0; --n) {
        const int wanted = rows[current].id;
        const auto &children = rows[n].children;
        if (std::any_of(children.begin(), children.end(), [wanted](const TreeNode &c) { return c.id == wanted; })) {
            ++depth;
            current = n;
        }
    }
    return depth;
}

// Takes the first match depth first. A found path holds at least the id itself, so an empty list
// can only mean that the id is absent.
QList<int> treeNodePath(const QList<TreeNode> &nodes, int id)
{
    for (const TreeNode &node : nodes) {
        if (node.id == id)
            return { id };
        QList<int> below = treeNodePath(node.children, id);
        if (!below.isEmpty()) {
            below.prepend(node.id);
            return below;
        }
    }
    return {};
}

QList<TreeNode> expandTreePath(const QList<TreeNode> &nodes, const QList<int> &path)
{
    QList<TreeNode> out;
    out.reserve(nodes.size());
    for (TreeNode node : nodes) {
        // The target is on the path too, so its own children are shown as well.
        if (path.contains(node.id))
            node.expanded = true;
        node.children = expandTreePath(node.children, path);
        out << node;
    }
    return out;
}

QList<TreeNode> setTreeExpanded(const QList<TreeNode> &nodes, bool expanded)
{
    QList<TreeNode> out;
    out.reserve(nodes.size());
    for (TreeNode node : nodes) {
        // Leaves keep their flag as it was.
        if (!node.children.isEmpty())
            node.expanded = expanded;
        node.children = setTreeExpanded(node.children, expanded);
        out << node;
    }
    return out;
}

// For example, row 20 at 35 px has its top at 700. With offset 0 and a 400 px viewport that is out
// of range, so the result is 700, or 600 if that is the maximum. A negative index means there is
// nothing to reveal.
std::optional<int> revealScrollOffset(int index, int extent, int offset, int viewport, int maximum)
{
    if (index < 0)
        return std::nullopt;
    const int top = index * extent;
    if (top >= offset && top <= offset + viewport)
        return std::nullopt;
    return std::min(top, maximum);
}

void TocTreeController::setTree(QList<TreeNode> tree)
{
    m_tree = std::move(tree);
    Q_EMIT treeChanged();
}

int TocTreeController::scrollOffset() const { return m_list ? m_list->verticalScrollBar()->value() : 0; }

// An unknown id changes neither the tree nor the scroll position. Otherwise the path is expanded
// first, because the row index is only right for the tree with all ancestors open.
void revealTreeNode(TocTreeController &controller, int id)
{
    const QList<int> path = treeNodePath(controller.tree(), id);
    if (path.isEmpty())
        return;
    controller.setTree(expandTreePath(controller.tree(), path));
    const QList<TreeNode> rows = flattenVisibleNodes(controller.tree());
    int index = -1;
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].id == id) {
            index = i;
            break;
        }
    // Without an attached TreeView only the expansion takes effect. The index is stored and
    // applied later, when the view has its size.
    if (auto *view = qobject_cast<TreeView *>(controller.list())) {
        view->m_pendingIndex = index;
        view->scheduleReveal();
    }
}

TreeView::TreeView(Options options, QWidget *parent) : QAbstractScrollArea(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("TreeView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(TocTreeController::kRowHeight);
    // A controller passed in is held as a plain pointer and used for the view's whole life, so it
    // must outlive the view. One made here is the view's child.
    m_controller = m_options.controller ? m_options.controller : new TocTreeController(this);
    // Attaching and connecting come before setTree(), since its signal is what fills the rows and
    // the reveal looks up the attached list.
    m_controller->attach(this);
    connect(m_controller, &TocTreeController::treeChanged, this, [this] { rebuildRows(); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
    m_controller->setTree(m_options.nodes);
    if (m_options.selectedId)
        revealTreeNode(*m_controller, *m_options.selectedId);
}

// The expansion flags of the given nodes take effect. Clicks on expand symbols change only the
// controller's tree, so they are not carried over.
void TreeView::setNodes(QList<TreeNode> nodes)
{
    m_options.nodes = std::move(nodes);
    m_controller->setTree(m_options.nodes);
    if (m_options.selectedId)
        revealTreeNode(*m_controller, *m_options.selectedId);
}

void TreeView::setSelectedId(std::optional<int> id)
{
    if (id == m_options.selectedId)
        return;
    m_options.selectedId = id;
    // Clearing the selection needs only the repaint below; a new id also opens its ancestors and
    // scrolls to it.
    if (id)
        revealTreeNode(*m_controller, *id);
    viewport()->update();
}

void TreeView::setTreeStyle(bool treeStyle)
{
    if (treeStyle == m_options.treeStyle)
        return;
    m_options.treeStyle = treeStyle;
    // The argument is taken by value, so the nodes are copied before the member is overwritten.
    setNodes(m_options.nodes);
}

void TreeView::rebuildRows()
{
    m_rows = flattenVisibleNodes(m_controller->tree());
    m_depths.resize(m_rows.size());
    // Depths follow the rule of the rows above; parents are tracked on a stack to stay linear.
    QList<QPair<int, int>> stack; // (row index, depth)
    for (int i = 0; i < m_rows.size(); ++i) {
        int depth = 0;
        // The stack holds the ancestor chain of the previous row, and rows that are not this row's
        // parent are popped. With A holding B and D, and B holding C, the stack at D is A, B, C; C
        // and B go, A matches, and D gets depth 1. An emptied stack means a root.
        while (!stack.isEmpty()) {
            const TreeNode &parent = m_rows[stack.last().first];
            const int id = m_rows[i].id;
            // A collapsed row has no visible children, so it must not claim a later row that
            // happens to share a child's id.
            if (parent.expanded
                && std::any_of(parent.children.begin(), parent.children.end(),
                               [id](const TreeNode &c) { return c.id == id; })) {
                depth = stack.last().second + 1;
                break;
            }
            stack.removeLast();
        }
        m_depths[i] = depth;
        stack.append({ i, depth });
    }
    updateScrollRange();
    viewport()->update();
}

// 20 rows make 700 px, so a 400 px viewport scrolls from 0 to 300. Content shorter than the
// viewport gives a range of 0.
void TreeView::updateScrollRange()
{
    const int total = int(m_rows.size()) * TocTreeController::kRowHeight;
    verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
}

void TreeView::scheduleReveal()
{
    // Runs once control returns to the event loop, when pending layout can have settled. Passing
    // this as context drops the call if the view is destroyed first.
    QTimer::singleShot(0, this, [this] { applyPendingScroll(); });
}

void TreeView::applyPendingScroll()
{
    // While hidden, the index stays pending and showEvent() schedules another try.
    if (!m_pendingIndex || !isVisible())
        return;
    // The reveal is capped at the scroll bar's maximum, so the range has to be current first.
    updateScrollRange();
    const std::optional<int> offset
        = revealScrollOffset(*m_pendingIndex, TocTreeController::kRowHeight, verticalScrollBar()->value(),
                             viewport()->height(), verticalScrollBar()->maximum());
    // Cleared even when no scrolling was needed; otherwise a later resize would pull the user back
    // to this row.
    m_pendingIndex.reset();
    if (offset)
        verticalScrollBar()->setValue(*offset);
}

void TreeView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    scheduleReveal();
}

void TreeView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    scheduleReveal();
}

int TreeView::startPadding(int index) const { return 10 * m_depths.value(index); }

// Subtracts the scroll offset, so rows above the visible part have a negative top. Row 3 at offset
// 50 starts at 105 - 50 = 55.
QRect TreeView::rowRect(int index) const
{
    return QRect(0, index * TocTreeController::kRowHeight - verticalScrollBar()->value(), viewport()->width(),
                 TocTreeController::kRowHeight);
}

// Used both to draw the symbol and to test clicks on it, so the two cannot drift apart.
QRect TreeView::expandSymbolRect(int index) const
{
    const QRect row = rowRect(index);
    return QRect(startPadding(index), row.top() + (row.height() - 30) / 2, 20, 30);
}

void TreeView::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const KitColorScheme &colors = currentAppTheme().colors;
    const int extent = TocTreeController::kRowHeight;
    // Paints only rows that touch the viewport. At offset 50 with a height of 400 these are rows 1
    // (50 / 35) to 12 (450 / 35), limited to the rows that exist.
    const int first = std::max(0, verticalScrollBar()->value() / extent);
    const int last = std::min(int(m_rows.size()) - 1, (verticalScrollBar()->value() + viewport()->height()) / extent);
    QFont titleFont = font();
    for (int i = first; i <= last; ++i) {
        const TreeNode &node = m_rows[i];
        const QRect row = rowRect(i);
        // An empty selectedId equals no id, so nothing is highlighted then.
        const bool selected = m_options.highlightSelected && m_options.selectedId == node.id;
        if (selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(colorWithOpacity(colors.primary, 0.1));
            p.drawRoundedRect(row.adjusted(2, 1, -2, -1), 4, 4);
        }
        // At depth 1 the indent is 10. In tree style a parent's title starts at 30 and a leaf's at
        // 40; in flat style they start at 40 and 20.
        int x = startPadding(i);
        if (!node.children.isEmpty()) {
            p.setFont(materialIconFont(20));
            p.setPen(colors.foreground);
            p.drawText(expandSymbolRect(i), Qt::AlignRight | Qt::AlignVCenter,
                       node.expanded ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"));
            x += 20;
        } else if (m_options.treeStyle) {
            x += 30;
        }
        if (!m_options.treeStyle) {
            x += 10;
            QPen line(colors.border);
            line.setWidthF(0.5);
            p.setPen(line);
            p.drawLine(QPointF(row.left(), row.bottom() + 0.75), QPointF(row.right(), row.bottom() + 0.75));
        }
        QFont f = titleFont;
        if (selected)
            f.setPixelSize(14);
        p.setFont(f);
        p.setPen(selected ? colors.primary : colors.foreground);
        const QRect text(x, row.top(), std::max(0, row.width() - x - 4), row.height());
        // At most two lines, the second elided.
        const QFontMetrics fm(f);
        // The layout only finds where the first line breaks; the text itself is drawn with
        // drawText() below.
        QTextLayout layout(node.title, f);
        layout.beginLayout();
        QStringList lines;
        while (lines.size() < 2) {
            QTextLine tl = layout.createLine();
            if (!tl.isValid())
                break;
            tl.setLineWidth(text.width());
            // The second line takes the rest of the title and is elided when it does not fit.
            lines << (lines.isEmpty() ? node.title.mid(tl.textStart(), tl.textLength())
                                      : fm.elidedText(node.title.mid(tl.textStart()), Qt::ElideRight, text.width()));
        }
        layout.endLayout();
        const int height = fm.height() * int(lines.size());
        int y = text.top() + (text.height() - height) / 2;
        for (const QString &line : lines) {
            p.drawText(QRect(text.left(), y, text.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       line.trimmed());
            y += fm.height();
        }
    }
}

// Accepting the press keeps it from going on to the parent, so the matching release is delivered
// here.
void TreeView::mousePressEvent(QMouseEvent *event) { event->accept(); }

void TreeView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Adds the scroll offset to turn the viewport position into a row: y 60 at offset 50 gives 110
    // / 35, row 3.
    const int index = (event->position().toPoint().y() + verticalScrollBar()->value()) / TocTreeController::kRowHeight;
    if (index < 0 || index >= m_rows.size())
        return;
    // A copy, because setTree() rebuilds m_rows and would invalidate a reference into it; the tap
    // action may do the same.
    const TreeNode node = m_rows[index];
    // Only the symbol of a node with children toggles it. A click elsewhere on the row, or
    // anywhere on a leaf, is a tap.
    if (!node.children.isEmpty() && expandSymbolRect(index).contains(event->position().toPoint())) {
        m_controller->setTree(toggleTreeNode(m_controller->tree(), node.id));
        return;
    }
    if (m_options.onTap)
        m_options.onTap(node.value);
}

FixedExtentList::FixedExtentList(std::function<QWidget *(int)> itemBuilder, int itemCount, int itemExtent,
                                 int initialIndex, QWidget *parent)
    : QAbstractScrollArea(parent), m_extent(itemExtent), m_initialIndex(initialIndex)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(itemExtent);
    // Builds every item up front. The builder must return a widget for each index, and the
    // viewport becomes its parent and owner.
    for (int i = 0; i < itemCount; ++i) {
        QWidget *w = itemBuilder(i);
        w->setParent(viewport());
        m_items << w;
    }
}

void FixedExtentList::place()
{
    const int total = int(m_items.size()) * m_extent;
    verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    // Read after setRange(), which may have pulled the value back into the new range.
    const int offset = verticalScrollBar()->value();
    for (int i = 0; i < m_items.size(); ++i)
        m_items[i]->setGeometry(0, i * m_extent - offset, viewport()->width(), m_extent);
}

void FixedExtentList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    place();
}

// Scrolling sets each item's geometry again from the new offset, so the deltas are not needed.
void FixedExtentList::scrollContentsBy(int, int) { place(); }

void FixedExtentList::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    // Reveals on the first show only, so hiding and showing the list again keeps the user's
    // position.
    if (m_revealed)
        return;
    m_revealed = true;
    QTimer::singleShot(0, this, [this] {
        // Sets the range for the final viewport size before the maximum is read below.
        place();
        if (const auto offset = revealScrollOffset(m_initialIndex, m_extent, verticalScrollBar()->value(),
                                                   viewport()->height(), verticalScrollBar()->maximum()))
            verticalScrollBar()->setValue(*offset);
    });
}
