#pragma once

// The S3 peer of the tests (s3_peer.py): it checks every request's signature with botocore and
// answers 403 on a mismatch.
#include "sync/sync_config.h"
#include "test_servers.h"

#include <QProcess>

#include <memory>

class S3Peer {
public:
    static QString python() { return QStringLiteral("/usr/bin/python3"); }
    static QString script() { return QStringLiteral(FOLIMO_SOURCE_DIR "/tests/sync/s3_peer.py"); }
    // Debian's python3-botocore for the system python.
    static bool available()
    {
        QProcess p;
        p.start(python(), { QStringLiteral("-c"), QStringLiteral("import botocore.auth") });
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    bool start(const QString &access, const QString &secret, const QString &region, const QString &bucket, int clockOffsetSeconds = 0)
    {
        m_port = freeLoopbackPort();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(python(), { script(), QStringLiteral("serve"), QString::number(m_port), access, secret, region, bucket,
                                       QString::number(clockOffsetSeconds) });
        return m_process->waitForStarted(10000) && waitForPort(m_port);
    }
    ~S3Peer()
    {
        if (m_process) {
            m_process->terminate();
            if (!m_process->waitForFinished(5000))
                m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

// The keys the tests start the peer with (access "AKID", secret "sk", region "eu-west-1",
// bucket "books"), for a store at that endpoint.
inline S3Config peerConfig(const QString &endpoint)
{
    S3Config c;
    c.endpoint = endpoint;
    c.accessKey = QStringLiteral("AKID");
    c.secretKey = QStringLiteral("sk");
    c.bucket = QStringLiteral("books");
    c.region = QStringLiteral("eu-west-1");
    return c;
}
