#pragma once

#include "settings/setting_entry.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

// A saved window geometry in logical pixels. Width 0 and height 0 together mean nothing was saved.
struct WindowInfo {
    double width = 0;
    double height = 0;
    std::optional<double> x;
    std::optional<double> y;

    bool isEmpty() const { return width == 0 && height == 0; }
    // (x, y) only when both are present.
    std::optional<QPointF> position() const;
    // {"width", "height"} and "x", "y" only when present.
    QString toJsonText() const;
    // Missing or null "width" or "height", or text that does not decode, gives the default.
    static WindowInfo fromJsonText(const QString &text);
    // "WindowInfo(width: w, height: h, x: x, y: y)", an absent x or y as null.
    QString toString() const;
    bool operator==(const WindowInfo &other) const = default;
};

SettingEntry<WindowInfo> &mainWindowInfoSetting();   // "window.main.info"
SettingEntry<WindowInfo> &readerWindowInfoSetting(); // "window.reader.info"

// The reader's open flag: set when a book opens in the reader or the PDF reader, cleared when it
// closes. Chooses the entry that saveWindowGeometry writes.
bool isReaderOpen();
void setReaderOpen(bool open);

// The window-manager calls the geometry rules need; the desktop window implements them.
class WindowManager {
public:
    virtual ~WindowManager() = default;
    virtual bool isFullScreen() const = 0;
    virtual bool isMaximized() const = 0;
    virtual QPointF position() const = 0;
    virtual void setSize(const QSizeF &size) = 0;
    virtual void setPosition(const QPointF &position) = 0;
    virtual void center() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void minimize() = 0;
    virtual void startDrag() = 0;
    // Asks for a close: the close handling decides what happens.
    virtual void requestClose() = 0;
};

// The main window's manager, set by the desktop window while it exists; null before that.
WindowManager *desktopWindowManager();
void setDesktopWindowManager(WindowManager *manager);

// Stores {size, position} under "window.reader.info" while the reader is open, else under
// "window.main.info"; nothing when full screen. The size is the root view's logical size.
void saveWindowGeometry(WindowManager &window, const QSizeF &rootViewSize);
// Opening a book: the reader geometry, centred when it has no position.
void applyReaderWindowGeometry(WindowManager &window);
// Closing the reader: the main geometry; its position only when stored.
void applyMainWindowGeometry(WindowManager &window);
// The same on the desktop window, when there is one.
void applyReaderWindowGeometry();
void applyMainWindowGeometry();

void toggleMaximizeWindow(WindowManager &window);

// The double-tap rule of the drag strip: tap-downs at most 48 px below the window's top edge
// count; two counted within 300 ms form a double tap (and the stored time is cleared).
class CaptionTapDetector {
public:
    static constexpr double kStripHeight = 48;
    static constexpr qint64 kDoubleTapMs = 300;
    // True when this tap-down completes a double tap.
    bool tapDown(double y, qint64 timeMs);

private:
    std::optional<qint64> m_lastTapMs;
};

// True when a drag that starts at this height moves the window.
inline bool startsWindowDrag(double y) { return y < CaptionTapDetector::kStripHeight; }

// Platform names for display and logs.
QString capitalizeFirst(const QString &text);
QString getPlatformText();
QString getPlatformVersionText();
