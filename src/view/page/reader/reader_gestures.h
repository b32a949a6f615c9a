#pragma once

#include "app/core/debouncer.h"
#include "view/page/reader/selection/text_selector.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

class ReaderController;
class ScrollTicker;

// The page view's pointer handling of the open book: presses, clicks, drags, the right button and
// the wheel, and the text selection it owns. Lives in the "reader" scope. Positions are in the
// page area (the page view's own coordinates).
class ReaderGestureController : public QObject {
    Q_OBJECT
public:
    static constexpr int kDoubleClickMs = 300;
    static constexpr int kDragEdgeDelayMs = 500;
    static constexpr int kEdgeSettleMs = 300;

    explicit ReaderGestureController(ReaderController &controller, QObject *parent = nullptr);
    ~ReaderGestureController() override;

    TextSelector &selector() { return *m_selector; }
    const std::shared_ptr<TextSelector> &selectorPointer() const { return m_selector; }

    // A primary press on the page: closes the menu, restarts the screen timeout; with Shift
    // extends the selection from the last plain press, else sets a new anchor.
    void onPageTapDown(QPointF point, bool shift = false);
    // The release of a click without a drag: highlights, links, pictures, blank spots, double
    // clicks on text.
    void onPageTap();
    // The halves of the page: the left one turns back (forward in single-hand mode), the right
    // one forward; the middle line turns nothing.
    void onBlankTap();
    // Right button released: reopens the menu over a run of the selection.
    void onSecondaryTapUp(QPointF point);
    void onDragUpdate(QPointF point);
    void onDragEnd();
    // A wheel step at the position (page view coordinates): clears the selection. Scroll mode:
    // the content follows the delta. Paged: scrollDelta.y > 0 turns forward, < 0 back; a
    // horizontal step does nothing.
    void onReaderPointerSignal(QPointF position, QPointF scrollDelta);
    // A trackpad's two-finger scroll: a wheel step in scroll mode, nothing in the paged views.
    void onTrackpadScroll(QPointF position, double dy);
    // The debounced edge action of a drag in a paged presentation.
    void flipPageAtDragEdge(QPointF point);

    // Opens the menu when the setting asks for it and a text run is selected.
    void applyOpenRule();

    QPointF lastTapDownPoint;
    bool menuOpenAtTapDown = false;
    std::optional<qint64> lastTextTapTime;

    // What the page's widgets provide: the menus, the link popup and the image preview.
    std::function<void()> showSelectionMenu;
    std::function<void()> showFootnotePopup;
    std::function<void(QRectF rect, const QString &path)> onImageTap;
    // The clock of the double-click test, in milliseconds (tests put their own).
    std::function<qint64()> nowMs;

private:
    void startEdgeAutoScroll(QPointF point);
    void imageTapped(const RunBox &run);

    ReaderController &m_controller;
    std::shared_ptr<TextSelector> m_selector;
    Debouncer m_dragDebouncer{ kDragEdgeDelayMs };
    std::unique_ptr<ScrollTicker> m_edgeScroller;
};

// The picture being previewed, shared by the reader and the preview page: its rectangle on the
// screen (global coordinates; empty when none), its file and image. The reader draws its copy
// there; the preview flies its image out of it and back, then empties it.
class PreviewImageRect : public QObject {
    Q_OBJECT
public:
    QRectF rect() const { return m_rect; }
    const QString &path() const { return m_path; }
    const QImage &image() const { return m_image; }
    void set(QRectF globalRect, const QString &path);
    void reset() { set({}, {}); }

Q_SIGNALS:
    void changed();

private:
    QRectF m_rect;
    QString m_path;
    QImage m_image;
};
PreviewImageRect &previewImageRect();

// The preview path of a picture: only a plain file name inside the book's images folder.
std::optional<QString> previewImagePath(const QString &bookId, const QString &src);
// -1 below the content area, +1 above it, 0 inside.
int edgeScrollDirection(QPointF point);
