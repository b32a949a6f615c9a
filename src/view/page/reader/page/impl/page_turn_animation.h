#pragma once

#include "app/core/app_enums.h"
#include "view/page/reader/page/page_controller.h"

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>

#include <memory>
#include <optional>

// The pages a presentation composes; nextPlus is the page two on (scroll mode).
enum class PageSlot { previous, current, next, nextPlus };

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
    // The page is at rest: the pages a turn from here shows can be painted ahead, at this ratio.
    virtual void preparePages(double) {}
    // Set by a presentation while it paints a frame of a moving page (a turn, a scroll): a page
    // whose picture is to be painted anew may show its last picture in such a frame.
    bool paintingMotion = false;

    // ---- Scroll mode ----
    // A page exists two pages on.
    virtual bool hasNextPlusPage() const { return false; }
    // The page's content only (no bands), its top-left corner at the point.
    virtual void drawPageContent(QPainter &painter, PageSlot slot, QPointF at) { drawPage(painter, slot, at); }
    // The current page's header and footer over their background bands.
    virtual void drawStatusBands(QPainter &) {}
    // The height of the laid-out page (0 for a page that does not exist).
    virtual double pageHeight(PageSlot) { return 0; }
    // How far a tap-next scrolls: the top of the run cut at the bottom of the content area minus
    // the content top minus 10; none when no run lies there.
    virtual std::optional<double> scrollNextStep() { return std::nullopt; }

    // ---- Simulation ----
    // The page rasterised at the pixel ratio, with its bands: the turning page of one turn.
    virtual QImage pageImage(PageSlot slot, double devicePixelRatio);

    // ---- Pulls ----
    virtual bool currentPageHasBookmark() { return false; }
    // Drops the cached pictures of the current page, so it is drawn anew.
    virtual void dropCurrentPagePictures() {}
    // Adds a bookmark to the current page, or removes the page's bookmarks.
    virtual void toggleBookmark() {}
    // Leaves the reader; the host runs it from the event loop, after the gesture has ended.
    virtual void exitReader() {}
    // The current page or the reading scheme shows a background image.
    virtual bool hasBackgroundImage() { return false; }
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
    // 20 px, plus the top safe inset when the page keeps clear of it.
    static double pullDownThreshold();
    // The ribbon's length for the pull offset: see paintPullDownBookmark.
    double bookmarkRibbonLength(bool pageHasBookmark) const;

protected:
    PageTurnHost &host() { return m_host; }
    PageController *controller() const { return m_controller; }
    // Width of the reading area (the window right of a pinned side panel).
    static double readerWidth();

    // Height of the page area (the window below a pinned app bar).
    static double pageBottom();
    // True for the presentations that draw the turn while it moves (not for none).
    virtual bool drawsTurn() const { return true; }
    // The plain turns end once the point is within 5 px of the end; the curls run to the end.
    virtual bool endsNearTheEnd() const { return true; }
    virtual void paintTurning(QPainter &painter, QSizeF size) = 0;
    virtual void paintResting(QPainter &painter, QSizeF size);
    virtual void startNextTurn(QPointF point);
    virtual void startPreviousTurn(QPointF point);
    virtual void animateCancel();
    virtual void animateCompletion();
    // A pull is in progress: the vertical gestures, not the turns.
    bool isPulling() const;
    // The curls' 600 ms tweens: a previous-page tap to (W, tap y); a completed drag to the left
    // edge (at the top for a top-corner turn, else at the bottom), or back to the right edge.
    void animateCurlPreviousTurn(QPointF point);
    void animateCurlCompletion(bool topCorner);
    // The turning page (the current one, the previous one for a backward turn) with its header
    // and footer as one image, rasterised once per gesture: the curls draw it under clip paths
    // and transforms, where text would be drawn as paths and the clips set up again per text.
    const QImage &turnImage(double ratio);

    virtual void handleTouch(const PageTouchEvent &event, std::optional<QPointF> unclamped = std::nullopt);
    void animateTouchPoint(QPointF from, QPointF to, bool vertical = false, int durationMs = 200, bool spring = true);
    void sendUpPanRequest();
    void onTick();
    void onAnimationCompleted();

