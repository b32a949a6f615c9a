/*
 * Checks how the stored screen timeout choice decides the wake lock and the timer, using the
 * process-wide settings box and controller. Each choice is written, compared as stored text and
 * taken through start, user activity and stop. Stopping ends every round with both off, so the
 * next one starts clean.
 */
#include "view/page/reader/screen_awake.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

namespace {

TEST(ScreenAwakeTest, TheTimeoutChoiceDecidesTheWakeLockAndTheTimer)
{
    testenv::useFreshSettingsStore();
    const struct {
        ScreenTimeoutType type;
        const char *stored;
        bool wakelock;
        bool timer;
    } cases[] = { { ScreenTimeoutType::system, "system", false, false },
                  { ScreenTimeoutType::min10, "10min", true, true },
                  { ScreenTimeoutType::min30, "30min", true, true },
                  { ScreenTimeoutType::never, "never", true, false } };
    // A stored text that names no choice reads as the system's.
    settings::detail::settingsBox().put(QStringLiteral("reader.screenTimeoutType"), QStringLiteral("5min"));
    // The raw put goes past writeSetting, so the change is announced by hand before the value is
    // read.
    screenTimeoutTypeSetting().notifyChanged();
    EXPECT_EQ(readSetting(screenTimeoutTypeSetting()), ScreenTimeoutType::system);
    ScreenAwakeController &awake = ScreenAwakeController::instance();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(writeSetting(screenTimeoutTypeSetting(), c.type));
        EXPECT_EQ(settings::detail::settingsBox().get(QStringLiteral("reader.screenTimeoutType")).toString(),
                  QString::fromLatin1(c.stored));
        awake.startScreenAwake();
        EXPECT_EQ(isWakelockOn(), c.wakelock);
        EXPECT_EQ(awake.isTimerRunning(), c.timer);
        awake.onReaderUserActivity();
        // Activity keeps a running timer running but must not start one for system or never.
        EXPECT_EQ(awake.isTimerRunning(), c.timer);
        awake.stopScreenTimeout();
        EXPECT_FALSE(isWakelockOn());
        EXPECT_FALSE(awake.isTimerRunning());
        // Not active: a press starts nothing.
        awake.onReaderUserActivity();
        EXPECT_FALSE(awake.isTimerRunning());
    }
}

} // namespace
