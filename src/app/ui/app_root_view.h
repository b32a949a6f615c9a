#pragma once

#include "app/router/app_router.h"
#include "app/window/window_geometry.h"
#include "theme/kit_theme.h"

#include <QWidget>

#include <optional>
#include <tuple>

class RouteStackView;

// The root of the interface: turns "themeMode", "locale", "theme", "themeRadius" and "globalFont"
// into the running theme and language, shows the router's root stack inside the translation
// provider with the toast layer above it, keeps ScreenMetrics in step with its size (saving the
// window geometry on every change) and watches the window's drag strip.
class AppRootView : public QWidget {
    Q_OBJECT
public:
    explicit AppRootView(AppRouter &router, QWidget *parent = nullptr);
    ~AppRootView() override;
    RouteStackView *rootStackView() const { return m_stack; }
    bool showsDarkTheme() const { return m_dark; }
    // Rebuilds after a change of one of the watched settings.
    void build();
    void saveGeometryNow();
    // Whether the platform's own appearance is dark (themeMode system follows it).
    static bool platformIsDark();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The theme of the settings in the given type scale, installed and made current.
    void applyTheme(const TypeScale &type);
    void updateScreenMetrics();

    AppRouter &m_router;
    RouteStackView *m_stack;
    bool m_dark = false;
    CaptionTapDetector m_taps;
    std::optional<QPointF> m_pressInStrip;
    std::optional<std::tuple<int, quint64, QPointF>> m_lastMouse;
};
