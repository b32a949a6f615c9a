/*
 * Turns touches and taps into page turns, a pull down that toggles the bookmark and a pull up that
 * leaves the reader. Touch events enter at onPageTouch(), which follows the finger and, on
 * release, finishes at once or starts an animation to complete or cancel. The controller's ticks
 * come back through handleTouch() as moves and its completion as a release, so finger and
 * animation share one path ending in finishGesture(). That is where the page changes and the
 * gesture's state is reset. The cover, slide and no-animation styles override just the steps that
 * differ.
 */
#include "view/page/reader/page/impl/page_turn_animation.h"

#include "app/core/logger.h"
#include "i18n/locale_settings.h"
#include "layout/page/page_geometry.h"
#include "theme/color_scheme.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/reader_notices.h"

#include <QFontMetricsF>
#include <QLinearGradient>

#include <cmath>

namespace {
// The origin doubles as "no point": finishGesture() resets touchDownPoint to it, and
// sendUpPanRequest() leaves it in currentPoint.
bool isZero(QPointF p) { return p.x() == 0 && p.y() == 0; }

} // namespace

QImage PageTurnHost::pageImage(PageSlot slot, double devicePixelRatio)
{
    const PageGeometry g = PageGeometry::current();
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    const double height = ScreenMetrics::current().height - g.appBarHeight;
    // The size in device pixels is cut to whole numbers and kept at 1 or more: a width of 400 at
    // ratio 2.5 gives 1000.
    QImage image(std::max(1, int(g.readerAreaWidth * ratio)), std::max(1, int(height * ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is opened, so drawPage() works in logical pixels.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawPage(painter, slot, QPointF(0, 0));
    return image;
}

// The listeners capture this object, so they must be off the controller before it goes.
PageTurnAnimation::~PageTurnAnimation() { unbind(); }

// Gives the page that moves: the current one when turning left, otherwise the previous one. It is
// drawn again when the gesture, the direction or the ratio changes, and the reference shows the
// new picture after that.
const QImage &PageTurnAnimation::turnImage(double ratio)
{
    // Kept until the next gesture.
    if (m_turnImage.isNull() || m_turnImageGesture != gestureStart || m_turnImageDirection != direction
        || m_turnImageRatio != ratio) {
        m_turnImage = m_host.pageImage(direction == PanDirection::left ? PageSlot::current : PageSlot::previous, ratio);
        m_turnImageGesture = gestureStart;
        m_turnImageDirection = direction;
        m_turnImageRatio = ratio;
    }
    return m_turnImage;
}

double PageTurnAnimation::readerWidth() { return PageGeometry::current().readerAreaWidth; }

double PageTurnAnimation::pageBottom()
{
    return ScreenMetrics::current().height - PageGeometry::current().appBarHeight;
}

double PageTurnAnimation::pullDownThreshold()
{
    // With a top inset of 44 the pull has to reach 64 before the bookmark changes.
    return 20 + (currentReaderConfig().useTopSafeArea ? ScreenMetrics::current().topSafeHeight : 0);
}

bool PageTurnAnimation::isPulling() const { return direction == PanDirection::down || isDraggingUp(); }

void PageTurnAnimation::bind(PageController &controller)
{
    // Binding again first drops the listeners on the former controller, so one tick does not
    // arrive twice. The controller is held by plain pointer and must stay alive until unbind().
    unbind();
    m_controller = &controller;
    m_valueListener = controller.addValueListener([this] { onTick(); });
    m_statusListener = controller.addStatusListener([this](PageController::Status status) {
        if (status == PageController::Status::completed)
            onAnimationCompleted();
    });
}

void PageTurnAnimation::unbind()
{
    if (!m_controller)
        return;
    m_controller->removeListener(m_valueListener);
    m_controller->removeListener(m_statusListener);
    m_controller = nullptr;
}

// The x at which the pointer has travelled one full page width from dragOrigin. With a width of
// 400, a left turn begun at 300 ends at -100 and a right turn begun at 50 ends at 450.
double PageTurnAnimation::turnOffsetForDirection() const
{
    const double w = readerWidth();
    return direction == PanDirection::left ? dragOrigin.x() - w : w + dragOrigin.x();
}

bool PageTurnAnimation::isDraggingUp() const
{
    return direction == PanDirection::up && currentReaderConfig().pullUpExit;
}

void PageTurnAnimation::onPageTouch(const PageTouchEvent &event)
{
    // The stamp marks a gesture as open until finishGesture() clears it. Moves and releases with
    // no open gesture are dropped below.
    if (event.touchType == TouchType::down && !gestureStart)
        gestureStart = QDateTime::currentMSecsSinceEpoch();
    // Fingers are ignored while an animation runs. The animation's own moves are not, as onTick()
    // calls handleTouch() directly.
    if ((m_controller && m_controller->isAnimating()) || !gestureStart)
        return;
    if (event.touchType == TouchType::down)
        touchDownTime = QDateTime::currentDateTime();
    if (isDraggingUp() && event.touchType == TouchType::up && std::abs(scrollViewOffset()) > pullThreshold) {
        // Leaving: the gesture ends here without the spring back, and the reader is left from the
        // event loop, after this presentation has stopped touching anything.
        finishGesture();
        m_host.exitReader();
        return;
    }
    if (event.touchType != TouchType::up) {
        handleTouch(event);
        return;
    }
    // Nothing is left to animate, either because the pointer is already past the end or because
    // this style draws no turn, so the release goes straight to finishGesture().
    if (!turnNotFinished()) {
        handleTouch(event);
        return;
    }
    // On this path the release position is not stored. The animation starts from currentPoint as
    // the last handled event left it.
    if (!shouldCancelTurn()) {
        completeTurn();
        return;
    }
    animateCancel();
}

// The unclamped point serves to judge the direction, while drawing and travel use the event's own
// position.
void PageTurnAnimation::handleTouch(const PageTouchEvent &event, std::optional<QPointF> unclamped)
{
    currentPoint = event.position;
    switch (event.touchType) {
    case TouchType::down: beginTouch(unclamped); break;
    case TouchType::move: handleMove(unclamped); break;
    case TouchType::up: finishGesture(); break;
    }
}

void PageTurnAnimation::beginTouch(std::optional<QPointF> unclamped)
{
    touchDownPoint = unclamped.value_or(currentPoint);
    dragOrigin = currentPoint;
    // A first guess from the touched half of the page. The first move replaces it, and the tap
    // methods overwrite it.
    direction = currentPoint.x() > readerWidth() / 2 ? PanDirection::left : PanDirection::right;
}

void PageTurnAnimation::handleMove(std::optional<QPointF> unclamped)
{
    // The direction is decided once per gesture, on the first move. dragOrigin is moved to that
    // point, so the travel starts from zero; without the lock each animation tick would shift it
    // again.
    if (!directionLocked) {
        direction = detectPanDirection(touchDownPoint, unclamped.value_or(currentPoint));
        directionLocked = true;
        dragOrigin = currentPoint;
        // The page is drawn again without its bookmark mark while the ribbon shows.
        if (direction == PanDirection::down && m_host.currentPageHasBookmark())
            m_host.dropCurrentPagePictures();
    }
    switch (direction) {
    case PanDirection::left:
    case PanDirection::right:
        if (canTurnInDirection()) {
            // Holds for one paint, since paint() clears it. Each further frame of the turn needs
            // another move.
            turnPaintPending = drawsTurn();
            m_host.requestRepaint();
        }
        break;
    case PanDirection::none:
        if (m_controller && m_controller->isAnimating())
            m_controller->stop();
        break;
    case PanDirection::up:
    case PanDirection::down: trackPull(); break;
    }
}

void PageTurnAnimation::trackPull()
{
    double offset = 0;
    if (m_controller && m_controller->isAnimating()) {
        // The spring back feeds its coordinate.
        offset = currentPoint.y();
    } else {
        const QPointF from = isZero(touchDownPoint) ? dragOrigin : touchDownPoint;
        const double travelled = currentPoint.y() - from.y();
        // A finger can pull the page 100 pixels at most, up or down.
        offset = direction == PanDirection::up ? std::clamp(travelled, -100.0, 0.0) : std::clamp(travelled, 0.0, 100.0);
    }
    if (!std::isfinite(offset))
        return;
    setScrollViewOffset(offset);
    // The furthest point is kept because the spring has brought the offset back to about zero by
    // the time finishGesture() decides on the bookmark.
    if (direction == PanDirection::down)
        pullDownMax = std::max(pullDownMax, offset);
    m_host.requestRepaint();
}

void PageTurnAnimation::finishGesture()
{
    const bool pullingUp = direction == PanDirection::up && currentReaderConfig().pullUpExit;
    // A cancelled turn arrives here through the same release as a completed one, and the
    // cancelling flag keeps it from changing the page.
    const bool turns = direction != PanDirection::down && !cancelling && !pullingUp
        && (direction == PanDirection::none || drawsTurn());
    if (turns) {
        if (direction == PanDirection::left)
            m_host.nextPage();
        else
            m_host.previousPage();
    }
    // The resets come after the page change, which needs the direction. In the same way the
    // bookmark test must read direction and pullDownMax before they are cleared.
    directionLocked = false;
    turnPaintPending = false;
    if (direction == PanDirection::down && pullDownMax >= pullDownThreshold())
        m_host.toggleBookmark();
    setScrollViewOffset(0);
    pullDownMax = 0;
    touchDownPoint = QPointF(0, 0);
    direction = PanDirection::none;
    gestureStart.reset();
    m_host.requestRepaint();
}

// Vertical pulls are tested first and need less than 2 pixels of sideways movement. From (200,
// 300) to (201, 290) is a pull up when that setting is on, otherwise a right turn because dx is 1.
// With no sideways movement and no pull enabled, the touched half decides.
PanDirection PageTurnAnimation::detectPanDirection(QPointF start, QPointF point) const
{
    const double dx = point.x() - start.x();
    const double dy = point.y() - start.y();
    const ReaderConfig &config = currentReaderConfig();
    if (dy < 0 && std::abs(dx) < 2 && config.pullUpExit)
        return PanDirection::up;
    if (dy > 0 && std::abs(dx) < 2 && config.pullDownBookmark)
        return PanDirection::down;
    if (dx < 0)
        return PanDirection::left;
    if (dx > 0 || std::isnan(dx))
        return PanDirection::right;
    return point.x() > readerWidth() / 2 ? PanDirection::left : PanDirection::right;
}

bool PageTurnAnimation::canTurnInDirection() const
{
    return direction == PanDirection::left ? m_host.hasNextPage() : m_host.hasPreviousPage();
}

bool PageTurnAnimation::turnNotFinished() const
{
    // A pull counts as unfinished at any offset, so its release goes on to the spring back.
    if (direction == PanDirection::down || isDraggingUp())
        return true;
    if (!drawsTurn())
        return false;
    const double end = turnOffsetForDirection();
    // Comparisons with NaN are false and would report the turn as finished, so this case is
    // answered first.
    if (std::isnan(currentPoint.x()) || std::isnan(end))
        return true;
    return direction == PanDirection::left ? currentPoint.x() > end : currentPoint.x() < end;
}

bool PageTurnAnimation::shouldCancelTurn() const
{
    if (direction == PanDirection::down)
        return false;
    // A release within 300 ms of the touch completes the turn however short the travel was.
    if (touchDownTime.isValid() && touchDownTime.msecsTo(QDateTime::currentDateTime()) < 300)
        return false;
    if (isDraggingUp())
        return false;
    const double travelled = currentPoint.x() - dragOrigin.x();
    const double w = readerWidth();
    // Past a quarter of the width the turn goes through. At a width of 400, a left drag of -80 is
    // cancelled and one of -120 is completed.
    if (direction == PanDirection::left)
        return travelled > -0.25 * w;
    if (direction == PanDirection::right)
        return travelled < 0.25 * w;
    return false;
}

void PageTurnAnimation::completeTurn()
{
    cancelling = false;
    if (direction == PanDirection::down || isDraggingUp()) {
        // The pull springs back to zero, and when the animation completes, finishGesture() toggles
        // the bookmark if the pull went far enough.
        animateTouchPoint(QPointF(0, scrollViewOffset()), QPointF(0, 0), true, 1000, true);
        return;
    }
    animateCompletion();
}

void PageTurnAnimation::animateCompletion()
{
    animateTouchPoint(currentPoint, QPointF(turnOffsetForDirection(), currentPoint.y()));
}

void PageTurnAnimation::animateCancel()
{
    // Set before the animation starts, because finishGesture() reads it at the end of the run.
    cancelling = true;
    animateTouchPoint(QPointF(currentPoint.x(), 0), QPointF(dragOrigin.x(), 0));
}

void PageTurnAnimation::animateTouchPoint(QPointF from, QPointF to, bool vertical, int durationMs, bool spring)
{
    if (!m_controller)
        return;
    // A controller that has completed or is still running is rewound first, so the new run does
    // not continue from the old value.
    if (m_controller->status() == PageController::Status::completed || m_controller->isAnimating())
        m_controller->reset();
    const double a = vertical ? from.y() : from.x();
    const double b = vertical ? to.y() : to.x();
    m_controller->setDurationMs(durationMs);
    if (spring) {
        const double v = std::abs(a - b) / std::max(1, durationMs);
        const double stiffness = v > 1000 ? 1000 : 800;
        // Both ratios are above 1, which makes the spring overdamped, so it settles without
        // swinging past its target. A pull of 100 over 1000 ms gives v = 0.1, hence stiffness 800,
        // ratio 1.2 and a damping of about 67.9.
        const double ratio = v > 1000 ? 1.3 : 1.2;
        const double mass = 1;
        // Tells onTick() that the controller's value is the coordinate itself and not a fraction
        // of a path.
        pointAnimation.reset();
        m_controller->animateWith(
            SpringSimulation(mass, stiffness, ratio * 2 * std::sqrt(stiffness * mass), a, b, v / 1000));
        return;
    }
    // Stored before forward(), since the ticks read it to place the point.
    pointAnimation = std::make_pair(from, to);
    m_controller->forward();
}

void PageTurnAnimation::onTick()
{
    if (!m_controller)
        return;
    const bool vertical = direction == PanDirection::down || isDraggingUp();
    const double value = m_controller->value();
    QPointF point;
    if (pointAnimation) {
        const double t = std::clamp(value, 0.0, 1.0);
        point = pointAnimation->first + (pointAnimation->second - pointAnimation->first) * t;
    } else {
        point = vertical ? QPointF(0, value) : QPointF(value, 0);
    }
    // Within 5 pixels of the end the turn may finish early: with the end at -100, a point at -96
    // is enough. Pulls are left out, as their target is zero and not this offset.
    const bool nearEnd = !vertical && std::abs(turnOffsetForDirection() - point.x()) < 5;
    if (!m_controller->isAnimating())
        return;
    if (nearEnd && endsNearTheEnd() && completeNearEnd) {
        // The controller is stopped before the release is sent, so no later tick moves a gesture
        // that has ended.
        m_controller->reset();
        sendUpPanRequest();
        return;
    }
    handleTouch(PageTouchEvent{ TouchType::move, point, true });
}

// Goes to handleTouch() and not onPageTouch(), which would drop it while animating or weigh
// completing against cancelling again. The zero position makes paint() treat the page as resting.
void PageTurnAnimation::sendUpPanRequest() { handleTouch(PageTouchEvent{ TouchType::up, QPointF(0, 0), true }); }

void PageTurnAnimation::onAnimationCompleted() { sendUpPanRequest(); }

void PageTurnAnimation::tapNextPage(QPointF point)
{
    if (currentReaderConfig().disableTapTurnPageAnimation) {
        m_host.nextPage();
        m_host.requestRepaint();
        return;
    }
    if (m_controller && m_controller->isAnimating())
        return;
    if (!m_host.hasNextPage()) {
        readerToast(currentTranslations()->keyText("reader_no_next_page"));
        return;
    }
    // Opens the gesture as a finger would, setting the start time, currentPoint and dragOrigin.
    // Direction and lock follow it, because the touch picks a direction from the tapped half, and
    // an unlocked direction would be judged anew at the first tick.
    onPageTouch(PageTouchEvent{ TouchType::down, point });
    directionLocked = true;
    direction = PanDirection::left;
    cancelling = false;
    startNextTurn(point);
}

void PageTurnAnimation::startNextTurn(QPointF)
{
    animateTouchPoint(currentPoint, QPointF(turnOffsetForDirection(), currentPoint.y()), false, 200, false);
}

void PageTurnAnimation::tapPreviousPage(QPointF point)
{
    if (currentReaderConfig().disableTapTurnPageAnimation) {
        m_host.previousPage();
        m_host.requestRepaint();
        return;
    }
    if (m_controller && m_controller->isAnimating())
        return;
    if (!m_host.hasPreviousPage()) {
        readerToast(currentTranslations()->keyText("reader_no_prev_page"));
        return;
    }
    onPageTouch(PageTouchEvent{ TouchType::down, point });
    direction = PanDirection::right;
    directionLocked = true;
    cancelling = false;
    // With no turn to draw there is nothing to animate, so the page changes at once.
    if (!drawsTurn()) {
        m_host.previousPage();
        m_host.requestRepaint();
        return;
    }
    startPreviousTurn(point);
}

void PageTurnAnimation::animateCurlPreviousTurn(QPointF point)
{
    // Runs from the tapped point to the right edge at the same height.
    animateTouchPoint(point, QPointF(readerWidth(), point.y()), false, 600, false);
}

void PageTurnAnimation::animateCurlCompletion(bool topCorner)
{
    const double w = readerWidth();
    QPointF to(w, currentPoint.y());
    // A left turn carries the point one page width beyond the left edge, to the top or bottom
    // corner as asked. Other directions go back to the right edge at the current height.
    if (direction == PanDirection::left)
        to = QPointF(-w, topCorner ? 0 : pageBottom());
    animateTouchPoint(currentPoint, to, false, 600, false);
}

void PageTurnAnimation::startPreviousTurn(QPointF)
{
    animateTouchPoint(currentPoint, QPointF(turnOffsetForDirection(), currentPoint.y()), false, 200, false);
}

void PageTurnAnimation::paint(QPainter &painter, QSizeF size)
{
    // A repaint that no accepted move asked for draws the resting page, as does one after the
    // closing release has zeroed the point.
    const bool turning = turnPaintPending && !isZero(currentPoint);
    // The frame that ends a turn still belongs to it: the page it lands on may show its last
    // picture there too.
    m_host.paintingMotion = turning || m_paintedTurning;
    m_paintedTurning = turning;
    if (turning)
        paintTurning(painter, size);
    else
        paintResting(painter, size);
    m_host.paintingMotion = false;
    turnPaintPending = false;
}

void PageTurnAnimation::paintResting(QPainter &painter, QSizeF)
{
    if (direction == PanDirection::down)
        paintPullDownBookmark(painter);
    else if (isDraggingUp())
        paintPullUpExit(painter);
    else {
        m_host.drawPage(painter, PageSlot::current, QPointF(0, 0));
        // Called after the current page is drawn, with the ratio of the device being painted, or 1
        // when the painter has none.
        m_host.preparePages(painter.device() ? painter.device()->devicePixelRatioF() : 1);
    }
}

void PageTurnAnimation::paintPullUpExit(QPainter &painter)
{
    const double offset = scrollViewOffset();
    painter.save();
    painter.translate(0, offset);
    m_host.drawPage(painter, PageSlot::current, QPointF(0, 0));
    painter.restore();

    const double lift = std::abs(offset);
    // The same threshold as in onPageTouch(), so the hint changes just when letting go would leave
    // the reader.
    const QString hint = currentTranslations()->keyText(lift > pullThreshold ? "reader_menu_pull_up_release_hint"
                                                                             : "reader_menu_pull_up_hint");
    QFont font = painter.font();
    font.setPixelSize(16);
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(hint);
    painter.save();
    painter.setFont(font);
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.setPen(schemeColor(currentReaderConfig().activeColorScheme().textColor));
    // The hint rises with the page, 30 pixels below its lifted bottom edge. With the bottom at 800
    // and a lift of 60 its top is at 770.
    const QRectF box(readerWidth() / 2 - width / 2, pageBottom() - lift + 30, width + 1, metrics.height());
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, hint);
    painter.restore();
}

// Shows ahead of time what the release will do. With a threshold of 20 and no bookmark, a pull of
// 12 shows 12, and after reaching 35 the ribbon stays at 20 or more on the way back. With a
// bookmark it is a full 20 until the threshold is reached, then shrinks with the page: 5 at an
// offset of 5.
double PageTurnAnimation::bookmarkRibbonLength(bool pageHasBookmark) const
{
    const double t = pullDownThreshold();
    const double p = std::abs(scrollViewOffset());
    if (pageHasBookmark)
        return pullDownMax < t ? t : std::min(t, p);
    return pullDownMax < t ? p : std::max(p, t);
}

void PageTurnAnimation::paintPullDownBookmark(QPainter &painter)
{
    const double offset = scrollViewOffset();
    painter.save();
    if (offset != 0)
        painter.translate(0, offset);
    m_host.drawPage(painter, PageSlot::current, QPointF(0, 0));
    painter.restore();

    const ReaderColorSchemaEntry &colors = currentReaderConfig().activeColorScheme();
    const double w = readerWidth();
    if (offset != 0) {
        const QColor gap = m_host.hasBackgroundImage() ? schemeColor(colors.backgroundColor) : QColor(0, 0, 0, 26);
        // Fills the strip that the lowered page uncovers, one pixel further down so that it meets
        // the page's edge.
        painter.fillRect(QRectF(0, 0, w, std::abs(offset) + 1), gap);
    }
    const double r = w - 5;
    // Capped at the threshold, because bookmarkRibbonLength() can return the whole pull for a page
    // without a bookmark.
    const double a = std::min(bookmarkRibbonLength(m_host.currentPageHasBookmark()), pullDownThreshold());
    if (!std::isfinite(a) || a <= 0)
        return;
    QPainterPath ribbon;
    ribbon.moveTo(r - 10, 0);
    ribbon.lineTo(r, 0);
    ribbon.lineTo(r, a);
    // The notch, 5 pixels up in the middle. The ribbon is 10 wide, ends 5 from the right edge and
    // hangs from the fixed top, as the page's shift has been restored.
    ribbon.lineTo(r - 5, a - 5);
    ribbon.lineTo(r - 10, a);
    ribbon.closeSubpath();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ribbon, schemeColor(colors.primaryColor));
    painter.restore();
}

void NoTurnAnimation::startNextTurn(QPointF)
{
    // Replaces the animated tap turn, so the page changes without starting the controller.
    host().nextPage();
    host().requestRepaint();
}

void CoverAnimation::animateCancel()
{
    cancelling = true;
    // A right turn draws the previous page with its right edge at currentPoint.x, so it has to go
    // back to 0 to leave the screen. A left turn is undone when the point is at dragOrigin again.
    const double x = direction == PanDirection::left ? dragOrigin.x() : 0;
    animateTouchPoint(QPointF(currentPoint.x(), 0), QPointF(x, 0));
}

void CoverAnimation::paintTurning(QPainter &painter, QSizeF size)
{
    // Painted from the bottom up: the page that stays, the shadow, then the page that slides over
    // it. Going left at width 400 with dx = -50, the current page sits at -50 and the shadow
    // starts at its right edge, 350.
    const bool forward = direction == PanDirection::left;
    const double dx = currentPoint.x() - dragOrigin.x();
    painter.save();
    host().drawPage(painter, forward ? PageSlot::next : PageSlot::current, QPointF(0, 0));
    painter.restore();

    painter.save();
    const double x0 = forward ? size.width() + dx : currentPoint.x();
    QLinearGradient shadow(QPointF(x0, 0), QPointF(x0 + 10, 0));
    shadow.setColorAt(0, QColor(0, 0, 0, qRound(0.1 * 255)));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    shadow.setSpread(QGradient::PadSpread);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRectF(x0, 0, 10, size.height()), shadow);
    painter.restore();

    painter.save();
    if (forward)
        host().drawPage(painter, PageSlot::current, QPointF(std::min(dx, 0.0), 0));
    else
        host().drawPage(painter, PageSlot::previous, QPointF(std::min(currentPoint.x() - size.width(), 0.0), 0));
    painter.restore();
}

