#pragma once

#include <QSizeF>

// How the desktop window starts: minimum 600 x 500 and centred (development builds: 200 x 500,
// not centred), at the size the window starts with.
struct DesktopWindowOptions {
    QSizeF minimumSize;
    QSizeF startSize;
    bool centered = true;
};

DesktopWindowOptions desktopWindowOptions();

// Start-up step "desktop window": settles the window options; the window itself is made when
// the root view starts.
void initDesktopWindow();
