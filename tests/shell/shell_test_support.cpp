/*
 * Gives the shell tests a fresh start, a way to run pending deletions and events, and a main
 * window that is shown and settled.
 */
#include "shell_test_support.h"

#include "app/core/service_locator.h"
#include "app/ui/main_window.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>

namespace shelltest {

void freshSettings()
{
    ServiceLocator::instance().reset();
    testenv::useFreshSettingsStore();
}

void settle()
{
    // Handling events can post further deletions and events, so one round may not empty the queue.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

std::unique_ptr<MainWindow> showMainWindow(AppRouter &router, int width, int height)
{
    auto window = std::make_unique<MainWindow>(router);
    window->resize(width, height);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    settle();
    return window;
}

} // namespace shelltest
