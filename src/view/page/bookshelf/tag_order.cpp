/*
 * Turns a drag in the tag list into a fully renumbered order.
 */
#include "view/page/bookshelf/tag_order.h"

QList<BookTag> reorderedTags(QList<BookTag> order, int oldIndex, int newIndex, int kindRows)
{
    oldIndex -= kindRows;
    newIndex -= kindRows;
    // The target still counts the moved tag's old place: with 4 built-in rows, dragging from 4 to
    // 7 gives 0 and 2, so A, B, C becomes B, C, A.
    if (newIndex > oldIndex)
        --newIndex;
    newIndex = std::max(newIndex, 0);
    if (oldIndex >= 0 && oldIndex < order.size()) {
        const BookTag moved = order.takeAt(oldIndex);
        order.insert(std::min<qsizetype>(newIndex, order.size()), moved);
    }
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i].sortIndex = std::optional<qint64>(i);
    return order;
}

QString tagSelectionTitle(int count) { return QStringLiteral("已选 %1 个").arg(count); }
