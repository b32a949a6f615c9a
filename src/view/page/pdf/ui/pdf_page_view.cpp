#include "view/page/pdf/ui/pdf_page_view.h"

#include "app/core/logger.h"
#include "theme/kit_theme.h"
#include "view/page/pdf/pdf_reader_controller.h"
#include "view/page/pdf/pdf_reader_session.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QPdfPageRenderer>
#include <QPdfSelection>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>

#include <cmath>

namespace {
std::function<bool(const QUrl &)> &linkOpener()
{
    static std::function<bool(const QUrl &)> opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return opener;
}

const Logger &viewLog() { return Logger::get(QStringLiteral("PdfReaderView")); }
} // namespace

void setPdfLinkOpener(std::function<bool(const QUrl &)> opener)
{
    linkOpener() = opener ? std::move(opener) : [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

QImage applyPdfBackgroundFilter(QImage image, PdfBackgroundType type)
{
    if (type == PdfBackgroundType::none || image.isNull())
        return image;
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (type == PdfBackgroundType::dark) {
        image.invertPixels(QImage::InvertRgb);
        return image;
    }
    const double r = type == PdfBackgroundType::huyan ? 0.8 : 0.87;
    const double g = 0.87;
    const double b = 0.76;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            line[x] = qRgba(int(qRed(c) * r), int(qGreen(c) * g), int(qBlue(c) * b), qAlpha(c));
        }
    }
    return image;
}

QColor pdfViewerBackground(PdfBackgroundType type)
{
    switch (type) {
    case PdfBackgroundType::huyan: return QColor(QStringLiteral("#CDDAC1"));
    case PdfBackgroundType::yangpi: return QColor(QStringLiteral("#EBD6B9"));
    // White under the inversion.
    case PdfBackgroundType::dark: return QColor(Qt::black);
    case PdfBackgroundType::none: break;
    }
    return currentAppTheme().colors.background;
}

QColor pdfPaperColour(PdfBackgroundType type)
{
    switch (type) {
    case PdfBackgroundType::huyan: return QColor(qRound(255 * 0.8), qRound(255 * 0.87), qRound(255 * 0.76));
    case PdfBackgroundType::yangpi: return QColor(qRound(255 * 0.87), qRound(255 * 0.87), qRound(255 * 0.76));
    case PdfBackgroundType::dark: return QColor(Qt::black);
    case PdfBackgroundType::none: break;
    }
    return QColor(Qt::white);
}

const QList<double> &PdfReaderView::zoomSteps()
{
    static const QList<double> steps { 0.1, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0, 5.0 };
    return steps;
}

PdfReaderView::PdfReaderView(PdfReaderController &controller, PdfViewerController &viewer, QWidget *parent)
    : QAbstractScrollArea(parent), m_controller(controller), m_viewer(viewer), m_renderer(new QPdfPageRenderer(this))
{
    setObjectName(QStringLiteral("PdfReaderView"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(false);
    m_renderer->setRenderMode(QPdfPageRenderer::RenderMode::MultiThreaded);
    m_renderer->setDocument(&controller.document());
    connect(m_renderer, &QPdfPageRenderer::pageRendered, this,
            [this](int page, QSize size, const QImage &image, QPdfDocumentRenderOptions, quint64 id) { onRendered(page, size, image, id); });
    m_scrollAnimation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_scrollAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const QPointF p = v.toPointF();
        horizontalScrollBar()->setValue(int(std::lround(p.x())));
        verticalScrollBar()->setValue(int(std::lround(p.y())));
    });
    // The pages an animated move passes are not read; the page it ends on is.
    connect(&m_scrollAnimation, &QVariantAnimation::finished, this, [this] {
        m_targetPage = -1;
        reportPage();
    });
    connect(&m_controller, &PdfReaderController::goToPageRequested, this,
            [this](int index, int ms) { goToPage(index + 1, ms); });
    connect(&m_viewer, &PdfViewerController::goToPageRequested, this, &PdfReaderView::goToPage);
    connect(&m_viewer, &PdfViewerController::zoomRequested, this, [this](double z, int ms) { setZoom(z, ms); });
    horizontalScrollBar()->setSingleStep(25);
    verticalScrollBar()->setSingleStep(25);
    relayout();
}

