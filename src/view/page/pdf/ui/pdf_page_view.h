#pragma once

#include "app/core/app_enums.h"
#include "view/page/pdf/pdf_layout.h"
#include "view/page/pdf/pdf_page_render.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QPolygonF>
#include <QPointer>
#include <QVariantAnimation>

#include <functional>
#include <list>

class PdfReaderController;
class PdfViewerController;

// The view's background colour for a type (none: the theme's background).
QColor pdfViewerBackground(PdfBackgroundType type);

// Opens a web link of a PDF page: http and https only. Tests replace it.
void setPdfLinkOpener(std::function<bool(const QUrl &)> opener);

// The pages of the open PDF book, laid out by the reader's settings (a row, a column or a
// column of pairs) and drawn from page images rendered off the UI thread: the pages in view first
// (the page being read before the others), then one view ahead in the direction of reading and
// one behind. Images of the pages in and around the view stay, others only in a small cache.
// While a page's image at the new size is on its way, an image of it at another size is drawn
// scaled. A page that cannot be drawn shows an error page with the reason. Reports the page
// being read to the controller, follows its page requests, zooms with Ctrl + wheel, the zoom
// controls and a double click, and follows links on a click.
class PdfReaderView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr qint64 kCacheBytes = 104857600;
    // Images beyond the pages in and around the view are kept up to this much.
    static constexpr qint64 kSpareCacheBytes = 16 * 1024 * 1024;
    static const QList<double> &zoomSteps();

    PdfReaderView(PdfReaderController &controller, PdfViewerController &viewer, QWidget *parent = nullptr);
    ~PdfReaderView() override;

    double zoom() const { return m_zoom; }
    const PdfPageLayout &pageLayout() const { return m_layout; }
    // The page rectangle in viewport pixels.
    QRectF pageRectInView(int page) const;
    // The page (0-based) the reader is on: the one covering the most of the view.
    int currentPage() const;
    // Applies the settings (layout, pager, background) and lays out again.
    void applySettings(PdfLayoutDirection direction, PdfPagerType pager, PdfBackgroundType background);
    // Off: a drag selects the text of the page it starts on instead of panning.
    void setDragMode(bool on);
    bool dragMode() const { return m_dragMode; }
    void goToPage(int pageNumber, int durationMs);
    void setZoom(double zoom, int durationMs, std::optional<QPointF> about = std::nullopt);
    // One step up or down the zoom ladder, wrapping at the ends.
    void stepZoom(int direction, std::optional<QPointF> about = std::nullopt);
    qint64 cachedBytes() const { return m_cacheBytes; }
    // Renders of the view waiting or under way.
    int pendingRenders() const;
    // Every page in view shows its image at the view's size (or its error page).
    bool viewComplete() const;
    // Some image of the page is at hand (at any size): the page shows a picture, not blank paper.
    bool hasPicture(int page) const;
    // The error text a page shows; empty while it shows its image (or nothing yet).
    QString pageError(int page) const;
    // Follows a link at a viewport point; true when there was one.
    bool followLinkAt(QPointF point);
    // The selected text (empty when none), its page (-1 when none) and its outline in page points.
    QString selectedText() const { return m_selectionText; }
    int selectionPage() const { return m_selectionText.isEmpty() ? -1 : m_selectPage; }
    const QList<QPolygonF> &selectionBounds() const { return m_selectionBounds; }
    void clearSelection();
    // Puts the selected text on the clipboard (Ctrl+C); nothing when none is selected.
    void copySelection();
    // The page under a viewport point and the point in that page's points; -1 when none.
    int pageAt(QPointF point, QPointF *inPage = nullptr) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct CachedPage {
        int page = 0;
        QImage image;
        PdfPageFault fault = PdfPageFault::none;
        qint64 bytes = 0;
    };
    void relayout();
    void updateScrollBars();
    void reportState();
    void reportPage();
    // Hands the renderer the pages the view wants now, in order, and trims the cache.
    void scheduleRenders();
    QList<int> wantedPages() const;
    QSize pagePixels(int page) const;
    void onRendered(const PdfRenderQueue::Job &job, const PdfPageImage &result);
    QString cacheKey(int page, QSize pixels) const;
    void remember(const QString &key, CachedPage entry);
    void trimCache(const QList<int> &keep);
    const CachedPage *anyImageOf(int page) const;
    void drawErrorPage(QPainter &p, const QRectF &r, const QString &reason) const;
    double documentScale() const { return m_zoom; }
    QPointF contentOffset() const;

    PdfReaderController &m_controller;
    PdfViewerController &m_viewer;
    QPointer<PdfRenderQueue> m_renderer; // the open reader's, gone when it closes
    PdfLayoutDirection m_direction = PdfLayoutDirection::vertical;
    PdfPagerType m_pager = PdfPagerType::single;
    PdfBackgroundType m_background = PdfBackgroundType::none;
    PdfPageLayout m_layout;
    double m_zoom = 1.0;
    bool m_dragMode = true;
    bool m_fitted = false;
    QHash<QString, CachedPage> m_cache;
    std::list<QString> m_lru;
    qint64 m_cacheBytes = 0;
    bool m_forward = true;    // the direction of the last scroll: ahead is rendered before behind
    bool m_relayingOut = false; // the scroll bars move under a new layout: no page is read meanwhile
    QVariantAnimation m_scrollAnimation;
    QPoint m_pressPos;
    QPoint m_pressScroll;
    bool m_dragging = false;
    bool m_pressed = false;
    int m_reportedPage = -1;
    int m_targetPage = -1; // page number an animated move is going to
    int m_selectPage = -1;
    QPointF m_selectStart;
    QString m_selectionText;
    QList<QPolygonF> m_selectionBounds;
};