void SlideAnimation::paintTurning(QPainter &painter, QSizeF)
{
    // The two pages move side by side and overlap by one pixel, which leaves no gap between them
    // at fractional positions. At width 400 and dx = -50 the next page starts at 350 and the
    // current one, shifted to -49, ends at 351.
    const bool forward = direction == PanDirection::left;
    const double w = readerWidth();
    const double dx = currentPoint.x() - dragOrigin.x();
    painter.save();
    if (forward)
        host().drawPage(painter, PageSlot::next, QPointF(std::max(w + dx, 0.0), 0));
    else
        host().drawPage(painter, PageSlot::current, QPointF(std::max(dx - 1, 0.0), 0));
    painter.restore();
    painter.save();
    if (forward)
        host().drawPage(painter, PageSlot::current, QPointF(std::min(dx + 1, 0.0), 0));
    else
        host().drawPage(painter, PageSlot::previous, QPointF(std::min(dx - w, 0.0), 0));
    painter.restore();
}

std::unique_ptr<PageGestureAnimation> makePageTurnAnimation(PageViewType type, PageTurnHost &host)
{
    switch (type) {
    case PageViewType::slideHorizontal: return std::make_unique<SlideAnimation>(host);
    case PageViewType::none: return std::make_unique<NoTurnAnimation>(host);
    case PageViewType::simulation: return std::make_unique<SimulationAnimation>(host);
    case PageViewType::simulationBessel: return std::make_unique<CurlAnimation>(host);
    case PageViewType::scroll: return std::make_unique<ScrollPageAnimation>(host);
    case PageViewType::cover: break;
    }
    // Cover is also the fallback for a value that matches no case.
    return std::make_unique<CoverAnimation>(host);
}
