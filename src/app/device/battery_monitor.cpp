/*
 * Polls a supplied read function on a timer and signals the level when it changes. The first read
 * in init decides whether polling starts at all; later failures are swallowed and the next tick
 * tries again. The default read function scans the power-supply folder.
 */
#include "app/device/battery_monitor.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/logger.h"

#include <QDir>
#include <QFile>

namespace {
constexpr int kPollMs = 5000;
Logger &batteryLog() { return Logger::get(QStringLiteral("Batters")); }

// A file that cannot be opened reads as empty, which the type check skips and the capacity check
// rejects.
QByteArray readTrimmed(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}
} // namespace

int readBatteryLevel(const QString &powerSupplyFolder)
{
    const QDir dir(powerSupplyFolder);
    // Sorting by name fixes which battery comes first: BAT0 is taken before BAT1.
    QStringList supplies = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : supplies) {
        const QString base = dir.filePath(name);
        if (readTrimmed(base + QStringLiteral("/type")) != "Battery")
            continue;
        bool ok = false;
        const int capacity = readTrimmed(base + QStringLiteral("/capacity")).toInt(&ok);
        // An unreadable battery throws instead of falling through to the next one or to 100.
        if (!ok || capacity < 0 || capacity > 100)
            throw AppError(QStringLiteral("cannot read the capacity of battery ") + name);
        return capacity;
    }
    return 100;
}

BatteryMonitor::BatteryMonitor()
{
    // As a child, the timer moves along when this object is moved to another thread.
    m_timer.setParent(this);
    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        try {
            setLevel(m_read());
        } catch (...) {
            // A failed tick keeps the last level.
        }
    });
}

BatteryMonitor &BatteryMonitor::instance()
{
    static BatteryMonitor *single = onUiThread(new BatteryMonitor);
    return *single;
}

void BatteryMonitor::setLevel(int level)
{
    if (level == m_level)
        return;
    m_level = level;
    Q_EMIT levelChanged(level);
}

void BatteryMonitor::init(std::function<int()> read)
{
    m_read = std::move(read);
    m_timer.stop();
    // Reset without a signal, so after a repeated init any level but 0 is announced again.
    m_level = 0;
    try {
        setLevel(m_read());
    } catch (const std::exception &e) {
        batteryLog().error(QStringLiteral("failed to init batters: ") + errorText(e), e);
        return;
    }
    m_timer.start();
}

void initBatteryMonitor()
{
    BatteryMonitor::instance().init([] { return readBatteryLevel(); });
}
