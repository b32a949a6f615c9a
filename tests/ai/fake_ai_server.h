#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <functional>

// An OpenAI-compatible chat-completions server on loopback, driven by a script: each request
// takes the next reply (the last one repeats). Bodies are sent chunked, one network write per
// chunk with a pause between, so the client sees them arrive one by one.
class FakeAiServer : public QObject {
    Q_OBJECT
public:
    struct Reply {
        int status = 200;
        QList<QByteArray> chunks;
        int pauseMs = 5;
        enum class End { close, drop, hang } end = End::close;
        QByteArray contentType = "text/event-stream";
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray &name) const;
    };

    FakeAiServer();
    QString baseUrl() const; // http://127.0.0.1:<port>/v1
    void setReplies(QList<Reply> replies) { m_replies = std::move(replies); }
    const QList<Request> &requests() const { return m_requests; }

    // SSE helpers.
    static QByteArray event(const QByteArray &json) { return "data: " + json + "\n\n"; }
    static QByteArray contentEvent(const QString &text);
    static QByteArray done() { return "data: [DONE]\n\n"; }
    // A reply whose content arrives in `pieces`.
    static Reply streamOf(const QStringList &pieces, bool withDone = true);

private:
    void onConnection();

    QTcpServer m_server;
    QList<Reply> m_replies;
    QList<Request> m_requests;
    int m_next = 0;
};

// Runs the event loop until the condition holds or the time is up; the result is for gtest.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);
