/*
 * Saves and restores the window's size and position, with separate settings for the main view and
 * the reader. The reader's open flag chooses which setting a save writes, while the two apply
 * functions each read their own. During an apply a counter blocks saving, so that the window's
 * reports of its new geometry do not land in the wrong setting. Window access goes through the
 * WindowManager interface; the overloads without a window use the registered manager and do
 * nothing if there is none. Caption taps and platform texts are handled here too.
 */
#include "app/window/window_geometry.h"

#include "app/core/logger.h"

#include <QSysInfo>

#include <nlohmann/json.hpp>

namespace {
// QString::number keeps six significant digits, so 1234.5678 becomes 1234.57. That is enough for
// the log text; the stored JSON does not use it.
QString numberText(double v) { return QString::number(v); }

Logger &windowLog() { return Logger::get(QStringLiteral("window")); }

bool g_readerOpen = false;
WindowManager *g_manager = nullptr;
// The window reports the size and position of an applied geometry at once, before the reader
// counts as open when it is the reader's: nothing is saved meanwhile, the applied entry holds it.
int g_applying = 0;

// Counts up for the length of a scope and down again on every way out of it, exceptions included.
// A counter rather than a flag lets applies nest.
struct ApplyingGeometry {
    ApplyingGeometry() { ++g_applying; }
    ~ApplyingGeometry() { --g_applying; }
    ApplyingGeometry(const ApplyingGeometry &) = delete;
    ApplyingGeometry &operator=(const ApplyingGeometry &) = delete;
};

SettingEntry<WindowInfo> &windowInfoSetting(const char *key)
{
    auto decode = [](const QVariant &stored) -> std::optional<WindowInfo> {
        // Text that cannot be decoded yields an empty WindowInfo here, not nullopt, and
        // applyWindowInfo then leaves the window as it is.
        return WindowInfo::fromJsonText(settings::detail::storedText(stored));
    };
    auto encode = [](const WindowInfo &info) -> std::optional<QVariant> { return QVariant(info.toJsonText()); };
    return defineSetting<WindowInfo>(QLatin1String(key), WindowInfo(), decode, encode);
}
} // namespace

std::optional<QPointF> WindowInfo::position() const
{
    if (x && y)
        return QPointF(*x, *y);
    return std::nullopt;
}

QString WindowInfo::toJsonText() const
{
    nlohmann::ordered_json j;
    j["width"] = width;
    j["height"] = height;
    if (x)
        j["x"] = *x;
    if (y)
        j["y"] = *y;
    return QString::fromStdString(j.dump());
}

WindowInfo WindowInfo::fromJsonText(const QString &text)
{
    // With exceptions turned off, broken text gives a discarded value, which is not an object and
    // so ends in the default below.
    const auto j = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
    if (!j.is_object())
        return {};
    auto number = [&](const char *key) -> std::optional<double> {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_number())
            return std::nullopt;
        return it->get<double>();
    };
    const auto w = number("width");
    const auto h = number("height");
    if (!w || !h)
        return {};
    WindowInfo info;
    info.width = *w;
    info.height = *h;
    const auto px = number("x");
    const auto py = number("y");
    // A lone coordinate is dropped: {"width":1000,"height":700,"x":5} gives the size without a
    // position.
    if (px && py) {
        info.x = px;
        info.y = py;
    }
    return info;
}

QString WindowInfo::toString() const
{
    return QStringLiteral("WindowInfo(width: %1, height: %2, x: %3, y: %4)")
        .arg(numberText(width), numberText(height), x ? numberText(*x) : QStringLiteral("null"),
             y ? numberText(*y) : QStringLiteral("null"));
}

SettingEntry<WindowInfo> &mainWindowInfoSetting()
{
    // The static reference makes the setting be defined on the first call; later calls return the
    // same entry.
    static SettingEntry<WindowInfo> &entry = windowInfoSetting("window.main.info");
    return entry;
}

SettingEntry<WindowInfo> &readerWindowInfoSetting()
{
    static SettingEntry<WindowInfo> &entry = windowInfoSetting("window.reader.info");
    return entry;
}

bool isReaderOpen() { return g_readerOpen; }
void setReaderOpen(bool open) { g_readerOpen = open; }

WindowManager *desktopWindowManager() { return g_manager; }
void setDesktopWindowManager(WindowManager *manager) { g_manager = manager; }

void saveWindowGeometry(WindowManager &window, const QSizeF &rootViewSize)
{
    // The size of a full-screen window is the screen's, and storing it would lose the windowed
    // size to return to.
    if (g_applying > 0 || window.isFullScreen())
        return;
    const QPointF pos = window.position();
    WindowInfo info;
    info.width = rootViewSize.width();
    info.height = rootViewSize.height();
    info.x = pos.x();
    info.y = pos.y();
    writeSetting(isReaderOpen() ? readerWindowInfoSetting() : mainWindowInfoSetting(), info);
}

namespace {
// Applies a stored size and position; without a stored position the window is centred when asked.
void applyWindowInfo(WindowManager &window, SettingEntry<WindowInfo> &setting, const QString &logName, bool centre)
{
    if (window.isFullScreen())
        return;
    const WindowInfo info = readSetting(setting);
    windowLog().debug(logName + QStringLiteral(": ") + info.toString());
    // Nothing stored yet: the window keeps its current size and is not centred either, even for
    // the reader.
    if (info.isEmpty())
        return;
    const ApplyingGeometry applying;
    window.setSize(QSizeF(info.width, info.height));
    if (const auto pos = info.position())
        window.setPosition(*pos);
    else if (centre)
        window.center();
}
} // namespace

void applyReaderWindowGeometry(WindowManager &window)
{
    applyWindowInfo(window, readerWindowInfoSetting(), QStringLiteral("restoreReader"), true);
}

void applyMainWindowGeometry(WindowManager &window)
{
    applyWindowInfo(window, mainWindowInfoSetting(), QStringLiteral("restoreMain"), false);
}

void applyReaderWindowGeometry()
{
    if (g_manager)
        applyReaderWindowGeometry(*g_manager);
}

void applyMainWindowGeometry()
{
    if (g_manager)
        applyMainWindowGeometry(*g_manager);
}

void toggleMaximizeWindow(WindowManager &window)
{
    if (window.isMaximized())
        window.unmaximize();
    else
        window.maximize();
}

// Measures from the last counted tap. Taps at 1000 and 1250 ms form a double tap, and one at 1400
// then starts afresh because the time was cleared. Taps at 1000 and 1400 are too far apart, so
// 1400 becomes the new start and a tap at 1600 completes it. A tap below the strip returns early
// and leaves the stored time alone.
bool CaptionTapDetector::tapDown(double y, qint64 timeMs)
{
    if (y > kStripHeight)
        return false;
    if (m_lastTapMs && timeMs - *m_lastTapMs <= kDoubleTapMs) {
        m_lastTapMs.reset();
        return true;
    }
    m_lastTapMs = timeMs;
    return false;
}

QString capitalizeFirst(const QString &text)
{
    if (text.isEmpty())
        return text;
    const QChar first = text.front();
    // Changes the letters a to z only; text that begins with another character, such as an
    // accented letter, comes back unchanged.
    if (first >= QLatin1Char('a') && first <= QLatin1Char('z'))
        return first.toUpper() + text.mid(1);
    return text;
}

QString getPlatformText() { return QStringLiteral("linux"); }

QString getPlatformVersionText()
{
    const QString version = QSysInfo::productVersion();
    // Qt answers "unknown" when it cannot tell the version; callers get an empty string instead.
    return version == QLatin1String("unknown") ? QString() : version;
}
