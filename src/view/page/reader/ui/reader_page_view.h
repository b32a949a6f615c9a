#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class ReaderController;
class ReaderGestureController;
class QKeyEvent;

// The page-view host: the painted page area (reader area wide, the window below a pinned app
// bar high). It repaints on every repaint request of the open book, turns presses, clicks and
// the wheel into the gesture controller's calls, and sets the cursor by what lies under it.
class ReaderPageView : public QWidget {
    Q_OBJECT
public:
    ReaderPageView(ReaderController &controller, ReaderGestureController &gestures, QWidget *parent = nullptr);
    ~ReaderPageView() override;

    // The page's key handler; returns whether it handled the key.
    std::function<bool(QKeyEvent *)> keyHandler;

Q_SIGNALS:
    // The pointer moved over the page (position in this widget).
    void hovered(QPoint position);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void updateCursor(QPointF position);

    QPointer<ReaderController> m_controller;
    QPointer<ReaderGestureController> m_gestures;
    bool m_tapConsumed = false;
    bool m_pressed = false;
    bool m_dragged = false;
    QPointF m_pressPoint;
};
