/*
 * Computes and paints a page turn that looks like a curled sheet of paper. A touch, from the
 * finger or synthetic, reaches handleTouch, which picks the corner being lifted and has
 * computeCurlPoints derive the fold from corner and touch; the paint methods only read those
 * points. Painting goes from bottom to top: the page underneath with the fold's shadow, the part
 * still lying flat, its edge shadows, then the back of the folded corner. Some touch positions
 * give infinite or undefined points, so each painting step checks for finite values and leaves its
 * part out.
 */
#include "view/page/reader/page/impl/page_turn_animation.h"

#include "layout/page/page_geometry.h"
#include "theme/color_scheme.h"
#include "view/page/reader/config/reader_text_style.h"

#include <QLinearGradient>

#include <cmath>
#include <numbers>

namespace {

bool finite(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }
double degrees(double radians) { return radians * 180 / std::numbers::pi; }

// Also false for a path without area, such as a straight line, whose bounds have no width or
// height.
bool usable(const QPainterPath &path)
{
    if (path.isEmpty())
        return false;
    const QRectF bounds = path.boundingRect();
    return std::isfinite(bounds.left()) && std::isfinite(bounds.top()) && std::isfinite(bounds.width())
        && std::isfinite(bounds.height()) && !bounds.isEmpty();
}

// The intersection or the difference of two paths; none when either path or the result has no
// usable bounds.
std::optional<QPainterPath> combinePathsSafely(const QPainterPath &a, const QPainterPath &b, bool difference)
{
    if (!usable(a) || !usable(b))
        return std::nullopt;
    QPainterPath result = difference ? a.subtracted(b) : a.intersected(b);
    if (!usable(result))
        return std::nullopt;
    return result;
}

// A closed polygon; none when a point is not finite.
std::optional<QPainterPath> polygonPath(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (QPointF p : points) {
        if (!finite(p))
            return std::nullopt;
        if (first)
            path.moveTo(p);
        else
            path.lineTo(p);
        first = false;
    }
    path.closeSubpath();
    return path;
}

// A quadratic Bezier from the path's current point, as a polygon of fixed length: a fold whose
// control point lies far off the page would otherwise be flattened into a huge number of
// segments, and clipping with it would take seconds.
void addQuad(QPainterPath &path, QPointF control, QPointF end)
{
    constexpr int kSegments = 24;
    // Read before the loop, because each lineTo moves the current position. The last step has t =
    // 1 and lands on end.
    const QPointF start = path.currentPosition();
    for (int k = 1; k <= kSegments; ++k) {
        const double t = double(k) / kSegments;
        const double u = 1 - t;
        path.lineTo(start * (u * u) + control * (2 * u * t) + end * (t * t));
    }
}

// Only the part over the page is drawn: a fold reaching far off the page would otherwise make
// clips and fills of its whole size.
QPainterPath withinPage(const QPainterPath &path)
{
    QPainterPath page;
    // Two units of margin on each side keep the clip's own border off the page edge: a width of
    // 400 gives -2 to 402.
    page.addRect(QRectF(-2, -2, PageGeometry::current().readerAreaWidth + 4,
                        ScreenMetrics::current().height - PageGeometry::current().appBarHeight + 4));
    return path.intersected(page);
}

QColor black(double opacity) { return QColor(0, 0, 0, qRound(255 * opacity)); }

// The rectangle may have a negative width, as the fold shadow's does, so it is normalised before
// filling. Antialiasing stays off afterwards; callers wrap the call in save and restore.
void fillGradientRect(QPainter &painter, const QRectF &rect, QPointF from, QPointF to, const QColor &start,
                      const QColor &end)
{
    QLinearGradient gradient(from, to);
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    gradient.setSpread(QGradient::PadSpread);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect.normalized(), gradient);
}

QColor paperColor(double opacity = 1) { return schemeColor(currentReaderConfig().activeColorScheme().backgroundColor, opacity); }

} // namespace

// Solves y = kx + b for both lines. A vertical line or two parallel ones give an infinite or
// undefined result, which the callers keep and the painting checks catch.
QPointF lineIntersection(QPointF p1, QPointF p2, QPointF p3, QPointF p4)
{
    const double k1 = (p1.y() - p2.y()) / (p1.x() - p2.x());
    const double b1 = p1.y() - p1.x() * k1;
    const double k2 = (p3.y() - p4.y()) / (p3.x() - p4.x());
    const double x = (p3.y() - p3.x() * k2 - b1) / (k1 - k2);
    return QPointF(x, k1 * x + b1);
}

