/*
 * Sends one chat request at a time and turns the streamed reply into a growing answer. start()
 * resets the per-request state and posts; the received bytes go through the SSE parser, and the
 * resulting events into the answer stream. Once posted, a request that goes wrong ends in fail(),
 * a complete one at the end of onFinished(). A null m_reply means that no request is running, and
 * the slots return early on it, so an ended request is not reported twice.
 */
#include "ai/chat_client.h"

#include "app/core/logger.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

using json = nlohmann::ordered_json;

namespace {
const Logger &clientLog() { return Logger::get(QStringLiteral("AiChatClient")); }
// Error bodies are read up to this much; the rest is not needed for the message.
constexpr qsizetype kMaxErrorBody = 64 * 1024;
} // namespace

AiChatClient::AiChatClient(QObject *parent) : QObject(parent), m_network(new QNetworkAccessManager(this))
{
    m_idle.setSingleShot(true);
    m_total.setSingleShot(true);
    // abort() makes the reply emit finished, so the timeout is reported by onFinished(). The flag
    // is set first because onFinished() needs it to tell a timeout from other errors.
    auto timeout = [this] {
        m_timedOut = true;
        if (m_reply)
            m_reply->abort();
    };
    connect(&m_idle, &QTimer::timeout, this, timeout);
    connect(&m_total, &QTimer::timeout, this, timeout);
}

AiChatClient::~AiChatClient()
{
    if (m_reply) {
        // abort() emits finished; without the disconnect, onFinished() would run on an object that
        // is being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

QByteArray AiChatClient::requestBody(const QString &model, const json &messages, const json &tools)
{
    json body { { "model", model.toStdString() }, { "messages", messages }, { "stream", true } };
    if (tools.is_array() && !tools.empty())
        body["tools"] = tools;
    return QByteArray::fromStdString(body.dump());
}

void AiChatClient::start(const AiProviderConfig &config, const QString &model, const json &messages, const json &tools)
{
    // The old request gets its cancelled() signal before its answer is cleared below.
    if (m_reply)
        cancel();
    m_parser = SseParser(m_limits.maxAnswerChars);
    m_stream = AiChatStream(m_limits.maxAnswerChars);
    m_errorBody.clear();
    m_status = 0;
    m_timedOut = false;
    m_apiKey = config.apiKey;

    // A base that ends in "/v1//" gives a path of "/v1/chat/completions", without doubled slashes.
    QString base = config.apiUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + QStringLiteral("/chat/completions"));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // Reported from the event loop so callers see the same order as for network failures.
        QMetaObject::invokeMethod(this, [this] { Q_EMIT failed(QStringLiteral("invalid API URL")); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "text/event-stream");
    if (!config.apiKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + config.apiKey.toUtf8());
    // The key must never follow a redirect to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    clientLog().debug(QStringLiteral("chat request to %1, model %2").arg(redactedUrl(url.toString()), model));

    m_reply = m_network->post(request, requestBody(model, messages, tools));
    connect(m_reply, &QNetworkReply::readyRead, this, &AiChatClient::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &AiChatClient::onFinished);
    m_idle.start(m_limits.idleTimeoutMs);
    m_total.start(m_limits.totalTimeoutMs);
}

void AiChatClient::cancel()
{
    if (!m_reply)
        return;
    endReply();
    Q_EMIT cancelled();
}

void AiChatClient::endReply()
{
    m_idle.stop();
    m_total.stop();
    if (QNetworkReply *reply = m_reply) {
        // Cleared before abort(), so isRunning() is already false, and disconnected so that the
        // abort does not come back as onFinished(). deleteLater() is needed because this can run
        // inside a signal of the reply itself.
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void AiChatClient::fail(const QString &message)
{
    endReply();
    // Some services echo the key, or part of it, in their error text.
    QString shown = maskSecretRuns(message, m_apiKey);
    // The run masking starts at 8 characters, so a whole key of 4 to 7 characters is replaced
    // here.
    if (m_apiKey.size() >= 4)
        shown.replace(m_apiKey, maskSecret(m_apiKey));
    Q_EMIT failed(shown);
}

void AiChatClient::onReadyRead()
{
    if (!m_reply)
        return;
    // Every arrival restarts the idle timer; the total timer keeps running from start().
    m_idle.start(m_limits.idleTimeoutMs);
    if (m_status == 0)
        m_status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray bytes = m_reply->readAll();
    // An error response is not parsed as events but collected for aiErrorMessage(). With 65000
    // bytes held, at most 536 more are added.
    if (m_status >= 300) {
        if (m_errorBody.size() < kMaxErrorBody)
            m_errorBody += bytes.left(kMaxErrorBody - m_errorBody.size());
        return;
    }
    bool grew = false;
    for (const QString &event : m_parser.feed(bytes)) {
        // Comparing sizes shows whether the event added text. One that brings only a finish reason
        // does not lead to progress(), which is emitted at most once per call.
        const qint64 before = m_stream.answer().size();
        if (std::optional<QString> error = m_stream.apply(event)) {
            fail(*error);
            return;
        }
        grew = grew || m_stream.answer().size() != before;
        if (m_stream.overflowed() || m_stream.answer().done)
            break;
    }
    // The answer, or a line or an event, past the cap: what came before it stays, the rest is
    // not read.
    if (m_stream.overflowed() || m_parser.overflowed()) {
        fail(QStringLiteral("the answer is too long"));
        return;
    }
    if (grew)
        Q_EMIT progress();
}

void AiChatClient::onFinished()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    // Unread bytes may hold the end of the answer or of the error body. Reading them can fail the
    // request and clear m_reply, hence the second check.
    if (reply->bytesAvailable() > 0)
        onReadyRead();
    if (!m_reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    // The order picks the message: an HTTP error status wins over a timeout, and a timeout over
    // the network error that abort() itself leaves on the reply.
    if (status >= 300) {
        const QString message = aiErrorMessage(m_errorBody);
        fail(QStringLiteral("HTTP %1%2").arg(status).arg(message.isEmpty() ? QString() : QStringLiteral(": ") + message));
        return;
    }
    if (m_timedOut) {
        fail(QStringLiteral("the service stopped answering (timeout)"));
        return;
    }
    // After "[DONE]" the answer is complete, so a connection error that follows it is ignored.
    if (error != QNetworkReply::NoError && !m_stream.answer().done) {
        fail(reply->errorString());
        return;
    }
    // A stream closed without "[DONE]" still ends what arrived.
    bool grew = false;
    for (const QString &event : m_parser.finish()) {
        const qint64 before = m_stream.answer().size();
        if (std::optional<QString> message = m_stream.apply(event)) {
            fail(*message);
            return;
        }
        grew = grew || m_stream.answer().size() != before;
    }
    // The request is ended before the signals, so a listener can start the next one from
    // finished().
    endReply();
    if (grew)
        Q_EMIT progress();
    Q_EMIT finished();
}
