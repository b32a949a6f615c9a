#pragma once

#include "ai/chat_client.h"
#include "ai/local_tools.h"

#include <QObject>

#include <functional>

class AiSettingsController;

struct AiChatMessage {
    enum class Role { user, assistant, tool, error };
    Role role = Role::user;
    QString content;
    QString reasoning;
    QList<AiToolCall> toolCalls; // an assistant turn that asked for tools
    QString toolCallId;          // a tool result
    QString toolName;
    bool streaming = false;
};

// One conversation, kept in memory only. A turn streams the answer; an answer that ends in tool
// calls (with local tools on) runs them and asks again with the results, at most
// kMaxToolRounds times per message and kMaxToolCallsPerAnswer calls per answer. Every call the
// conversation keeps gets a result, also the ones refused by these caps (which say so), so the
// message list stays one the service accepts.
class AiChatSession : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxToolRounds = 5;
    static constexpr int kMaxToolCallsPerAnswer = 16;

    explicit AiChatSession(AiSettingsController &settings, QObject *parent = nullptr);

    // Taken on the UI thread before each round of tool calls.
    void setToolContextProvider(std::function<LocalToolContext()> provider) { m_context = std::move(provider); }
    // The reader's assistant offers current_position too.
    void setReaderTools(bool on) { m_readerTools = on; }

    // Sends a user message; false (and nothing sent) while a turn runs or when no model is chosen.
    bool send(const QString &text);
    // Stops the running turn at once; what arrived stays.
    void cancel();
    bool isBusy() const { return m_busy; }
    const QList<AiChatMessage> &messages() const { return m_messages; }
    AiChatClient &client() { return m_client; }

    // The API's message list of the conversation so far (error notes are left out).
    nlohmann::ordered_json requestMessages() const;

Q_SIGNALS:
    // A message was added.
    void messageAdded(int index);
    // A message's text grew or its state changed.
    void messageUpdated(int index);
    void busyChanged(bool busy);

private:
    void startRound();
    void onProgress();
    void onFinished();
    void onFailed(const QString &message);
    // Runs the calls; the ones from `refusedFrom` on are answered with `refusal` instead.
    void runTools(const QList<AiToolCall> &calls, qsizetype refusedFrom, const QString &refusal);
    // Tool results that run nothing.
    void answerWithoutRunning(const QList<AiToolCall> &calls, const QString &refusal);
    void addError(const QString &message);
    void setBusy(bool busy);
    int streamingIndex() const;

    AiSettingsController &m_settings;
    AiChatClient m_client;
    QList<AiChatMessage> m_messages;
    std::function<LocalToolContext()> m_context;
    bool m_readerTools = false;
    bool m_busy = false;
    int m_round = 0;
    quint64 m_generation = 0; // tool results of a cancelled turn are dropped
    std::optional<AiProviderConfig> m_config;
    QString m_model;
    bool m_tools = false;
};
