#pragma once

#include "app/core/app_enums.h"
#include "view/page/pdf/pdf_layout.h"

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
class QPdfPageRenderer;

// The colour filter of a background type applied to a rendered page: green and yellow multiply
// the channels, dark inverts.
QImage applyPdfBackgroundFilter(QImage image, PdfBackgroundType type);
// A white page under the type's filter.
QColor pdfPaperColour(PdfBackgroundType type);
// The view's background colour for a type (none: the theme's background).
QColor pdfViewerBackground(PdfBackgroundType type);

// Opens a web link of a PDF page: http and https only. Tests replace it.
void setPdfLinkOpener(std::function<bool(const QUrl &)> opener);

// The pages of the open PDF book, laid out by the reader's settings (a row, a column or a
// column of pairs) and drawn from page images rendered off the UI thread and kept in a cache of
// at most 100 MB. Reports the page being read to the controller, follows its page requests,
// zooms with Ctrl + wheel, the zoom controls and a double click, and follows links on a click.
class PdfReaderView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr qint64 kCacheBytes = 104857600;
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
    int pendingRenders() const { return int(m_pending.size()); }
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
        QImage image;
        qint64 bytes = 0;
    };
    void relayout();
    void updateScrollBars();
    void reportState();
    void reportPage();
    void requestRender(int page, QSize pixels);
    void onRendered(int page, QSize size, const QImage &image, quint64 requestId);
    QString cacheKey(int page, QSize pixels) const;
    void remember(const QString &key, QImage image);
    double documentScale() const { return m_zoom; }
    QPointF contentOffset() const;

    PdfReaderController &m_controller;
    PdfViewerController &m_viewer;
    QPdfPageRenderer *m_renderer;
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
    QHash<quint64, QString> m_pending; // render request id -> cache key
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
