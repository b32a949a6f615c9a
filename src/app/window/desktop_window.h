#pragma once

// Start-up step "desktop window": the main window's set-up and its listener. Stand-in until
// window management exists: the placeholder window sets its own minimum size.
void initDesktopWindow();
