/*
 * Opens many loopback connections to a WifiTransferServer and checks that real uploads still get
 * through while its bounds on connections, heads and uploads hold. clientFrom gives sockets source
 * addresses of their own, so one process can play several peers. Two tests keep the server
 * crowded, from the test thread or from FloodClients on a second thread, while exchange sends a
 * real upload; the others look at logged paths and at uploads beyond the concurrent bound. The
 * descriptor limit is raised before the crowd is opened, and waiting goes through pumpUntil,
 * because sockets and timers need a running event loop.
 */
#include "book/wifi/wifi_transfer_server.h"
#include "support/log_capture.h"
#include "wifi_test_util.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <functional>

using namespace wifitest;

namespace {

// Enough descriptors for both ends of every connection the test opens.
void raiseOpenFileLimit(rlim_t wanted)
{
    rlimit limit{};
    // The limit counts for the whole process and stays raised. A soft limit that is already high
    // enough is left alone.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
        return;
    // The soft limit can go no higher than the hard one: with 4856 wanted and a hard limit of
    // 4096, the result is 4096.
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}

// A client socket from a loopback address of its own, so that the server sees another peer.
std::unique_ptr<QTcpSocket> clientFrom(const QHostAddress &from, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    // Null tells the caller that this address cannot be bound, which the tests turn into a skip.
    if (!socket->bind(from))
        return nullptr;
    // Returns before the connection stands, so callers have to run the event loop and watch the
    // socket's state.
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket;
}

// Connecting and closing sockets count as open too; false means the connection has ended or
// failed.
bool isOpen(const QTcpSocket &s) { return s.state() != QAbstractSocket::UnconnectedState; }

} // namespace

TEST(TransferFlood, UploadSucceedsWhileIdleAndTricklingConnectionsAreHeld)
{
    constexpr int kIdle = 1100;
    constexpr int kTrickling = 50;
    // Both ends live in this process, so a connection takes two descriptors. 4 * (1100 + 50) + 256
    // = 4856 leaves room to spare.
    raiseOpenFileLimit(4 * (kIdle + kTrickling) + 256);
    TransferFixture f;
    TransferServerConfig config = f.server->config();
    // Short enough for the test to see slow heads cut off: at one byte per 100 ms, about 15 bytes
    // of a head of over 4000 are out by then.
    config.headDeadlineMs = 1500;
    // Works on a copy of the fixture's config, which is why the uploaded book is looked up in
    // f.library below.
    WifiTransferServer server(config);
    server.start();
    ASSERT_TRUE(server.isListening());
    const quint16 port = server.port();
    const QByteArray host = QUrl(server.url()).authority().toLatin1();

    const QHostAddress floodFrom(QStringLiteral("127.0.0.2"));
    const QHostAddress trickleFrom(QStringLiteral("127.0.0.3"));
    if (!clientFrom(floodFrom, port) || !clientFrom(trickleFrom, port))
        GTEST_SKIP() << "loopback addresses other than 127.0.0.1 cannot be bound here";

    // Idle clients: half send nothing at all, half one request line without the token.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(clientFrom(floodFrom, port));
        ASSERT_TRUE(idle.back());
        if (i % 2) {
            QTcpSocket *s = idle.back().get();
            // Written on connected, since the connection does not stand yet here. The line lacks
            // the blank line that would end the head.
            QObject::connect(s, &QTcpSocket::connected, s, [s] { s->write("GET /index.html HTTP/1.1\r\n"); });
        }
    }
    // Trickling clients: one byte at a time of a head that never ends, half with the token.
    const QByteArray withToken = "GET /" + server.token().toLatin1() + "/ HTTP/1.1\r\nHost: " + host + "\r\nX-Slow: "
        + QByteArray(4000, 'a');
    const QByteArray withoutToken = "GET /" + QByteArray(4000, 'a');
    std::vector<std::unique_ptr<QTcpSocket>> trickling;
    QTimer drip;
    std::vector<qsizetype> sent(kTrickling, 0);
    for (int i = 0; i < kTrickling; ++i) {
        trickling.push_back(clientFrom(trickleFrom, port));
        ASSERT_TRUE(trickling.back());
    }
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (int i = 0; i < kTrickling; ++i) {
            QTcpSocket &s = *trickling[size_t(i)];
            // Clients the server has closed are skipped, and their position in the head stays
            // where it was.
            if (s.state() == QAbstractSocket::ConnectedState)
                s.write((i % 2 ? withToken : withoutToken).mid(sent[size_t(i)]++, 1));
        }
    });
    drip.start(100);
    // Waits until each attempt is settled either way: connected sockets and those already closed
    // by the server both count.
    ASSERT_TRUE(pumpUntil([&] {
        return std::none_of(idle.begin(), idle.end(), [](const auto &s) { return s->state() == QAbstractSocket::ConnectingState; });
    }));
    // Each flooding peer holds no more than its share; the rest were closed on arrival.
    EXPECT_LE(server.connectionCount(), 2 * kMaxTransferConnectionsPerPeer);

    // A real upload meanwhile, from the machine itself.
    const QByteArray book = txtBook(7);
    const HttpReply reply = exchange(port, uploadRequest('/' + server.token().toLatin1() + "/api/upload", host,
                                                         {filePart(QStringLiteral("flood.txt"), book)}));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"msg\":\"ok\"}");
    EXPECT_TRUE(f.library->rows.contains(md5Upper(book)));

    // No head outlives its deadline, whatever trickles in; the server ends up with nothing open.
    EXPECT_TRUE(pumpUntil([&] { return std::none_of(trickling.begin(), trickling.end(), [](const auto &s) { return isOpen(*s); }); }));
    EXPECT_TRUE(pumpUntil([&] { return server.connectionCount() == 0; }));
    drip.stop();
}

