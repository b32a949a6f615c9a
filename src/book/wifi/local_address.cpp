/*
 * Chooses one IPv4 address of this machine to advertise on the local network.
 * listInterfaceAddresses gathers the candidates from the system, pickAdvertisedAddress orders them
 * by rank, and findLocalWifiIp joins the two and turns an exception into a logged nullopt. The
 * choice works on a plain list, so it can be run without real interfaces.
 */
#include "book/wifi/local_address.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"

#include <QHostAddress>

namespace {

// Checks again what listInterfaceAddresses already filters, because pickAdvertisedAddress accepts
// a list from any caller. Text that does not parse gives a null address and is refused.
bool usableAddress(const QString &text)
{
    const QHostAddress address(text);
    return !address.isNull() && !address.isLoopback() && !address.isLinkLocal() && !text.startsWith(QStringLiteral("127."))
        && !text.startsWith(QStringLiteral("169.254."));
}

// 0 for Wi-Fi, 1 for wired names, 2 for other Ethernet-type interfaces, 3 for the rest.
int rank(const InterfaceAddresses &iface)
{
    const QString name = iface.name.toLower();
    // Tested first, so an interface named "wlan0" ranks 0 even when the system reports it as
    // Ethernet. By name "wlp3s0" gives 0 and "enp2s0" gives 1, while a "br0" of type Ethernet
    // gives 2.
    if (iface.type == QNetworkInterface::Wifi || name.startsWith(QStringLiteral("wl"))
        || name.contains(QStringLiteral("wlan")) || name.contains(QStringLiteral("wifi")))
        return 0;
    if (name.startsWith(QStringLiteral("en")) || name.startsWith(QStringLiteral("eth")))
        return 1;
    if (iface.type == QNetworkInterface::Ethernet)
        return 2;
    return 3;
}

} // namespace

QList<InterfaceAddresses> listInterfaceAddresses()
{
    QList<InterfaceAddresses> out;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : all) {
        if (!iface.flags().testFlag(QNetworkInterface::IsUp) || iface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        InterfaceAddresses entry{iface.name(), iface.type(), {}};
        for (const QNetworkAddressEntry &address : iface.addressEntries()) {
            const QHostAddress ip = address.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() && !ip.isLinkLocal())
                entry.addresses << ip.toString();
        }
        // An interface with no IPv4 address left is dropped, so the entries returned here have at
        // least one.
        if (!entry.addresses.isEmpty())
            out << entry;
    }
    return out;
}

QString pickAdvertisedAddress(const QList<InterfaceAddresses> &interfaces)
{
    if (interfaces.isEmpty())
        throw AppError(QStringLiteral("no network interface"));
    // One pass per rank, so a better rank wins wherever it stands and list order decides between
    // equals. Rank 3 gets no pass; it is reached only through the fallback below, which takes the
    // first interface whatever its rank.
    for (int wanted = 0; wanted < 3; ++wanted) {
        for (const InterfaceAddresses &iface : interfaces) {
            if (rank(iface) != wanted)
                continue;
            for (const QString &address : iface.addresses) {
                if (usableAddress(address))
                    return address;
            }
        }
    }
    if (interfaces.front().addresses.isEmpty())
        throw AppError(QStringLiteral("the first network interface has no address"));
    return interfaces.front().addresses.front();
}

std::optional<QString> findLocalWifiIp()
{
    try {
        return pickAdvertisedAddress(listInterfaceAddresses());
    } catch (const std::exception &e) {
        Logger::get(QStringLiteral("NetworkUtils")).error(QStringLiteral("获取 WiFi IP 地址出错: ") + errorText(e));
        return std::nullopt;
    }
}