// The control points lie where the perpendicular bisector of touch and corner, the fold line,
// meets the two page edges; the start points lie half as far again from the corner. Corner (400,
// 600) and touch (200, 500) give controls (275, 600) and (400, 350), starts (212.5, 600) and (400,
// 225), fold ends (237.5, 550) and (300, 425). A touch level with the corner in x or y divides by
// zero.
void CurlAnimation::computeCurlPoints(QPointF t)
{
    const QPointF c = curlCorner;
    const QPointF m = (t + c) / 2;
    edgeControlA = QPointF(m.x() - (c.y() - m.y()) * (c.y() - m.y()) / (c.x() - m.x()), c.y());
    edgeControlB = QPointF(c.x(), m.y() - (c.x() - m.x()) * (c.x() - m.x()) / (c.y() - m.y()));
    edgeStartA = QPointF(edgeControlA.x() - (c.x() - edgeControlA.x()) / 2, c.y());
    edgeStartB = QPointF(c.x(), edgeControlB.y() - (c.y() - edgeControlB.y()) / 2);
    foldEndA = lineIntersection(t, edgeControlA, edgeStartA, edgeStartB);
    foldEndB = lineIntersection(t, edgeControlB, edgeStartA, edgeStartB);
    // The middle of each quadratic curve, (start + 2 x control + end) / 4; in the example above
    // apex A is (250, 587.5).
    curveApexA = QPointF((edgeStartA.x() + 2 * edgeControlA.x() + foldEndA.x()) / 4,
                         (2 * edgeControlA.y() + edgeStartA.y() + foldEndA.y()) / 4);
    curveApexB = QPointF((edgeStartB.x() + 2 * edgeControlB.x() + foldEndB.x()) / 4,
                         (2 * edgeControlB.y() + edgeStartB.y() + foldEndB.y()) / 4);
    curlTouch = t;
}

// Pulls the touch towards the corner until edgeStartA falls on the left page edge. The whole
// figure scales with the touch's distance from the corner, so one factor does: with w = 400,
// corner (400, 600) and touch (100, 300), edgeStartA.x is -50, the factor 400 / 450, and the new
// touch (133.3, 333.3). Reads edgeStartA, so computeCurlPoints must have run for this touch.
QPointF CurlAnimation::correctCurlTouch() const
{
    const double w = readerWidth();
    const QPointF c = curlCorner;
    const QPointF t = curlTouch;
    const double f1 = std::abs(c.x() - t.x());
    const double h = w * f1 / (w - edgeStartA.x());
    return QPointF(std::abs(c.x() - h), std::abs(c.y() - h * std::abs(c.y() - t.y()) / f1));
}

void CurlAnimation::handleTouch(const PageTouchEvent &event, std::optional<QPointF>)
{
    const QPointF unclamped = event.position;
    if (isPulling()) {
        PageTurnAnimation::handleTouch(event);
        return;
    }
    const double w = readerWidth();
    const double b = pageBottom();
    double a = event.position.x();
    double d = event.position.y();
    // Synthetic events keep their position, since an animated turn runs past the page edge. The
    // 0.1 keeps a finger off the right and bottom edges, where the fold formulas divide by zero.
    if (!event.synthetic) {
        a = std::clamp(a, 0.0, w - 0.1);
        d = std::clamp(d, 0.0, b - 0.1);
    }
    if (event.touchType == TouchType::down) {
        // Chosen on touch down and kept for the whole drag. With b = 600, the right half lifts the
        // bottom corner below 400, the top one above 200, and turns from the side in between.
        if (a >= w / 2)
            curlCornerType = d > b * 2 / 3 ? Corner::bottomRight2Left : d >= b / 3 ? Corner::right2left : Corner::topRight2Left;
        else
            curlCornerType = Corner::left2right;
    }
    switch (curlCornerType) {
    case Corner::topRight2Left: curlCorner = QPointF(w, 0); break;
    case Corner::bottomRight2Left: curlCorner = QPointF(w, b); break;
    case Corner::right2left:
    case Corner::left2right:
        curlCorner = QPointF(w, b);
        // Almost level with the corner, so the fold stands nearly upright; exactly level would
        // divide by zero. edgeControlB then lies far above the page, which is why paths are cut to
        // the page.
        d = b - 0.1;
        break;
    }
    computeCurlPoints(QPointF(a, d));
    if (a > 0 && a < w && (edgeStartA.x() < 0 || edgeStartA.x() > w))
        computeCurlPoints(correctCurlTouch());
    PageTurnAnimation::handleTouch(event, unclamped);
    // Set after the base handler, which got the raw position, so that a cancel starts from the
    // corrected touch.
    currentPoint = curlTouch;
}

