#pragma once

#include "data/database/dao/book_dao.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class CoverImageCache;
class ImportQueue;
class QLabel;
class QMenu;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class ShelfBookModel;
class ShelfBooksView;
class ShelfChain;
class ShelfSelectionBar;

// Calls to views that other screens own: the book menu, the tag manager and the WiFi transfer
// page. An entry without a handler is left out of the menus.
struct ShelfHooks {
    // showBookContextMenu(context, book, tag, position): anchored at the position.
    std::function<void(QWidget *context, const BookDetail &book, const BookTag &tag, const QPoint &globalPos)> bookContextMenu;
    // "Tag Management".
    std::function<void(QWidget *context)> tagManager;
    // "WIFI Transfer" with the stored tag code.
    std::function<void(QWidget *context, const QString &tagId)> wifiTransfer;
};
ShelfHooks &shelfHooks();

// The missing-file dialog: "书籍文件不存在" / "Source file not found" with "移除" / "Remove"
// (deletes the book without waiting; button "removeMissingBookButton") and "重新导入" /
// "Re-import" (the import's file dialog; button "reimportBookButton").
QWidget *showMissingBookDialog(QWidget *context, const BookEntry &book);

// The one entry through which views open a book: sync pull, the missing-file dialog or the reader.
void openBook(QWidget *context, const BookEntry &book, const std::optional<BookNotes> &bookmark = std::nullopt,
              bool replace = false);

// The library page: header with tag, search, filter, import records and the add menu; the books
// of the selected tag after the format and author filters in the chosen layout; the count footer
// or the empty state of the tag.
class BookshelfPage : public QWidget {
    Q_OBJECT
public:
    explicit BookshelfPage(QWidget *parent = nullptr);
    BookshelfPage(ShelfChain &chain, ImportQueue &queue, QWidget *parent = nullptr);
    ~BookshelfPage() override;

    ShelfBookModel *model() const { return m_model; }
    ShelfBooksView *booksView() const { return m_view; }
    CoverImageCache *covers() const { return m_covers; }
    const ShelfBookList &shownBooks() const { return m_shown; }
    const BookTag &selectedTag() const { return m_selectedTag; }
    QString footerText() const;
    bool isNarrow() const;
    bool loading() const { return m_loading; }
    bool selectionMode() const { return m_selecting; }
    const QStringList &selectedIds() const { return m_selectedIds; }
    // The selected books that are still shown: what batch actions may act on.
    QStringList actionableSelection() const;

    // The add menu as it would open now (tests trigger its actions).
    QMenu *buildAddMenu();
    QToolButton *addButton() const { return m_addButton; }
    QLineEdit *headerSearch() const { return m_headerSearch; }
    QLineEdit *bodySearch() const { return m_bodySearch; }

    void setSelectionMode(bool on);
    void toggleSelected(const QString &bookId);
    // Replaces the selection (the selection bar's Select All and Deselect All).
    void setSelectedIds(const QStringList &ids);
    void onShelfBookTap(const BookDetail &detail);
    void onShelfBookLongPress(const BookDetail &detail, const QPoint &globalPos);
    // The popups, shown through showAdaptiveDialog; each view is returned.
    QWidget *openFilterTabs();
    QWidget *openLayoutChooser();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void rebuild();
    void updateHeader();
    void openSortMenu();

    ShelfChain &m_chain;
    ImportQueue &m_queue;
    ShelfBookModel *m_model;
    CoverImageCache *m_covers;
    ShelfBooksView *m_view = nullptr;
    QWidget *m_header = nullptr;
    ShelfSelectionBar *m_selectionBar = nullptr;
    QToolButton *m_tagButton = nullptr;
    QLabel *m_title = nullptr;
    QLineEdit *m_headerSearch = nullptr;
    QToolButton *m_filterButton = nullptr;
    QToolButton *m_addButton = nullptr;
    QLineEdit *m_bodySearch = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_emptyHeading = nullptr;
    QLabel *m_emptyMessage = nullptr;
    QLabel *m_footer = nullptr;

    bool m_loading = false;
    bool m_selecting = false;
    QStringList m_selectedIds;
    BookTag m_selectedTag;
    QString m_lastTagId;
    ShelfBookList m_shown;
};
