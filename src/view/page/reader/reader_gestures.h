#pragma once

#include <QObject>
#include <QPointF>

class ReaderController;

// The page view's pointer handling of the open book: presses, clicks and the wheel. Lives in the
// "reader" scope. Positions are in the page area (the page view's own coordinates).
class ReaderGestureController : public QObject {
    Q_OBJECT
public:
    explicit ReaderGestureController(ReaderController &controller, QObject *parent = nullptr);

    // A primary press on the page: closes the selection menu, restarts the screen timeout and
    // notes what lies under the pointer.
    void onPageTapDown(QPointF point);
    // The release of a click without a drag: only a click where no character and no picture lies
    // turns the page.
    void onPageTap();
    // The halves of the page: the left one turns back (forward in single-hand mode), the right
    // one forward; the middle line turns nothing.
    void onBlankTap();
    // A wheel step at the position (page view coordinates). Scroll mode: the content follows the
    // delta. Paged: scrollDelta.y > 0 turns forward, < 0 back; a horizontal step does nothing.
    void onReaderPointerSignal(QPointF position, QPointF scrollDelta);
    // A trackpad's two-finger scroll: a wheel step in scroll mode, nothing in the paged views.
    void onTrackpadScroll(QPointF position, double dy);

    QPointF lastTapDownPoint;
    bool menuOpenAtTapDown = false;

private:
    ReaderController &m_controller;
    bool m_runUnderPress = false;
};
