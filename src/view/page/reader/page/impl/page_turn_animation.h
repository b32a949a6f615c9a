#pragma once

#include "app/core/app_enums.h"
#include "view/page/reader/page/page_controller.h"

#include <QDateTime>
#include <QPainter>
#include <QPointF>
#include <QSizeF>

#include <memory>
#include <optional>

// The pages a presentation composes.
enum class PageSlot { previous, current, next };

// What the page-turn presentations need of the reader: the page moves and the pages they
// compose. The reader controller implements it.
class PageTurnHost {
public:
    virtual ~PageTurnHost() = default;
    virtual bool nextPage() = 0;
    virtual bool previousPage() = 0;
    virtual bool hasNextPage() const = 0;
    // A previous section exists, or the current page is not the first of its section.
    virtual bool hasPreviousPage() const = 0;
    // Draws the page with its top-left corner at the point; the previous and next pages are asked
    // for only while they exist.
    virtual void drawPage(QPainter &painter, PageSlot slot, QPointF at) = 0;
    virtual void requestRepaint() = 0;
};

// One touch as the presentations see it, in page-area coordinates.
struct PageTouchEvent {
    TouchType touchType = TouchType::down;
    QPointF position;
    // Made by a presentation itself (its own ticks, the final release).
    bool synthetic = false;
};

// The interface of every page-turn presentation: touches, taps and painting of the page area.
class PageGestureAnimation {
public:
    virtual ~PageGestureAnimation() = default;

    virtual PageViewType type() const = 0;
    // bindPageTurnAnimation / unbindPageTurnAnimation: the listeners on the page controller.
    virtual void bind(PageController &controller) = 0;
    virtual void unbind() = 0;

    virtual void onPageTouch(const PageTouchEvent &event) = 0;
    virtual void tapNextPage(QPointF point) = 0;
    virtual void tapPreviousPage(QPointF point) = 0;
    virtual void paint(QPainter &painter, QSizeF size) = 0;

    QPointF currentPoint;
    QPointF dragOrigin;
    QPointF touchDownPoint;
};

// The base of the paged presentations: the touch protocol, the direction and release decisions,
// the animated touch point, taps, and painting at rest. Cover, slide and none derive from it.
class PageTurnAnimation : public PageGestureAnimation {
public:
    explicit PageTurnAnimation(PageTurnHost &host) : m_host(host) {}
    ~PageTurnAnimation() override;

    void bind(PageController &controller) override;
    void unbind() override;
    void onPageTouch(const PageTouchEvent &event) override;
    void tapNextPage(QPointF point) override;
    void tapPreviousPage(QPointF point) override;
    void paint(QPainter &painter, QSizeF size) override;

    // Fields of the gesture, in their initial state (initPageTurnAnimation).
    bool directionLocked = false;
    bool turnPaintPending = false;
    std::optional<qint64> gestureStart;
    bool completeNearEnd = true;
    bool cancelling = false;
    double pullDownMax = 0;
    double pullThreshold = 65;
    PanDirection direction = PanDirection::none;
    // The tween of the touch point that the page controller drives; none while a spring runs.
    std::optional<std::pair<QPointF, QPointF>> pointAnimation;
    QDateTime touchDownTime;

    // Where a plain turn ends: dragOrigin.x - W for left, W + dragOrigin.x otherwise.
    double turnOffsetForDirection() const;
    bool isDraggingUp() const;

protected:
    PageTurnHost &host() { return m_host; }
    PageController *controller() const { return m_controller; }
    // Width of the reading area (the window right of a pinned side panel).
    static double readerWidth();

    // True for the presentations that draw the turn while it moves (not for none).
    virtual bool drawsTurn() const { return true; }
    virtual void paintTurning(QPainter &painter, QSizeF size) = 0;
    virtual void paintResting(QPainter &painter, QSizeF size);
    virtual void startNextTurn(QPointF point);
    virtual void animateCancel();
    virtual void animateCompletion();

    void handleTouch(const PageTouchEvent &event, std::optional<QPointF> unclamped = std::nullopt);
    void animateTouchPoint(QPointF from, QPointF to, bool vertical = false, int durationMs = 200, bool spring = true);
    void sendUpPanRequest();
    void onTick();
    void onAnimationCompleted();

private:
    void beginTouch(std::optional<QPointF> unclamped);
    void handleMove(std::optional<QPointF> unclamped);
    void finishGesture();
    void completeTurn();
    bool turnNotFinished() const;
    bool shouldCancelTurn() const;
    bool canTurnInDirection() const;
    PanDirection detectPanDirection(QPointF start, QPointF point) const;

    PageTurnHost &m_host;
    PageController *m_controller = nullptr;
    int m_valueListener = 0;
    int m_statusListener = 0;
};

// The current page slides off over the next page, with a shadow strip.
class CoverAnimation : public PageTurnAnimation {
public:
    using PageTurnAnimation::PageTurnAnimation;
    PageViewType type() const override { return PageViewType::cover; }

protected:
    void paintTurning(QPainter &painter, QSizeF size) override;
    void animateCancel() override;
};

// Both pages slide side by side.
class SlideAnimation : public PageTurnAnimation {
public:
    using PageTurnAnimation::PageTurnAnimation;
    PageViewType type() const override { return PageViewType::slideHorizontal; }

protected:
    void paintTurning(QPainter &painter, QSizeF size) override;
};

// Pages change at once; drags change nothing.
class NoTurnAnimation : public PageTurnAnimation {
public:
    using PageTurnAnimation::PageTurnAnimation;
    PageViewType type() const override { return PageViewType::none; }

protected:
    bool drawsTurn() const override { return false; }
    void paintTurning(QPainter &, QSizeF) override {}
    void startNextTurn(QPointF point) override;
};

// The presentation of a page-turn type. The curl, simulation and scroll presentations come
// later: until then those types turn with the cover presentation.
std::unique_ptr<PageGestureAnimation> makePageTurnAnimation(PageViewType type, PageTurnHost &host);
