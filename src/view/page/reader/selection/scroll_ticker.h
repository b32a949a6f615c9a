#pragma once

#include "view/page/reader/page/impl/page_turn_animation.h"

#include <QObject>
#include <QPointF>
#include <QTimer>

#include <functional>

class ReaderController;

// Hands a touch to the current page-turn presentation of the controller; nothing while it has
// none. Positions are the page view's own coordinates: the view already sits right of a pinned
// side panel and below a pinned app bar, so they are page-area positions as they come.
void forwardPageTouch(ReaderController &controller, const PageTouchEvent &touch);

// Synthetic drags of the scroll presentation every 16 ms: automatic reading and the edge scrolling
// of a drag selection in scroll mode. At most one timer runs; each start cancels the one before.
class ScrollTicker : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 16;

    using TouchSink = std::function<void(const PageTouchEvent &)>;

    // Feeds the controller's presentation through forwardPageTouch.
    explicit ScrollTicker(ReaderController &controller, QObject *parent = nullptr);
    explicit ScrollTicker(TouchSink sink, QObject *parent = nullptr);

    // Direction +1 pulls the content down (earlier text comes into view), -1 pushes it up; 0 only
    // stops. The step is fraction x the content height, taken now.
    void start(int direction, double fraction);
    void cancel();
    bool isRunning() const { return m_timer.isActive(); }
    int direction() const { return m_direction; }
    double step() const { return m_step; }

    // Set when the ticker serves a selection: called after each step with the start point, so the
    // selection grows with the content.
    std::function<void(QPointF)> onStep;

    // One tick: down and move at the start point, then a move by direction x step.
    void tick();

private:
    TouchSink m_sink;
    QTimer m_timer;
    int m_direction = 0;
    double m_step = 0;
};
