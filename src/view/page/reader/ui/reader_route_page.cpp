/*
 * Builds the reader screen and arranges its parts. ReaderIndex creates the widgets, gives the
 * gesture controller its menu, footnote and picture callbacks, passes configuration changes to the
 * open book and handles keys. ReaderRoutePage does the geometry: signals from the shared menu and
 * panel flags, the configuration, the divider and the screen metrics all lead to relayout, which
 * derives positions, visibility and stacking from the current state. Hovering, clicks and keys
 * therefore only set a flag, and the bars follow from it.
 */
#include "view/page/reader/ui/reader_route_page.h"

#include "app/core/service_locator.h"
#include "app/router/app_router.h"
#include "i18n/paired_text.h"
#include "layout/page/layout_manager.h"
#include "layout/page/page_geometry.h"
#include "layout/page/page_refresh.h"
#include "layout/page/screen_metrics.h"
#include "theme/kit_theme.h"
#include "tts/listen_controller.h"
#include "tts/ui/listen_views.h"
#include "view/page/reader/auto_pager.h"
#include "view/page/reader/book_search_state.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/page/page_painter.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_gestures.h"
#include "view/page/reader/reader_notices.h"
#include "view/page/reader/reader_panels.h"
#include "view/page/reader/selection/ui/selection_menus.h"
#include "view/page/reader/ui/reader_focus.h"
#include "view/page/reader/ui/book_search_panel.h"
#include "view/page/reader/ui/note_view_bar.h"
#include "view/page/reader/ui/reader_bottom_bar.h"
#include "view/page/reader/ui/reader_page_view.h"
#include "view/page/reader/ui/reader_panel_host.h"
#include "view/page/reader/ui/reader_sidebar.h"
#include "view/page/reader/ui/reader_top_bar.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>


// m_size is the divider's own width, first taken from the configuration and clamped. During a drag
// it runs ahead of the stored value, which follows on release.
SidebarDivider::SidebarDivider(QWidget *parent)
    : QWidget(parent), m_size(std::clamp(currentReaderConfig().sidebarWidth, kMinWidth, kMaxWidth))
{
    setObjectName(QStringLiteral("SidebarDivider"));
    setCursor(Qt::SplitHCursor);
    setToolTip(pairedText("拖动调整侧栏宽度", "Drag to resize the side panel"));
}

void SidebarDivider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    // Where on the grip the press landed, so the panel edge does not jump to the pointer.
    m_grabOffset = event->position().x() - kGrip / 2.0;
    event->accept();
}

void SidebarDivider::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !parentWidget())
        return;
    // The divider moves with the drag, so its own coordinates shift under the pointer; the
    // parent's do not. A press 2 right of the grip's middle gives an offset of 2, and a pointer at
    // 302 then means a width of 300.
    const double x = mapTo(parentWidget(), event->position()).x() - m_grabOffset;
    const double size = std::clamp(x, kMinWidth, kMaxWidth);
    // Pulling on past a limit keeps the clamped width the same and causes no further layout.
    if (size == m_size)
        return;
    m_size = size;
    Q_EMIT moved(m_size);
}

void SidebarDivider::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    // Cleared before the width is stored, so the layouts that follow take the side panel's width
    // from the page geometry and no longer from the divider.
    m_dragging = false;
    event->accept();
    update();
    // One write per drag: every width in between would lay the book out again.
    const double stored = currentReaderConfig().sidebarWidth;
    if (m_size != stored)
        updateReaderConfig([size = m_size](ReaderConfig c) {
            c.sidebarWidth = size;
            return c;
        });
    // Sent even when nothing was stored, because the page has to be laid out once more with the
    // drag over.
    Q_EMIT moved(m_size);
}

void SidebarDivider::paintEvent(QPaintEvent *)
{
    if (!m_dragging)
        return;
    QPainter p(this);
    p.fillRect(QRect(width() / 2 - 1, 0, 2, height()), themeOf(this).colors.primary);
}