PdfReaderView::~PdfReaderView() { m_renderer->setDocument(nullptr); }

void PdfReaderView::applySettings(PdfLayoutDirection direction, PdfPagerType pager, PdfBackgroundType background)
{
    const bool layoutChanged = direction != m_direction || pager != m_pager;
    if (background != m_background) {
        m_background = background;
        // The filter is part of each cached image.
        m_cache.clear();
        m_lru.clear();
        m_cacheBytes = 0;
    }
    m_direction = direction;
    m_pager = pager;
    if (layoutChanged) {
        const int page = m_controller.pageIndex();
        relayout();
        goToPage(page + 1, 0);
    }
    viewport()->update();
}

void PdfReaderView::relayout()
{
    QList<QSizeF> sizes;
    QPdfDocument &doc = m_controller.document();
    for (int i = 0; i < doc.pageCount(); ++i)
        sizes << doc.pagePointSize(i);
    m_layout = layoutPdfPages(sizes, m_direction, m_pager);
    updateScrollBars();
    reportState();
}

void PdfReaderView::updateScrollBars()
{
    const QSize view = viewport()->size();
    const int w = int(std::ceil(m_layout.size.width() * m_zoom));
    const int h = int(std::ceil(m_layout.size.height() * m_zoom));
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setPageStep(view.height());
    horizontalScrollBar()->setRange(0, std::max(0, w - view.width()));
    verticalScrollBar()->setRange(0, std::max(0, h - view.height()));
}

QPointF PdfReaderView::contentOffset() const
{
    // A document narrower (or shorter) than the view stands centred in it.
    const QSize view = viewport()->size();
    const double w = m_layout.size.width() * m_zoom;
    const double h = m_layout.size.height() * m_zoom;
    const double x = w < view.width() ? (view.width() - w) / 2 : -horizontalScrollBar()->value();
    const double y = h < view.height() ? (view.height() - h) / 2 : -verticalScrollBar()->value();
    return QPointF(x, y);
}

QRectF PdfReaderView::pageRectInView(int page) const
{
    if (page < 0 || page >= m_layout.pages.size())
        return {};
    const QRectF r = m_layout.pages[page];
    const QPointF o = contentOffset();
    return QRectF(o.x() + r.x() * m_zoom, o.y() + r.y() * m_zoom, r.width() * m_zoom, r.height() * m_zoom);
}

int PdfReaderView::currentPage() const
{
    const QRectF view(QPointF(0, 0), QSizeF(viewport()->size()));
    int best = -1;
    double bestArea = 0;
    const int reading = m_controller.pageIndex();
    for (int i = 0; i < m_layout.pages.size(); ++i) {
        const QRectF r = pageRectInView(i).intersected(view);
        const double area = r.isEmpty() ? 0 : r.width() * r.height();
        // Among pages showing as much (a pair, a row of whole pages) the page being read stays.
        if (area > bestArea + 1 || (area > 0 && area >= bestArea - 1 && i == reading)) {
            bestArea = std::max(area, bestArea);
            best = i;
        }
    }
    return best;
}

void PdfReaderView::reportState()
{
    const int page = std::clamp(m_controller.pageIndex(), 0, std::max(0, int(m_layout.pages.size()) - 1));
    std::optional<double> whole;
    const QSize view = viewport()->size();
    if (!m_layout.pages.isEmpty() && view.width() > 16 && view.height() > 16) {
        const QRectF r = m_layout.pages[page];
        whole = std::min((view.width() - 2 * kPdfPageMargin) / r.width(), (view.height() - 2 * kPdfPageMargin) / r.height());
    }
    const double cover = m_layout.size.isEmpty() ? 1.0
                                                 : std::max(view.width() / m_layout.size.width(), view.height() / m_layout.size.height());
    m_viewer.report(!m_layout.pages.isEmpty() && view.width() > 0, m_zoom, whole, cover);
}

