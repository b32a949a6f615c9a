#pragma once

#include "settings/setting_entry.h"

#include <QObject>
#include <QTimer>

// "reader.screenTimeoutType": stored as "system", "10min", "30min" or "never"; any other text
// reads as system.
SettingEntry<ScreenTimeoutType> &screenTimeoutTypeSetting();
// "reader.screenWakelock", default false.
SettingEntry<bool> &screenWakelockSetting();
// The timer length of a timeout type; 0 for system and never.
int screenTimeoutMs(ScreenTimeoutType type);

// Switches the screen wake lock through the desktop's screen-saver service on the session bus
// (without waiting for it); where none answers, the state is kept and a first use logs so.
void setWakelock(bool on);
inline void enableWakelock() { setWakelock(true); }
inline void disableWakelock() { setWakelock(false); }
bool isWakelockOn();

// Keeps the screen awake while a book is open, by the chosen screen timeout.
class ScreenAwakeController : public QObject {
    Q_OBJECT
public:
    static ScreenAwakeController &instance();

    bool isActive() const { return m_active; }
    bool isTimerRunning() const { return m_timer.isActive(); }

    void startScreenAwake();
    void updateScreenBehavior();
    void startScreenTimer(int ms);
    void stopScreenTimeout();
    // A press on the page: the timeout starts again from its full length.
    void onReaderUserActivity();

private:
    ScreenAwakeController();
    bool m_active = false;
    QTimer m_timer;
};
