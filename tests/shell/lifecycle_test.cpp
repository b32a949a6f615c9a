// The lifecycle listeners: every one hears each change in the order added, and a failing one
// keeps the others from missing it.
#include "app/window/app_lifecycle.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <stdexcept>

TEST(AppLifecycle, EveryListenerHearsTheChangeInOrderEvenWhenOneFails)
{
    QStringList heard;
    // The list is process-wide and may already hold listeners, so its length is noted to cut it
    // back later.
    const auto fixedCount = appLifecycleListeners().size();
    appLifecycleListeners().push_back([&](AppLifecycleState) { heard << QStringLiteral("fixed"); });
    appLifecycleListeners().push_back([](AppLifecycleState) { throw std::runtime_error("listener failed"); });
    // An int is not a std::exception, so a handler for that type alone would let this one escape.
    const int throwsAnything = addAppLifecycleListener([](AppLifecycleState) { throw 42; });
    const int last = addAppLifecycleListener([&](AppLifecycleState s) {
        heard << (s == AppLifecycleState::paused ? QStringLiteral("last paused") : QStringLiteral("last"));
    });

    EXPECT_NO_THROW(notifyAppLifecycle(AppLifecycleState::paused));
    EXPECT_EQ(heard, (QStringList { "fixed", "last paused" }));

    removeAppLifecycleListener(throwsAnything);
    removeAppLifecycleListener(last);
    // Drops the two lambdas pushed above; the first holds heard by reference and would dangle once
    // this test returns.
    appLifecycleListeners().resize(fixedCount);
    heard.clear();
    notifyAppLifecycle(AppLifecycleState::resumed);
    EXPECT_TRUE(heard.isEmpty());
}
