#pragma once

#include "ai/ai_config.h"
#include "ai/chat_stream.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>

class QNetworkAccessManager;

// One streamed request to an OpenAI-compatible chat-completions service:
// POST {apiUrl}/chat/completions with "stream": true and the key as a Bearer token (none when
// empty). The answer grows through `progress` as chunks arrive; exactly one of finished, failed
// or cancelled ends a request.
class AiChatClient : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int idleTimeoutMs = 60000;      // no byte for this long ends the stream
        int totalTimeoutMs = 600000;    // a stream that never ends
        qint64 maxAnswerChars = kMaxAnswerChars;
    };

    explicit AiChatClient(QObject *parent = nullptr);
    ~AiChatClient() override;

    void setLimits(Limits limits) { m_limits = limits; }

    // Starts a request; a running one is cancelled first. `messages` and `tools` are the JSON
    // arrays of the API; empty tools are left out.
    void start(const AiProviderConfig &config, const QString &model, const nlohmann::ordered_json &messages,
               const nlohmann::ordered_json &tools = nlohmann::ordered_json::array());
    // Stops at once, keeping what arrived (answer()).
    void cancel();
    bool isRunning() const { return m_reply != nullptr; }
    const AiChatAnswer &answer() const { return m_stream.answer(); }

    // The request body as sent (for tests and the bench).
    static QByteArray requestBody(const QString &model, const nlohmann::ordered_json &messages,
                                  const nlohmann::ordered_json &tools);

Q_SIGNALS:
    void progress();
    void finished();
    void failed(const QString &message);
    void cancelled();

private:
    void onReadyRead();
    void onFinished();
    void fail(const QString &message);
    void endReply();

    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    SseParser m_parser;
    AiChatStream m_stream;
    QByteArray m_errorBody;
    int m_status = 0;
    bool m_timedOut = false;
    QString m_apiKey;
    QTimer m_idle;
    QTimer m_total;
    Limits m_limits;
};