ReaderRoutePage::ReaderRoutePage(ReaderPageView *pageView, ReaderTopBar *topBar, QWidget *bottomArea, QWidget *parent)
    : QWidget(parent), m_pageView(pageView), m_topBar(topBar), m_bottomArea(bottomArea), m_sidebar(new ReaderSidebar(this)),
      m_divider(new SidebarDivider(this)), m_noteBar(new NoteViewBar(this)), m_searchBar(new SearchNavigatorBar(this)),
      m_panelHost(new ReaderPanelHost(this))
{
    setObjectName(QStringLiteral("ReaderRoutePage"));
    setMouseTracking(true);
    // The widgets passed in become children here, so this page owns them from now on.
    m_pageView->setParent(this);
    m_topBar->setParent(this);
    m_bottomArea->setParent(this);
    // The filter watches for the pointer leaving either bar and for the bottom area changing its
    // height.
    m_topBar->installEventFilter(this);
    m_bottomArea->installEventFilter(this);
    connect(m_noteBar, &NoteViewBar::shownChanged, this, &ReaderRoutePage::relayout);
    connect(m_searchBar, &SearchNavigatorBar::shownChanged, this, &ReaderRoutePage::relayout);
    // The page view covers this widget and takes its mouse moves, so its signal brings them back
    // in this page's coordinates.
    connect(m_pageView, &ReaderPageView::hovered, this,
            [this](QPoint at) { hoverAt(m_pageView->mapTo(this, QPointF(at))); });
    connect(&readerMenuVisible(), &ReaderFlag::changed, this, &ReaderRoutePage::relayout);
    connect(m_divider, &SidebarDivider::moved, this, &ReaderRoutePage::relayout);
    connect(&readerPanelVisible(), &ReaderFlag::changed, this, &ReaderRoutePage::relayout);
    connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, this,
            [this](const ReaderConfig &previous, const ReaderConfig &next) {
                // Only the change from unpinned to pinned hides the menu. It waits for the event
                // loop, so the flag does not change while this configuration change is still being
                // delivered.
                if (next.pinAppbar && !previous.pinAppbar)
                    QTimer::singleShot(0, this, [] { readerMenuVisible().set(false); });
                relayout();
            });
    if (currentReaderConfig().pinAppbar)
        QTimer::singleShot(0, this, [] { readerMenuVisible().set(false); });
    // The window's size reaches the screen metrics after this page's own resize: whether the side
    // panel is pinned (never in a small window) is known only then.
    QPointer<ReaderRoutePage> self(this);
    m_screenListener = ScreenMetrics::current().addScreenChangeListener([self] {
        if (self)
            self->relayout();
    });
    relayout();
}

ReaderRoutePage::~ReaderRoutePage()
{
    ScreenMetrics::current().removeScreenChangeListener(m_screenListener);
    // The panel host, a child, clears the panel flag as it goes: by then this page is half gone.
    disconnect(&readerMenuVisible(), nullptr, this, nullptr);
    disconnect(&readerPanelVisible(), nullptr, this, nullptr);
    disconnect(&ReaderConfigStore::instance(), nullptr, this, nullptr);
}

// An open panel suppresses the bars without touching the menu flag, so they return when it closes
// if the flag is still set.
bool ReaderRoutePage::barsShown() { return readerMenuVisible().value() && !readerPanelVisible().value(); }

// Zero stands for a side panel that is not pinned; relayout hides the panel and its divider on
// that value.
double ReaderRoutePage::sidebarWidth() const
{
    const PageGeometry g = PageGeometry::current();
    return g.sidebarPinned ? g.pinnedSidebarWidth : 0;
}

// The area over the pinned side panel is left out, so moving along its top or bottom does not
// bring up the bars. There is no lower or upper bound on y, so points beyond the window's edges
// count too.
bool ReaderRoutePage::inHotStrip(QPointF p) const
{
    return p.x() > sidebarWidth() && (p.y() < kTopStrip || p.y() > height() - kBottomStrip);
}

