/*
 * Sends application state changes to two process-wide groups of listeners: a plain list that
 * callers append to, and a map whose entries can be removed by id. A notification runs the plain
 * list first, then the map in id order, which is the order of adding because ids only rise.
 */
#include "app/window/app_lifecycle.h"

#include "app/core/logger.h"

#include <map>

namespace {
std::map<int, AppLifecycleListener> &removableListeners()
{
    static std::map<int, AppLifecycleListener> listeners;
    return listeners;
}
} // namespace

std::vector<AppLifecycleListener> &appLifecycleListeners()
{
    static std::vector<AppLifecycleListener> listeners;
    return listeners;
}

int addAppLifecycleListener(AppLifecycleListener listener)
{
    static int nextId = 1;
    const int id = nextId++;
    removableListeners().emplace(id, std::move(listener));
    return id;
}

void removeAppLifecycleListener(int id) { removableListeners().erase(id); }

void notifyAppLifecycle(AppLifecycleState state)
{
    // Works on a copy, so a listener may add or remove listeners while it runs. One removed during
    // the round is still called in it; one added waits for the next.
    auto listeners = appLifecycleListeners();
    for (const auto &[id, listener] : removableListeners())
        listeners.push_back(listener);
    for (const AppLifecycleListener &listener : listeners) {
        try {
            listener(state);
        } catch (...) {
            Logger::get(QStringLiteral("app")).error(QStringLiteral("lifecycle listener failed"), std::current_exception());
        }
    }
}
