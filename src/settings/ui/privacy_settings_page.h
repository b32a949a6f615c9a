#pragma once

#include <QWidget>

class ToggleSwitch;

// The "Privacy" settings: usage events, crash reports, the private-book lock and the biometric
// row (this platform has no biometrics, so the row says so and has no switch). Turning the lock on
// sets its password; turning it off asks for it.
class PrivacySettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit PrivacySettingsPage(QWidget *parent = nullptr);
    ToggleSwitch *trackSwitch() const { return m_track; }
    ToggleSwitch *crashSwitch() const { return m_crash; } // null: this build sends no crash reports
    ToggleSwitch *privateBooksSwitch() const { return m_private; }
    bool hasBiometricSwitch() const { return m_biometric != nullptr; }

private:
    void refresh();
    void onPrivateBooksToggled(bool on);

    ToggleSwitch *m_track;
    ToggleSwitch *m_crash = nullptr; // only where crash reports can be sent
    ToggleSwitch *m_private;
    ToggleSwitch *m_biometric = nullptr;
    bool m_biometricAvailable = false;
};
