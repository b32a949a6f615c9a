/*
 * Turns pointer input on the page into selection, page turns, scrolling, menus and picture
 * previews. A press must come first: onPageTapDown stores the point and sets the selector's
 * anchor, which the release, the blank-spot turn and the drag's edge turn then read. Drags extend
 * the selection and, at an edge, turn the page after a delay or, in scroll mode, run a
 * ScrollTicker. Wheel steps drop the selection and become page turns or made-up touches.
 */
#include "view/page/reader/reader_gestures.h"

#include "view/page/reader/auto_pager.h"

#include "book/store/book_store.h"
#include "layout/html/link_targets.h"
#include "layout/page/layout_manager.h"
#include "layout/page/layout_page.h"
#include "layout/page/page_navigation.h"
#include "layout/source/stored_files.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/page/page_painter.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_notices.h"
#include "view/page/reader/reader_panels.h"
#include "view/page/reader/screen_awake.h"
#include "view/page/reader/selection/scroll_ticker.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

ReaderGestureController::ReaderGestureController(ReaderController &controller, QObject *parent)
    : QObject(parent), m_controller(controller), m_selector(std::make_shared<TextSelector>(controller))
{
    nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

// Defined here because the header only forward-declares ScrollTicker, and unique_ptr needs the
// complete type to delete it.
ReaderGestureController::~ReaderGestureController() = default;

void ReaderGestureController::onPageTapDown(QPointF point, bool shift)
{
    // Must be read before the menu is closed below. onPageTap uses it to ignore the release of a
    // click that dismissed a menu, so that click opens no link and turns no page.
    menuOpenAtTapDown = isSelectionMenuOpen();
    closeSelectionMenu();
    if (AutoPagerController *pager = AutoPagerController::current(); pager && pager->status() == AutoPagerStatus::running)
        pager->pauseAutoRead();
    lastTapDownPoint = point;
    ScreenAwakeController::instance().onReaderUserActivity();
    TextSelector &s = *m_selector;
    // Shift before any plain press has no anchor: it counts as a plain press.
    if (shift && s.anchorPage) {
        s.extendSelectionTo(point);
        if (!s.isEmpty()) {
            applyOpenRule();
            // Set even when no menu opened: it makes onPageTap ignore the coming release, which
            // could otherwise clear the selection just extended.
            menuOpenAtTapDown = true;
        }
        return;
    }
    if (!s.isEmpty())
        s.clearTextSelection();
    s.setAnchorAt(point);
}

void ReaderGestureController::onPageTap()
{
    if (menuOpenAtTapDown)
        return;
    TextSelector &s = *m_selector;
    RunBox *run = s.anchorRun;
    const ContentElement *element = run ? run->element.get() : nullptr;
    // The order of the checks decides: a note wins over a link, a link over a picture, and only a
    // press that hit no run counts as blank. A linked picture therefore opens the popup, not the
    // preview.
    if (element && element->note()) {
        s.selectWholeHighlight();
        if (!s.isEmpty() && showSelectionMenu)
            showSelectionMenu();
        return;
    }
    if (element && isLinkElement(*element)) {
        s.selectedRuns.push_back(run);
        if (run->line)
            s.selectedLines.push_back(run->line);
        if (showFootnotePopup)
            showFootnotePopup();
        return;
    }
    if (run && run->isImage()) {
        imageTapped(*run);
        return;
    }
    if (!run) {
        onBlankTap();
        return;
    }
    const qint64 now = nowMs();
    // The limit is inclusive: after a text click at 1000, one at 1300 selects the word, while one
    // at 1301 starts a new pair. A double click resets the time, so a third quick click counts as
    // a first one again.
    if (!lastTextTapTime || now - *lastTextTapTime > kDoubleClickMs) {
        lastTextTapTime = now;
        s.clearTextSelection();
        return;
    }
    lastTextTapTime.reset();
    s.selectWordAtAnchor();
    if (!s.isEmpty())
        applyOpenRule();
}

void ReaderGestureController::applyOpenRule()
{
    if (currentReaderConfig().desktopSelectMenuImmediately && m_selector->hasTextRun() && showSelectionMenu)
        showSelectionMenu();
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

void ReaderGestureController::imageTapped(const RunBox &run)
{
    // The cast is unchecked and relies on onPageTap having tested isImage().
    const auto &image = static_cast<const ImageElement &>(*run.element);
    const std::optional<QString> path = previewImagePath(m_controller.bookId(), image.src);
    if (!path)
        return;
    const PageGeometry g = PageGeometry::current();
    // The run's offset counts from the content origin, so the scroll offset comes off: origin (40,
    // 60), offset (0, 500) and scroll 300 give (40, 260).
    const QPointF topLeft = run.isFullPage ? QPointF(0, 0) : g.contentOrigin + run.offset - QPointF(0, scrollViewOffset());
    if (onImageTap)
        onImageTap(QRectF(topLeft, QSizeF(run.width, run.height)), *path);
}

void ReaderGestureController::onSecondaryTapUp(QPointF point)
{
    TextSelector &s = *m_selector;
    LayoutManager *layout = m_controller.layout();
    if (s.isEmpty() || !s.anchorPage || !layout)
        return;
    const RunBox *run = runAtPoint(*layout, s.selectionPages, point, true);
    if (run && std::find(s.selectedRuns.begin(), s.selectedRuns.end(), run) != s.selectedRuns.end() && showSelectionMenu)
        showSelectionMenu();
}

void ReaderGestureController::onDragUpdate(QPointF point)
{
    m_selector->extendSelectionTo(point);
    PageGestureAnimation *animation = m_controller.pageTurnAnimation();
    if (animation && animation->type() == PageViewType::scroll) {
        startEdgeAutoScroll(point);
        return;
    }
    // The turn runs later, when the controller may be gone, hence the QPointer; runReaderAction
    // keeps exceptions from leaving the callback.
    QPointer<ReaderGestureController> self(this);
    m_dragDebouncer.debounce([self, point] {
        if (self)
            runReaderAction(QStringLiteral("ReaderGestureController"), QStringLiteral("edge turn failed"),
                            [&] { self->flipPageAtDragEdge(point); });
    });
}

void ReaderGestureController::onDragEnd()
{
    // Drops an edge turn that is still waiting, or the page could flip after the button is
    // released.
    m_dragDebouncer.cancelDebounce();
    applyOpenRule();
    if (m_edgeScroller)
        m_edgeScroller->cancel();
}

void ReaderGestureController::flipPageAtDragEdge(QPointF point)
{
    const PageGeometry g = PageGeometry::current();
    const double left = g.contentOrigin.x();
    const double top = g.contentOrigin.y();
    const double right = left + g.contentAreaWidth;
    const double bottom = top + g.contentAreaHeight;
    const double w = g.readerAreaWidth;
    const double m = pageAreaHeight() / 2;
    const double x = point.x();
    const double y = point.y();
    PageGestureAnimation *animation = m_controller.pageTurnAnimation();
    if (!animation)
        return;
    // Forward zones lie outside the content at the lower right; backward zones reach 50 into it at
    // the upper left. With a page 800 by 1000 and content from (40, 60) to (760, 940), (770, 600)
    // turns forward and (80, 300) back.
    if ((y > bottom && x > w / 2) || (x > right && y > m))
        animation->tapNextPage(lastTapDownPoint);
    else if ((y < top + 50 && x < w / 2) || (x < left + 50 && y < m))
        animation->tapPreviousPage(lastTapDownPoint);
    else
        return;
    QPointer<ReaderGestureController> self(this);
    // Extends to the same point again once the turn has had time to settle, since other text is
    // then under the resting pointer.
    QTimer::singleShot(kEdgeSettleMs, this, [self, point] {
        if (self)
            runReaderAction(QStringLiteral("ReaderGestureController"), QStringLiteral("selection after a turn failed"),
                            [&] { self->m_selector->extendSelectionTo(point); });
    });
}

std::optional<QString> previewImagePath(const QString &bookId, const QString &src)
{
    if (src.isEmpty() || src.contains(QLatin1Char('/')) || src.contains(QLatin1Char('\\')) || src == QLatin1String("..")
        || src == QLatin1String("."))
        return std::nullopt;
    try {
        // An exception from the lookup becomes nullopt, and imageTapped then opens no preview.
        return storedFilePath(BookImagesFolder(bookId), src);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// A point exactly on an edge counts as inside: with content from y = 60 to 760, 761 gives -1, 760
// gives 0 and 59 gives 1.
int edgeScrollDirection(QPointF point)
{
    const PageGeometry g = PageGeometry::current();
    if (point.y() > g.contentOrigin.y() + g.contentAreaHeight)
        return -1;
    if (point.y() < g.contentOrigin.y())
        return 1;
    return 0;
}

void ReaderGestureController::startEdgeAutoScroll(QPointF point)
{
    // Created on the first drag in scroll mode and reused, so onStep is set once. The start call
    // below runs on each update, passing direction 0 when the pointer is back inside.
    if (!m_edgeScroller) {
        m_edgeScroller = std::make_unique<ScrollTicker>(m_controller);
        QPointer<ReaderGestureController> self(this);
        m_edgeScroller->onStep = [self](QPointF start) {
            if (self)
                self->m_selector->extendSelectionTo(start);
        };
    }
    m_edgeScroller->start(edgeScrollDirection(point), 0.01);
}

void ReaderGestureController::onReaderPointerSignal(QPointF position, QPointF scrollDelta)
{
    // Must be read before the reset below, which drops the selection.
    const bool hadSelection = !m_selector->isEmpty();
    m_selector->resetTextSelector();
    closeSelectionMenu();
    PageGestureAnimation *animation = m_controller.pageTurnAnimation();
    if (!animation)
        return;
    if (animation->type() == PageViewType::scroll) {
        // Only pictures painted with the selection need painting again: evicting them on every
        // notch made each wheel frame rasterise two or three pages.
        if (hadSelection)
            m_selector->refreshVisiblePages();
        // The wheel step is played as a drag: at y = 300 a delta of 120 makes the last move end at
        // 180.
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

void PreviewImageRect::set(QRectF globalRect, const QString &path)
{
    if (globalRect == m_rect && path == m_path)
        return;
    // Must compare before m_path is overwritten. Only a new path reads the file, so moving the
    // rectangle reuses the image; the fields are all set before changed() so that slots see
    // matching values.
    if (path != m_path)
        m_image = path.isEmpty() ? QImage() : QImage(path);
    m_rect = globalRect;
    m_path = path;
    Q_EMIT changed();
}

PreviewImageRect &previewImageRect()
{
    static PreviewImageRect rect;
    return rect;
}
