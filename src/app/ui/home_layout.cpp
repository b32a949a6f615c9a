/*
 * Builds the main page as a splitter, sidebar on the left and routed pages on the right, inside a
 * frame. applyWindowSize shows or hides the sidebar at the small-window breakpoint, and the resize
 * controller holds the dragged width meanwhile. The shelf comes late: the constructor notes
 * whether a database is there, the first paint queues the read, and the queued call hands the
 * result to the sidebar.
 */
#include "app/ui/home_layout.h"

#include "app/core/service_locator.h"
#include "app/ui/app_shell_frame.h"
#include "app/ui/home_sidebar.h"
#include "app/ui/route_stack_view.h"
#include "data/database/shelf/shelf_providers.h"
#include "view/page/bookshelf/shelf_chain.h"
#include "settings/app_settings.h"
#include "settings/ui/settings_dialog.h"
#include "view/widgets/breakpoints.h"

#include <QKeyEvent>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

double SidebarResizeController::clamp(double width) { return std::clamp(width, kMin, kMax); }

bool SidebarResizeController::saveSidebarWidth(double newSize)
{
    // Taken before the comparison, so applyWindowSize can restore this width even when nothing is
    // stored.
    size = newSize;
    if (newSize == initialWidth)
        return false;
    return writeSetting(sidebarWidthSetting(), std::trunc(newSize));
}

HomeLayout::HomeLayout(AppRouter &router, QWidget *parent) : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("HomeLayout"));
    setFocusPolicy(Qt::StrongFocus);
    m_resize.initialWidth = readSetting(sidebarWidthSetting());
    m_resize.size = m_resize.initialWidth;

    // The shelf data the bookshelf shares, read after the first frame (a whole library's rows
    // held up the first paint); without a database the tags section stays empty.
    m_shelfPending = ServiceLocator::instance().tryGet<BookDao>() != nullptr;
    m_sidebar = new HomeSidebar(router, nullptr, nullptr, m_shelfPending);
    m_sidebar->setMinimumWidth(int(SidebarResizeController::kMin));
    m_sidebar->setMaximumWidth(int(SidebarResizeController::kMax));
    m_shell = new RouteStackView(router, RouteStack::shell);
    m_splitter = new QSplitter(Qt::Horizontal);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_shell);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    const int start = int(SidebarResizeController::clamp(m_resize.initialWidth));
    // The splitter has no real width yet, so 1000 is a nominal total: a start of 200 gives the
    // shell 800, and the splitter scales both to fit.
    m_splitter->setSizes({ start, std::max(1, 1000 - start) });
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] {
        if (m_sidebar->isVisible())
            m_resize.saveSidebarWidth(m_sidebar->width());
    });

    m_frame = new AppShellFrame(m_splitter);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
    connect(&WindowSizeNotifier::instance(), &WindowSizeNotifier::changed, this, &HomeLayout::applyWindowSize);
    applyWindowSize();
}

bool HomeLayout::sidebarShown() const { return !m_sidebar->isHidden(); }

void HomeLayout::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (!m_shelfPending)
        return;
    // Cleared before the call is queued, so further paints cannot queue a second read. The zero
    // timer runs once this paint has returned to the event loop.
    m_shelfPending = false;
    QTimer::singleShot(0, this, [this] {
        if (ServiceLocator::instance().tryGet<BookDao>()) {
            m_shelf = &ShelfChain::instance().stored();
            m_sidebar->setShelf(m_shelf);
        } else {
            m_sidebar->setShelf(nullptr);
        }
    });
}

void HomeLayout::applyWindowSize()
{
    const bool small = matchesBreakpoint(smallWindow, this);
    // Returns when the sidebar is already in the wanted state. isHidden is used because isVisible
    // is also false while the window itself is not yet shown.
    if (small == m_sidebar->isHidden())
        return;
    m_sidebar->setVisible(!small);
    if (!small) {
        // Back at the width the controller holds.
        const int w = int(SidebarResizeController::clamp(m_resize.size));
        m_splitter->setSizes({ w, std::max(1, m_splitter->width() - w) });
    }
}

void HomeLayout::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    applyWindowSize();
    if (!focusWidget())
        setFocus();
}

void HomeLayout::keyPressEvent(QKeyEvent *event)
{
    // Key presses the focused child leaves unhandled arrive here, so a comma typed into a text
    // field stays there. Ignoring auto-repeat keeps a held key from opening the dialog repeatedly.
    if (event->key() == Qt::Key_Comma && !event->isAutoRepeat() && event->text() == QLatin1String(",")) {
        openSettingsDialog(this);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
