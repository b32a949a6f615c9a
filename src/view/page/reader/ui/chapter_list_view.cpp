/*
 * Turns the flat chapter list into the nodes a TreeView shows, in two passes: the first sorts
 * positions into roots and children, the second builds the nodes recursively down from the roots.
 * The view runs it at construction and again in setChapters, so node ids are positions in the list
 * it was last given.
 */
#include "view/page/reader/ui/chapter_list_view.h"

#include "app/core/logger.h"

#include <functional>

QList<TreeNode> chapterTreeNodes(const QList<Chapter> &chapters, bool expanded)
{
    // Children by parent position; a parent that is missing or not before its child makes the
    // chapter a top-level one, so no chapter is lost and no cycle can form.
    QList<QList<int>> children(chapters.size());
    QList<int> roots;
    for (int i = 0; i < chapters.size(); ++i) {
        const std::optional<int> parent = chapters[i].parentIndex;
        if (parent && *parent >= 0 && *parent < i) {
            children[*parent] << i;
            continue;
        }
        // A parent at or after its child is logged; a negative or too large one makes a root
        // silently. Of three chapters, one with parent 5 is a root without a message, since 5 is
        // not below 3.
        if (parent && *parent >= 0 && *parent < chapters.size())
            Logger::get(QStringLiteral("ChapterListView"))
                .error(QStringLiteral("Parent node not found for chapter %1. Adding to root.").arg(chapters[i].index));
        roots << i;
    }
    std::function<TreeNode(int)> build = [&](int i) {
        TreeNode node;
        node.id = i;
        node.title = chapters[i].title;
        node.value = chapters[i].sectionIndex;
        node.expanded = expanded;
        for (int child : children[i])
            node.children << build(child);
        return node;
    };
    QList<TreeNode> nodes;
    for (int i : roots)
        nodes << build(i);
    return nodes;
}

ChapterListView::ChapterListView(const QList<Chapter> &chapters, QWidget *parent)
    : TreeView(TreeView::Options{ chapterTreeNodes(chapters), std::nullopt, {}, nullptr, true, false }, parent),
      m_chapters(chapters)
{
}

void ChapterListView::setChapters(const QList<Chapter> &chapters)
{
    // Replaced together with the nodes, because their ids index this list.
    m_chapters = chapters;
    setNodes(chapterTreeNodes(chapters));
}
