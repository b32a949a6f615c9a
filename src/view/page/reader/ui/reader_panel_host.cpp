/*
 * Keeps a stack of reader panels and shows the top one in a frame that slides in from its docking
 * side. Requests enter through showPanel: with a panel they push or replace, without one they
 * close. The shown frame slides out first, the callback at the end of that slide changes the list,
 * and the new top then slides in. One animation serves both directions, so a request that comes
 * midway is parked and run from the finished handler. m_t, from 0 (outside) to 1 (fully in), is
 * the shared value that placeFrame turns into a position.
 */
#include "view/page/reader/ui/reader_panel_host.h"

#include "layout/page/screen_metrics.h"
#include "theme/kit_theme.h"
#include "view/page/reader/reader_notices.h"
#include "view/page/reader/reader_panels.h"
#include "view/page/reader/ui/reader_focus.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

bool isSmallWidth(double width) { return width < 600; }

QPointer<ReaderPanelHost> g_registered;

// The base rule for a plain widget.
struct PanelTraits {
    MenuViewLayoutDirection side = MenuViewLayoutDirection::right;
    double heightFactor = 1.0;
    std::optional<double> maxWidth;
    bool fitContent = false;
    std::optional<QColor> background;
};

// A ReaderPanel answers for itself, each time it is asked; for a plain widget only the side is
// worked out, from the window width, and the other defaults stay.
PanelTraits traitsOf(const QWidget *panel, const QWidget *context)
{
    PanelTraits t;
    if (const auto *p = qobject_cast<const ReaderPanel *>(panel)) {
        t.side = p->dockSide(context);
        t.heightFactor = p->heightFactor(context);
        t.maxWidth = p->maxWidth(context);
        t.fitContent = p->fitContent();
        t.background = p->background();
    } else {
        const double width = context && context->window() ? context->window()->width() : ScreenMetrics::current().width;
        t.side = menuLayoutDirectionForWidth(width);
    }
    return t;
}

void tellClosed(QWidget *panel)
{
    if (auto *p = qobject_cast<ReaderPanel *>(panel))
        p->onClose();
}

} // namespace

MenuViewLayoutDirection menuLayoutDirectionForWidth(double windowWidth)
{
    return isSmallWidth(windowWidth) ? MenuViewLayoutDirection::bottom : MenuViewLayoutDirection::right;
}

MenuViewLayoutDirection ReaderPanel::dockSide(const QWidget *context) const
{
    const QWidget *at = context ? context : this;
    return menuLayoutDirectionForWidth(at->window() ? at->window()->width() : ScreenMetrics::current().width);
}

ReaderPanelFrame::ReaderPanelFrame(MenuViewLayoutDirection side, bool smallWindow, std::optional<QColor> background,
                                   QWidget *parent)
    : QWidget(parent), m_side(side), m_small(smallWindow), m_background(background)
{
}

void ReaderPanelFrame::setContent(QWidget *content)
{
    m_content = content;
    if (m_content) {
        m_content->setParent(this);
        m_content->show();
    }
    // Setting the content does not resize the frame, so the layout step is called directly; it
    // ignores its event argument, which makes null fine here.
    resizeEvent(nullptr);
}

void ReaderPanelFrame::resizeEvent(QResizeEvent *)
{
    if (!m_content)
        return;
    // The content is a child and would paint over the border, so one pixel is left free on each
    // side that gets a line.
    QMargins m(0, 0, 0, 0);
    switch (m_side) {
    case MenuViewLayoutDirection::right: m.setLeft(1); break;
    case MenuViewLayoutDirection::left: m.setRight(1); break;
    case MenuViewLayoutDirection::top: m.setBottom(1); break;
    case MenuViewLayoutDirection::bottom: m = m_small ? QMargins(0, 1, 0, 0) : QMargins(1, 1, 1, 1); break;
    }
    m_content->setGeometry(rect().marginsRemoved(m));
}

void ReaderPanelFrame::paintEvent(QPaintEvent *)
{
    const KitColorScheme &colors = themeOf(this).colors;
    const QColor fill = m_background.value_or(colors.background);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts a one-pixel pen in the middle of the pixels: a frame 100 wide
    // draws its edges at 0.5 and 99.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    if (m_side == MenuViewLayoutDirection::bottom) {
        // Arcs of radius 5 at the two top corners.
        path.moveTo(box.left(), box.bottom());
        path.lineTo(box.left(), box.top() + 5);
        path.quadTo(box.topLeft(), QPointF(box.left() + 5, box.top()));
        path.lineTo(box.right() - 5, box.top());
        path.quadTo(box.topRight(), QPointF(box.right(), box.top() + 5));
        path.lineTo(box.right(), box.bottom());
        path.closeSubpath();
    } else {
        path.addRect(box);
    }
    p.fillPath(path, fill);
    if (fill.alpha() == 0)
        return;
    p.setPen(QPen(colors.border, 1));
    switch (m_side) {
    case MenuViewLayoutDirection::right: p.drawLine(box.topLeft(), box.bottomLeft()); break;
    case MenuViewLayoutDirection::left: p.drawLine(box.topRight(), box.bottomRight()); break;
    case MenuViewLayoutDirection::top: p.drawLine(box.bottomLeft(), box.bottomRight()); break;
    case MenuViewLayoutDirection::bottom:
        // In a small window only the straight part between the two corner arcs is drawn, from 5
        // after the left edge to 5 before the right one.
        if (m_small)
            p.drawLine(QPointF(box.left() + 5, box.top()), QPointF(box.right() - 5, box.top()));
        else
            p.drawPath(path);
        break;
    }
}

