/*
 * Scrolls the page by feeding made-up touches to a sink at a fixed interval. start() fixes the
 * direction and the step, the timer then drives tick(), and cancel() stops it. Each tick sends a
 * complete short drag from the same edge of the content area.
 */
#include "view/page/reader/selection/scroll_ticker.h"

#include "layout/page/page_geometry.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_notices.h"

#include <QPointer>

void forwardPageTouch(ReaderController &controller, const PageTouchEvent &touch)
{
    if (PageGestureAnimation *animation = controller.pageTurnAnimation())
        animation->onPageTouch(touch);
}

ScrollTicker::ScrollTicker(ReaderController &controller, QObject *parent)
    : ScrollTicker(TouchSink(), parent)
{
    // The QPointer turns null when the controller is destroyed, so a late tick sends nothing.
    QPointer<ReaderController> target(&controller);
    m_sink = [target](const PageTouchEvent &touch) {
        if (target)
            forwardPageTouch(*target, touch);
    };
}

ScrollTicker::ScrollTicker(TouchSink sink, QObject *parent) : QObject(parent), m_sink(std::move(sink))
{
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        runReaderAction(QStringLiteral("ScrollTicker"), QStringLiteral("scroll step failed"), [this] { tick(); });
    });
}

void ScrollTicker::start(int direction, double fraction)
{
    cancel();
    m_direction = direction > 0 ? 1 : direction < 0 ? -1 : 0;
    if (m_direction == 0)
        return;
    // A fraction of 0.01 on a content height of 800 moves 8 per tick; a later resize does not
    // change it until the next start.
    m_step = fraction * PageGeometry::current().contentAreaHeight;
    m_timer.start();
}

void ScrollTicker::cancel()
{
    m_timer.stop();
}

void ScrollTicker::tick()
{
    if (!m_sink || m_direction == 0) {
        cancel();
        return;
    }
    const PageGeometry g = PageGeometry::current();
    const double top = g.contentOrigin.y();
    // A downward pull starts at the top edge, an upward push at the bottom, so the move heads into
    // the content area.
    const QPointF start(0, m_direction > 0 ? top : top + g.contentAreaHeight);
    const QPointF moved = start + QPointF(0, m_direction * m_step);
    m_sink({ TouchType::down, start });
    m_sink({ TouchType::move, start });
    m_sink({ TouchType::move, moved });
    if (onStep)
        onStep(start);
}
