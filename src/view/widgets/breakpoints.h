#pragma once

#include <QObject>
#include <QSizeF>

#include <optional>

class QWidget;

// A width range of the window: minimum inclusive, maximum exclusive (none: no upper limit), and
// an optional mobile condition.
struct Breakpoint {
    double minWidth = 0;
    std::optional<double> maxWidth;
    std::optional<bool> mobile;
};

inline const Breakpoint smallWindow { 0, 600, true };
inline const Breakpoint compactWidth { 0, 600, std::nullopt };
inline const Breakpoint wideFrom600 { 600, std::nullopt, std::nullopt };
inline const Breakpoint wideFrom840 { 840, std::nullopt, false };

// The rule on a window of that logical size. mobile false fails when the shorter side is at most
// 600; mobile true adds nothing on the desktop. A size that is not a number matches nothing.
bool matchesBreakpoint(const Breakpoint &breakpoint, const QSizeF &windowSize);
// The same for the window the widget is in.
bool matchesBreakpoint(const Breakpoint &breakpoint, const QWidget *context);
// The logical size of the widget's window.
QSizeF windowSizeOf(const QWidget *context);

// Tells views that follow the window size that it changed (the root view emits it).
class WindowSizeNotifier : public QObject {
    Q_OBJECT
public:
    static WindowSizeNotifier &instance();
Q_SIGNALS:
    void changed();
};