void PdfReaderView::reportPage()
{
    if (m_targetPage > 0)
        return;
    const int page = currentPage();
    if (page < 0 || page == m_reportedPage)
        return;
    m_reportedPage = page;
    if (page != m_controller.pageIndex())
        m_controller.setPdfPage(page);
}

void PdfReaderView::goToPage(int pageNumber, int durationMs)
{
    const int index = pageNumber - 1;
    if (index < 0 || index >= m_layout.pages.size())
        return;
    const QRectF r = m_layout.pages[index];
    const QSize view = viewport()->size();
    // The page's top edge at the view's top; the last page's bottom edge at the view's bottom.
    double x = (r.left() - kPdfPageMargin) * m_zoom;
    double y = (r.top() - kPdfPageMargin) * m_zoom;
    if (index == m_layout.pages.size() - 1) {
        if (m_direction == PdfLayoutDirection::horizontal)
            x = (r.right() + kPdfPageMargin) * m_zoom - view.width();
        else
            y = (r.bottom() + kPdfPageMargin) * m_zoom - view.height();
    }
    if (m_direction == PdfLayoutDirection::vertical)
        x = horizontalScrollBar()->value();
    else
        y = verticalScrollBar()->value();
    const QPointF target(std::clamp(x, 0.0, double(horizontalScrollBar()->maximum())),
                         std::clamp(y, 0.0, double(verticalScrollBar()->maximum())));
    m_reportedPage = index;
    m_scrollAnimation.stop();
    m_targetPage = -1;
    if (durationMs <= 0) {
        horizontalScrollBar()->setValue(int(std::lround(target.x())));
        verticalScrollBar()->setValue(int(std::lround(target.y())));
        return;
    }
    m_scrollAnimation.setDuration(durationMs);
    m_scrollAnimation.setStartValue(QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()));
    m_scrollAnimation.setEndValue(target);
    m_targetPage = pageNumber;
    m_scrollAnimation.start();
}

