/*
 * Shows a PDF's pages in a scrollable view and handles zoom, dragging, text selection and links.
 * Page rectangles are kept in document units; the zoom and the scroll bars turn them into view
 * coordinates on demand. Painting uses cached images and then asks the render queue for those
 * still lacking; each result enters the cache and triggers another paint. Scrolling reports the
 * page showing most to the PDF controller, while jumps and zoom requests arrive as signals from
 * the two controllers. m_relayingOut and m_targetPage silence page reports while the view itself
 * moves the scroll bars.
 */
#include "view/page/pdf/ui/pdf_page_view.h"

#include "app/core/logger.h"
#include "i18n/paired_text.h"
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
#include <QPdfSelection>
#include <QScrollBar>
#include <QSet>
#include <QUrl>
#include <QWheelEvent>

#include <cmath>

namespace {
// Kept behind a function so that setPdfLinkOpener() can replace it; until then links go to the
// desktop's own handler.
std::function<bool(const QUrl &)> &linkOpener()
{
    static std::function<bool(const QUrl &)> opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return opener;
}

const Logger &viewLog() { return Logger::get(QStringLiteral("PdfReaderView")); }
} // namespace

// An empty function brings the desktop's handler back, so followLinkAt() can call the opener
// without testing it.
void setPdfLinkOpener(std::function<bool(const QUrl &)> opener)
{
    linkOpener() = opener ? std::move(opener) : [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

// The colour around the pages; the paper itself gets its own from pdfPaperColour(). No background
// type means the theme's colour.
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

// Has to stay in ascending order, since stepZoom() scans it from either end. Its ends equal
// kMinZoom and kMaxZoom, so setZoom() leaves each step as it is.
const QList<double> &PdfReaderView::zoomSteps()
{
    static const QList<double> steps { 0.1, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0, 5.0 };
    return steps;
}

PdfReaderView::PdfReaderView(PdfReaderController &controller, PdfViewerController &viewer, QWidget *parent)
    : QAbstractScrollArea(parent), m_controller(controller), m_viewer(viewer), m_renderer(&controller.renderQueue())
{
    setObjectName(QStringLiteral("PdfReaderView"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Hovering reaches the body's show rule for the bars.
    viewport()->setMouseTracking(true);
    // The queue serves several lanes and announces all their results through one signal, so those
    // of other lanes are left out here.
    connect(m_renderer, &PdfRenderQueue::rendered, this, [this](int lane, const PdfRenderQueue::Job &job, const PdfPageImage &result) {
        if (lane == PdfRenderQueue::ViewLane)
            onRendered(job, result);
    });
    m_scrollAnimation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_scrollAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const QPointF p = v.toPointF();
        horizontalScrollBar()->setValue(int(std::lround(p.x())));
        verticalScrollBar()->setValue(int(std::lround(p.y())));
    });
    // The pages an animated move passes are not read; the page it ends on is.
    connect(&m_scrollAnimation, &QVariantAnimation::finished, this, [this] {
        // Cleared first, because reportPage() stays silent while a target is set.
        m_targetPage = -1;
        reportPage();
    });
    // Two ways of counting meet here: the PDF controller sends an index from 0, while goToPage()
    // and the viewer controller use page numbers from 1.
    connect(&m_controller, &PdfReaderController::goToPageRequested, this,
            [this](int index, int ms) { goToPage(index + 1, ms); });
    connect(&m_viewer, &PdfViewerController::goToPageRequested, this, &PdfReaderView::goToPage);
    // The toolbar's zooms (fit page, fit view, the slider and steps) keep the page being read.
    connect(&m_viewer, &PdfViewerController::zoomRequested, this, [this](double z, int ms) {
        // Taken before the zoom, which holds the view's centre and may leave another page showing
        // most. If the zoom was already in force, a running move still has its target and is left
        // to finish.
        const int reading = m_controller.pageIndex();
        setZoom(z, ms);
        if (m_targetPage < 0 && currentPage() != reading)
            goToPage(reading + 1, 0);
    });
    horizontalScrollBar()->setSingleStep(25);
    verticalScrollBar()->setSingleStep(25);
    relayout();
}

PdfReaderView::~PdfReaderView()
{
    // The reader may have closed first (its worker gone with it).
    if (m_renderer)
        m_renderer->setJobs(PdfRenderQueue::ViewLane, {});
}

// A new background empties the cache, the order list and the byte count together, since
// trimCache() relies on the three agreeing. A new layout keeps the images, whose keys do not
// depend on where a page stands.
void PdfReaderView::applySettings(PdfLayoutDirection direction, PdfPagerType pager, PdfBackgroundType background)
{
    const bool layoutChanged = direction != m_direction || pager != m_pager;
    if (background != m_background) {
        m_background = background;
        // The filter is part of each cached image.
        m_cache.clear();
        m_lru.clear();
        m_cacheBytes = 0;
        if (m_renderer)
            m_renderer->setJobs(PdfRenderQueue::ViewLane, {});
    }
    // Both are stored before relayout() and goToPage(), which read them.
    m_direction = direction;
    m_pager = pager;
    if (layoutChanged) {
        // The page being read before the switch is the page after it.
        const int page = m_controller.pageIndex();
        relayout();
        goToPage(page + 1, 0);
    }
    scheduleRenders();
    viewport()->update();
}

// The layout is in document units at zoom 1, so a change of zoom needs new scroll ranges but no
// new layout.
void PdfReaderView::relayout()
{
    m_layout = layoutPdfPages(m_controller.pageSizes(), m_direction, m_pager);
    // The scroll bars' new ranges move them: what shows meanwhile is not a page being read.
    m_relayingOut = true;
    updateScrollBars();
    m_relayingOut = false;
    reportState();
}

// The range is what the view cannot show: a layout 800 wide at zoom 1.5 takes 1200 pixels and in a
// 1000 pixel view scrolls from 0 to 200. Rounding up keeps a last partial pixel within reach.
// Content that fits gets the range 0 to 0.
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

// Where the layout's origin falls in the view. In a view 1000 wide, content 600 wide starts at x
// 200, while content 1200 wide scrolled by 150 starts at -150. Painting, hit tests and zooming
// build on this one value.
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

// An index outside the layout gives an empty rectangle, which shows nowhere and contains no point.
QRectF PdfReaderView::pageRectInView(int page) const
{
    if (page < 0 || page >= m_layout.pages.size())
        return {};
    const QRectF r = m_layout.pages[page];
    const QPointF o = contentOffset();
    return QRectF(o.x() + r.x() * m_zoom, o.y() + r.y() * m_zoom, r.width() * m_zoom, r.height() * m_zoom);
}

// Picks the page with the largest visible area, or -1 when none shows. Areas within one square
// pixel count as equal: with pages 4 and 5 equally visible and 5 being read, 4 is taken first and
// 5 then replaces it, so a two-column layout does not jump back to the left page.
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

// Gives the viewer controller the readiness, the zoom and both fit scales. The whole-page scale is
// for the page being read, less its margins. The cover scale is for the entire layout: a 1000 by
// 800 view over a 500 by 8000 layout gives the larger of 2 and 0.1, so 2.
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

// Passes on the page showing most, once per change. Moves the view makes itself are left out;
// otherwise an animated jump would mark each page it passes as read.
void PdfReaderView::reportPage()
{
    if (m_targetPage > 0 || m_relayingOut)
        return;
    const int page = currentPage();
    if (page < 0 || page == m_reportedPage)
        return;
    m_reportedPage = page;
    if (page != m_controller.pageIndex())
        m_controller.setPdfPage(page);
}

// Takes a page number from 1 and ignores one outside the layout. With no duration the jump happens
// at once; otherwise the scroll animation makes it.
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
    // The move runs along the layout only; the other axis keeps the user's place.
    if (m_direction == PdfLayoutDirection::vertical)
        x = horizontalScrollBar()->value();
    else
        y = verticalScrollBar()->value();
    // Cut to the scroll range, so an animation does not spend its last part on positions the bars
    // cannot take.
    const QPointF target(std::clamp(x, 0.0, double(horizontalScrollBar()->maximum())),
                         std::clamp(y, 0.0, double(verticalScrollBar()->maximum())));
    // Noted before the scrolling starts, so arriving at this page does not count as a change.
    m_reportedPage = index;
    // Stopping an animation before its end does not emit finished, so the old target has to be
    // cleared by hand below.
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
    // A page number, not an index, with -1 for no move. It is set before start() so that the
    // animation's own scrolling goes unreported.
    m_targetPage = pageNumber;
    m_scrollAnimation.start();
}

// Changes the zoom at once, whatever the duration, and holds the document point under the anchor,
// by default the view's centre. With scroll 500 in a view 1000 wide, the centre lies at document x
// 1000 at zoom 1; at zoom 2 that is 2000, so the scroll becomes 2000 - 500 = 1500.
void PdfReaderView::setZoom(double zoom, int durationMs, std::optional<QPointF> about)
{
    Q_UNUSED(durationMs);
    zoom = std::clamp(zoom, PdfViewerController::kMinZoom, PdfViewerController::kMaxZoom);
    if (!std::isfinite(zoom) || zoom == m_zoom)
        return;
    const QPointF anchor = about.value_or(QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
    const QPointF docPoint = (anchor - contentOffset()) / m_zoom;
    m_zoom = zoom;
    m_relayingOut = true;
    // The ranges come before the values: a scroll bar cuts a value to its range, so after zooming
    // in the old range would stop the view short.
    updateScrollBars();
    const QPointF newView = docPoint * m_zoom;
    horizontalScrollBar()->setValue(int(std::lround(newView.x() - anchor.x())));
    verticalScrollBar()->setValue(int(std::lround(newView.y() - anchor.y())));
    m_relayingOut = false;
    // A move under way was aimed in the old scale: it ends at its page in the new one.
    if (m_targetPage > 0)
        goToPage(m_targetPage, 0);
    reportState();
    viewport()->update();
}

// Goes to the nearest listed step strictly beyond the present zoom: from 1.1 up to 1.25 or down to
// 1.0. Past an end it wraps, so zooming in at 5.0 gives 0.1 and zooming out at 0.1 gives 5.0. The
// small tolerance keeps a zoom equal to a step from finding that step again.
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

// Page and pixel size, such as "3:1200x1600". The background is not part of it, which is why
// applySettings() has to empty the cache when that changes.
QString PdfReaderView::cacheKey(int page, QSize pixels) const
{
    return QStringLiteral("%1:%2x%3").arg(page).arg(pixels.width()).arg(pixels.height());
}

// The size in device pixels, rounded up: 600.2 wide at a ratio of 2 gives 1201. It depends on the
// zoom and the screen but not on the scroll position, so scrolling keeps the cache keys valid.
QSize PdfReaderView::pagePixels(int page) const
{
    const QRectF r = pageRectInView(page);
    const double dpr = devicePixelRatioF();
    return QSize(int(std::ceil(r.width() * dpr)), int(std::ceil(r.height() * dpr)));
}

QList<int> PdfReaderView::wantedPages() const
{
    // In view, the page being read first and then by distance from it; then the pages within one
    // view ahead in the direction of reading, then those within one view behind.
    const QRectF view(QPointF(0, 0), QSizeF(viewport()->size()));
    if (view.isEmpty())
        return {};
    const bool vertical = m_direction == PdfLayoutDirection::vertical;
    const QRectF ahead = vertical ? view.translated(0, m_forward ? view.height() : -view.height())
                                  : view.translated(m_forward ? view.width() : -view.width(), 0);
    const QRectF behind = vertical ? view.translated(0, m_forward ? -view.height() : view.height())
                                   : view.translated(m_forward ? -view.width() : view.width(), 0);
    QList<int> shown, next, previous;
    // The pages stand in order along the layout: look only near the view.
    for (int i = 0; i < m_layout.pages.size(); ++i) {
        const QRectF r = pageRectInView(i);
        if (r.intersects(view))
            shown << i;
        else if (r.intersects(ahead))
            next << i;
        else if (r.intersects(behind))
            previous << i;
    }
    const int reading = m_controller.pageIndex();
    // The sort is stable, so pages equally far away stay in page order: while reading 5, the pages
    // 4, 5, 6 become 5, 4, 6.
    std::stable_sort(shown.begin(), shown.end(), [reading](int a, int b) { return std::abs(a - reading) < std::abs(b - reading); });
    // Pages were collected in ascending order. The group lying before the view is turned round so
    // that its nearest page comes first: 1, 2, 3 becomes 3, 2, 1.
    if (!m_forward) {
        std::reverse(next.begin(), next.end());
    } else {
        std::reverse(previous.begin(), previous.end());
    }
    return shown + next + previous;
}

// Rebuilds the lane's job list from what the view needs now, leaving out pages cached at their
// present size. Painting, scrolling, resizing and finished renders all end here, so pages that
// have left the neighbourhood drop off the list.
void PdfReaderView::scheduleRenders()
{
    // Before the first layout at the view's own size nothing is in view yet: a render of the
    // pages a default-sized view shows at zoom 1 held up the first page by a whole render.
    if (!m_fitted)
        return;
    const QList<int> pages = wantedPages();
    QList<PdfRenderQueue::Job> jobs;
    for (int page : pages) {
        const QSize pixels = pagePixels(page);
        if (pixels.isEmpty() || m_cache.contains(cacheKey(page, pixels)))
            continue;
        // The entry holds a fault and no image. Being in the cache, it also keeps the page from
        // being looked at again on the next call.
        if (m_controller.pageSizeInvalid(page)) {
            // Nothing to render: the page shows why at once.
            remember(cacheKey(page, pixels), CachedPage { page, QImage(), PdfPageFault::noSize, 0 });
            continue;
        }
        jobs << PdfRenderQueue::Job { page, pixels, m_background };
    }
    if (m_renderer)
        m_renderer->setJobs(PdfRenderQueue::ViewLane, jobs);
    trimCache(pages);
}

int PdfReaderView::pendingRenders() const { return m_renderer ? m_renderer->pending(PdfRenderQueue::ViewLane) : 0; }

// True once each page in view has an entry at its present size. A page with a fault counts as
// done, and a view showing no page does not.
bool PdfReaderView::viewComplete() const
{
    const QRectF view(QPointF(0, 0), QSizeF(viewport()->size()));
    bool any = false;
    for (int i = 0; i < m_layout.pages.size(); ++i) {
        if (!pageRectInView(i).intersects(view))
            continue;
        any = true;
        if (!m_cache.contains(cacheKey(i, pagePixels(i))))
            return false;
    }
    return any;
}

// The widest image held for the page at whatever size, passing over entries that hold only a
// fault. The pointer leads into the cache, so use it before anything adds or removes entries.
const PdfReaderView::CachedPage *PdfReaderView::anyImageOf(int page) const
{
    const CachedPage *best = nullptr;
    for (const CachedPage &entry : m_cache)
        if (entry.page == page && !entry.image.isNull() && (!best || entry.image.width() > best->image.width()))
            best = &entry;
    return best;
}

bool PdfReaderView::hasPicture(int page) const { return anyImageOf(page) != nullptr; }

// Empty until a result for the present size has arrived; after that the text comes from the
// entry's fault.
QString PdfReaderView::pageError(int page) const
{
    const auto it = m_cache.constFind(cacheKey(page, pagePixels(page)));
    return it == m_cache.constEnd() ? QString() : pdfPageFaultText(it->fault);
}

// Keeps m_cacheBytes equal to the sum over all entries: a replaced entry is taken off before the
// new one is added. The key goes to the end of the order list. Painting does not move it, so age
// counts from when an image was stored.
void PdfReaderView::remember(const QString &key, CachedPage entry)
{
    entry.bytes = entry.image.sizeInBytes();
    const auto old = m_cache.constFind(key);
    if (old != m_cache.constEnd()) {
        m_cacheBytes -= old->bytes;
        m_lru.remove(key);
    }
    m_cacheBytes += entry.bytes;
    m_cache.insert(key, std::move(entry));
    m_lru.push_back(key);
}

// Called with the wanted pages after each scheduling. At or below the spare allowance nothing is
// removed, so images of other sizes and distant pages stay for a quick return.
void PdfReaderView::trimCache(const QList<int> &keep)
{
    // Oldest first; images of the pages in and around the view stay while they are at their
    // size, other images up to the spare allowance, and never more than the whole allowance.
    QSet<QString> wanted;
    for (int page : keep)
        wanted.insert(cacheKey(page, pagePixels(page)));
    for (auto it = m_lru.begin(); it != m_lru.end() && m_cacheBytes > kSpareCacheBytes;) {
        const auto entry = m_cache.find(*it);
        if (entry == m_cache.end()) {
            it = m_lru.erase(it);
            continue;
        }
        if (wanted.contains(*it) && m_cacheBytes <= kCacheBytes) {
            ++it;
            continue;
        }
        // Read before the erase, which ends the entry.
        m_cacheBytes -= entry->bytes;
        m_cache.erase(entry);
        it = m_lru.erase(it);
    }
}

// The size is not checked: an image rendered for an earlier zoom is stored under its own key and
// can still be drawn scaled until the right one comes.
void PdfReaderView::onRendered(const PdfRenderQueue::Job &job, const PdfPageImage &result)
{
    // A render for another background or a page no longer in the layout is dropped.
    if (job.background != m_background || job.page < 0 || job.page >= m_layout.pages.size())
        return;
    remember(cacheKey(job.page, job.pixels), CachedPage { job.page, result.image, result.fault, 0 });
    // Links are asked for here once the page being read has its result, so that reading them does
    // not hold up its image.
    if (job.page == m_controller.pageIndex())
        m_controller.startReadingLinks();
    scheduleRenders();
    viewport()->update();
}

// The text scales with the page within limits: 330 pixels wide gives 15 pixel letters, and the
// size stays between 9 and 18. The pen is light for the dark background.
void PdfReaderView::drawErrorPage(QPainter &p, const QRectF &r, const QString &reason) const
{
    p.save();
    const bool dark = m_background == PdfBackgroundType::dark;
    p.setPen(dark ? QColor(220, 220, 220) : QColor(90, 90, 90));
    QFont font = p.font();
    font.setPixelSize(std::clamp(int(r.width() / 22), 9, 18));
    p.setFont(font);
    const QString text = pairedText("此页无法显示", "This page cannot be shown") + QStringLiteral("\n") + reason;
    p.drawText(r.adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, text);
    p.restore();
}

// Draws each page in view from the bottom up: shadow, paper, image or error text, then the
// selection. A page with nothing cached shows as bare paper. The rendering requests come last,
// since they may trim the cache that the drawing reads from.
void PdfReaderView::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), pdfViewerBackground(m_background));
    const QRectF view(QPointF(0, 0), QSizeF(viewport()->size()));
    const bool dark = m_background == PdfBackgroundType::dark;
    const double dpr = devicePixelRatioF();
    for (int i = 0; i < m_layout.pages.size(); ++i) {
        const QRectF r = pageRectInView(i);
        if (!r.intersects(view))
            continue;
        // A soft shadow under the page; under the inversion a black shadow shows light.
        for (int s = dark ? 1 : 5; s >= 1; --s)
            p.fillRect(r.adjusted(-s, -s, s, s), dark ? QColor(255, 255, 255, 76) : QColor(0, 0, 0, 26 / s));
        p.fillRect(r, pdfPaperColour(m_background));
        const auto cached = m_cache.constFind(cacheKey(i, pagePixels(i)));
        if (cached != m_cache.constEnd() && cached->fault != PdfPageFault::none) {
            drawErrorPage(p, r, pdfPageFaultText(cached->fault));
        } else if (cached != m_cache.constEnd()) {
            // At its own size: a plain copy, no scaling.
            QImage image = cached->image;
            // Set on a copy, so the cached image is left alone. At a ratio of 2 a 1200 pixel image
            // then covers 600 units of the view.
            image.setDevicePixelRatio(dpr);
            p.drawImage(r.topLeft(), image);
        } else if (const CachedPage *other = anyImageOf(i)) {
            // Until the image at this size arrives: another size, scaled.
            p.save();
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(r, other->image);
            p.restore();
        }
        // The selection's polygons are in the page's own units, so the painter is moved to the
        // page and scaled by the zoom; the selection thus follows scrolling and zooming without
        // being computed again.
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
    scheduleRenders();
}

