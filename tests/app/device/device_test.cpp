/*
 * Checks how the device id, battery level and network flags are derived from platform data. Most
 * platform reads are passed in as functions or folders, so a test can supply fixed answers or a
 * thrown AppError without real hardware. The results land in process-wide state, so the tests that
 * store an id first take a fresh settings store, and the order of calls within a test matters.
 */
#include "app/core/ids.h"
#include "app/device/battery_monitor.h"
#include "app/device/device_identity.h"
#include "app/device/network_monitor.h"
#include "settings/app_settings.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

TEST(DeviceIdentity, APlatformIdGivesTheSameIdEvenAfterTheSettingWasCleared)
{
    testenv::useFreshSettingsStore();
    const QVariantMap info { { QStringLiteral("deviceId"), QStringLiteral("platform-42") },
                             { QStringLiteral("computerName"), QStringLiteral("my-pc") },
                             { QStringLiteral("numberOfCores"), 8 } };
    initDeviceIdentity([&] { return info; });
    // The current id is the MD5 of the platform id; the raw value stays available through
    // platformDeviceId.
    EXPECT_EQ(currentDeviceId(), md5Hex(QStringLiteral("platform-42")));
    EXPECT_EQ(platformDeviceId(), QStringLiteral("platform-42"));
    EXPECT_EQ(readSetting(deviceIdSetting()), currentDeviceId());
    // The computer's name is left out of the properties, while a neutral fact such as the core
    // count passes through.
    EXPECT_FALSE(deviceProperties().contains(QStringLiteral("computerName")));
    EXPECT_EQ(deviceProperties().value(QStringLiteral("numberOfCores")).toInt(), 8);

    // Emptying the stored id makes the next init derive it again; equal input gives an equal hash,
    // so the id survives.
    ASSERT_TRUE(writeSetting(deviceIdSetting(), QString()));
    initDeviceIdentity([&] { return info; });
    EXPECT_EQ(currentDeviceId(), md5Hex(QStringLiteral("platform-42")));
}

TEST(DeviceIdentity, WithoutAPlatformIdARandomIdIsStoredAndReused)
{
    testenv::useFreshSettingsStore();
    const auto noId = [] { return QVariantMap { { QStringLiteral("deviceId"), QString() } }; };
    initDeviceIdentity(noId);
    const QString first = currentDeviceId();
    EXPECT_TRUE(isRowId(first));
    EXPECT_EQ(readSetting(deviceIdSetting()), first);
    // With the store kept, the second init must find the saved id, as a fresh random one would
    // differ.
    initDeviceIdentity(noId);
    EXPECT_EQ(currentDeviceId(), first);
}

TEST(DeviceIdentity, AFailingPlatformQueryIsLoggedAndStartUpGoesOn)
{
    testenv::useFreshSettingsStore();
    testenv::LogCapture log;
    // The lambda names its return type because a body that only throws would otherwise deduce
    // void.
    EXPECT_NO_THROW(initDeviceIdentity([]() -> QVariantMap { throw AppError("no device service"); }));
    EXPECT_TRUE(log.contains(QStringLiteral("Error getting device info"), LogLevel::Error));
    EXPECT_EQ(log.records().last().loggerName, QStringLiteral("DeviceInfo"));
}

TEST(DeviceIdentity, TheLinuxRecordHoldsNoNamesAndNoRawMachineId)
{
    const QVariantMap info = readPlatformDeviceInfo();
    for (const char *key : { "computerName", "userName", "registeredOwner", "productId", "digitalProductId" })
        EXPECT_FALSE(info.contains(QLatin1String(key))) << key;
    EXPECT_GE(info.value(QStringLiteral("numberOfCores")).toInt(), 1);
    QFile machineId(QStringLiteral("/etc/machine-id"));
    if (machineId.open(QIODevice::ReadOnly)) {
        const QString raw = QString::fromLatin1(machineId.readAll().trimmed());
        // The id must not equal the raw machine id. On a system without a readable file these two
        // checks do not run.
        EXPECT_NE(info.value(QStringLiteral("deviceId")).toString(), raw);
        EXPECT_FALSE(info.value(QStringLiteral("deviceId")).toString().isEmpty());
    }
}