void PdfReaderView::setZoom(double zoom, int durationMs, std::optional<QPointF> about)
{
    Q_UNUSED(durationMs);
    zoom = std::clamp(zoom, PdfViewerController::kMinZoom, PdfViewerController::kMaxZoom);
    if (!std::isfinite(zoom) || zoom == m_zoom)
        return;
    const QPointF anchor = about.value_or(QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
    const QPointF docPoint = (anchor - contentOffset()) / m_zoom;
    m_zoom = zoom;
    updateScrollBars();
    const QPointF newView = docPoint * m_zoom;
    horizontalScrollBar()->setValue(int(std::lround(newView.x() - anchor.x())));
    verticalScrollBar()->setValue(int(std::lround(newView.y() - anchor.y())));
    // A move under way was aimed in the old scale: it ends at its page in the new one.
    if (m_targetPage > 0)
        goToPage(m_targetPage, 0);
    reportState();
    viewport()->update();
}

void PdfReaderView::stepZoom(int direction, std::optional<QPointF> about)
{
    const QList<double> &steps = zoomSteps();
    int i = 0;
    if (direction > 0) {
        while (i < steps.size() && steps[i] <= m_zoom + 1e-9)
            ++i;
        if (i >= steps.size())
            i = 0;
    } else {
        i = int(steps.size()) - 1;
        while (i >= 0 && steps[i] >= m_zoom - 1e-9)
            --i;
        if (i < 0)
            i = int(steps.size()) - 1;
    }
    setZoom(steps[i], 200, about);
}

QString PdfReaderView::cacheKey(int page, QSize pixels) const
{
    return QStringLiteral("%1:%2x%3").arg(page).arg(pixels.width()).arg(pixels.height());
}

void PdfReaderView::remember(const QString &key, QImage image)
{
    const qint64 bytes = image.sizeInBytes();
    m_cache.insert(key, CachedPage { std::move(image), bytes });
    m_lru.push_back(key);
    m_cacheBytes += bytes;
    while (m_cacheBytes > kCacheBytes && !m_lru.empty()) {
        const QString oldest = m_lru.front();
        m_lru.pop_front();
        const auto it = m_cache.find(oldest);
        if (it != m_cache.end()) {
            m_cacheBytes -= it->bytes;
            m_cache.erase(it);
        }
    }
}

void PdfReaderView::requestRender(int page, QSize pixels)
{
    const QString key = cacheKey(page, pixels);
    for (const QString &pending : std::as_const(m_pending))
        if (pending == key)
            return;
    const quint64 id = m_renderer->requestPage(page, pixels);
    m_pending.insert(id, key);
}

void PdfReaderView::onRendered(int page, QSize size, const QImage &image, quint64 requestId)
{
    const QString key = m_pending.take(requestId);
    if (key.isEmpty() || key != cacheKey(page, size))
        return;
    remember(key, applyPdfBackgroundFilter(image, m_background));
    viewport()->update();
}

void PdfReaderView::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), pdfViewerBackground(m_background));
    const QRectF view(QPointF(0, 0), QSizeF(viewport()->size()));
    const double dpr = devicePixelRatioF();
    const bool dark = m_background == PdfBackgroundType::dark;
    // The cache reaches one view beyond what shows in each direction.
    const QRectF ahead = view.adjusted(-view.width(), -view.height(), view.width(), view.height());
    for (int i = 0; i < m_layout.pages.size(); ++i) {
        const QRectF r = pageRectInView(i);
        if (!r.intersects(ahead))
            continue;
        const QSize pixels(int(std::ceil(r.width() * dpr)), int(std::ceil(r.height() * dpr)));
        const auto cached = m_cache.constFind(cacheKey(i, pixels));
        if (!r.intersects(view)) {
            if (cached == m_cache.constEnd())
                requestRender(i, pixels);
            continue;
        }
        // A soft shadow under the page; under the inversion a black shadow shows light.
        for (int s = dark ? 1 : 5; s >= 1; --s)
            p.fillRect(r.adjusted(-s, -s, s, s), dark ? QColor(255, 255, 255, 76) : QColor(0, 0, 0, 26 / s));
        // Pages render with a transparent ground: paper first (black under the inversion).
        p.fillRect(r, pdfPaperColour(m_background));
        if (cached != m_cache.constEnd())
            p.drawImage(r, cached->image);
        else
            requestRender(i, pixels);
        if (i == selectionPage()) {
            QColor selection(QStringLiteral("#3B82F6"));
            selection.setAlphaF(0.4);
            p.save();
            p.translate(r.topLeft());
            p.scale(m_zoom, m_zoom);
            p.setPen(Qt::NoPen);
            p.setBrush(selection);
            for (const QPolygonF &polygon : std::as_const(m_selectionBounds))
                p.drawPolygon(polygon);
            p.restore();
        }
    }
}

void PdfReaderView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    if (!m_fitted && viewport()->width() > 16) {
        // The first layout opens at the stored page, the whole page width in view.
        m_fitted = true;
        const double fit = (viewport()->width() - 2 * kPdfPageMargin) / std::max(1.0, m_layout.size.width() - 2 * kPdfPageMargin);
        m_zoom = std::clamp(std::min(fit, 1.5), PdfViewerController::kMinZoom, PdfViewerController::kMaxZoom);
        updateScrollBars();
        goToPage(m_controller.pageIndex() + 1, 0);
    }
    reportState();
}

void PdfReaderView::scrollContentsBy(int, int)
{
    viewport()->update();
    reportPage();
}

