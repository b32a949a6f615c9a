#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// The battery level in percent, read at start-up and every 5 s. Linux reads the power-supply
// class; a machine without a battery (mains only) reports 100.
class BatteryMonitor : public QObject {
    Q_OBJECT
public:
    static BatteryMonitor &instance();

    int level() const { return m_level; }
    bool isPolling() const { return m_timer.isActive(); }

    // Start-up step "battery": reads now and starts the 5 s timer; a failing first read is
    // logged ("failed to init batters: ") and leaves the level at 0 without a timer.
    void init(std::function<int()> read);

Q_SIGNALS:
    void levelChanged(int level);

private:
    BatteryMonitor();
    void setLevel(int level);

    QTimer m_timer;
    std::function<int()> m_read;
    int m_level = 0;
};

// The level of the first battery under the folder (default /sys/class/power_supply); 100 when
// it holds none. Throws AppError when a battery's capacity cannot be read.
int readBatteryLevel(const QString &powerSupplyFolder = QStringLiteral("/sys/class/power_supply"));

void initBatteryMonitor();