void CurlAnimation::startNextTurn(QPointF p)
{
    // A tap's turn is certain: the turning page is rasterised now, not in its first frame.
    turnImage(ScreenMetrics::current().devicePixelRatio);
    const double w = readerWidth();
    const double b = pageBottom();
    switch (curlCornerType) {
    case Corner::bottomRight2Left:
        // The height of the tap does not count here: with w = 400 and b = 600, a tap at x = 380
        // starts from (360, 540).
        animateTouchPoint(QPointF(std::min(p.x(), w * 0.9), b * 0.9), QPointF(-w, b), false, 600, false);
        break;
    case Corner::topRight2Left: animateTouchPoint(QPointF(p.x(), b * 0.1), QPointF(-w, 0), false, 600, false); break;
    case Corner::right2left:
    case Corner::left2right: animateTouchPoint(p, QPointF(-w * 0.75, p.y()), false, 600, false); break;
    }
}

void CurlAnimation::startPreviousTurn(QPointF p)
{
    turnImage(ScreenMetrics::current().devicePixelRatio);
    animateCurlPreviousTurn(p);
}

void CurlAnimation::animateCompletion() { animateCurlCompletion(curlCornerType == Corner::topRight2Left); }

void CurlAnimation::animateCancel()
{
    cancelling = true;
    const double w = readerWidth();
    const double x = direction == PanDirection::left ? w - 0.1 : -(w + currentPoint.x());
    // A corner turn goes back to 0.1 from its corner's height, not onto it, where the fold is
    // undefined.
    double y = currentPoint.y();
    if (curlCornerType == Corner::topRight2Left)
        y = 0.1;
    else if (curlCornerType == Corner::bottomRight2Left)
        y = pageBottom() - 0.1;
    animateTouchPoint(currentPoint, QPointF(x, y), false, 600, false);
}

// Outline of the turning page without the folded part: along the page edge to edgeStartA, over the
// curve, in to the touch point and out again to edgeStartB. The notch at the touch point leaves
// room for the back of the page. The top corner uses the same walk mirrored. An empty path means
// that a point was not finite, and then the back is not drawn either.
QPainterPath CurlAnimation::curlFlatRegion() const
{
    const double b = pageBottom();
    QPainterPath path;
    for (QPointF p : { edgeStartA, edgeControlA, foldEndA, curlTouch, foldEndB, edgeControlB, edgeStartB, curlCorner }) {
        if (!finite(p))
            return path;
    }
    const bool top = curlCornerType == Corner::topRight2Left;
    if (top) {
        path.moveTo(0, b);
        path.lineTo(0, 0);
    } else {
        path.moveTo(0, 0);
        path.lineTo(0, curlCorner.y());
    }
    path.lineTo(edgeStartA);
    addQuad(path, edgeControlA, foldEndA);
    path.lineTo(curlTouch);
    path.lineTo(foldEndB);
    addQuad(path, edgeControlB, edgeStartB);
    path.lineTo(curlCorner.x(), top ? b : 0);
    path.closeSubpath();
    return withinPage(path);
}

