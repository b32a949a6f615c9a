#pragma once

// A loopback HTTP server whose handler writes the answer's raw bytes itself, so a test can cut
// an answer short, trickle it, or redirect. It serves from the test's event loop: the store
// calls run on a worker meanwhile.
#include "support/loopback_http.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QUrl>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

class RawHttpServer : public QObject {
public:
    using Request = testenv::HttpRequest;
    using Handler = std::function<void(const Request &, QTcpSocket *)>;

    explicit RawHttpServer(Handler handler) : m_handler(std::move(handler))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    Request r;
                    while (testenv::takeHttpRequest(*buffer, &r)) {
                        requests << r;
                        m_handler(r, socket);
                    }
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port()); }
    QList<Request> requests;

    // A whole answer, the connection closed after it.
    static void answer(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &extraHeaders = {})
    {
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " + QByteArray::number(body.size())
                      + "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }
    // Announces `announced` bytes, sends only `body`, and closes.
    static void cutShort(QTcpSocket *socket, int status, const QByteArray &body, qint64 announced)
    {
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " + QByteArray::number(announced)
                      + "\r\nConnection: close\r\n\r\n" + body);
        socket->flush();
        socket->disconnectFromHost();
    }
    // Sends the headers of `body`, then one byte every intervalMs.
    static void trickle(QTcpSocket *socket, int status, const QByteArray &body, int intervalMs)
    {
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " + QByteArray::number(body.size())
                      + "\r\nConnection: close\r\n\r\n");
        auto *timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, body, sent, timer] {
            if (*sent >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.mid((*sent)++, 1));
        });
        timer->start(intervalMs);
    }

private:
    QTcpServer m_server;
    Handler m_handler;
};

// A small WebDAV server of files held in memory under "/f/": PROPFIND (depth 0 and 1), GET,
// PUT (If-Match / If-None-Match on ETags), DELETE and MKCOL; LOCK is not offered (405), so the
// store's conditional writes take their If-Match form. A handler set in `before` may answer
// a request itself (return true) to cut, trickle or refuse it.
class FakeDav {
public:
    FakeDav()
        : m_server([this](const RawHttpServer::Request &r, QTcpSocket *socket) { serve(r, socket); })
    {
    }
    QString url() const { return m_server.baseUrl(); }
    const QList<RawHttpServer::Request> &requests() const { return m_server.requests; }
    QMap<QString, QByteArray> files; // path below /f/ -> content
    std::function<bool(const RawHttpServer::Request &, QTcpSocket *)> before;

    static QByteArray etagOf(const QByteArray &bytes)
    {
        return '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() + '"';
    }
    // The path below /f/ of a request, empty for /f/ itself.
    static QString pathOf(const RawHttpServer::Request &r)
    {
        QString path = QUrl::fromPercentEncoding(r.target);
        path = path.mid(path.indexOf(QLatin1String("/f/")) + 3);
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return path;
    }

private:
    void serve(const RawHttpServer::Request &r, QTcpSocket *socket)
    {
        if (before && before(r, socket))
            return;
        const QString path = pathOf(r);
        if (r.method == "PROPFIND") {
            QByteArray xml = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">";
            const auto entry = [&](const QString &name, bool dir, qint64 size) {
                xml += "<d:response><d:href>/f/" + QUrl::toPercentEncoding(name, "/") + (dir ? "/" : "")
                    + "</d:href><d:propstat><d:prop><d:resourcetype>" + (dir ? "<d:collection/>" : "")
                    + "</d:resourcetype><d:getcontentlength>" + QByteArray::number(size) + "</d:getcontentlength></d:prop></d:propstat></d:response>";
            };
            entry(path, true, 0);
            if (r.header("Depth") == "1") {
                const QString prefix = path.isEmpty() ? QString() : path + QLatin1Char('/');
                QSet<QString> dirs;
                for (auto it = files.begin(); it != files.end(); ++it) {
                    if (!it.key().startsWith(prefix))
                        continue;
                    const QString rest = it.key().mid(prefix.size());
                    if (rest.contains(QLatin1Char('/')))
                        dirs.insert(prefix + rest.left(rest.indexOf(QLatin1Char('/'))));
                    else
                        entry(it.key(), false, it.value().size());
                }
                for (const QString &d : dirs)
                    entry(d, true, 0);
            }
            return RawHttpServer::answer(socket, 207, xml + "</d:multistatus>");
        }
        if (r.method == "GET") {
            if (!files.contains(path))
                return RawHttpServer::answer(socket, 404, QByteArray());
            return RawHttpServer::answer(socket, 200, files.value(path), "ETag: " + etagOf(files.value(path)) + "\r\n");
        }
        if (r.method == "PUT") {
            const QByteArray match = r.header("If-Match");
            const bool present = files.contains(path);
            if ((!match.isEmpty() && (!present || etagOf(files.value(path)) != match)) || (r.header("If-None-Match") == "*" && present))
                return RawHttpServer::answer(socket, 412, QByteArray());
            files.insert(path, r.body);
            return RawHttpServer::answer(socket, 201, QByteArray());
        }
        if (r.method == "DELETE") {
            files.remove(path);
            return RawHttpServer::answer(socket, 204, QByteArray());
        }
        if (r.method == "MKCOL")
            return RawHttpServer::answer(socket, 201, QByteArray());
        RawHttpServer::answer(socket, 405, QByteArray());
    }

    RawHttpServer m_server;
};
