#pragma once

#include "app/bootstrap/bootstrap.h"

class QWidget;

// The program after the application object exists: runs the start-up steps, then shows the
// main window and runs the event loop. A failing step is logged, reported in a plain error
// message naming the step (not on the offscreen platform, where nobody could close it) and
// gives exit code 1.
int runFolimo(const QList<InitStep> &steps);

// Registers every part's pages with the router, the settings dialog and the shell.
void installAppViews();

// The text of that message.
QString startupFailureText(const QString &step, const QString &error);
