/*
 * Keeps the window facts that layout reads, one object per thread, and carries them between
 * threads as JSON. updateFromWindow stores all values first and runs the size listeners last, so
 * that these already see the new metrics. toJson and screenMetricsFromJson are the two ends of the
 * hand-over and must agree on the keys.
 */
#include "layout/page/screen_metrics.h"

#include "app/core/app_error.h"

ScreenMetrics &ScreenMetrics::current()
{
    thread_local ScreenMetrics metrics;
    return metrics;
}

bool ScreenMetrics::updateFromWindow(const WindowFacts &f)
{
    const bool sizeChanged = f.width != width || f.height != height;
    width = f.width;
    height = f.height;
    // A square window counts as portrait. Going from 800x600 to 600x800 turns the orientation and
    // takes the insets anew; going from 800x600 to 900x600 keeps the old ones.
    const ScreenOrientation o = f.width > f.height ? ScreenOrientation::landscape : ScreenOrientation::portrait;
    if (!m_updated || o != orientation) {
        m_updated = true;
        orientation = o;
        devicePixelRatio = f.devicePixelRatio;
        topSafeHeight = f.topSafeHeight;
        bottomSafeHeight = f.bottomSafeHeight;
        leftSafeWidth = f.leftSafeWidth;
        rightSafeWidth = f.rightSafeWidth;
    }
    isDark = f.isDark;
    isSmall = f.isSmall;
    if (sizeChanged) {
        // A listener may remove itself: call a copy.
        const auto listeners = m_listeners;
        // A listener removed during this round by another one is still called, and one added waits
        // for the next change. The map's order by id is the order of registration.
        for (const auto &[id, listener] : listeners)
            listener();
    }
    return sizeChanged;
}

int ScreenMetrics::addScreenChangeListener(std::function<void()> listener)
{
    const int id = m_nextListenerId++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void ScreenMetrics::removeScreenChangeListener(int id) { m_listeners.erase(id); }

nlohmann::ordered_json ScreenMetrics::toJson() const
{
    nlohmann::ordered_json j;
    j["width"] = width;
    j["height"] = height;
    j["devicePixelRatio"] = devicePixelRatio;
    j["topSafeHeight"] = topSafeHeight;
    j["bottomSafeHeight"] = bottomSafeHeight;
    j["isDark"] = isDark;
    j["isSmall"] = isSmall;
    return j;
}

bool ScreenMetrics::sameLayoutSize(const ScreenMetrics &o) const
{
    return width == o.width && height == o.height && devicePixelRatio == o.devicePixelRatio
           && topSafeHeight == o.topSafeHeight && bottomSafeHeight == o.bottomSafeHeight;
}

void screenMetricsFromJson(ScreenMetrics &screen, const nlohmann::ordered_json &j)
{
    if (!j.is_object())
        throw AppError("screen: not an object");
    auto number = [&](const char *key) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_number())
            throw AppError(QStringLiteral("screen: \"%1\" is not a number").arg(QLatin1String(key)));
        return it->get<double>();
    };
    auto flag = [&](const char *key) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_boolean())
            throw AppError(QStringLiteral("screen: \"%1\" is not a boolean").arg(QLatin1String(key)));
        return it->get<bool>();
    };
    // Each value is stored as soon as it is read, so an exception leaves the fields before the bad
    // key already replaced.
    screen.width = number("width");
    screen.height = number("height");
    screen.devicePixelRatio = number("devicePixelRatio");
    screen.topSafeHeight = number("topSafeHeight");
    screen.bottomSafeHeight = number("bottomSafeHeight");
    screen.leftSafeWidth = 0;
    screen.rightSafeWidth = 0;
    screen.isDark = flag("isDark");
    screen.isSmall = flag("isSmall");
}
