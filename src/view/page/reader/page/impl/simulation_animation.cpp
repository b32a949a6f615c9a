/*
 * Turns pages with a paper curl. A touch is first mapped to the part of the page it grabs, then
 * handed to the base class together with the raw position; the start, completion and cancel
 * methods send the touch point on from there. The grip chosen on touch down is shared state that
 * later decides the path of the turn. Painting puts the uncovered page down first and lays the
 * curled page image over it, shaped by the current touch point and the drag origin.
 */
#include "view/page/reader/page/impl/page_turn_animation.h"

#include "layout/page/screen_metrics.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/page/impl/page_curl_renderer.h"

#include <cmath>

SimulationAnimation::SimulationAnimation(PageTurnHost &host)
    : PageTurnAnimation(host), m_renderer(std::make_unique<PageCurlRenderer>())
{
}

SimulationAnimation::~SimulationAnimation() = default;

void SimulationAnimation::handleTouch(const PageTouchEvent &event, std::optional<QPointF>)
{
    const QPointF unclamped = event.position;
    if (isPulling()) {
        PageTurnAnimation::handleTouch(event);
        return;
    }
    const double w = readerWidth();
    const double b = pageBottom();
    double x = event.position.x();
    double y = event.position.y();
    // Synthetic events skip the clamp, so their point may lie outside the page.
    if (!event.synthetic) {
        x = std::clamp(x, 0.0, w);
        y = std::clamp(y, 0.0, b);
    }
    // Only a down event picks the corner, so a finger that wanders keeps its grip. In the right
    // half, with b = 900, y = 700 gives bottom, 450 gives right and 200 gives top.
    if (event.touchType == TouchType::down) {
        if (x >= w / 2)
            simulationCorner = y > b * 2 / 3 ? Corner::bottom : y >= b / 3 ? Corner::right : Corner::top;
        else
            simulationCorner = Corner::left;
    }
    // Side grips ignore the finger's height on every event, not just the first, and this overrides
    // the clamp above.
    if (simulationCorner == Corner::left || simulationCorner == Corner::right)
        y = b - 1;
    PageTouchEvent placed = event;
    placed.position = QPointF(x, y);
    PageTurnAnimation::handleTouch(placed, unclamped);
}

void SimulationAnimation::startNextTurn(QPointF p)
{
    // A tap's turn is certain: the turning page is rasterised now, not in its first frame.
    turnImage(ScreenMetrics::current().devicePixelRatio);
    const double w = readerWidth();
    const double b = pageBottom();
    switch (simulationCorner) {
    case Corner::bottom: animateTouchPoint(QPointF(p.x(), b * 0.9), QPointF(-w, b - 10), false, 600, false); break;
    case Corner::top: animateTouchPoint(QPointF(p.x(), b * 0.1), QPointF(-w, 0), false, 600, false); break;
    case Corner::left:
    case Corner::right: animateTouchPoint(p, QPointF(-w, p.y()), false, 600, false); break;
    }
}

void SimulationAnimation::startPreviousTurn(QPointF p)
{
    turnImage(ScreenMetrics::current().devicePixelRatio);
    animateCurlPreviousTurn(p);
}

void SimulationAnimation::animateCompletion() { animateCurlCompletion(simulationCorner == Corner::top); }

void SimulationAnimation::animateCancel()
{
    cancelling = true;
    const double w = readerWidth();
    const double x = direction == PanDirection::left ? w : -(w + currentPoint.x());
    animateTouchPoint(currentPoint, QPointF(x, dragOrigin.y()), false, 600, false);
}

void SimulationAnimation::paintTurning(QPainter &painter, QSizeF size)
{
    const bool forward = direction == PanDirection::left;
    painter.save();
    host().drawPage(painter, forward ? PageSlot::next : PageSlot::current, QPointF(0, 0));
    painter.restore();

    const QImage &image = turnImage(painter.device() ? painter.device()->devicePixelRatioF() : 1);
    m_renderer->setFloat(0, float(size.width()));
    m_renderer->setFloat(1, float(size.height()));
    m_renderer->setFloat(2, float(currentPoint.x()));
    m_renderer->setFloat(3, float(currentPoint.y()));
    m_renderer->setFloat(4, float(dragOrigin.x()));
    m_renderer->setFloat(5, float(dragOrigin.y()));
    m_renderer->setImageSampler(0, image);
    painter.save();
    // The GPU runner goes first; when there is none, or it returns false, the renderer paints from
    // the same floats and image.
    const PageCurlGpuRunner gpu = pageCurlGpuRunner();
    if (!gpu || !gpu(painter, size, m_renderer->floats(), image))
        m_renderer->paint(painter, size);
    painter.restore();
}
