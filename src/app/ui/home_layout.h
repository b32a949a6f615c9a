#pragma once

#include "app/router/app_router.h"

#include <QWidget>

class AppShellFrame;
class HomeSidebar;
class QSplitter;
class RouteStackView;
class ShelfDataNotifier;

// The sidebar width rule: the pane stays within 150 to 300 logical pixels; a size that differs
// from the width read at the first build is stored truncated toward zero.
struct SidebarResizeController {
    static constexpr double kMin = 150;
    static constexpr double kMax = 300;
    double initialWidth = 150;
    double size = 150;
    static double clamp(double width);
    // Stores "sidebarWidth" when the size differs from the initial width; true when it stored.
    bool saveSidebarWidth(double newSize);
};

// The page of IndexRoute: the caption strip, then the sidebar (wide windows) and the shell's
// stack of pages. The comma key opens the settings dialog.
class HomeLayout : public QWidget {
    Q_OBJECT
public:
    explicit HomeLayout(AppRouter &router, QWidget *parent = nullptr);
    HomeSidebar *sidebar() const { return m_sidebar; }
    RouteStackView *shellView() const { return m_shell; }
    QSplitter *splitter() const { return m_splitter; }
    AppShellFrame *frame() const { return m_frame; }
    bool sidebarShown() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyWindowSize();

    AppRouter &m_router;
    ShelfDataNotifier *m_shelf = nullptr;
    // The shelf is read after the first paint.
    bool m_shelfPending = false;
    HomeSidebar *m_sidebar;
    RouteStackView *m_shell;
    QSplitter *m_splitter;
    AppShellFrame *m_frame;
    SidebarResizeController m_resize;
};
