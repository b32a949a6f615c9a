#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringDecoder>

#include <optional>

// Server-sent events read as the bytes arrive. One stateful UTF-8 decoder per stream, so a
// character split between two network chunks is never corrupted; lines end in LF, CRLF or CR.
class SseParser {
public:
    // The data of every event completed by these bytes (its "data:" lines joined by "\n").
    QStringList feed(const QByteArray &bytes);
    // At the end of the stream: the data of an event that was not closed by a blank line.
    QStringList finish();

private:
    void takeLine(const QString &line, QStringList &events);

    QStringDecoder m_decoder { QStringDecoder::Utf8 };
    QString m_pending;
    QStringList m_data;
    bool m_hasData = false;
    bool m_lastWasCr = false;
};

struct AiToolCall {
    QString id;
    QString name;
    QString arguments;
    bool operator==(const AiToolCall &) const = default;
};

// What one streamed chat completion said.
struct AiChatAnswer {
    QString content;
    QString reasoning;
    QList<AiToolCall> toolCalls;
    QString finishReason;
    bool done = false; // "[DONE]" arrived
    qint64 size() const;
};

// Folds the events of a chat-completion stream into an answer: delta.content,
// delta.reasoning_content and delta.tool_calls by index (id, name and arguments may each come
// split over several chunks).
class AiChatStream {
public:
    // Applies one event's data. Returns an error message when the event carries an error
    // object; throws nothing on malformed events (they are skipped).
    std::optional<QString> apply(const QString &data);
    const AiChatAnswer &answer() const { return m_answer; }

private:
    AiChatAnswer m_answer;
    QList<int> m_toolIndexes; // the stream's index of each entry of m_answer.toolCalls
};

// The message of a service's JSON error body ({"error": {"message"}}, {"error": "..."},
// {"message": "..."}), or the body's text cut to 300 characters.
QString aiErrorMessage(const QByteArray &body);
