#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>

enum class ScreenOrientation { portrait, landscape };

// What the root view reads from the window on every change of its metrics.
struct WindowFacts {
    double width = 0;
    double height = 0;
    double devicePixelRatio = 1.0;
    double topSafeHeight = 0;
    double bottomSafeHeight = 0;
    double leftSafeWidth = 0;
    double rightSafeWidth = 0;
    bool isDark = false;
    bool isSmall = false;
};

// The window facts that layout uses, in logical pixels. One per thread: the UI thread's follows
// the window; a layout worker fills its own from the JSON form.
class ScreenMetrics {
public:
    static ScreenMetrics &current();

    double width = 0;
    double height = 0;
    double devicePixelRatio = 1.0;
    double topSafeHeight = 0;
    double bottomSafeHeight = 0;
    double leftSafeWidth = 0;
    double rightSafeWidth = 0;
    ScreenOrientation orientation = ScreenOrientation::portrait;
    bool isSmall = false; // narrower than 600
    bool isDark = false;

    // Width and height always follow the window; the insets and the pixel ratio only on the
    // first update and when the orientation turns. When the size changed, every listener is
    // called in order and true is returned (the caller then saves the window geometry).
    bool updateFromWindow(const WindowFacts &facts);

    // Listeners of size changes; the id removes one again.
    int addScreenChangeListener(std::function<void()> listener);
    void removeScreenChangeListener(int id);

    // {"width", "height", "devicePixelRatio", "topSafeHeight", "bottomSafeHeight", "isDark",
    // "isSmall"}: no left or right insets and no orientation.
    nlohmann::ordered_json toJson() const;

    // The five sizes compare exactly; isDark and isSmall are not compared.
    bool sameLayoutSize(const ScreenMetrics &other) const;

private:
    bool m_updated = false;
    int m_nextListenerId = 1;
    std::map<int, std::function<void()>> m_listeners;
};

// Reads the JSON form into `screen` (left and right insets become 0). Throws AppError when a key
// is missing or has the wrong type.
void screenMetricsFromJson(ScreenMetrics &screen, const nlohmann::ordered_json &json);
