/*
 * Runs a conversation as a list of messages that is sent whole with each request. send() adds the
 * user message and startRound() adds an empty assistant message, which the client's signals then
 * fill. When the answer asks for tools, runTools() starts them, their callbacks fill in the
 * results, and the last one starts the next round. m_busy spans the whole turn, also the time when
 * tools run and no request is open. Messages are only appended, so an index stays valid for later
 * updates.
 */
#include "ai/chat_session.h"

#include "ai/ai_settings_controller.h"
#include "app/core/logger.h"
#include "i18n/locale_settings.h"

#include <QFutureWatcher>

using json = nlohmann::ordered_json;

namespace {
const Logger &sessionLog() { return Logger::get(QStringLiteral("AiChatSession")); }
} // namespace

AiChatSession::AiChatSession(AiSettingsController &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_client(this)
{
    // The client's cancelled() is not connected, because cancel() closes the turn itself.
    connect(&m_client, &AiChatClient::progress, this, &AiChatSession::onProgress);
    connect(&m_client, &AiChatClient::finished, this, &AiChatSession::onFinished);
    connect(&m_client, &AiChatClient::failed, this, &AiChatSession::onFailed);
}

bool AiChatSession::send(const QString &text)
{
    if (m_busy || text.trimmed().isEmpty())
        return false;
    // The config, the model and the tools switch are copied for the whole turn, so later rounds
    // keep them even if the settings change meanwhile.
    m_config = m_settings.currentConfig();
    const std::optional<AiModel> model = m_settings.currentModel();
    if (!m_config || !model) {
        // Nothing is sent, but the conversation still gets an error note that says why.
        addError(currentTranslations()->keyText("ai_chat_no_models"));
        return false;
    }
    m_model = model->id;
    m_tools = m_settings.setting().useLocalTools;
    AiChatMessage user;
    user.role = AiChatMessage::Role::user;
    user.content = text;
    m_messages << user;
    Q_EMIT messageAdded(int(m_messages.size()) - 1);
    m_round = 0;
    setBusy(true);
    startRound();
    return true;
}

void AiChatSession::cancel()
{
    if (!m_busy)
        return;
    // Tools that already started are not stopped; the new generation makes their callbacks drop
    // the results. If the cancel comes while tools run, the client has no request and no message
    // is streaming, so only the busy state changes.
    ++m_generation;
    m_client.cancel();
    const int index = streamingIndex();
    if (index >= 0) {
        m_messages[index].streaming = false;
        Q_EMIT messageUpdated(index);
    }
    setBusy(false);
}

json AiChatSession::requestMessages() const
{
    json list = json::array();
    for (const AiChatMessage &m : m_messages) {
        switch (m.role) {
        case AiChatMessage::Role::user:
            list.push_back(json { { "role", "user" }, { "content", m.content.toStdString() } });
            break;
        case AiChatMessage::Role::assistant: {
            if (m.content.isEmpty() && m.toolCalls.isEmpty())
                break; // a turn cancelled before anything arrived
            json entry { { "role", "assistant" }, { "content", m.content.toStdString() } };
            if (!m.toolCalls.isEmpty()) {
                json calls = json::array();
                for (const AiToolCall &c : m.toolCalls)
                    calls.push_back(json { { "id", c.id.toStdString() },
                                           { "type", "function" },
                                           { "function", { { "name", c.name.toStdString() }, { "arguments", c.arguments.toStdString() } } } });
                entry["tool_calls"] = calls;
            }
            list.push_back(entry);
            break;
        }
        // A result whose tool was cancelled still has empty content. It is sent all the same, so
        // that its call keeps an answer with the same id.
        case AiChatMessage::Role::tool:
            list.push_back(json { { "role", "tool" }, { "tool_call_id", m.toolCallId.toStdString() }, { "content", m.content.toStdString() } });
            break;
        case AiChatMessage::Role::error:
            break;
        }
    }
    return list;
}

void AiChatSession::startRound()
{
    // The list is built before the empty answer is appended, so the request ends with the user
    // message or the tool results.
    const json messages = requestMessages();
    AiChatMessage answer;
    answer.role = AiChatMessage::Role::assistant;
    answer.streaming = true;
    m_messages << answer;
    Q_EMIT messageAdded(int(m_messages.size()) - 1);
    m_client.start(*m_config, m_model, messages, m_tools ? localToolDefinitions(m_readerTools) : json::array());
}

int AiChatSession::streamingIndex() const
{
    // At most one message streams at a time, and it is near the end, so the search runs backwards.
    for (int i = int(m_messages.size()) - 1; i >= 0; --i)
        if (m_messages[i].streaming)
            return i;
    return -1;
}

void AiChatSession::onProgress()
{
    const int index = streamingIndex();
    if (index < 0)
        return;
    AiChatMessage &m = m_messages[index];
    // The client holds the whole text so far, so it replaces the content instead of being added to
    // it.
    m.content = m_client.answer().content;
    m.reasoning = m_client.answer().reasoning;
    Q_EMIT messageUpdated(index);
}

void AiChatSession::onFinished()
{
    const int index = streamingIndex();
    if (index < 0)
        return;
    AiChatMessage &m = m_messages[index];
    const AiChatAnswer &answer = m_client.answer();
    m.content = answer.content;
    m.reasoning = answer.reasoning;
    m.streaming = false;
    QList<AiToolCall> calls;
    for (const AiToolCall &c : answer.toolCalls)
        if (!c.name.isEmpty())
            calls << c;
    // One call past the cap is kept, and answered that it was not run, so the model learns why.
    const bool tooMany = calls.size() > kMaxToolCallsPerAnswer;
    // With 20 calls, 17 are kept: the first 16 run, the 17th gets the refusal, and the last 3 do
    // not enter the conversation.
    if (tooMany)
        calls = calls.mid(0, kMaxToolCallsPerAnswer + 1);
    // With tools off the calls are not recorded, since no result would follow them.
    if (m_tools && !calls.isEmpty())
        m.toolCalls = calls;
    Q_EMIT messageUpdated(index);
    if (!m_tools || calls.isEmpty()) {
        setBusy(false);
        return;
    }
    // m_round counts the finished tool rounds. After 5 of them the sixth answer may still be text,
    // but if it asks for tools again its calls are refused and the turn ends, so one user message
    // leads to at most 6 requests.
    if (m_round >= kMaxToolRounds) {
        sessionLog().warning(QStringLiteral("the model kept calling tools; stopped after %1 rounds").arg(kMaxToolRounds));
        answerWithoutRunning(calls, QStringLiteral("not run: this message reached its limit of %1 rounds of tool calls; "
                                                   "answer with what you have")
                                        .arg(kMaxToolRounds));
        addError(currentTranslations()->keyText("ai_chat_error"));
        setBusy(false);
        return;
    }
    if (tooMany)
        sessionLog().warning(QStringLiteral("an answer asked for more than %1 tool calls").arg(kMaxToolCallsPerAnswer));
    runTools(calls, tooMany ? kMaxToolCallsPerAnswer : calls.size(),
             QStringLiteral("not run: at most %1 tool calls are run per answer; this and every later call of the "
                            "answer were dropped, ask for them again if you still need them")
                 .arg(kMaxToolCallsPerAnswer));
}

namespace {
// The result message of the call, its content still to come.
AiChatMessage toolResultOf(const AiToolCall &call)
{
    AiChatMessage result;
    result.role = AiChatMessage::Role::tool;
    result.toolCallId = call.id;
    result.toolName = call.name;
    return result;
}
} // namespace

void AiChatSession::answerWithoutRunning(const QList<AiToolCall> &calls, const QString &refusal)
{
    // The refusal has the same JSON form, an object with "error", as the text for a tool that
    // failed.
    const QString content = QString::fromStdString(json { { "error", refusal.toStdString() } }.dump());
    for (const AiToolCall &call : calls) {
        AiChatMessage result = toolResultOf(call);
        result.content = content;
        m_messages << result;
        Q_EMIT messageAdded(int(m_messages.size()) - 1);
    }
}

void AiChatSession::runTools(const QList<AiToolCall> &calls, qsizetype refusedFrom, const QString &refusal)
{
    const QList<AiToolCall> run = calls.mid(0, refusedFrom);
    // Taken once, so all calls of this answer work on the same context.
    const LocalToolContext context = m_context ? m_context() : LocalToolContext {};
    const quint64 generation = m_generation;
    // Shared by the callbacks below, which run in this object's thread, so a plain int is enough.
    auto remaining = std::make_shared<int>(int(run.size()));
    for (const AiToolCall &call : run) {
        // The empty result is added before its tool starts. The tools may finish in any order, yet
        // each fills its own place and the results stay in call order.
        m_messages << toolResultOf(call);
        const int index = int(m_messages.size()) - 1;
        Q_EMIT messageAdded(index);
        sessionLog().debug(QStringLiteral("tool call %1").arg(call.name.left(64)));
        auto *watcher = new QFutureWatcher<QString>(this);
        // Connected before setFuture(), so that the signal of a tool that finishes early is not
        // missed.
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, index, generation, remaining] {
            watcher->deleteLater();
            if (generation != m_generation)
                return;
            QString text;
            try {
                // result() rethrows an exception from the tool. It becomes an error text for the
                // model, so one failing tool does not stop the round.
                text = watcher->result();
            } catch (const std::exception &e) {
                sessionLog().warning(QStringLiteral("a local tool failed"), e);
                text = QStringLiteral("{\"error\":\"the tool failed\"}");
            }
            m_messages[index].content = text;
            Q_EMIT messageUpdated(index);
            // Only the last result starts the next request, which needs all of them in the list.
            if (--*remaining == 0) {
                ++m_round;
                startRound();
            }
        });
        watcher->setFuture(dispatchLocalTool(call.name, call.arguments, context));
    }
    // Callbacks arrive through the event loop, so these refusals are in the list before the next
    // round builds its request. With nothing refused the list passed here is empty.
    answerWithoutRunning(calls.mid(refusedFrom), refusal);
}

void AiChatSession::onFailed(const QString &message)
{
    const int index = streamingIndex();
    if (index >= 0) {
        // The part that arrived stays visible. Its tool calls are not copied, as they may be
        // incomplete and would stay without results.
        m_messages[index].content = m_client.answer().content;
        m_messages[index].reasoning = m_client.answer().reasoning;
        m_messages[index].streaming = false;
        Q_EMIT messageUpdated(index);
    }
    sessionLog().warning(QStringLiteral("chat request failed: ") + message);
    addError(currentTranslations()->keyText("ai_chat_error") + QStringLiteral("\n") + message);
    setBusy(false);
}

void AiChatSession::addError(const QString &message)
{
    AiChatMessage error;
    error.role = AiChatMessage::Role::error;
    error.content = message;
    m_messages << error;
    Q_EMIT messageAdded(int(m_messages.size()) - 1);
}

void AiChatSession::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    // Changed before the signal, so a listener that reacts to the end of a turn can call send() at
    // once.
    m_busy = busy;
    Q_EMIT busyChanged(busy);
}
