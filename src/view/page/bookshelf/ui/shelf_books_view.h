#pragma once

#include "app/core/app_enums.h"
#include "view/page/bookshelf/shelf_filters.h"
#include "sync/ui/sync_state_icon.h"
#include "view/page/bookshelf/ui/book_cover.h"

#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>

#include <functional>

class CoverImageCache;
class ShelfBookModel;

// The options of the three layouts as the views draw them.
struct ShelfViewOptions {
    BookshelfLayoutType layout = BookshelfLayoutType::grid;
    GridOptions grid;
    bool listUseCard = false;
    bool listShowRating = true;
    bool listShowTags = true;
    static ShelfViewOptions fromSettings();
};

// Paints one book of the grid, list or simple layout from the model's BookDetail.
class ShelfItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ShelfItemDelegate(ShelfBookModel *model, CoverImageCache *covers, QObject *parent = nullptr);

    void setOptions(const ShelfViewOptions &options) { m_options = options; }
    const ShelfViewOptions &options() const { return m_options; }
    // The grid's geometry for the current view width (set by the view).
    void setGrid(const GridGeometry &grid) { m_grid = grid; }
    const GridGeometry &grid() const { return m_grid; }
    // The width of a list or simple row (the view's width less its side spaces).
    void setRowWidth(int width) { m_rowWidth = width; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The item's menu button, or an empty rectangle where it has none.
    QRect menuButtonRect(const QRect &itemRect, const QModelIndex &index) const;
    // The cover of the grid item (the whole item area used for hits in the other layouts).
    QRectF gridCoverRect(const QRect &itemRect) const;
    // The spinning and filling of the sync icons drawn by this delegate.
    SyncIconMotion *syncMotion() const { return m_syncMotion; }
    // Where the sync state of a book comes from (the sync controller; tests put their own).
    void setSyncStateSource(std::function<SyncIconView(const QString &bookId)> source);

private:
    void paintGrid(QPainter &p, const QRect &rect, const BookDetail &detail, const ShelfColors &colors) const;
    void paintList(QPainter &p, const QRect &rect, const BookDetail &detail, bool last, const ShelfColors &colors) const;
    void paintSimple(QPainter &p, const QRect &rect, const BookDetail &detail, const ShelfColors &colors) const;
    BookCoverSpec coverSpec(const BookDetail &detail, double width) const;
    bool showSyncIcon(const BookDetail &detail) const;
    SyncIconView syncIcon(const BookDetail &detail) const;
    int listItemHeight(const BookDetail &detail, int width, bool last) const;
    QRect listMenuRect(const QRect &rect, const QModelIndex &index) const;

    ShelfBookModel *m_model;
    CoverImageCache *m_covers;
    ShelfViewOptions m_options;
    GridGeometry m_grid;
    int m_rowWidth = 0;
    SyncIconMotion *m_syncMotion;
    std::function<SyncIconView(const QString &)> m_syncState;
};

// The book list of the shelf body: a list view over the shelf model whose delegate draws the
// current layout; only the rows in view are painted. Taps, long presses, secondary clicks and
// the item menu buttons come out as signals.
class ShelfBooksView : public QListView {
    Q_OBJECT
public:
    ShelfBooksView(ShelfBookModel *model, CoverImageCache *covers, QWidget *parent = nullptr);

    ShelfItemDelegate *shelfDelegate() const { return m_delegate; }
    // Re-reads the layout settings and lays the items out again.
    void applySettings();

Q_SIGNALS:
    void bookTapped(const BookDetail &detail);
    void bookLongPressed(const BookDetail &detail, const QPoint &globalPos);
    // A secondary click (at its position) or the item's menu button (anchored at the button).
    void bookMenuRequested(const BookDetail &detail, const QPoint &globalPos, const QRect &anchor);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void updateGeometryForWidth();
    int gridLayoutWidth() const;
    const BookDetail *detailAt(const QModelIndex &index) const;

    ShelfBookModel *m_model;
    ShelfItemDelegate *m_delegate;
    QTimer m_longPress;
    QPersistentModelIndex m_pressed;
    QPoint m_pressPos;
    bool m_longPressFired = false;
};
