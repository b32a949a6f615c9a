#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

// The device id kept across starts and the machine facts sent with usage events.
// Linux reports what it has: core count, memory, kernel and system versions, and an
// application-specific id derived from the machine id (the raw machine id never leaves the
// machine). No user, owner or product names are collected.
QVariantMap readPlatformDeviceInfo();

// Start-up step "device info". A failing platform query is logged ("Error getting device info")
// and start-up goes on with the id unset.
void initDeviceIdentity(const std::function<QVariantMap()> &platformInfo = readPlatformDeviceInfo);

// Settles the device id: the MD5 of a non-empty platform id; otherwise the stored "deviceId" or,
// when none, a new row id. Stores it when it differs from the stored one.
QString resolveDeviceId(const QString &platformId);

QString currentDeviceId();  // empty while unset
QString platformDeviceId(); // empty while unset
QVariantMap deviceProperties();