namespace {
// A failed ASSERT returns from this helper only, and the calling test goes on. The file is closed
// when f goes out of scope, before a level is read.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}
} // namespace

TEST(Battery, LevelFromThePowerSupplyFolder)
{
    // Without a battery entry the level counts as 100. A battery whose capacity is absent or not a
    // number must throw, not pass as 100 or 0.
    const struct {
        const char *name;
        QList<QPair<const char *, QByteArray>> files;
        int level; // -1: the read fails
    } cases[] = {
        { "no supplies", {}, 100 },
        { "mains only", { { "AC/type", "Mains\n" }, { "AC/online", "1\n" } }, 100 },
        { "battery", { { "AC/type", "Mains\n" }, { "BAT0/type", "Battery\n" }, { "BAT0/capacity", "57\n" } }, 57 },
        { "unreadable capacity", { { "BAT0/type", "Battery\n" } }, -1 },
        { "garbage capacity", { { "BAT0/type", "Battery\n" }, { "BAT0/capacity", "full\n" } }, -1 },
    };
    for (const auto &c : cases) {
        const QString folder = testenv::makeTempDir(QStringLiteral("power"));
        for (const auto &[path, content] : c.files)
            writeFile(folder + QLatin1Char('/') + QLatin1String(path), content);
        if (c.level < 0)
            EXPECT_THROW(readBatteryLevel(folder), AppError) << c.name;
        else
            EXPECT_EQ(readBatteryLevel(folder), c.level) << c.name;
    }
}

TEST(Battery, AFailingFirstReadLogsOnceAndKeepsZeroWithoutPolling)
{
    testenv::LogCapture log;
    BatteryMonitor &monitor = BatteryMonitor::instance();
    // The failing init runs first: the monitor is one shared instance, and the later init leaves
    // it at 64 and polling.
    monitor.init([]() -> int { throw AppError("no battery service"); });
    EXPECT_EQ(monitor.level(), 0);
    EXPECT_FALSE(monitor.isPolling());
    EXPECT_TRUE(log.contains(QStringLiteral("failed to init batters: no battery service"), LogLevel::Error));
    EXPECT_EQ(log.records().size(), 1);

    monitor.init([] { return 64; });
    EXPECT_EQ(monitor.level(), 64);
    EXPECT_TRUE(monitor.isPolling());
}

TEST(Network, FlagsFromConnectionKinds)
{
    using K = ConnectionKind;
    // Ethernet or wifi counts as online; mobile alone does not, and wifi stays set when mobile is
    // present too.
    const struct {
        QSet<ConnectionKind> kinds;
        bool online;
        bool wifi;
    } cases[] = {
        { {}, false, false },
        { { K::mobile }, false, false },
        { { K::ethernet }, true, false },
        { { K::wifi }, true, true },
        { { K::wifi, K::mobile }, true, true },
        { { K::bluetooth, K::vpn, K::other }, false, false },
    };
    for (const auto &c : cases) {
        const NetworkFlags flags = networkFlagsFor(c.kinds);
        EXPECT_EQ(flags.isOnline, c.online);
        EXPECT_EQ(flags.isWifi, c.wifi);
    }
}

TEST(Network, InitNeverThrowsAndLogsTheState)
{
    testenv::LogCapture log;
    EXPECT_NO_THROW(initNetworkMonitor());
    EXPECT_NO_THROW(initNetworkMonitor()); // the second call does nothing
    // Logged by the first call of the process only (start-up may have made it already).
    EXPECT_LE(log.messages().filter(QStringLiteral("network state: isOnline: ")).size(), 1);
    NetworkMonitor::instance().apply({ ConnectionKind::ethernet }, false);
    EXPECT_TRUE(isOnline());
    EXPECT_FALSE(isWifi());
    EXPECT_TRUE(log.contains(QStringLiteral("network state changed. isOnline: true isWifi: false")));
}
