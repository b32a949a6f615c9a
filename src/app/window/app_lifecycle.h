#pragma once

#include <functional>
#include <vector>

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

using AppLifecycleListener = std::function<void(AppLifecycleState)>;

// Process-wide, in the order added; empty at start. Usage events and reading sessions add themselves.
std::vector<AppLifecycleListener> &appLifecycleListeners();
// A listener that can be taken out again by its id (one that lives shorter than the process).
int addAppLifecycleListener(AppLifecycleListener listener);
void removeAppLifecycleListener(int id);
// Calls every listener in order; a failing listener is logged and the others still run.
void notifyAppLifecycle(AppLifecycleState state);
