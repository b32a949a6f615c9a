#include "app/window/desktop_window.h"

void initDesktopWindow() {}