void CurlAnimation::paintTurning(QPainter &painter, QSizeF)
{
    const bool forward = direction == PanDirection::left;
    const double diag = std::hypot(readerWidth(), pageBottom());
    // Turning the painter by this angle lays its y axis along the line from edgeStartA to
    // edgeStartB. The shadows drawn from edgeStartA rely on it, with diag as a length that crosses
    // the page at any slope.
    const double angleA = std::atan2(edgeControlA.x() - curlCorner.x(), edgeControlB.y() - curlCorner.y());

    paintCurlUnderneath(painter, diag, angleA);

    const QPainterPath flat = curlFlatRegion();
    if (usable(flat)) {
        painter.save();
        painter.setClipPath(flat, Qt::IntersectClip);
        host().drawPage(painter, forward ? PageSlot::current : PageSlot::previous, QPointF(0, 0));
        painter.restore();
        paintCurlEdgeShadows(painter, flat, diag);
    }
    paintCurlBack(painter, flat, diag, angleA);
}

void CurlAnimation::paintCurlUnderneath(QPainter &painter, double diag, double angleA)
{
    painter.save();
    host().drawPage(painter, direction == PanDirection::left ? PageSlot::next : PageSlot::current, QPointF(0, 0));
    // The shadow along the fold needs a finite distance, angle and start.
    const double dist = std::hypot(curlTouch.x() - curlCorner.x(), curlTouch.y() - curlCorner.y());
    if (std::isfinite(dist) && std::isfinite(dist / 4) && std::isfinite(angleA) && finite(edgeStartA)) {
        // The shadow widens as the corner is lifted: a touch 200 across and 100 up from it gives
        // 223.6 / 4 = 55.9. It is darkest at the fold and lies on the corner's side, which is
        // positive x for the top corner and negative x for the others.
        const double s = dist / 4;
        painter.translate(edgeStartA);
        painter.rotate(degrees(angleA));
        if (curlCornerType == Corner::topRight2Left)
            fillGradientRect(painter, QRectF(0, 0, s, diag), QPointF(0, diag / 2), QPointF(s, diag / 2), black(0.5),
                             black(0));
        else
            fillGradientRect(painter, QRectF(-s, 0, s, diag), QPointF(-s, diag / 2), QPointF(0, diag / 2), black(0),
                             black(0.5));
    }
    painter.restore();
}

void CurlAnimation::paintCurlEdgeShadows(QPainter &painter, const QPainterPath &flat, double diag)
{
    const bool top = curlCornerType == Corner::topRight2Left;
    const QPointF t = curlTouch;
    // 7.07 is 5 times the square root of 2: s is the outer corner where the two shadow bands, each
    // 5 wide, meet at the touch point. For touch (200, 500) and control (275, 600) it is about
    // (193, 499).
    QPointF s;
    if (top) {
        const double o = std::numbers::pi / 4 - std::atan2(edgeControlA.y() - t.y(), t.x() - edgeControlA.x());
        s = QPointF(t.x() + 7.07 * std::cos(o), t.y() + 7.07 * std::sin(o));
    } else {
        const double o = std::numbers::pi / 4 - std::atan2(t.y() - edgeControlA.y(), t.x() - edgeControlA.x());
        s = QPointF(t.x() + 7.07 * std::cos(o), t.y() - 7.07 * std::sin(o));
    }

    if (const auto side = polygonPath({ s, t, edgeControlA, edgeStartA })) {
        const double angle = std::atan2(t.x() - edgeControlA.x(), edgeControlA.y() - t.y());
        // Cut to the flat part, so that the shadow falls beside the folded corner and not on it.
        if (const auto clip = combinePathsSafely(*side, flat, false); clip && std::isfinite(angle)) {
            painter.save();
            painter.setClipPath(*clip, Qt::IntersectClip);
            painter.translate(edgeControlA);
            // The edge from edgeControlA to the touch point now runs up the negative y axis.
            painter.rotate(degrees(angle));
            if (top)
                fillGradientRect(painter, QRectF(QPointF(0, -diag), QPointF(5, 0)), QPointF(0, -diag / 2),
                                 QPointF(5, -diag / 2), black(0.1), black(0));
            else
                fillGradientRect(painter, QRectF(QPointF(-5, -diag), QPointF(1, 0)), QPointF(-5, -diag / 2),
                                 QPointF(1, -diag / 2), black(0), black(0.1));
            painter.restore();
        }
    }

    if (const auto side = polygonPath({ s, t, edgeControlB, edgeStartB })) {
        const double angle = std::atan2(edgeControlB.y() - t.y(), edgeControlB.x() - t.x());
        const auto clip = combinePathsSafely(*side, flat, false);
        const double yPrime = edgeControlB.y() < 0 ? edgeControlB.y() - pageBottom() : edgeControlB.y();
        const double l = std::hypot(edgeControlB.x(), yPrime);
        if (clip && std::isfinite(angle) && std::isfinite(l)) {
            // A control point farther away than the page diagonal would leave the strip off the
            // page, so the strip slides along the edge towards the touch point: l = 2000 and diag
            // = 721 give -2005 to -1279 in place of -721 to 0.
            const double left = l > diag ? -5 - l : -diag;
            const double right = l > diag ? diag - l : 0;
            painter.save();
            painter.setClipPath(*clip, Qt::IntersectClip);
            painter.translate(edgeControlB);
            painter.rotate(degrees(angle));
            const double midX = (left + right) / 2;
            if (top)
                fillGradientRect(painter, QRectF(QPointF(left, 0), QPointF(right, 5)), QPointF(midX, 0),
                                 QPointF(midX, 5), black(0.1), black(0));
            else
                fillGradientRect(painter, QRectF(QPointF(left, -5), QPointF(right, 1)), QPointF(midX, -5),
                                 QPointF(midX, 1), black(0), black(0.1));
            painter.restore();
        }
    }
}

