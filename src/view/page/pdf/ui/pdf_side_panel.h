#pragma once

#include "view/page/reader/ui/reader_panel_host.h"

#include <QWidget>

class BookNotesList;
class QLabel;
class QListWidget;
class QStackedWidget;
class ReaderNotesFilter;
class TreeView;

// The outline as a tree with the "read x / n" line; the current entry (by page) is marked, and
// a tap on an entry with a destination goes there.
class PdfOutlineTab : public QWidget {
    Q_OBJECT
public:
    explicit PdfOutlineTab(QWidget *parent = nullptr);
    TreeView *tree() const { return m_tree; }
    QLabel *countLine() const { return m_count; }
    void refresh();
    // Selecting the entry with this index.
    void select(int index);

private:
    TreeView *m_tree;
    QLabel *m_count;
};

// The open book's notes (its page bookmarks) in the shared notes list under the title
// "Bookmark": a tap opens the note's page, deleting removes the rows.
class PdfBookmarksTab : public QWidget {
    Q_OBJECT
public:
    explicit PdfBookmarksTab(QWidget *parent = nullptr);
    BookNotesList *list() const { return m_list; }
    ReaderNotesFilter *filter() const { return m_filter; }
    void refresh();

private:
    ReaderNotesFilter *m_filter;
    BookNotesList *m_list;
};

// Page thumbnails in two columns, rendered off the UI thread under the background's filter; the
// current page's label is in the primary colour; a tap opens the page.
class PdfThumbnailsTab : public QWidget {
    Q_OBJECT
public:
    explicit PdfThumbnailsTab(QWidget *parent = nullptr);
    QListWidget *grid() const { return m_grid; }
    void refresh();

private:
    void render(int page);
    QListWidget *m_grid;
    class QPdfPageRenderer *m_renderer;
};

// Outline, bookmarks and thumbnails behind a tab bar, with the pin button in its header.
class PdfSidePanel : public QWidget {
    Q_OBJECT
public:
    explicit PdfSidePanel(QWidget *parent = nullptr);
    int currentTab() const;
    void setCurrentTab(int tab);
    PdfOutlineTab *outlineTab() const { return m_outline; }
    PdfBookmarksTab *bookmarksTab() const { return m_bookmarks; }
    PdfThumbnailsTab *thumbnailsTab() const { return m_thumbnails; }

private:
    QStackedWidget *m_stack;
    PdfOutlineTab *m_outline;
    PdfBookmarksTab *m_bookmarks;
    PdfThumbnailsTab *m_thumbnails;
};

// The side panel as an overlay reader panel at the left.
class PdfSidePanelOverlay : public ReaderPanel {
    Q_OBJECT
public:
    explicit PdfSidePanelOverlay(QWidget *parent = nullptr);
    MenuViewLayoutDirection dockSide(const QWidget *) const override { return MenuViewLayoutDirection::left; }
    std::optional<double> maxWidth(const QWidget *) const override { return 300; }
};
