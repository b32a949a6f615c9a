#pragma once

#include "app/core/app_enums.h"
#include "view/page/reader/ui/reader_panel_host.h"

#include <QPointer>
#include <QWidget>

class BookNotesList;
class PdfRenderQueue;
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

// Page thumbnails in two columns of square cells, each the page on white paper under the
// background's filter above its label; the current page's label is in the primary colour; a tap
// opens the page. Only cells in view are rendered (on the reader's render worker, after the
// page view's own pages), again when the background changes; far cells give their images up.
class PdfThumbnailsTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kKeptImages = 96;
    explicit PdfThumbnailsTab(QWidget *parent = nullptr);
    ~PdfThumbnailsTab() override;
    QListWidget *grid() const { return m_grid; }
    void refresh();
    // The image a cell shows; null until it is rendered.
    QImage thumbnail(int page) const;
    // Cells in view still waiting for their image.
    int pendingThumbnails() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Cells for the grid's width; images of another size are rendered again.
    void refit();
    void scheduleVisible();
    void renderVisible();
    void fitCells();
    QSize thumbnailPixels(int page) const;
    void onRendered(int page, const QImage &image);

    QListWidget *m_grid;
    QPointer<PdfRenderQueue> m_renderer;
    class QTimer *m_visibleTimer;
    PdfBackgroundType m_background;
    QList<int> m_rendered; // pages with an image, oldest first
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