void PdfReaderView::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        const int dy = event->angleDelta().y();
        if (dy != 0)
            stepZoom(dy < 0 ? 1 : -1, event->position());
        event->accept();
        return;
    }
    // In a row of pages the wheel moves along the row.
    if (m_direction == PdfLayoutDirection::horizontal && event->angleDelta().x() == 0 && verticalScrollBar()->maximum() == 0) {
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - event->angleDelta().y());
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void PdfReaderView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_dragging = false;
    m_pressPos = event->position().toPoint();
    m_pressScroll = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    clearSelection();
    m_selectPage = m_dragMode ? -1 : pageAt(event->position(), &m_selectStart);
    event->accept();
}

void PdfReaderView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    const QPoint delta = event->position().toPoint() - m_pressPos;
    if (!m_dragging && delta.manhattanLength() > 4)
        m_dragging = true;
    if (m_dragging && m_dragMode) {
        horizontalScrollBar()->setValue(m_pressScroll.x() - delta.x());
        verticalScrollBar()->setValue(m_pressScroll.y() - delta.y());
    } else if (m_dragging && m_selectPage >= 0) {
        // The selection stays on the page the drag started on.
        const QRectF r = pageRectInView(m_selectPage);
        const QPointF at(std::clamp(event->position().x(), r.left(), r.right()), std::clamp(event->position().y(), r.top(), r.bottom()));
        // The engine selects only between two points on characters: off the text the selection
        // keeps what the pointer reached last.
        const QPdfSelection selection = m_controller.document().getSelection(m_selectPage, m_selectStart, (at - r.topLeft()) / m_zoom);
        if (selection.isValid() && !selection.text().isEmpty()) {
            m_selectionText = selection.text();
            m_selectionBounds = selection.bounds();
            viewport()->update();
        }
    }
}

void PdfReaderView::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && !m_dragging && event->button() == Qt::LeftButton;
    m_pressed = false;
    m_dragging = false;
    if (click)
        followLinkAt(event->position());
}

void PdfReaderView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        stepZoom(1, event->position());
}

void PdfReaderView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    switch (event->key()) {
    case Qt::Key_PageDown:
        if (m_controller.hasNextPage())
            m_controller.showPdfPage(m_controller.pageIndex() + 1);
        return;
    case Qt::Key_PageUp:
        if (m_controller.hasPreviousPage())
            m_controller.showPdfPage(m_controller.pageIndex() - 1);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

bool PdfReaderView::followLinkAt(QPointF point)
{
    const QList<QList<PdfLink>> &links = m_controller.links();
    for (int i = 0; i < m_layout.pages.size() && i < links.size(); ++i) {
        const QRectF r = pageRectInView(i);
        if (!r.contains(point))
            continue;
        const QPointF share((point.x() - r.x()) / r.width(), (point.y() - r.y()) / r.height());
        for (const PdfLink &link : links[i]) {
            if (!link.area.contains(share))
                continue;
            if (link.targetPage >= 0) {
                m_controller.showPdfPage(link.targetPage);
                return true;
            }
            const QUrl url(link.url, QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            if (url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
                linkOpener()(url);
            } else {
                viewLog().debug(QStringLiteral("a PDF link that is no web address was not opened"));
            }
            return true;
        }
        return false;
    }
    return false;
}

void PdfReaderView::setDragMode(bool on)
{
    m_dragMode = on;
    if (on)
        clearSelection();
}

int PdfReaderView::pageAt(QPointF point, QPointF *inPage) const
{
    for (int i = 0; i < m_layout.pages.size(); ++i) {
        const QRectF r = pageRectInView(i);
        if (!r.contains(point))
            continue;
        if (inPage)
            *inPage = (point - r.topLeft()) / m_zoom;
        return i;
    }
    return -1;
}

void PdfReaderView::clearSelection()
{
    if (m_selectionText.isEmpty() && m_selectionBounds.isEmpty())
        return;
    m_selectionText.clear();
    m_selectionBounds.clear();
    viewport()->update();
}

void PdfReaderView::copySelection()
{
    if (m_selectionText.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(m_selectionText);
}
