#pragma once

#include <QList>
#include <QNetworkInterface>
#include <QString>
#include <QStringList>

#include <optional>

// One network interface as the address choice sees it: IPv4 addresses only, without loopback
// and link-local ones.
struct InterfaceAddresses {
    QString name;
    QNetworkInterface::InterfaceType type = QNetworkInterface::Unknown;
    QStringList addresses;
};

// The machine's interfaces that are up, in the order the system lists them.
QList<InterfaceAddresses> listInterfaceAddresses();

// The address to advertise: a Wi-Fi interface's first (type Wifi, or a name starting "wl" or
// holding "wlan" or "wifi"), else a wired one's (a name starting "en" or "eth"), else one of
// type Ethernet, else the first address of the first listed interface. Virtual bridges report
// type Ethernet too, so the names come first. Throws AppError when there is no interface.
QString pickAdvertisedAddress(const QList<InterfaceAddresses> &interfaces);

// The address of this machine on the local network, or none (failures are logged).
std::optional<QString> findLocalWifiIp();
