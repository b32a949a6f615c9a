/*
 * Paints the open book's page and turns mouse, wheel and key events into calls on the gesture
 * controller. A left press sets the flags that later moves and the release read, so one press ends
 * as a tap, as a drag end, or as nothing when it only hid the bars. The controller and the
 * gestures are held as guarded pointers and checked before use, because this widget does not own
 * them. Work that reaches them runs inside runReaderAction under one log name.
 */
#include "view/page/reader/ui/reader_page_view.h"

#include "theme/color_scheme.h"

#include "app/core/service_locator.h"
#include "layout/page/page_navigation.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/page/page_painter.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_gestures.h"
#include "view/page/reader/reader_notices.h"
#include "view/page/reader/ui/reader_focus.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

namespace {
const QString kLogger = QStringLiteral("Reader");
}

ReaderPageView::ReaderPageView(ReaderController &controller, ReaderGestureController &gestures, QWidget *parent)
    : QWidget(parent), m_controller(&controller), m_gestures(&gestures)
{
    setObjectName(QStringLiteral("ReaderPageView"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Qt does not erase the background under this attribute, so paintEvent has to cover the whole
    // widget itself, also when no book is laid out.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setReaderPageFocusNode(this);
    if (auto *repaint = ServiceLocator::instance().tryGet<ReaderRepaintNotifier>())
        connect(repaint, &ReaderRepaintNotifier::repaintRequested, this, qOverload<>(&QWidget::update));
    connect(&previewImageRect(), &PreviewImageRect::changed, this, qOverload<>(&QWidget::update));
}

ReaderPageView::~ReaderPageView()
{
    // Another page view may have registered itself before this one is destroyed; its registration
    // must stay.
    if (readerPageFocusNode() == this)
        setReaderPageFocusNode(nullptr);
}

void ReaderPageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    runReaderAction(kLogger, QStringLiteral("painting the page failed"), [&] {
        if (!m_controller || m_controller->isDisposed() || !m_controller->layout()) {
            painter.fillRect(rect(), parseSchemeColor(currentReaderConfig().activeColorScheme().backgroundColor));
            return;
        }
        paintReaderPage(painter, QSizeF(size()), m_controller->pageTurnAnimation());
        // The previewed picture's copy, which the preview flies from and back to.
        const PreviewImageRect &preview = previewImageRect();
        if (!preview.rect().isEmpty() && !preview.image().isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // The preview keeps its rectangle in global coordinates, so the corner is mapped into
            // this widget while the size stays as it is.
            painter.drawImage(QRectF(mapFromGlobal(preview.rect().topLeft()), preview.rect().size()), preview.image());
        }
    });
}

void ReaderPageView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_dragged = false;
    m_pressPoint = event->position();
    runReaderAction(kLogger, QStringLiteral("press on the page failed"), [&] {
        if (readerMenuVisible().value()) {
            // A click while the bars show only hides them.
            m_tapConsumed = true;
            readerMenuVisible().set(false);
            return;
        }
        if (m_gestures)
            m_gestures->onPageTapDown(event->position(), event->modifiers().testFlag(Qt::ShiftModifier));
    });
}

void ReaderPageView::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    // Once set, m_dragged stays until the next press, so moving back to the start does not turn a
    // drag into a tap. With a drag distance of 10, a move by (6, 4) starts a drag and one by (6,
    // 3) does not.
    if (m_pressed && (event->position() - m_pressPoint).manhattanLength() >= QApplication::startDragDistance())
        m_dragged = true;
    // Mouse tracking is on, so this runs on moves without a button too.
    runReaderAction(kLogger, QStringLiteral("hover over the page failed"), [&] { updateCursor(event->position()); });
    if (m_pressed && m_dragged && !m_tapConsumed && m_gestures)
        runReaderAction(kLogger, QStringLiteral("drag on the page failed"),
                        [&] { m_gestures->onDragUpdate(event->position()); });
    Q_EMIT hovered(event->position().toPoint());
}

void ReaderPageView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::RightButton) {
        runReaderAction(kLogger, QStringLiteral("right click on the page failed"), [&] {
            if (m_gestures)
                m_gestures->onSecondaryTapUp(event->position());
        });
        return;
    }
    // A release whose press this widget did not see has no tap or drag to finish.
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    runReaderAction(kLogger, QStringLiteral("click on the page failed"), [&] {
        // The press already hid the bars. The flag is reset here so that the next click counts
        // again.
        if (m_tapConsumed) {
            m_tapConsumed = false;
            return;
        }
        if (!m_gestures)
            return;
        if (m_dragged)
            m_gestures->onDragEnd();
        else
            m_gestures->onPageTap();
    });
}

void ReaderPageView::wheelEvent(QWheelEvent *event)
{
    event->accept();
    runReaderAction(kLogger, QStringLiteral("wheel on the page failed"), [&] {
        // Unlike a press, a wheel turn hides the bars and still scrolls or turns the page.
        if (readerMenuVisible().value())
            readerMenuVisible().set(false);
        if (!m_gestures)
            return;
        // A trackpad's two-finger scroll comes in phases with pixel deltas: it scrolls the scroll
        // view and is ignored by the paged presentations.
        if (event->phase() != Qt::NoScrollPhase) {
            // Pixel deltas are finer, and devices that send none fall back to the angle. Events
            // that only mark a phase carry no movement and are dropped by the zero check. The sign
            // is flipped, so a delta of 30 is passed on as -30.
            const double dy = event->pixelDelta().isNull() ? event->angleDelta().y() : event->pixelDelta().y();
            if (dy != 0)
                m_gestures->onTrackpadScroll(event->position(), -dy);
            return;
        }
        // Qt counts a turn away from the user as positive; the page follows the scroll direction.
        const QPointF delta(-event->angleDelta().x(), -event->angleDelta().y());
        m_gestures->onReaderPointerSignal(event->position(), delta);
    });
}

void ReaderPageView::keyPressEvent(QKeyEvent *event)
{
    bool handled = false;
    // With no handler set, handled stays false and the key goes on to the base class, which lets
    // the parent see it.
    runReaderAction(kLogger, QStringLiteral("key on the page failed"), [&] { handled = keyHandler && keyHandler(event); });
    if (handled)
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

void ReaderPageView::updateCursor(QPointF position)
{
    if (!m_controller || m_controller->isDisposed() || !m_controller->layout())
        return;
    SelectionPages pages;
    const RunBox *run = runAtPoint(*m_controller->layout(), pages, position, true);
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (run) {
        const ContentElement *e = run->element.get();
        // An element counts as a link when it has a non-empty target, or when it is marked as a
        // note reference and has footnotes to show.
        const bool link = e && ((e->linkTo() && !e->linkTo()->isEmpty())
                                || (e->isNoteRef().value_or(false) && e->footnotes() && !e->footnotes()->isEmpty()));
        // Pictures, links and noted text get the hand, other text the text cursor; where no run is
        // hit, the arrow stays.
        shape = run->isImage() || link || (e && e->note()) ? Qt::PointingHandCursor : Qt::IBeamCursor;
    }
    if (cursor().shape() != shape)
        setCursor(shape);
}
