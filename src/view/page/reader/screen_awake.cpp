/*
 * Holds or gives up the screen lock while a book is open, following the chosen timeout.
 * startScreenAwake makes the controller active and applies the setting; a press on the page then
 * restarts the countdown, and its end switches the lock off. The controller switches the lock
 * through setWakelock, which passes the state to one process-wide ScreenSaverInhibitor and notes
 * it in g_wakelock. Before startScreenAwake has run, and again after stopScreenTimeout,
 * updateScreenBehavior and onReaderUserActivity do nothing.
 */
#include "view/page/reader/screen_awake.h"

#include "app/core/logger.h"
#include "view/page/reader/screen_saver_inhibitor.h"

#include <QCoreApplication>

namespace {

Logger &log() { return classLogger<ScreenAwakeController>(); }

// The state last asked for, not what the service granted: it is true after setWakelock(true) even
// when no inhibition is held.
bool g_wakelock = false;

// These texts are the stored form of the setting and are also used to read it back, so changing
// one makes values saved under the old text read as system.
QString keyText(ScreenTimeoutType type)
{
    switch (type) {
    case ScreenTimeoutType::system: return QStringLiteral("system");
    case ScreenTimeoutType::min10: return QStringLiteral("10min");
    case ScreenTimeoutType::min30: return QStringLiteral("30min");
    case ScreenTimeoutType::never: return QStringLiteral("never");
    }
    return QStringLiteral("system");
}

} // namespace

SettingEntry<ScreenTimeoutType> &screenTimeoutTypeSetting()
{
    static SettingEntry<ScreenTimeoutType> &entry = defineSetting<ScreenTimeoutType>(
        QStringLiteral("reader.screenTimeoutType"), ScreenTimeoutType::system,
        [](const QVariant &stored) -> std::optional<ScreenTimeoutType> {
            const QString text = settings::detail::storedText(stored);
            for (ScreenTimeoutType t : { ScreenTimeoutType::system, ScreenTimeoutType::min10, ScreenTimeoutType::min30,
                                         ScreenTimeoutType::never })
                if (keyText(t) == text)
                    return t;
            return ScreenTimeoutType::system;
        },
        [](const ScreenTimeoutType &type) -> std::optional<QVariant> { return QVariant(keyText(type)); });
    return entry;
}

SettingEntry<bool> &screenWakelockSetting()
{
    static SettingEntry<bool> &entry = defineSetting<bool>(QStringLiteral("reader.screenWakelock"), false);
    return entry;
}

int screenTimeoutMs(ScreenTimeoutType type)
{
    switch (type) {
    case ScreenTimeoutType::min10: return 10 * 60 * 1000;
    case ScreenTimeoutType::min30: return 30 * 60 * 1000;
    case ScreenTimeoutType::system:
    case ScreenTimeoutType::never: break;
    }
    return 0;
}

void setWakelock(bool on)
{
    // One inhibitor on the session bus for the process, released when the application quits.
    static ScreenSaverInhibitor *inhibitor = [] {
        // Nothing deletes this object, so its destructor does not release the lock at exit; the
        // aboutToQuit handler switches it off instead.
        auto *i = new ScreenSaverInhibitor(QDBusConnection::sessionBus());
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, i, [i] { i->set(false); });
        return i;
    }();
    inhibitor->set(on);
    g_wakelock = on;
}

bool isWakelockOn() { return g_wakelock; }

ScreenAwakeController &ScreenAwakeController::instance()
{
    static ScreenAwakeController *controller = new ScreenAwakeController;
    return *controller;
}

ScreenAwakeController::ScreenAwakeController()
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [] {
        log().debug(QStringLiteral("Screen timeout reached, disabling wakelock"));
        disableWakelock();
    });
}

void ScreenAwakeController::startScreenAwake()
{
    m_active = true;
    updateScreenBehavior();
}

void ScreenAwakeController::updateScreenBehavior()
{
    if (!m_active)
        return;
    const ScreenTimeoutType type = readSetting(screenTimeoutTypeSetting());
    log().debug(QStringLiteral("Updating screen behavior: ") + keyText(type));
    // A countdown from the earlier choice must not run on: after a change from min10 to never it
    // would still switch the lock off.
    m_timer.stop();
    switch (type) {
    case ScreenTimeoutType::system: disableWakelock(); break;
    case ScreenTimeoutType::never: enableWakelock(); break;
    case ScreenTimeoutType::min10:
    case ScreenTimeoutType::min30:
        enableWakelock();
        startScreenTimer(screenTimeoutMs(type));
        break;
    }
}

void ScreenAwakeController::startScreenTimer(int ms)
{
    m_timer.stop();
    m_timer.start(ms);
}

void ScreenAwakeController::stopScreenTimeout()
{
    m_active = false;
    m_timer.stop();
    disableWakelock();
}

void ScreenAwakeController::onReaderUserActivity()
{
    if (!m_active)
        return;
    // The length is 0 for system and never, so no timer starts. With min10, a press at minute 9
    // moves the end to minute 19.
    const int ms = screenTimeoutMs(readSetting(screenTimeoutTypeSetting()));
    if (ms > 0)
        startScreenTimer(ms);
}
