/*
 * Places items from left to right and starts a new run when the next one does not fit. place()
 * holds the one wrapping rule: heightForWidth() runs it without moving anything and setGeometry()
 * runs it to position the items, so the height asked for and the runs laid out agree at the same
 * width. Empty items, such as hidden widgets, take neither room nor spacing.
 */
#include "view/widgets/flow_layout.h"

#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(QWidget *parent, int spacing, int runSpacing) : QLayout(parent), m_spacing(spacing), m_runSpacing(runSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items; takeAt() returns null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item) { m_items << item; }

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

QSize FlowLayout::sizeHint() const
{
    // One run of everything: the width it would like; the height comes from heightForWidth.
    int width = 0;
    int height = 0;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += (width > 0 ? m_spacing : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    // An item can have a run to itself, so the largest single minimum counts, not the sum.
    for (const QLayoutItem *item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    place(rect, true);
}

int FlowLayout::place(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int runHeight = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        QSize hint = item->sizeHint();
        hint.setWidth(std::min(hint.width(), std::max(1, area.width())));
        // In a width of 100 with spacing 8, items of 50 and 40 end at 98 and share a run; a third
        // of 30 would start at 106 and wraps. The first item of a run never wraps, as its width is
        // already clamped to the area.
        if (x > area.x() && x + hint.width() > area.x() + area.width()) {
            x = area.x();
            y += runHeight + m_runSpacing;
            runHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_spacing;
        runHeight = std::max(runHeight, hint.height());
    }
    const QMargins m = contentsMargins();
    // The top margin is already in y, so only the bottom one is added.
    return y + runHeight - rect.y() + m.bottom();
}