private:
    void paintPullUpExit(QPainter &painter);
    void paintPullDownBookmark(QPainter &painter);
    void trackPull();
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
    bool m_paintedTurning = false; // the last frame was one of a turn
    QImage m_turnImage;
    std::optional<qint64> m_turnImageGesture;
    PanDirection m_turnImageDirection = PanDirection::none;
    double m_turnImageRatio = 0;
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

class PageCurlRenderer;

// The page curled by the page-curl program: the gesture's points go to the program, which draws
// the turning page over the next one.
class SimulationAnimation : public PageTurnAnimation {
public:
    enum class Corner { top, bottom, left, right };

    explicit SimulationAnimation(PageTurnHost &host);
    ~SimulationAnimation() override;
    PageViewType type() const override { return PageViewType::simulation; }

    Corner simulationCorner = Corner::top;

protected:
    bool endsNearTheEnd() const override { return false; }
    void handleTouch(const PageTouchEvent &event, std::optional<QPointF> unclamped = std::nullopt) override;
    void startNextTurn(QPointF point) override;
    void startPreviousTurn(QPointF point) override;
    void animateCompletion() override;
    void animateCancel() override;
    void paintTurning(QPainter &painter, QSizeF size) override;

private:
    std::unique_ptr<PageCurlRenderer> m_renderer;
};

// The page curl built from Bezier curves: one page corner is dragged to the touch point.
class CurlAnimation : public PageTurnAnimation {
public:
    enum class Corner { topRight2Left, bottomRight2Left, right2left, left2right };

    explicit CurlAnimation(PageTurnHost &host) : PageTurnAnimation(host) {}
    PageViewType type() const override { return PageViewType::simulationBessel; }

    QPointF edgeStartA;
    QPointF edgeControlA;
    QPointF curveApexA;
    QPointF foldEndA;
    QPointF foldEndB;
    QPointF curveApexB;
    QPointF edgeControlB;
    QPointF edgeStartB;
    QPointF curlCorner;
    QPointF curlTouch;
    Corner curlCornerType = Corner::topRight2Left;

    // The fold for the touch against curlCorner.
    void computeCurlPoints(QPointF touch);
    // The touch moved so that the fold meets the edge inside the page.
    QPointF correctCurlTouch() const;

protected:
    bool endsNearTheEnd() const override { return false; }
    void handleTouch(const PageTouchEvent &event, std::optional<QPointF> unclamped = std::nullopt) override;
    void startNextTurn(QPointF point) override;
    void startPreviousTurn(QPointF point) override;
    void animateCompletion() override;
    void animateCancel() override;
    void paintTurning(QPainter &painter, QSizeF size) override;

private:
    QPainterPath curlFlatRegion() const;
    void paintCurlUnderneath(QPainter &painter, double diag, double angleA);
    void paintCurlEdgeShadows(QPainter &painter, const QPainterPath &flat, double diag);
    void paintCurlBack(QPainter &painter, const QPainterPath &flat, double diag, double angleA);
};

// The intersection of the line p1-p2 with the line p3-p4; vertical and parallel lines give
// values that are not finite.
QPointF lineIntersection(QPointF p1, QPointF p2, QPointF p3, QPointF p4);

// Scroll mode: the pages form one column that scrolls; the offset of the current page's top is
// the reader-wide page offset.
class ScrollPageAnimation : public PageGestureAnimation {
public:
    explicit ScrollPageAnimation(PageTurnHost &host) : m_host(host) {}
    ~ScrollPageAnimation() override;
    PageViewType type() const override { return PageViewType::scroll; }

    void bind(PageController &controller) override;
    void unbind() override;
    void onPageTouch(const PageTouchEvent &event) override;
    void tapNextPage(QPointF point) override;
    void tapPreviousPage(QPointF point) override;
    void paint(QPainter &painter, QSizeF size) override;

    // One drag event: moves the offset, changing the page at most once.
    void scrollModeDrag(const PageTouchEvent &event);

private:
    void animateScrollTo(double target);

    PageTurnHost &m_host;
    PageController *m_controller = nullptr;
    int m_valueListener = 0;
    double m_paintedOffset = 0;
};

// The presentation of a page-turn type.
std::unique_ptr<PageGestureAnimation> makePageTurnAnimation(PageViewType type, PageTurnHost &host);