void CurlAnimation::paintCurlBack(QPainter &painter, const QPainterPath &flat, double diag, double angleA)
{
    const auto flap = polygonPath({ curlTouch, foldEndA, curveApexA, curveApexB, foldEndB });
    if (!flap)
        return;
    // The polygon joins its points with straight lines; taking away the flat part trims it to the
    // curved edges and avoids painting over that page.
    const auto back = combinePathsSafely(withinPage(*flap), flat, true);
    if (!back)
        return;
    const QRectF bounds = back->boundingRect();

    painter.save();
    painter.setClipPath(*back, Qt::IntersectClip);
    // Opaque paper first, so nothing underneath shows through where the mirrored image does not
    // reach or is left out.
    painter.fillRect(bounds, paperColor());
    painter.restore();

    // The back mirrors the turning page across the fold line through the two control points.
    const double dx = curlCorner.x() - edgeControlA.x();
    const double dy = edgeControlB.y() - curlCorner.y();
    const double d2 = dx * dx + dy * dy;
    if (d2 > 0 && std::isfinite(d2) && finite(edgeControlA)) {
        // A reflection that leaves edgeControlA in place. Corner (400, 600) with controls (275,
        // 600) and (400, 350) gives a = -0.6 and b = -0.8, which takes the corner's offset (125,
        // 0) to (-75, -100), the touch point (200, 500).
        const double a = -(1 - 2 * dx * dx / d2);
        const double b = 2 * dx * dy / d2;
        painter.save();
        painter.setClipPath(*back, Qt::IntersectClip);
        painter.save();
        painter.translate(edgeControlA);
        painter.setTransform(QTransform(a, b, b, -a, 0, 0), true);
        painter.translate(-edgeControlA);
        painter.drawImage(QPointF(0, 0), turnImage(painter.device() ? painter.device()->devicePixelRatioF() : 1));
        painter.restore();
        // Half-transparent paper over the mirrored page fades its text, as if seen through the
        // sheet.
        painter.fillRect(bounds, paperColor(0.5));
        painter.restore();
    }

    // The shadow inside the fold.
    const double a = std::abs((edgeStartA.x() + edgeControlA.x()) / 2 - edgeControlA.x());
    const double b = std::abs((foldEndB.x() + edgeControlB.x()) / 2 - edgeControlB.x());
    double w = std::min(a, b);
    // The sign picks the side of the fold: in the turned axes the corner lies at positive x for
    // the top corner and at negative x for the others. The 20 keeps a band even when the fold is
    // tiny.
    w = curlCornerType == Corner::topRight2Left ? w + 20 : -w - 20;
    if (!std::isfinite(w) || !std::isfinite(angleA) || !finite(edgeStartA))
        return;
    painter.save();
    painter.setClipPath(*back, Qt::IntersectClip);
    painter.translate(edgeStartA);
    painter.rotate(degrees(angleA));
    fillGradientRect(painter, QRectF(QPointF(0, 0), QPointF(w, diag)), QPointF(0, diag / 2), QPointF(w, diag / 2),
                     black(0), black(0.5));
    painter.restore();
}
