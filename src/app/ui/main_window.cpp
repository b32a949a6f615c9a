/*
 * Ties the frameless top-level window to the rest of the application. The constructor nests the
 * root view in the import drop zone and registers the window as the desktop window manager,
 * through which other code can move, size or close it. requestClose goes through close, so it
 * meets the same closeEvent checks as a close from the system.
 */
#include "app/ui/main_window.h"

#include "app/core/logger.h"
#include "app/ui/app_root_view.h"
#include "book/import/import_queue.h"
#include "book/import/ui/import_widgets.h"
#include "app/window/app_shutdown.h"
#include "app/window/desktop_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

MainWindow::MainWindow(AppRouter &router, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_router(router)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Folimo"));
    const DesktopWindowOptions options = desktopWindowOptions();
    setMinimumSize(options.minimumSize.toSize());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Files dropped anywhere on the window are imported. The root view is built inside the drop
    // zone: moving a built tree under a new parent restyles every widget in it.
    auto *dropZone = new ImportDropZone(nullptr, ImportQueue::instance(), this);
    layout->addWidget(dropZone);
    m_root = new AppRootView(router, dropZone);
    dropZone->layout()->addWidget(m_root);
    setDesktopWindowManager(this);
}

MainWindow::~MainWindow()
{
    // Clears the registration just when it still points here, so a window registered later keeps
    // its place.
    if (desktopWindowManager() == this)
        setDesktopWindowManager(nullptr);
}

void MainWindow::showAtStart()
{
    const DesktopWindowOptions options = desktopWindowOptions();
    resize(options.startSize.toSize().expandedTo(minimumSize()));
    if (options.centered)
        center();
    // Removes the minimized flag and keeps the other state flags, so that show brings up a visible
    // window.
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

bool MainWindow::isFullScreen() const { return windowState() & Qt::WindowFullScreen; }
bool MainWindow::isMaximized() const { return windowState() & Qt::WindowMaximized; }
QPointF MainWindow::position() const { return QPointF(pos()); }

void MainWindow::setSize(const QSizeF &size) { resize(size.toSize().expandedTo(minimumSize())); }
void MainWindow::setPosition(const QPointF &position) { move(position.toPoint()); }

void MainWindow::center()
{
    QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    const QRect area = s->availableGeometry();
    // Centres within the area free of taskbars. On a 1920 by 1040 area at the origin the centre is
    // (959, 519), so a 1000 by 700 window goes to (459, 169).
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void MainWindow::maximize() { showMaximized(); }
void MainWindow::unmaximize() { showNormal(); }
void MainWindow::minimize() { showMinimized(); }

void MainWindow::startDrag()
{
    if (QWindow *w = windowHandle())
        w->startSystemMove();
}

void MainWindow::requestClose() { close(); }

void MainWindow::closeEvent(QCloseEvent *event)
{
    try {
        if (isReaderRouteActive(m_router)) {
            exitReader(m_router);
            event->ignore();
            return;
        }
    } catch (const std::exception &e) {
        // After a failed exit the code goes on to close the window, so a standard exception from
        // the reader cannot keep it open.
        Logger::get(QStringLiteral("app")).error(QStringLiteral("leaving the reader failed"), e);
    }
    // The pages still exist here: their pending saves run now.
    flushBeforeWindowCloses();
    event->accept();
    QCoreApplication::exit(0);
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // Moves made before the window is shown, such as centring in showAtStart, are not saved as the
    // user's position. The test also keeps m_root from being used while the constructor runs.
    if (isVisible())
        m_root->saveGeometryNow();
}
