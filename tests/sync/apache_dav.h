/*
 * Runs a real web server process for one test, with its own port, password file and shared folder.
 * available() tells whether the needed programs are installed; start() writes the password file
 * and the configuration, launches the server and waits until it can be reached. After that url()
 * and folder() give the same tree over HTTP and on disk, so a test can write through one and check
 * through the other. The destructor ends the process.
 */
#pragma once

// Apache httpd with mod_dav_fs and Basic auth, configured by the test in its own folder: the
// strict WebDAV answers (405 for an existing collection, 409 for a missing parent).
#include "test_servers.h"

#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QProcess>

#include <memory>

class ApacheDav {
public:
    static QString binary() { return QStringLiteral("/usr/sbin/apache2"); }
    static QString modules() { return QStringLiteral("/usr/lib/apache2/modules"); }
    static bool available()
    {
        // openssl counts too, because start() hashes the password with it.
        return QFile::exists(binary()) && QFile::exists(modules() + QStringLiteral("/mod_dav_fs.so"))
            && !QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty();
    }

    bool start(const QString &user, const QString &password)
    {
        m_dir = testenv::makeTempDir(QStringLiteral("apache"));
        QDir().mkpath(m_dir + QStringLiteral("/dav"));
        QProcess hash;
        // The apr1 form is one that Apache accepts in an AuthUserFile.
        hash.start(QStringLiteral("openssl"), { QStringLiteral("passwd"), QStringLiteral("-apr1"), password });
        if (!hash.waitForFinished(10000) || hash.exitCode() != 0)
            return false;
        writeFile(m_dir + QStringLiteral("/htpasswd"), user.toUtf8() + ':' + hash.readAllStandardOutput().trimmed() + '\n');
        // Chosen before the launch, since the configuration has to name the port.
        m_port = freeLoopbackPort();
        QByteArray conf;
        conf += "ServerRoot \"" + m_dir.toUtf8() + "\"\nServerName 127.0.0.1\n";
        conf += "Listen 127.0.0.1:" + QByteArray::number(m_port) + "\n";
        conf += "PidFile \"" + m_dir.toUtf8() + "/httpd.pid\"\nErrorLog \"" + m_dir.toUtf8() + "/error.log\"\n";
        // One name gives both parts of a line: "dav" loads dav_module from mod_dav.so.
        for (const char *module : { "mpm_event", "authz_core", "authn_core", "authn_file", "auth_basic", "authz_user", "dav", "dav_fs" })
            conf += "LoadModule " + QByteArray(module) + "_module \"" + modules().toUtf8() + "/mod_" + module + ".so\"\n";
        // The lock database lies beside the dav folder, not in it, so it does not show up among
        // the shared files.
        conf += "DavLockDB \"" + m_dir.toUtf8() + "/DavLock\"\nDocumentRoot \"" + m_dir.toUtf8() + "/dav\"\n";
        conf += "<Directory \"" + m_dir.toUtf8() + "/dav\">\n  Dav On\n  AuthType Basic\n  AuthName dav\n";
        conf += "  AuthUserFile \"" + m_dir.toUtf8() + "/htpasswd\"\n  Require valid-user\n</Directory>\n";
        writeFile(m_dir + QStringLiteral("/httpd.conf"), conf);
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // With -X the server stays a single process in the foreground, so terminate() reaches the
        // server itself.
        m_process->start(binary(), { QStringLiteral("-X"), QStringLiteral("-f"), m_dir + QStringLiteral("/httpd.conf") });
        // A started process may not listen yet, so the port is waited for too.
        return m_process->waitForStarted(10000) && waitForPort(m_port);
    }
    ~ApacheDav()
    {
        // Null when start() was not called or failed at the password hash.
        if (m_process) {
            m_process->terminate();
            if (!m_process->waitForFinished(5000))
                m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }
    QString folder() const { return m_dir + QStringLiteral("/dav"); }

private:
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    std::unique_ptr<QProcess> m_process;
    QString m_dir;
    quint16 m_port = 0;
};
