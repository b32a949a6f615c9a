#include "app/window/app_lifecycle.h"

#include "app/core/logger.h"

std::vector<AppLifecycleListener> &appLifecycleListeners()
{
    static std::vector<AppLifecycleListener> listeners;
    return listeners;
}

void notifyAppLifecycle(AppLifecycleState state)
{
    const auto listeners = appLifecycleListeners();
    for (const AppLifecycleListener &listener : listeners) {
        try {
            listener(state);
        } catch (const std::exception &e) {
            Logger::get(QStringLiteral("app")).error(QStringLiteral("lifecycle listener failed"), e);
        }
    }
}