// Hovering only shows the bars; hiding them is left to the leave event, a click, the wheel or a
// key.
void ReaderRoutePage::hoverAt(QPointF point)
{
    if (!readerPanelVisible().value() && inHotStrip(point))
        readerMenuVisible().set(true);
}

// Sets everything from the current state and keeps nothing between calls, so it can be run at any
// time and as often as needed. The order of the raise calls at the end decides what lies over
// what.
void ReaderRoutePage::relayout()
{
    const ReaderConfig &config = currentReaderConfig();
    const int side = int(sidebarWidth());
    const int appBar = config.pinAppbar ? ReaderTopBar::kHeight : 0;
    const int w = width();
    const int h = height();
    m_sidebar->setVisible(side > 0);
    // While the divider is dragged the panel follows it; the page keeps its width until the
    // width is stored on release.
    const int panel = side > 0 && m_divider->dragging() ? int(m_divider->size()) : side;
    m_sidebar->setGeometry(0, 0, panel, h);
    m_divider->setVisible(side > 0);
    // The grip is centred on the panel's edge, half over the panel and half over the page.
    m_divider->setGeometry(panel - SidebarDivider::kGrip / 2, 0, SidebarDivider::kGrip, h);
    // Only a pinned app bar takes height from the page. Bars that come and go lie over it, so
    // showing them does not change the page's size.
    m_pageView->setGeometry(side, appBar, std::max(0, w - side), std::max(0, h - appBar));
    const bool bars = barsShown();
    // A pinned top bar stays while a panel is open; an unpinned one follows the bars.
    m_topBar->setVisible(config.pinAppbar || bars);
    m_topBar->setGeometry(side, 0, std::max(0, w - side), ReaderTopBar::kHeight);
    m_bottomArea->setVisible(bars && m_bottomArea->sizeHint().height() > 0);
    const int bottomHeight = std::max(0, m_bottomArea->sizeHint().height());
    m_bottomArea->setGeometry(side, h - bottomHeight, std::max(0, w - side), bottomHeight);
    // The search navigator and the note view bar stand centred at the bottom while the menu is
    // hidden, in the footer band below the text (30 px above the bottom they covered the last
    // line, stacked the last two); both at once stand side by side, the navigator first.
    QList<QWidget *> overlays;
    for (auto [bar, active] : { std::pair<QWidget *, bool>{ m_searchBar, m_searchBar->isActive() },
                                std::pair<QWidget *, bool>{ m_noteBar, m_noteBar->isActive() } }) {
        bar->setVisible(!bars && active);
        // isVisibleTo also counts a bar whose window is not shown yet, as in the call from the
        // constructor, where isVisible would be false.
        if (bar->isVisibleTo(this))
            overlays << bar;
    }
    constexpr int kGap = 8;
    // The gap is added only between bars: widths of 200 and 150 make a row of 358. With a gap kept
    // free at both ends, that row needs an area of at least 374.
    int rowWidth = 0;
    for (QWidget *bar : overlays)
        rowWidth += bar->sizeHint().width() + (rowWidth > 0 ? kGap : 0);
    const int area = std::max(0, w - side);
    const bool oneRow = rowWidth <= area - 2 * kGap;
    int x = side + (area - rowWidth) / 2;
    const PageGeometry geometry = PageGeometry::current();
    // The content origin is relative to the page view, which starts below a pinned app bar.
    // Rounding up keeps a bar off the last fraction of the text.
    const int textBottom = appBar + int(std::ceil(geometry.contentOrigin.y() + geometry.contentAreaHeight));
    // The tallest bar sets the height of the row. With a page 800 high, text ending at 740 and a
    // row of 40, the 20 left over are halved and the row ends at 790. With text ending at 780 the
    // sum is 820, and the limit puts the row at 800.
    int rowHeight = 0;
    for (QWidget *bar : overlays)
        rowHeight = std::max(rowHeight, bar->sizeHint().height());
    // Centred in the band below the text; where the band is lower than a bar, at the bottom edge.
    int bottom = std::min(h, textBottom + rowHeight + std::max(0, (h - textBottom - rowHeight) / 2));
    for (QWidget *bar : overlays) {
        const QSize size = bar->sizeHint();
        // In one row the bars share their bottom edge and x moves on. When they do not fit, each
        // is centred by itself and the next goes above it, so the navigator, first in the list, is
        // the lowest.
        if (oneRow) {
            bar->setGeometry(x, bottom - size.height(), size.width(), size.height());
            x += size.width() + kGap;
        } else {
            bar->setGeometry(side + (area - size.width()) / 2, bottom - size.height(), size.width(), size.height());
            bottom -= size.height() + kGap;
        }
        bar->raise();
    }
    // The menu bars go over the navigator and the note bar, which were raised in the loop.
    m_topBar->raise();
    m_bottomArea->raise();
    // A panel pulled wider than its stored width reaches over the page and the bars, so it has to
    // lie above them during the drag.
    if (m_divider->dragging())
        m_sidebar->raise();
    m_divider->raise();
    // The host covers the whole page and lies on top, so that while a panel is open a click
    // anywhere outside it reaches the host.
    m_panelHost->setGeometry(rect());
    m_panelHost->raise();
}

void ReaderRoutePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ReaderRoutePage::mouseMoveEvent(QMouseEvent *event)
{
    hoverAt(event->position());
    QWidget::mouseMoveEvent(event);
}

bool ReaderRoutePage::eventFilter(QObject *watched, QEvent *event)
{
    // The bottom area grows while its badge shows.
    if (watched == m_bottomArea && event->type() == QEvent::LayoutRequest)
        relayout();
    // A pinned top bar does not depend on the pointer, so leaving a bar hides the menu only when
    // it is unpinned.
    if ((watched == m_topBar || watched == m_bottomArea) && event->type() == QEvent::Leave
        && !currentReaderConfig().pinAppbar) {
        const QPointF at = mapFromGlobal(QCursor::pos());
        // Moving from a bar into the strip beside it keeps the bars. A pointer above the window
        // has a negative y and still counts as in the strip, so the rectangle test is what hides
        // the bars then.
        if (!inHotStrip(at) || !rect().contains(at.toPoint()))
            readerMenuVisible().set(false);
    }
    return QWidget::eventFilter(watched, event);
}

ReaderIndex::ReaderIndex(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ReaderIndex"));
    // A new reader page starts with the bars hidden.
    readerMenuVisible().set(false);
    ServiceLocator &locator = ServiceLocator::instance();
    // Both controllers have to be registered with the locator before this page is built.
    ReaderController &controller = locator.get<ReaderController>();
    ReaderGestureController &gestures = locator.get<ReaderGestureController>();
    m_controller = &controller;
    auto *pageView = new ReaderPageView(controller, gestures);
    pageView->keyHandler = [this](QKeyEvent *event) { return handleKey(event); };
    m_gestures = &gestures;
    QPointer<ReaderPageView> view(pageView);
    // The gesture controller comes from the locator and is not owned here, so its callbacks may be
    // called after this page is gone. Hence the guarded pointers; the selector belongs to the
    // gesture controller itself and can be held plainly.
    QPointer<ReaderController> self(&controller);
    TextSelector *selector = &gestures.selector();
    gestures.showSelectionMenu = [view, self, selector] {
        if (view && self)
            ::showSelectionMenu(view, *selector, *self);
    };
    gestures.showFootnotePopup = [view, self, selector] {
        if (view && self)
            ::showFootnotePopup(view, *selector, *self);
    };
    gestures.onImageTap = [view](QRectF rect, const QString &path) {
        if (!view)
            return;
        // The rectangle is stored in global coordinates, which the page view maps back when it
        // paints, and it is set before the preview opens.
        previewImageRect().set(QRectF(view->mapToGlobal(rect.topLeft()), rect.size()), path);
        selectionhooks::previewImage(view, path);
    };
    // Before the bars: the bottom area and the top bar's entry reach it.
    m_autoPager = new AutoPagerController(controller, this);
    // The bottom area: the read-aloud player (while it shows) over the reader's bottom bar.
    auto *bottomArea = new QWidget;
    auto *bottomColumn = new QVBoxLayout(bottomArea);
    bottomColumn->setContentsMargins(0, 0, 0, 0);
    bottomColumn->setSpacing(0);
    bottomColumn->addWidget(new ListenPlayerBar);
    bottomColumn->addWidget(new ReaderBottomBar);
    m_page = new ReaderRoutePage(pageView, new ReaderTopBar, bottomArea, this);
    new ListenFromHereBar(controller, m_page);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_page);
    // The open book follows every change of the reading configuration.
    connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, this,
            [this](const ReaderConfig &previous, const ReaderConfig &next) {
                runReaderAction(QStringLiteral("ReaderController"), QStringLiteral("configuration change failed"), [&] {
                    // With no open book or no layout yet there is nothing to bring up to date.
                    if (!m_controller || m_controller->isDisposed() || !m_controller->layout())
                        return;
                    logIfFailed(onReaderConfigChanged(*m_controller->layout(), *m_controller->pageCache(), previous, next),
                                m_controller.data(), QStringLiteral("configuration change"));
                });
            });
    // The selection bubble floats over the window: a page pushed over the reader (listen, the
    // assistant) must not keep it, acting on the reader's selection.
    connect(&appRouter(), &AppRouter::changed, this, [] { closeSelectionMenu(); });
    // Gives the page the keyboard from the start, so its keys work before the first click.
    pageView->setFocus(Qt::OtherFocusReason);
}

