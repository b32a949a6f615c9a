/*
 * Answers HTTP requests inside the test process, so client code can be run against canned replies.
 * Bytes read from a socket gather in a buffer of that connection until takeHttpRequest can cut a
 * whole request off it. LoopbackHttp then stores the request in its public list, passes it to the
 * handler and sends back the status and body it gets. All of this runs from Qt signals, so the
 * thread that owns the server must serve events while a client waits.
 */
#pragma once

#include "support/test_env.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace testenv {

// One HTTP/1.1 request as a loopback server received it.
struct HttpRequest {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray &name) const
    {
        // The first header of that name wins, in whatever letter case it was sent; an absent one
        // gives an empty array.
        for (const auto &h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return {};
    }
};

// Takes the first whole request (headers and a Content-Length body) off the front of what a
// connection received; false while it is not whole yet.
inline bool takeHttpRequest(QByteArray &buffer, HttpRequest *r)
{
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    HttpRequest request;
    // Splitting at the line feed leaves a carriage return on the lines, which trimmed() takes off
    // below.
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    // Stays 0 without a Content-Length header: such a request counts as having no body.
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0)
            continue;
        request.headers.append({ lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed() });
        if (request.headers.last().first.compare("content-length", Qt::CaseInsensitive) == 0)
            length = request.headers.last().second.toLongLong();
    }
    // With the blank line at 40 and a length of 10, 54 bytes must be there; until then the buffer
    // stays untouched.
    if (buffer.size() < end + 4 + length)
        return false;
    request.body = buffer.mid(end + 4, length);
    buffer.remove(0, end + 4 + length);
    *r = std::move(request);
    return true;
}

// A tiny HTTP/1.1 server on 127.0.0.1 that records each request and answers from a handler.
class LoopbackHttp : public QObject {
public:
    using Request = HttpRequest;
    struct Response {
        int status = 200;
        QByteArray body;
    };

    explicit LoopbackHttp(std::function<Response(const Request &)> handler) : m_handler(std::move(handler))
    {
        // Port 0 lets the system choose a free one, which baseUrl() reports.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Outlives this loop because later reads append to it; it is freed with its
                // socket.
                auto *buffer = new QByteArray;
                QObject::connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    Request r;
                    if (!takeHttpRequest(*buffer, &r))
                        return;
                    // The answer announces the close of the connection, so bytes after the first
                    // request are dropped.
                    buffer->clear();
                    requests << r;
                    const Response answer = m_handler(r);
                    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Length: "
                        + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
                    socket->write(out);
                    // Qt sends what is still waiting to be written before it closes.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    QList<Request> requests;

private:
    QTcpServer m_server;
    std::function<Response(const Request &)> m_handler;
};

} // namespace testenv
