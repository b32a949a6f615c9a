/*
 * Runs blocking store calls off the test's thread and gives them a real rclone WebDAV server on
 * loopback to talk to. A test calls start(), builds its store from url() and passes the store's
 * calls to onWorker, which returns their result. start() picks the port, launches the process and
 * reports true only once a connection succeeds. For TLS the certificate and key files must exist
 * before start() is called.
 */
#pragma once

// Real servers on loopback for the store tests, started by the test itself.
#include "app/core/background.h"
#include "support/loopback_http.h"
#include "support/test_env.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

// The store's calls block, as they do on a worker: run them there while the test serves events.
template <class F>
auto onWorker(F f)
{
    auto future = runInBackground(std::move(f));
    testenv::waitUntil([&] { return future.isFinished(); }, 60000);
    return future.result();
}

inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    // Closing gives the port back so that the server process can bind it.
    probe.close();
    return port;
}

inline bool waitForPort(quint16 port, int timeoutMs = 15000)
{
    return testenv::waitUntil([port] {
        // A fresh socket for each try: a refused connection only means that the server is not
        // listening yet, and the next poll tries again.
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        return s.waitForConnected(200);
    }, timeoutMs);
}

// `rclone serve webdav` over a folder, with a user and password (and TLS when given a
// certificate and key).
class RcloneWebDav {
public:
    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("rclone")).isEmpty(); }

    bool start(const QString &folder, const QString &user, const QString &password, const QString &cert = QString(),
               const QString &key = QString())
    {
        m_port = freeLoopbackPort();
        QStringList args { QStringLiteral("serve"), QStringLiteral("webdav"), folder, QStringLiteral("--addr"),
                           QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("--user"), user,
                           QStringLiteral("--pass"), password, QStringLiteral("--config"), QStringLiteral("/dev/null") };
        // The certificate alone decides: without it the key is ignored and url() gives http.
        if (!cert.isEmpty())
            args << QStringLiteral("--cert") << cert << QStringLiteral("--key") << key;
        m_tls = !cert.isEmpty();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(QStringLiteral("rclone"), args);
        // A started process does not listen yet, so the port is polled as well.
        return m_process->waitForStarted(10000) && waitForPort(m_port);
    }
    ~RcloneWebDav()
    {
        if (m_process) {
            m_process->terminate();
            // Five seconds for an orderly exit, then a kill; the last wait collects the process
            // before the QProcess is destroyed.
            if (!m_process->waitForFinished(5000))
                m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
    QString url() const { return QStringLiteral("%1://127.0.0.1:%2/").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port); }

private:
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    bool m_tls = false;
};

// A self-signed certificate for 127.0.0.1 made with the openssl tool; false when it is missing.
inline bool makeSelfSignedCertificate(const QString &folder, QString *cert, QString *key)
{
    *cert = folder + QStringLiteral("/cert.pem");
    *key = folder + QStringLiteral("/key.pem");
    QProcess p;
    // -nodes leaves the key without a passphrase; subjectAltName carries the address that a client
    // compares with the host.
    p.start(QStringLiteral("openssl"), { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                                         QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                         QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                                         QStringLiteral("-keyout"), *key, QStringLiteral("-out"), *cert });
    // waitForFinished() is also false when the program could not be started, which covers a
    // missing tool.
    return p.waitForFinished(30000) && p.exitCode() == 0;
}
