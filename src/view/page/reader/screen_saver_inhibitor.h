#pragma once

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QString>

#include <optional>

// Keeps the screen awake through the desktop's org.freedesktop.ScreenSaver service: Inhibit on,
// UnInhibit off. Calls never block; a reply that comes after the lock was switched off again is
// released at once. Where no service answers, it logs once and keeps only the wanted state.
class ScreenSaverInhibitor : public QObject {
    Q_OBJECT
public:
    explicit ScreenSaverInhibitor(QDBusConnection bus, QObject *parent = nullptr);
    // Releases a held inhibition.
    ~ScreenSaverInhibitor() override;

    void set(bool on);
    bool wanted() const { return m_wanted; }
    // True while the service holds an inhibition of ours.
    bool held() const { return m_cookie.has_value(); }

private:
    void inhibit();
    void release();
    void logUnavailable(const QString &why);

    QDBusConnection m_bus;
    bool m_wanted = false;
    bool m_pending = false; // an Inhibit call awaits its reply
    bool m_toldUnavailable = false;
    std::optional<uint> m_cookie;
    QDBusPendingCallWatcher *m_call = nullptr; // the Inhibit call awaiting its reply
};
