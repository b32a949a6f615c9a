#pragma once

#include "book/store/book_info.h"
#include "view/widgets/tree_view.h"

#include <QList>

// The chapters as a tree: each chapter under the one its parentIndex names; the node id is the
// chapter's position in the list, its value the chapter's section index.
QList<TreeNode> chapterTreeNodes(const QList<Chapter> &chapters, bool expanded = true);

// The table of contents view: chapters on a TreeView.
class ChapterListView : public TreeView {
    Q_OBJECT
public:
    explicit ChapterListView(const QList<Chapter> &chapters, QWidget *parent = nullptr);
    void setChapters(const QList<Chapter> &chapters);
    const QList<Chapter> &chapters() const { return m_chapters; }

private:
    QList<Chapter> m_chapters;
};