// The first usable size chooses the opening zoom; later sizes keep the zoom and change just the
// scroll ranges and fit scales. m_fitted is set before the jump to the stored page, because
// scheduleRenders() does nothing until then.
void PdfReaderView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    if (!m_fitted && viewport()->width() > 16) {
        // The first layout opens at the stored page, the whole page width in view.
        m_fitted = true;
        // Page width against view width, both without margins: 600 units in 1200 pixels gives 2.0,
        // which the next line caps at 1.5. The lower bound of 1.0 guards the division when the
        // layout has no width.
        const double fit = (viewport()->width() - 2 * kPdfPageMargin) / std::max(1.0, m_layout.size.width() - 2 * kPdfPageMargin);
        m_zoom = std::clamp(std::min(fit, 1.5), PdfViewerController::kMinZoom, PdfViewerController::kMaxZoom);
        m_relayingOut = true;
        updateScrollBars();
        m_relayingOut = false;
        goToPage(m_controller.pageIndex() + 1, 0);
    }
    reportState();
    scheduleRenders();
}

// Qt passes the content's movement, so scrolling down from 100 to 150 arrives as dy -50 and means
// reading forward. Movement across the layout leaves the direction as it was. wantedPages() uses
// it to tell ahead from behind.
void PdfReaderView::scrollContentsBy(int dx, int dy)
{
    if (dx != 0 || dy != 0)
        m_forward = m_direction == PdfLayoutDirection::vertical ? (dy != 0 ? dy < 0 : m_forward) : (dx != 0 ? dx < 0 : m_forward);
    viewport()->update();
    reportPage();
    scheduleRenders();
}

