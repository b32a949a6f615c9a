/*
 * Settles the desktop window's options once, at the start-up step or on the first request if that
 * comes earlier, and hands out copies of them.
 */
#include "app/window/desktop_window.h"

#include "app/core/build_info.h"

namespace {
DesktopWindowOptions g_options;
bool g_set = false;
} // namespace

DesktopWindowOptions desktopWindowOptions()
{
    if (!g_set)
        initDesktopWindow();
    return g_options;
}

void initDesktopWindow()
{
    g_options.minimumSize = isDevelopmentBuild ? QSizeF(200, 500) : QSizeF(600, 500);
    g_options.startSize = QSizeF(1000, 700);
    g_options.centered = !isDevelopmentBuild;
    g_set = true;
}