namespace {

// Flooding peers on a thread of their own, as on machines of their own: each keeps as many idle
// connections open as it may and opens a new one as soon as one closes.
class FloodClients : public QObject {
public:
    FloodClients(quint16 port, int peers) : m_port(port), m_sockets(size_t(peers))
    {
        for (auto &peer : m_sockets)
            peer.resize(kMaxTransferConnectionsPerPeer);
    }
    // Has to run in the thread this object lives in, because the sockets made by open() belong to
    // the thread that creates them.
    void start()
    {
        for (size_t p = 0; p < m_sockets.size(); ++p)
            for (size_t i = 0; i < m_sockets[p].size(); ++i)
                open(p, i);
    }
    void stop()
    {
        // The flag goes first: destroying a connected socket can emit disconnected and queue
        // another open(), which must return before it indexes the emptied vectors.
        m_flooding = false;
        m_sockets.clear();
    }
    // Counted in the flood thread and read by the test thread, hence atomic.
    std::atomic<int> reopened { 0 };

private:
    void open(size_t p, size_t i)
    {
        if (!m_flooding)
            return;
        std::unique_ptr<QTcpSocket> &slot = m_sockets[p][i];
        // A filled slot is being replaced. Its signals are cut before the assignment below
        // destroys the old socket, so that it cannot ask for yet another one.
        if (slot) {
            slot->disconnect();
            ++reopened;
        }
        slot = clientFrom(QHostAddress(QStringLiteral("127.0.0.%1").arg(p + 2)), m_port);
        QTcpSocket *s = slot.get();
        // Reopening waits for the event loop, because open() destroys the very socket whose signal
        // is being handled. The state check passes over errors reported before the socket has
        // fully closed; disconnected follows for those.
        const auto again = [this, s, p, i] {
            if (s->state() == QAbstractSocket::UnconnectedState)
                QTimer::singleShot(0, this, [this, p, i] { open(p, i); });
        };
        QObject::connect(s, &QTcpSocket::disconnected, this, again);
        // A connect that fails emits errorOccurred without disconnected, so both signals are
        // needed to keep the slot busy.
        QObject::connect(s, &QTcpSocket::errorOccurred, this, again);
    }

    quint16 m_port;
    bool m_flooding = true;
    std::vector<std::vector<std::unique_ptr<QTcpSocket>>> m_sockets;
};

} // namespace

