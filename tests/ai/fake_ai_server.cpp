/*
 * Answers HTTP requests on loopback with scripted replies and records what was asked. Incoming
 * bytes are collected per connection until the head and the announced body are complete; then the
 * request is stored, a reply is chosen and a streamer sends it chunk by chunk on a timer. It all
 * runs on the event loop of the test's own thread, so nothing moves unless the test lets the loop
 * run, usually through waitUntil. A connection gets one answer.
 */
#include "fake_ai_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace {
// Writes a reply's chunks one by one on its socket, then ends it as the script says.
class ChunkStreamer : public QObject {
public:
    // The socket is the parent, so the streamer is deleted together with it and its socket pointer
    // stays valid for as long as it lives.
    ChunkStreamer(QTcpSocket *socket, FakeAiServer::Reply reply) : QObject(socket), m_socket(socket), m_reply(std::move(reply)) {}
    // Sends one chunk and schedules itself for the next. The ending is handled one pause after the
    // last chunk, when the list is found empty.
    void next()
    {
        if (m_reply.chunks.isEmpty()) {
            // The zero-length chunk completes the body properly. A drop aborts without it, so the
            // client sees a body cut short, and a hang does neither and leaves the connection
            // open.
            if (m_reply.end == FakeAiServer::Reply::End::close) {
                m_socket->write("0\r\n\r\n");
                m_socket->disconnectFromHost();
            } else if (m_reply.end == FakeAiServer::Reply::End::drop) {
                m_socket->abort();
            }
            return;
        }
        const QByteArray c = m_reply.chunks.takeFirst();
        // The chunk size goes out in hexadecimal: the 14 bytes of the done event are announced as
        // "e".
        m_socket->write(QByteArray::number(c.size(), 16) + "\r\n" + c + "\r\n");
        m_socket->flush();
        // With this as the context, the pending call is cancelled if the client disconnects and
        // the streamer is deleted.
        QTimer::singleShot(m_reply.pauseMs, this, [this] { next(); });
    }

private:
    QTcpSocket *m_socket;
    FakeAiServer::Reply m_reply;
};
} // namespace

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // time limit.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

QByteArray FakeAiServer::Request::header(const QByteArray &name) const
{
    // Header names are compared without regard to case and the first match wins. A missing header
    // and an empty one both give an empty result.
    for (const auto &[k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

QByteArray FakeAiServer::contentEvent(const QString &text)
{
    // The additional braces around index and delta make choices an array holding one object.
    nlohmann::json delta { { "choices", { { { "index", 0 }, { "delta", { { "content", text.toStdString() } } } } } } };
    return event(QByteArray::fromStdString(delta.dump()));
}

FakeAiServer::Reply FakeAiServer::streamOf(const QStringList &pieces, bool withDone)
{
    Reply reply;
    for (const QString &p : pieces)
        reply.chunks << contentEvent(p);
    if (withDone)
        reply.chunks << done();
    return reply;
}

FakeAiServer::FakeAiServer()
{
    // Port 0 lets the system pick a free port. Listening starts in the constructor, so baseUrl is
    // usable right away.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &FakeAiServer::onConnection);
}

QString FakeAiServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_server.serverPort());
}

void FakeAiServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Both values are shared pointers because the handler runs once per arriving piece and has
        // to find the state of the earlier calls.
        auto buffer = std::make_shared<QByteArray>();
        auto answered = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, answered] {
            *buffer += socket->readAll();
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            // Waits for the blank line that ends the head, and ignores bytes that come after the
            // answer has begun.
            if (*answered || headEnd < 0)
                return;
            Request request;
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            qsizetype length = 0;
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon < 0)
                    continue;
                request.headers.push_back({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
                if (line.left(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0)
                    length = line.mid(colon + 1).trimmed().toLongLong();
            }
            // The body may arrive later than the head. With the head ending at 100 and a length of
            // 50, 154 bytes are needed, four of them for the blank line. Without a length header
            // the body counts as empty.
            if (buffer->size() < headEnd + 4 + length)
                return;
            request.body = buffer->mid(headEnd + 4, length);
            *answered = true;
            m_requests << request;
            // With two replies, requests one, two and three get entries 0, 1 and 1. With no
            // script, the default reply is an empty 200 that closes normally.
            const Reply reply = m_replies.isEmpty() ? Reply {} : m_replies[std::min<int>(m_next, int(m_replies.size()) - 1)];
            ++m_next;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Type: " + reply.contentType
                + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
            socket->write(head);
            auto *streamer = new ChunkStreamer(socket, reply);
            streamer->next();
        });
    }
}
