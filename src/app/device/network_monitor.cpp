/*
 * Turns the platform's reported connection into two flags, online and Wi-Fi. init() loads Qt's
 * network information backend, reads the present state and hooks two change signals; from then on
 * each signal runs currentKinds() and apply(), which stores the result of networkFlagsFor() and
 * emits changed(). The free functions at the end read those flags from the one shared instance, so
 * they give false until init() has run.
 */
#include "app/device/network_monitor.h"

#include "app/core/background.h"
#include "app/core/logger.h"

#include <QNetworkInformation>

namespace {
Logger &networkLog() { return Logger::get(QStringLiteral("Network")); }
QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
} // namespace

// A cellular connection gives { mobile }, which leaves both flags false: only Wi-Fi and Ethernet
// count as online here.
NetworkFlags networkFlagsFor(const QSet<ConnectionKind> &kinds)
{
    NetworkFlags flags;
    flags.isWifi = kinds.contains(ConnectionKind::wifi);
    flags.isOnline = flags.isWifi || kinds.contains(ConnectionKind::ethernet);
    return flags;
}

NetworkMonitor &NetworkMonitor::instance()
{
    static NetworkMonitor *single = onUiThread(new NetworkMonitor);
    return *single;
}

QSet<ConnectionKind> NetworkMonitor::currentKinds() const
{
    QNetworkInformation *info = QNetworkInformation::instance();
    // instance() is null until a backend is loaded. Reachability short of Online, such as Local or
    // Site, gives an empty set and so counts as offline.
    if (!info || info->reachability() != QNetworkInformation::Reachability::Online)
        return {};
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi: return { ConnectionKind::wifi };
    case QNetworkInformation::TransportMedium::Ethernet: return { ConnectionKind::ethernet };
    case QNetworkInformation::TransportMedium::Cellular: return { ConnectionKind::mobile };
    case QNetworkInformation::TransportMedium::Bluetooth: return { ConnectionKind::bluetooth };
    default: return { ConnectionKind::other };
    }
}

void NetworkMonitor::apply(const QSet<ConnectionKind> &kinds, bool initial)
{
    m_flags = networkFlagsFor(kinds);
    const QString flags = QStringLiteral("isOnline: %1 isWifi: %2").arg(boolText(m_flags.isOnline), boolText(m_flags.isWifi));
    networkLog().debug(initial ? QStringLiteral("network state: ") + flags
                               : QStringLiteral("network state changed. ") + flags);
    // The first state is not a change, so init() emits nothing; later calls emit even when both
    // flags come out the same.
    if (!initial)
        Q_EMIT changed();
}

void NetworkMonitor::init()
{
    if (m_initialised)
        return;
    // Set before the query, so a failed start is not tried again by a later call.
    m_initialised = true;
    QSet<ConnectionKind> kinds;
    try {
        if (QNetworkInformation::loadDefaultBackend()) {
            QNetworkInformation *info = QNetworkInformation::instance();
            kinds = currentKinds();
            auto onChange = [this] { apply(currentKinds(), false); };
            connect(info, &QNetworkInformation::reachabilityChanged, this, onChange);
            connect(info, &QNetworkInformation::transportMediumChanged, this, onChange);
        } else {
            networkLog().debug(QStringLiteral("no connectivity service; treated as offline"));
        }
    } catch (const std::exception &e) {
        networkLog().warning(QStringLiteral("connectivity query failed; treated as offline"), e);
        kinds.clear();
    }
    apply(kinds, true);
}

void initNetworkMonitor() { NetworkMonitor::instance().init(); }
bool isOnline() { return NetworkMonitor::instance().isOnline(); }
bool isWifi() { return NetworkMonitor::instance().isWifi(); }
