#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <optional>

// One file an upload wrote: the name it was sent under and where it lies, alone in a folder of
// its own under the upload folder.
struct UploadedFile {
    QString name;
    QString path;
};

inline constexpr qint64 kDefaultMaxUploadBytes = qint64(2) * 1024 * 1024 * 1024;
inline constexpr quint16 kTransferPort = 28888;
// Bounds that keep a flood of connections from starving real uploads. Connections that have not
// shown the token share the smaller pool; the rest is kept for peers that sent the token in this
// server's lifetime.
inline constexpr int kMaxTransferConnections = 256;
inline constexpr int kMaxTokenlessConnections = 192;
inline constexpr int kMaxTransferConnectionsPerPeer = 32;
inline constexpr int kMaxConcurrentUploads = 4;
// Time from accept to the end of the request head, not restarted by each byte.
inline constexpr int kDefaultHeadDeadlineMs = 10 * 1000;

struct TransferServerConfig {
    QString uploadFolder;
    QStringList acceptedTypes; // without dots; empty takes every name
    qint64 maxUploadBytes = kDefaultMaxUploadBytes;
    int headDeadlineMs = kDefaultHeadDeadlineMs;
    // Imports the file and removes it; answers no text on success, else the reply's error text.
    std::function<void(const UploadedFile &file, std::function<void(std::optional<QString> error)> done)>
        onUploadComplete;
    std::function<void(const QString &name)> onUploadStart;
    std::function<void(const QString &name)> onUploadFailed;
};

// Binds the address at the preferred port, else at a port the system picks. Throws AppError when
// neither works.
std::unique_ptr<QTcpServer> bindTransferServer(const QHostAddress &address, quint16 preferredPort = kTransferPort);

// The HTTP server of the WiFi transfer page: "/" serves the upload page, "/api/upload" takes
// multipart uploads streamed to disk. It listens on the advertised address and on loopback only.
// Every path sits below a random token that only the advertised address carries; requests must
// name the advertised host or localhost and may come only from the server's own origin. Open
// connections, those of one peer and running uploads are capped. Lives on the UI thread.
class WifiTransferServer : public QObject {
    Q_OBJECT
public:
    explicit WifiTransferServer(TransferServerConfig config, QObject *parent = nullptr);
    ~WifiTransferServer() override;

    // Stops a running server, finds the address, binds and serves; failures are logged and leave
    // url() as it was.
    void start();
    // Closes the port and drops open connections at once.
    void stop();

    bool isListening() const { return m_server && m_server->isListening(); }
    // "http://" address [":" port] "/" token "/"; empty until a start has succeeded.
    const QString &url() const { return m_url; }
    // url() without the token, for logs.
    QString publicAddress() const;
    quint16 port() const { return m_port; }
    const QString &token() const { return m_token; }
    const TransferServerConfig &config() const { return m_config; }

    // Whether a Host header names the advertised address or localhost at this server's port.
    bool isAllowedHost(const QByteArray &host) const;

    // Connections open now, and those of them that have not shown the token.
    int connectionCount() const { return int(m_connections.size()); }
    int tokenlessCount() const { return int(m_tokenless.size()); }

    // For the connections: an upload runs at once when a slot is free, else `resume` runs when
    // one frees up. Every taken slot is released once.
    bool takeUploadSlot(QObject *owner, std::function<void()> resume);
    void releaseUploadSlot();
    // The connection's request carries the token: it leaves the token-less pool and its peer
    // gets the reserved share from now on.
    void tokenShown(QObject *connection);
    // Called once the connection is gone or dropped; a second call does nothing.
    void connectionGone(QObject *connection);

private:
    void acceptConnections(QTcpServer *server);
    // Room for one more connection of the peer; drops the oldest token-less connection when the
    // token-less pool (or the whole table) is full. False when there is none to drop.
    bool makeRoom(const QString &peer);

    TransferServerConfig m_config;
    QString m_token;
    std::unique_ptr<QTcpServer> m_server;
    std::unique_ptr<QTcpServer> m_loopback;
    QHash<QObject *, QString> m_connections; // connection → peer
    QList<QObject *> m_tokenless;            // in the order they came
    QSet<QString> m_provenPeers;
    QHash<QString, int> m_perPeer;
    int m_uploads = 0;
    QList<QPair<QPointer<QObject>, std::function<void()>>> m_waitingUploads;
    QString m_address;
    quint16 m_port = 0;
    QString m_url;
};
