#pragma once

#include <QObject>
#include <QSet>

// Whether the machine is online and on Wi-Fi, kept current from the platform's connectivity
// service. A machine without such a service (a server, CI) counts as offline.
enum class ConnectionKind { wifi, ethernet, mobile, bluetooth, vpn, other };

struct NetworkFlags {
    bool isOnline = false; // a Wi-Fi or Ethernet connection
    bool isWifi = false;
};
NetworkFlags networkFlagsFor(const QSet<ConnectionKind> &kinds);

class NetworkMonitor : public QObject {
    Q_OBJECT
public:
    static NetworkMonitor &instance();

    bool isOnline() const { return m_flags.isOnline; }
    bool isWifi() const { return m_flags.isWifi; }

    // Start-up step "network": once per process. Never throws: a failing query means offline.
    void init();
    // Recomputes the flags from a new set of connection kinds (connectivity changes, tests).
    void apply(const QSet<ConnectionKind> &kinds, bool initial);

Q_SIGNALS:
    void changed();

private:
    NetworkMonitor() = default;
    QSet<ConnectionKind> currentKinds() const;

    bool m_initialised = false;
    NetworkFlags m_flags;
};

void initNetworkMonitor();
bool isOnline();
bool isWifi();