ReaderPanelHost::ReaderPanelHost(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ReaderPanelHost"));
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_t = v.toDouble();
        placeFrame();
    });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        // The callback is moved out before it runs, because it may start the next slide, which
        // stores its own callback in the same member.
        auto then = std::move(m_afterSlide);
        m_afterSlide = nullptr;
        if (then)
            runReaderAction(QStringLiteral("Reader"), QStringLiteral("panel change failed"), then);
        // The request that came during the slides runs once they are over.
        if (!isAnimating() && m_queued) {
            const QueuedRequest queued = *m_queued;
            m_queued.reset();
            // A null panel normally means a close request. hadPanel tells that apart from a panel
            // deleted while it waited, which would otherwise close the panel now on top.
            if (queued.hadPanel && !queued.panel)
                return; // its owner deleted it meanwhile
            ReaderPanelRequest request = queued.request;
            request.panel = queued.panel;
            runReaderAction(QStringLiteral("Reader"), QStringLiteral("panel change failed"), [&] { showPanel(request); });
        }
    });
    setVisible(false);
    rebuild();
}

ReaderPanelHost::~ReaderPanelHost()
{
    // A newer host (another book's page) keeps its registration.
    if (g_registered == this || !g_registered)
        clearReaderPanelHost();
    readerPanelVisible().set(false);
}

ReaderPanelHost *ReaderPanelHost::registered() { return g_registered; }

void ReaderPanelHost::rebuild()
{
    g_registered = this;
    QPointer<ReaderPanelHost> self(this);
    // The registered function can outlive this host, so it holds a guarded pointer and then does
    // nothing.
    setReaderPanelHost([self](const ReaderPanelRequest &request) {
        if (self)
            self->showPanel(request);
    });
}

void ReaderPanelHost::dropPanel(QWidget *panel)
{
    if (!panel)
        return;
    // Hidden at once but deleted from the event loop, so a panel may ask to be closed from inside
    // its own event handler.
    panel->hide();
    panel->deleteLater();
}

void ReaderPanelHost::slide(double from, double to, int durationMs, std::function<void()> then)
{
    // Without a duration the end state is set and the callback runs before slide returns, so
    // callers leave nothing to do after this call.
    if (durationMs <= 0) {
        m_t = to;
        placeFrame();
        if (then)
            then();
        return;
    }
    m_afterSlide = std::move(then);
    m_animation.stop();
    m_animation.setStartValue(from);
    m_animation.setEndValue(to);
    m_animation.setDuration(durationMs);
    // m_t still holds the end of the previous slide; the frame is put at the start position now,
    // before the first tick.
    m_t = from;
    placeFrame();
    m_animation.start();
}

void ReaderPanelHost::showPanel(const ReaderPanelRequest &request)
{
    closeSelectionMenu();
    // A panel handed to showPanel belongs to the host, so one that cannot be shown is deleted
    // here.
    if (!parentWidget()) {
        dropPanel(request.panel);
        return;
    }
    if (isAnimating()) {
        // Kept for the end of the slide, the latest request winning; a panel that will never
        // show is deleted (a close during a slide-in still closes).
        if (m_queued && m_queued->panel && m_queued->panel != request.panel)
            dropPanel(m_queued->panel);
        if (request.panel) {
            // As a child of the host, the waiting panel is deleted with it if the slide never gets
            // to its end.
            request.panel->setParent(this);
            request.panel->hide();
        }
        m_queued = QueuedRequest{ request, request.panel, request.panel != nullptr };
        return;
    }
    // Dead entries (a panel deleted by its owner) leave the list.
    m_panels.removeAll(QPointer<QWidget>());
    if (!request.panel) {
        if (m_panels.isEmpty())
            return;
        tellClosed(m_panels.last());
        // On a close request, replace means that all panels go and not just the top one.
        const bool all = request.replace;
        slide(1, 0, request.durationMs, [this, all] { popPanel(all); });
        return;
    }
    // The owner may delete the panel during the slide-out, so the callback below holds it as a
    // guarded pointer.
    QPointer<QWidget> next(request.panel);
    next->setParent(this);
    next->hide();
    // With nothing shown there is no frame to slide out, so the new panel slides in directly.
    if (m_panels.isEmpty()) {
        m_panels = { next };
        buildTop();
        setVisible(true);
        raise();
        readerPanelVisible().set(true);
        slide(0, 1, kSlideMs, {});
        return;
    }
    const bool replace = request.replace;
    slide(1, 0, kSlideMs, [this, next, replace] {
        if (!next)
            return;
        // With A and B open, replacing by C leaves A and C, while a plain push leaves A, B and C.
        if (replace && !m_panels.isEmpty()) {
            tellClosed(m_panels.last());
            dropPanel(m_panels.takeLast());
        }
        m_panels.append(next);
        buildTop();
        readerPanelVisible().set(true);
        slide(0, 1, kSlideMs, {});
    });
}