void PdfReaderView::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        const int dy = event->angleDelta().y();
        // The wheel turned away from the reader zooms in.
        if (dy != 0)
            stepZoom(dy > 0 ? 1 : -1, event->position());
        event->accept();
        return;
    }
    // In a row of pages the wheel moves along the row.
    if (m_direction == PdfLayoutDirection::horizontal && event->angleDelta().x() == 0 && verticalScrollBar()->maximum() == 0) {
        // Subtracted because turning the wheel towards the user gives a negative delta: -120 moves
        // 120 pixels further along the row.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - event->angleDelta().y());
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

// Remembers the pointer and the scroll position for the moves to come. In drag mode no selection
// page is set, so the later drag can only pan; otherwise the press fixes the selection's page and
// its starting point.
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
    // Up to 4 pixels of movement still count as a click, so a slightly unsteady hand can follow a
    // link.
    if (!m_dragging && delta.manhattanLength() > 4)
        m_dragging = true;
    if (m_dragging && m_dragMode) {
        // Worked out from the values at the press rather than from the last move, so the page
        // stays under the pointer. Pressed at scroll 300 and moved up by 40, the view scrolls to
        // 340.
        horizontalScrollBar()->setValue(m_pressScroll.x() - delta.x());
        verticalScrollBar()->setValue(m_pressScroll.y() - delta.y());
    } else if (m_dragging && m_selectPage >= 0) {
        // The selection stays on the page the drag started on.
        const QRectF r = pageRectInView(m_selectPage);
        // A pointer beyond the page counts as being on its nearest edge. The point is then divided
        // by the zoom to give page units, as the starting point was in pageAt().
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
    // Worked out before the two flags are reset. A drag, whether panning or selecting, therefore
    // never opens a link.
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

// Page Up and Page Down go through the PDF controller and not the scroll bars, so they move by
// whole pages. At the first or last page the key is swallowed without effect.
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

// Returns true when the point hits a link, even one that is not opened. Link areas are shares of
// the page, so they hold at any zoom: 150 pixels into a page 600 wide is 0.25. The link list may
// be shorter than the page list, hence the double bound.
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
            // A target inside the document goes before any address, and is an index from 0.
            if (link.targetPage >= 0) {
                m_controller.showPdfPage(link.targetPage);
                return true;
            }
            const QUrl url(link.url, QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            // Just http and https addresses with a host reach the opener; a file path or another
            // scheme from the document is logged and left alone.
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

// Turning drag mode on drops the selection, since a drag then pans and can no longer change it.
void PdfReaderView::setDragMode(bool on)
{
    m_dragMode = on;
    if (on)
        clearSelection();
}

// Writes inPage, in page units, only on a hit; at -1 the caller's value is untouched. Margins and
// gaps between pages belong to no page.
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

// Returns early with nothing selected, which saves a repaint on ordinary clicks.
void PdfReaderView::clearSelection()
{
    if (m_selectionText.isEmpty() && m_selectionBounds.isEmpty())
        return;
    m_selectionText.clear();
    m_selectionBounds.clear();
    viewport()->update();
}

// Without a selection the clipboard keeps what it holds.
void PdfReaderView::copySelection()
{
    if (m_selectionText.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(m_selectionText);
}
