/*
 * Works out a stable id for this device and keeps it, with a map of platform facts, in
 * process-wide variables that the getters copy from. Start-up collects the facts, derives the id
 * from the platform's own id or from the stored setting, and then publishes the remaining
 * properties. Until that has run the getters return empty values.
 */
#include "app/device/device_identity.h"

#include "app/core/app_error.h"
#include "app/core/ids.h"
#include "app/core/logger.h"
#include "settings/app_settings.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>

namespace {
QString g_currentDeviceId;
QString g_platformDeviceId;
QVariantMap g_deviceProperties;

Logger &deviceLog() { return Logger::get(QStringLiteral("DeviceInfo")); }

QByteArray readMachineId()
{
    // The second path is tried when the first cannot be opened or is blank.
    for (const char *path : { "/etc/machine-id", "/var/lib/dbus/machine-id" }) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray id = f.readAll().trimmed();
            if (!id.isEmpty())
                return id;
        }
    }
    return QByteArray();
}

qint64 systemMemoryMegabytes()
{
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("MemTotal:"))
            return line.mid(9).trimmed().split(' ').first().toLongLong() / 1024;
    }
    return 0;
}
} // namespace

QVariantMap readPlatformDeviceInfo()
{
    QVariantMap info;
    info.insert(QStringLiteral("numberOfCores"), QThread::idealThreadCount());
    info.insert(QStringLiteral("systemMemoryInMegabytes"), systemMemoryMegabytes());
    // "6.8.0-45-generic" splits into 6, 8, 0 and a rest that goes unused. A missing or non-numeric
    // part becomes 0.
    const QStringList kernel = QSysInfo::kernelVersion().split(QRegularExpression(QStringLiteral("[.-]")));
    info.insert(QStringLiteral("majorVersion"), kernel.value(0).toInt());
    info.insert(QStringLiteral("minorVersion"), kernel.value(1).toInt());
    info.insert(QStringLiteral("buildNumber"), kernel.value(2).toInt());
    info.insert(QStringLiteral("productName"), QSysInfo::prettyProductName());
    info.insert(QStringLiteral("displayVersion"), QSysInfo::productVersion());
    // An application-specific id: a keyed hash of the machine id, never the machine id itself.
    const QByteArray machineId = readMachineId();
    // The machine id is the key and the fixed text the message, so the result is the same on every
    // run. Half of the 64 hex digits are kept. Without a machine id the value is empty, which
    // makes resolveDeviceId fall back to the stored id.
    info.insert(QStringLiteral("deviceId"),
                machineId.isEmpty() ? QString()
                                    : QString::fromLatin1(QMessageAuthenticationCode::hash(
                                          "Folimo", machineId, QCryptographicHash::Sha256).toHex().left(32)));
    return info;
}

QString resolveDeviceId(const QString &platformId)
{
    const QString stored = readSetting(deviceIdSetting());
    g_platformDeviceId = platformId;
    QString id;
    // A platform id wins over the stored one, so a changed platform id replaces it. Without one,
    // the stored id is reused, and a new id is made only when none is stored.
    if (!platformId.isEmpty())
        id = md5Hex(platformId);
    else
        id = stored.isEmpty() ? newRowId() : stored;
    g_currentDeviceId = id;
    // Written only when it differs, so an ordinary start leaves the setting alone. A newly made id
    // must be stored here, or the next start would make another.
    if (id != stored)
        writeSetting(deviceIdSetting(), id);
    deviceLog().debug(QStringLiteral("deviceId: %1 originDeviceId: %2").arg(id, platformId));
    return id;
}

// Failures are logged and start-up goes on. If platformInfo throws, the ids and properties keep
// their earlier values.
void initDeviceIdentity(const std::function<QVariantMap()> &platformInfo)
{
    try {
        const QVariantMap info = platformInfo();
        resolveDeviceId(info.value(QStringLiteral("deviceId")).toString());
        QVariantMap properties;
        for (auto it = info.begin(); it != info.end(); ++it) {
            // The computer's name is left out of the published properties.
            if (it.key() != QLatin1String("computerName"))
                properties.insert(it.key(), it.value());
        }
        // Assigned as a whole at the end, so a failure before this point leaves no half-filled
        // map.
        g_deviceProperties = properties;
    } catch (const std::exception &e) {
        deviceLog().error(QStringLiteral("Error getting device info"), e);
    } catch (...) {
        deviceLog().error(QStringLiteral("Error getting device info"), std::current_exception());
    }
}

QString currentDeviceId() { return g_currentDeviceId; }
QString platformDeviceId() { return g_platformDeviceId; }
QVariantMap deviceProperties() { return g_deviceProperties; }
