/*
 * Decides whether a window's size falls in a breakpoint; the widget overload measures the
 * top-level window and hands that size to the QSizeF one.
 */
#include "view/widgets/breakpoints.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

bool matchesBreakpoint(const Breakpoint &bp, const QSizeF &size)
{
    const double w = size.width();
    if (bp.mobile) {
        // With mobile false, 1000 x 600 fails because its shorter side is 600, while 1000 x 601
        // goes on to the width test.
        const double shortSide = std::min(std::abs(size.width()), std::abs(size.height()));
        const bool shortSideSmall = !std::isnan(shortSide) && shortSide <= 600;
        if (!*bp.mobile && shortSideSmall)
            return false;
    }
    const double max = bp.maxWidth.value_or(std::numeric_limits<double>::infinity());
    return bp.minWidth <= w && w < max;
}

QSizeF windowSizeOf(const QWidget *context)
{
    // A null widget yields QSizeF(), whose width is -1, so no range starting at 0 or more matches.
    if (!context)
        return QSizeF();
    const QWidget *top = context->window();
    return QSizeF(top->width(), top->height());
}

bool matchesBreakpoint(const Breakpoint &bp, const QWidget *context) { return matchesBreakpoint(bp, windowSizeOf(context)); }

WindowSizeNotifier &WindowSizeNotifier::instance()
{
    static WindowSizeNotifier notifier;
    return notifier;
}
