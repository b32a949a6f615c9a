#include "view/page/reader/reader_gestures.h"

#include "layout/page/layout_manager.h"
#include "layout/page/page_navigation.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/page/page_painter.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_panels.h"
#include "view/page/reader/screen_awake.h"
#include "view/page/reader/selection/scroll_ticker.h"

ReaderGestureController::ReaderGestureController(ReaderController &controller, QObject *parent)
    : QObject(parent), m_controller(controller)
{
}

void ReaderGestureController::onPageTapDown(QPointF point)
{
    menuOpenAtTapDown = false;
    closeSelectionMenu();
    lastTapDownPoint = point;
    ScreenAwakeController::instance().onReaderUserActivity();
    m_runUnderPress = false;
    if (LayoutManager *layout = m_controller.layout()) {
        SelectionPages pages;
        m_runUnderPress = runAtPoint(*layout, pages, point, true) != nullptr;
    }
}

void ReaderGestureController::onPageTap()
{
    if (menuOpenAtTapDown)
        return;
    // Clicks on text and pictures belong to the selection; only blank spots turn.
    if (!m_runUnderPress)
        onBlankTap();
}

void ReaderGestureController::onBlankTap()
{
    const ReaderConfig &config = currentReaderConfig();
    if (config.turnPageType == PageViewType::scroll && !config.scrollTapTurnPageEnabled)
        return;
    PageGestureAnimation *animation = m_controller.pageTurnAnimation();
    if (!animation)
        return;
    const double x = lastTapDownPoint.x();
    const double half = PageGeometry::current().readerAreaWidth / 2;
    if (x < half) {
        if (config.singleHandMode)
            animation->tapNextPage(lastTapDownPoint);
        else
            animation->tapPreviousPage(lastTapDownPoint);
    } else if (x > half) {
        animation->tapNextPage(lastTapDownPoint);
    }
}

void ReaderGestureController::onReaderPointerSignal(QPointF position, QPointF scrollDelta)
{
    closeSelectionMenu();
    PageGestureAnimation *animation = m_controller.pageTurnAnimation();
    if (!animation)
        return;
    if (animation->type() == PageViewType::scroll) {
        forwardPageTouch(m_controller, { TouchType::down, position });
        forwardPageTouch(m_controller, { TouchType::move, position });
        forwardPageTouch(m_controller, { TouchType::move, position - scrollDelta });
        return;
    }
    const QPointF centre(PageGeometry::current().readerAreaWidth / 2, pageAreaHeight() / 2);
    if (scrollDelta.y() > 0)
        animation->tapNextPage(centre);
    else if (scrollDelta.y() < 0)
        animation->tapPreviousPage(centre);
}

void ReaderGestureController::onTrackpadScroll(QPointF position, double dy)
{
    PageGestureAnimation *animation = m_controller.pageTurnAnimation();
    if (animation && animation->type() == PageViewType::scroll)
        onReaderPointerSignal(position, QPointF(0, dy));
}
