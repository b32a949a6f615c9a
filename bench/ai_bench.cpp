// folimo-bench ai: a 200 KB Markdown answer streamed in 5,000 chunks from a chat-completions
// server on loopback (its own thread) into the chat view, offscreen. Prints the time from the
// request to the last chunk shown and the longest stall of the UI event loop.
#include "bench.h"

#include "ai/ai_settings_controller.h"
#include "ai/chat_session.h"
#include "ai/ui/ai_chat_view.h"
#include "ai/ui/markdown_view.h"
#include "app/core/service_locator.h"
#include "settings/setting_entry.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <atomic>

namespace {

// Adds whole sections until the UTF-8 size reaches targetBytes, so the answer overshoots by up to
// one section and even targetBytes 1 gives a full one. The text depends only on targetBytes, which
// makes runs comparable.
QString benchAnswer(int targetBytes)
{
    QString text;
    int n = 0;
    // Counts encoded bytes because size() counts UTF-16 units: a Chinese character here is one
    // unit but three bytes.
    while (text.toUtf8().size() < targetBytes) {
        ++n;
        text += QStringLiteral("## 第 %1 节 Section %1\n\n").arg(n);
        text += QStringLiteral("这一节讲述**山居笔记**中的第 %1 个故事，其中有 *强调*、`代码` 和 [链接](https://example.org/%1)。"
                               "The river ran past the old mill, and the keeper counted the lanterns one by one.\n\n").arg(n);
        text += QStringLiteral("- 要点一：风清月明\n- 要点二：山高水长\n- Point three: %1 lanterns\n\n").arg(n * 3);
        if (n % 4 == 0)
            text += QStringLiteral("```\nfor (int i = 0; i < %1; ++i)\n    light(i);\n```\n\n").arg(n);
    }
    return text;
}

// Answers one request with the chunks, pacing them, on a thread of its own.
class StreamingServer : public QThread {
public:
    StreamingServer(QList<QByteArray> events, int pauseMicros) : m_events(std::move(events)), m_pause(pauseMicros) {}
    // Blocks the caller until run() has stored a port, with 0 meaning not yet listening. Call it
    // after start(), since only run() sets the port.
    quint16 waitForPort()
    {
        while (m_port.load() == 0)
            QThread::msleep(1);
        return m_port.load();
    }

protected:
    void run() override
    {
        // Server and socket are created inside run() so that they belong to this thread. It has no
        // event loop, so every network step below uses a blocking waitFor call.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        if (!server.waitForNewConnection(10000))
            return;
        QTcpSocket *socket = server.nextPendingConnection();
        QByteArray request;
        // Reads just to the blank line that ends the request headers; the body is not parsed, as
        // the reply is the same for any request. Five seconds without data also end the loop.
        while (!request.contains("\r\n\r\n") && socket->waitForReadyRead(5000))
            request += socket->readAll();
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        for (const QByteArray &e : m_events) {
            // HTTP chunk framing: the size in hexadecimal, CRLF, the data, CRLF. An event of 26
            // bytes is announced as "1a".
            socket->write(QByteArray::number(e.size(), 16) + "\r\n" + e + "\r\n");
            // Without an event loop the socket would keep the data in its buffer; this pushes the
            // event out before the pause.
            socket->waitForBytesWritten(1000);
            QThread::usleep(m_pause);
        }
        // A chunk of size zero ends the body.
        socket->write("0\r\n\r\n");
        socket->waitForBytesWritten(1000);
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(2000);
    }

private:
    QList<QByteArray> m_events;
    int m_pause;
    // Written by the server thread and read by the thread in waitForPort, hence atomic.
    std::atomic<quint16> m_port { 0 };
};

int runAi(const QStringList &args)
{
    const int chunks = benchOption(args, QStringLiteral("--chunks"), QStringLiteral("5000")).toInt();
    const int bytes = benchOption(args, QStringLiteral("--bytes"), QStringLiteral("204800")).toInt();
    if (chunks < 1 || bytes < 1) {
        std::fprintf(stderr, "ai: --chunks and --bytes must be positive\n");
        return 2;
    }
    benchUseRoot(args);
    openSettingsStore();
    const QString answer = benchAnswer(bytes);
    QList<QByteArray> events;
    // Rounding down gives at least the wanted number of chunks when the answer is long enough:
    // 12,003 units over 5,000 chunks make a step of 2 and 6,002 events. A shorter answer goes out
    // one unit at a time.
    const qsizetype step = std::max<qsizetype>(1, answer.size() / chunks);
    for (qsizetype at = 0; at < answer.size(); at += step) {
        // The generated text has no surrogate pairs, so cutting between UTF-16 units cannot split
        // a character. The braces give {"choices":[{"index":0,"delta":{"content":"..."}}]}.
        nlohmann::json e { { "choices", { { { "index", 0 }, { "delta", { { "content", answer.mid(at, step).toStdString() } } } } } } };
        events << "data: " + QByteArray::fromStdString(e.dump()) + "\n\n";
    }
    events << "data: [DONE]\n\n";
    // 400 microseconds after each event: 5,000 events take at least 2 seconds, which is part of
    // the printed time to the last chunk.
    StreamingServer server(events, 400);
    server.start();
    const quint16 port = server.waitForPort();

    AiSettingsController settings;
    AiProviderConfig config;
    config.provider = AIProviderEnum::ollama;
    config.apiUrl = QStringLiteral("http://127.0.0.1:%1/v1").arg(port);
    config.models = { { QStringLiteral("bench"), QStringLiteral("Bench") } };
    settings.saveConfig(config);
    AiChatSession session(settings);
    AiChatView view(session, settings);
    view.resize(900, 700);
    view.show();

    // A 1 ms tick on the UI thread: the longest gap between ticks is the longest stall.
    QElapsedTimer clock;
    qint64 lastTick = 0, longestStall = 0;
    QTimer tick;
    tick.setInterval(1);
    // Each gap includes the normal wait of about 1 ms between ticks. lastTick starts at 0 together
    // with the clock, so a stall in send() below counts as well.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
    });
    clock.start();
    tick.start();
    session.send(QStringLiteral("bench"));
    QEventLoop loop;
    QObject::connect(&session, &AiChatSession::busyChanged, &loop, [&](bool busy) {
        if (!busy)
            loop.quit();
    });
    // After two minutes the loop ends anyway; the session is then still busy and the check below
    // reports the failure.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    const qint64 shown = clock.elapsed();
    tick.stop();
    // The server thread should be over before its QThread object is destroyed at the end of this
    // function, because Qt aborts on destroying a running thread.
    server.wait(5000);
    MarkdownStreamView *view1 = view.answerView(1);
    // Timings are printed only for an answer that matches the sent text exactly; a partial one
    // would look fast.
    if (session.isBusy() || !view1 || view1->markdownText() != answer) {
        std::fprintf(stderr, "ai: the answer did not arrive whole (%lld of %lld characters)\n",
                     view1 ? (long long)view1->markdownText().size() : 0LL, (long long)answer.size());
        return 1;
    }
    // Leaves out the closing [DONE] event.
    benchPrint(QStringLiteral("chunks"), QString::number(events.size() - 1));
    benchPrint(QStringLiteral("answer bytes"), QString::number(answer.toUtf8().size()));
    benchPrint(QStringLiteral("renders"), QString::number(view1->renderCount()));
    benchPrint(QStringLiteral("pieces"), QString::number(view1->pieceCount()));
    benchPrint(QStringLiteral("last chunk shown ms"), QString::number(shown));
    benchPrint(QStringLiteral("longest stall ms"), QString::number(longestStall));
    benchPrint(QStringLiteral("worst ms"), QString::number(longestStall));
    return 0;
}

BenchRegistration registration({ "ai", "ai [--chunks N] [--bytes N]", runAi });

} // namespace