TEST(TransferFlood, PeersWithTheTokenGetThroughWhileOthersHoldEveryConnectionTheyMay)
{
    constexpr int kFloodPeers = 12;
    raiseOpenFileLimit(4 * kFloodPeers * kMaxTransferConnectionsPerPeer + 512);
    TransferFixture f;
    const quint16 port = f.server->port();
    if (!clientFrom(QHostAddress(QStringLiteral("127.0.0.2")), port))
        GTEST_SKIP() << "loopback addresses other than 127.0.0.1 cannot be bound here";

    QThread thread;
    FloodClients flood(port, kFloodPeers);
    flood.moveToThread(&thread);
    thread.start();
    const auto inFloodThread = [&](std::function<void()> action) {
        // Blocks until the action has run in the flood thread, so captured references stay valid.
        // Called from that thread itself, it would deadlock.
        QMetaObject::invokeMethod(&flood, std::move(action), Qt::BlockingQueuedConnection);
    };
    inFloodThread([&] { flood.start(); });
    // Full: the server turns connections away (or drops old ones) and the peers keep coming back.
    const bool full = pumpUntil([&] { return f.server->connectionCount() >= kMaxTokenlessConnections && flood.reopened >= 100; });
    // An ASSERT would return with the flood thread still running, and destroying a running QThread
    // is fatal. The upload rounds are skipped instead.
    EXPECT_TRUE(full);
    EXPECT_LE(f.server->tokenlessCount(), kMaxTokenlessConnections);
    EXPECT_LE(f.server->connectionCount(), kMaxTransferConnections);

    // A 13th address that has the token uploads a book, twice (the second time as a known peer).
    for (int round = 0; full && round < 2; ++round) {
        // Books 60 and 61 differ, because the same book again would be refused as a duplicate.
        const QByteArray book = txtBook(60 + round);
        QElapsedTimer clock;
        clock.start();
        const HttpReply reply = exchange(port, uploadRequest(f.tokenPath("/api/upload"), f.hostHeader(),
                                                             {filePart(QStringLiteral("through%1.txt").arg(round), book)}));
        const qint64 took = clock.elapsed();
        EXPECT_EQ(reply.status, 200) << round;
        EXPECT_EQ(reply.body, "{\"msg\":\"ok\"}") << round;
        EXPECT_TRUE(f.library->rows.contains(md5Upper(book))) << round;
        EXPECT_LT(took, 2000) << round;
    }
    EXPECT_LE(f.server->tokenlessCount(), kMaxTokenlessConnections);
    EXPECT_LE(f.server->connectionCount(), kMaxTransferConnections);

    // The sockets have to be destroyed in the thread that owns them, so this comes before quit().
    inFloodThread([&] { flood.stop(); });
    thread.quit();
    thread.wait();
    EXPECT_TRUE(pumpUntil([&] { return f.server->connectionCount() == 0; }));
}

TEST(TransferFlood, LoggedPathsAreEscapedAndNeverHoldTheToken)
{
    TransferFixture f;
    testenv::LogCapture logs;
    const QByteArray token = f.server->token().toLatin1();
    // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would
    // be read as one character. The token stands in the path twice, so hiding just the leading one
    // would not be enough.
    const QByteArray path = '/' + token + "/a\x01" + QByteArray("b\x7f") + token + ".js";
    const HttpReply reply = exchange(f.server->port(), "GET " + path + " HTTP/1.1\r\nHost: " + f.hostHeader() + "\r\n\r\n");
    EXPECT_EQ(reply.status, 404);
    // Without a matching record the loop below would pass with nothing checked.
    bool logged = false;
    for (const LogRecord &r : logs.records()) {
        if (!r.message.contains(QStringLiteral("assets/web/")) && !r.message.contains(QStringLiteral("处理请求失败")))
            continue;
        logged = true;
        EXPECT_FALSE(r.message.contains(QString::fromLatin1(token))) << r.message.toStdString();
        for (const QChar c : r.message)
            EXPECT_FALSE(c.unicode() < 0x20 || c.unicode() == 0x7f) << r.message.toStdString();
    }
    EXPECT_TRUE(logged);
}

TEST(TransferFlood, UploadsBeyondTheConcurrentBoundWaitTheirTurn)
{
    TransferFixture f;
    const QByteArray host = f.hostHeader();
    const QByteArray path = f.tokenPath("/api/upload");
    // Heads of more uploads than may run at once, each holding back the end of its body.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // replies has its full size from the start, because the readyRead handlers write to it by
    // index.
    std::vector<QByteArray> requests, replies(size_t(kMaxConcurrentUploads + 2));
    for (int i = 0; i < kMaxConcurrentUploads + 2; ++i) {
        requests.push_back(uploadRequest(path, host, {filePart(QStringLiteral("w%1.txt").arg(i), txtBook(40 + i))}));
        auto s = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = s.get();
        QObject::connect(raw, &QTcpSocket::readyRead, raw, [raw, &replies, i] { replies[size_t(i)] += raw->readAll(); });
        s->connectToHost(QHostAddress::LocalHost, f.server->port());
        clients.push_back(std::move(s));
    }
    ASSERT_TRUE(pumpUntil([&] { return std::all_of(clients.begin(), clients.end(), [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; }); }));
    for (size_t i = 0; i < clients.size(); ++i)
        clients[i]->write(requests[i].chopped(10));
    // The condition is never true, so this simply runs the event loop for 300 ms.
    pumpUntil([] { return false; }, 300);
    for (size_t i = 0; i < clients.size(); ++i)
        clients[i]->write(requests[i].right(10));
    ASSERT_TRUE(pumpUntil([&] { return std::all_of(clients.begin(), clients.end(), [](const auto &s) { return !isOpen(*s); }); }));
    // Uploads over the bound get a 200 as well: they are delayed, not refused.
    for (const QByteArray &r : replies)
        EXPECT_TRUE(r.startsWith("HTTP/1.1 200")) << r.toStdString();
    EXPECT_EQ(f.library->rows.size(), kMaxConcurrentUploads + 2);
    EXPECT_EQ(f.server->connectionCount(), 0);
}