// The menu lies over the window and is not deleted along with this widget, so it is closed here,
// while the page view it returns the focus to still exists.
ReaderIndex::~ReaderIndex() { closeSelectionMenu(); }

// Returns true only for keys it has used; on false the page view passes the key to its base class.
// Repeats from a held key are refused, so holding an arrow turns a single page.
bool ReaderIndex::handleKey(QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat())
        return false;
    if (!m_controller || m_controller->isDisposed())
        return false;
    PageGestureAnimation *animation = m_controller->pageTurnAnimation();
    const double h = pageAreaHeight();
    auto hideBars = [] {
        if (readerMenuVisible().value())
            readerMenuVisible().set(false);
    };
    if (event->key() == Qt::Key_C && event->modifiers().testFlag(Qt::ControlModifier)) {
        // With no text selected the key is left to others instead of being swallowed.
        if (!m_gestures || !m_gestures->selector().hasTextRun())
            return false;
        copySelectedText(m_gestures->selector(), m_controller->bookDetail().book.isPrivate);
        return true;
    }
    if (event->key() == Qt::Key_F && event->modifiers().testFlag(Qt::ControlModifier)) {
        // While a panel is open the shortcut is not taken, so no second panel is stacked on it.
        if (readerPanelVisible().value())
            return false;
        if (m_gestures) {
            const QString selected = m_gestures->selector().selectedText();
            auto *search = ServiceLocator::instance().tryGet<BookSearchState>();
            // A search for the selected text starts before the panel opens; an empty selection
            // leaves the search state as it was.
            if (search && !selected.isEmpty())
                search->startBookSearch(selected);
        }
        openBookSearchPanel();
        return true;
    }
    switch (event->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_Up:
    case Qt::Key_Left:
        // A key acts as a tap at the page's edge, halfway down. For an area of 800 by 600,
        // previous is a tap at (0, 300) and next one at (799, 300). The key counts as handled even
        // when there is no animation to turn the page.
        if (animation)
            animation->tapPreviousPage(QPointF(0, h / 2));
        hideBars();
        return true;
    case Qt::Key_PageDown:
    case Qt::Key_Down:
    case Qt::Key_Right:
        if (animation)
            animation->tapNextPage(QPointF(PageGeometry::current().readerAreaWidth - 1, h / 2));
        hideBars();
        return true;
    case Qt::Key_Space:
        // Space belongs to read-aloud only while that is running; otherwise the key is passed on.
        if (ListenController::instance().isShutDown())
            return false;
        ListenController::instance().togglePlayback();
        return true;
    default: return false;
    }
}
