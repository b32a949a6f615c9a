/*
 * Scrolls the pages as one continuous column by moving a single offset, the top of the current
 * page, which is kept outside the class. Finger drags and the page controller's animated values
 * both end in scrollModeDrag, which turns each position into a difference from the last one and
 * swaps pages when the offset leaves the current page. Taps are played as a synthetic press
 * followed by a run of controller values. Painting reads the offset and stacks up to three pages
 * downwards from it.
 */
#include "view/page/reader/page/impl/page_turn_animation.h"

#include "app/core/logger.h"
#include "layout/page/page_geometry.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/page/page_painter.h"

#include <cmath>
#include <limits>

namespace {
Logger &log() { return Logger::get(QStringLiteral("ScrollPageAnimation")); }

constexpr double kUnknown = std::numeric_limits<double>::infinity();

double contentHeight() { return PageGeometry::current().contentAreaHeight; }
} // namespace

ScrollPageAnimation::~ScrollPageAnimation() { unbind(); }

void ScrollPageAnimation::bind(PageController &controller)
{
    // Binding again must first release the old listener, or it would keep feeding values into the
    // drag.
    unbind();
    m_controller = &controller;
    m_valueListener = controller.addValueListener([this] {
        if (m_controller)
            scrollModeDrag({ TouchType::move, QPointF(0, m_controller->value()) });
    });
}

void ScrollPageAnimation::unbind()
{
    if (!m_controller)
        return;
    m_controller->removeListener(m_valueListener);
    m_controller = nullptr;
}

void ScrollPageAnimation::onPageTouch(const PageTouchEvent &event)
{
    // A release changes nothing: the column stays where the last move left it.
    if (event.touchType != TouchType::up)
        scrollModeDrag(event);
}

void ScrollPageAnimation::scrollModeDrag(const PageTouchEvent &event)
{
    currentPoint = event.position;
    if (event.touchType == TouchType::down) {
        if (m_controller && m_controller->isAnimating())
            m_controller->stop();
        // The infinite origin marks a fresh gesture. The first move then sets the origin and
        // scrolls by nothing, so the column does not jump.
        dragOrigin = QPointF(kUnknown, kUnknown);
        m_host.requestRepaint();
        return;
    }
    if (event.touchType != TouchType::move || !std::isfinite(currentPoint.y()))
        return;
    if (std::isinf(dragOrigin.y()))
        dragOrigin = currentPoint;
    const double diff = currentPoint.y() - dragOrigin.y();
    if (diff == 0)
        return;
    dragOrigin = currentPoint;
    double offset = scrollViewOffset() + diff;
    const double h = m_host.pageHeight(PageSlot::current);
    const double bottom = contentHeight();
    auto stop = [this] {
        if (m_controller && m_controller->isAnimating())
            m_controller->stop();
    };
    if (offset > 0 && !m_host.hasPreviousPage()) {
        offset = 0;
        log().debug(QStringLiteral("没有上一页了"));
        stop();
    } else if (offset < 0 && !m_host.hasNextPage() && offset + h < bottom) {
        // The last page's end stops at the bottom of the content area: with height 1000 and area
        // 700, an offset of -320 becomes -300. A page shorter than the area stays at 0.
        setScrollViewOffset(std::min(bottom - h, 0.0));
        stop();
        m_host.requestRepaint();
        log().debug(QStringLiteral("没有下一页了"));
        return;
    } else if (offset > 0) {
        log().debug(QStringLiteral("上一页 %1").arg(offset));
        // The height is read before the page moves, while the slot still means the page above. At
        // offset 30 and height 800 the new offset is -770, so that page ends at 30, where the old
        // one began.
        offset -= m_host.pageHeight(PageSlot::previous);
        setScrollViewOffset(offset);
        m_host.previousPage();
    } else if (offset < -h) {
        log().debug(QStringLiteral("下一页 %1").arg(offset));
        offset += h;
        setScrollViewOffset(offset);
        m_host.nextPage();
    }
    setScrollViewOffset(offset);
    m_host.requestRepaint();
}

void ScrollPageAnimation::animateScrollTo(double target)
{
    if (!m_controller)
        return;
    // Starting from 0 gives the drag its origin; otherwise a direct jump to the target would
    // itself become the origin and scroll nothing.
    m_controller->setValue(0);
    if (currentReaderConfig().disableTapTurnPageAnimation)
        m_controller->setValue(target);
    else
        m_controller->animateTo(target, 220);
}

void ScrollPageAnimation::tapPreviousPage(QPointF)
{
    scrollModeDrag({ TouchType::down, QPointF(0, 0) });
    animateScrollTo(contentHeight());
}

void ScrollPageAnimation::tapNextPage(QPointF)
{
    const std::optional<double> step = m_host.scrollNextStep();
    scrollModeDrag({ TouchType::down, QPointF(0, 0) });
    animateScrollTo(-(step && std::isfinite(*step) ? *step : contentHeight()));
}

void ScrollPageAnimation::paint(QPainter &painter, QSizeF)
{
    painter.save();
    paintPageBackground(painter);
    painter.restore();

    const double y = scrollViewOffset();
    const double h = m_host.pageHeight(PageSlot::current);
    const double bottom = contentHeight();
    // A frame of a scroll: the pages moved since the last frame.
    m_host.paintingMotion = (m_controller && m_controller->isAnimating()) || y != m_paintedOffset;
    m_paintedOffset = y;
    painter.save();
    m_host.drawPageContent(painter, PageSlot::current, QPointF(0, y));
    if (m_host.hasNextPage() && y + h < bottom) {
        m_host.drawPageContent(painter, PageSlot::next, QPointF(0, y + h));
        const double h2 = m_host.pageHeight(PageSlot::next);
        if (y + h + h2 < bottom && m_host.hasNextPlusPage())
            m_host.drawPageContent(painter, PageSlot::nextPlus, QPointF(0, y + h + h2));
    }
    painter.restore();
    m_host.paintingMotion = false;

    painter.save();
    // Drawn last, so the bands cover page content that has scrolled under them.
    m_host.drawStatusBands(painter);
    painter.restore();
    m_host.preparePages(painter.device() ? painter.device()->devicePixelRatioF() : 1);
}
