#pragma once

#include "app/router/app_router.h"
#include "app/window/window_geometry.h"

#include <QWidget>

class AppRootView;

// The frameless desktop window that holds the root view. Every close request comes here first:
// in a reader route it leaves the reader and the window stays; elsewhere the window closes and
// the event loop ends with exit code 0 (the orderly shutdown runs after it).
class MainWindow : public QWidget, public WindowManager {
    Q_OBJECT
public:
    explicit MainWindow(AppRouter &router, QWidget *parent = nullptr);
    ~MainWindow() override;
    AppRootView *rootView() const { return m_root; }
    // The window's start: centred at its start size, then shown and focused.
    void showAtStart();

    bool isFullScreen() const override;
    bool isMaximized() const override;
    QPointF position() const override;
    void setSize(const QSizeF &size) override;
    void setPosition(const QPointF &position) override;
    void center() override;
    void maximize() override;
    void unmaximize() override;
    void minimize() override;
    void startDrag() override;
    void requestClose() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    AppRouter &m_router;
    AppRootView *m_root = nullptr;
};