// Runs once the frame has slid out. When a panel remains below, it gets a new frame and slides in;
// when none does, the host hides, so it no longer catches clicks, and the page gets the keyboard
// back.
void ReaderPanelHost::popPanel(bool all)
{
    if (all) {
        for (const QPointer<QWidget> &p : m_panels)
            dropPanel(p);
        m_panels.clear();
    } else if (!m_panels.isEmpty()) {
        dropPanel(m_panels.takeLast());
    }
    m_panels.removeAll(QPointer<QWidget>());
    if (m_panels.isEmpty()) {
        if (m_frame)
            m_frame->deleteLater();
        m_frame = nullptr;
        setVisible(false);
        readerPanelVisible().set(false);
        focusReaderPage();
        return;
    }
    buildTop();
    readerPanelVisible().set(true);
    slide(0, 1, kSlideMs, {});
}

// Needs a live panel at the end of the list. Both callers see to that: one has just added it, the
// other has removed dead entries and checked that the list is not empty.
void ReaderPanelHost::buildTop()
{
    // Panels below the top one stay with the host, hidden.
    for (const QPointer<QWidget> &p : m_panels) {
        if (p) {
            p->hide();
            // A framed panel is a child of the old frame and would be deleted with it, so it moves
            // back to the host before the frame goes.
            p->setParent(this);
        }
    }
    if (m_frame)
        m_frame->deleteLater();
    QWidget *panel = m_panels.last();
    const PanelTraits traits = traitsOf(panel, this);
    const double windowWidth = window() ? window()->width() : width();
    m_frame = new ReaderPanelFrame(traits.side, isSmallWidth(windowWidth), traits.background, this);
    m_frame->setContent(panel);
    m_frame->show();
    placeFrame();
}

// Works out the frame's rectangle from the host's size, the panel's traits and m_t. It runs on
// each animation tick and on each resize, so a resize during a slide keeps the panel at its
// current share of the way.
void ReaderPanelHost::placeFrame()
{
    if (!m_frame || m_panels.isEmpty() || !m_panels.last())
        return;
    const PanelTraits traits = traitsOf(m_panels.last(), this);
    const double W = width();
    const double H = height();
    const double maxH = H * traits.heightFactor;
    const std::optional<double> maxW = traits.maxWidth;
    const QSize hint = m_frame->content() ? m_frame->content()->sizeHint() : QSize(300, 300);
    double w = W;
    double h = maxH;
    const MenuViewLayoutDirection side = m_frame->side();
    const bool vertical = side == MenuViewLayoutDirection::top || side == MenuViewLayoutDirection::bottom;
    // A side panel is as wide as its maximum, or as its content's hint when it sets none, but not
    // wider than the host. The lower bound of 1 covers a widget whose hint is invalid and
    // therefore negative.
    if (!vertical)
        w = std::min(W, maxW.value_or(double(std::max(hint.width(), 1))));
    else {
        w = std::min(W, maxW.value_or(W));
        if (traits.fitContent)
            h = std::min(maxH, double(hint.height()));
    }
    double x = 0;
    double y = 0;
    switch (side) {
    // A left panel 300 wide stands at -300 for m_t 0, at -225 for 0.25 and at 0 for 1. At the
    // right of a host 1000 wide the same panel goes from 1000 to 700.
    case MenuViewLayoutDirection::left: x = -w * (1 - m_t); break;
    case MenuViewLayoutDirection::right: x = W - w * m_t; break;
    case MenuViewLayoutDirection::top:
        x = (W - w) / 2;
        y = -h * (1 - m_t);
        break;
    case MenuViewLayoutDirection::bottom:
        x = (W - w) / 2;
        y = H - h * m_t;
        break;
    }
    m_frame->setGeometry(QRectF(x, y, w, h).toRect());
}

void ReaderPanelHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeFrame();
}

void ReaderPanelHost::mousePressEvent(QMouseEvent *event)
{
    // The transparent layer around the panel: a click outside closes it (not during a slide).
    event->accept();
    if (isAnimating())
        return;
    // A press inside the frame that its content did not take also arrives here and must not close
    // the panel.
    if (!m_frame || !m_frame->geometry().contains(event->position().toPoint()))
        closeReaderPanel();
}
