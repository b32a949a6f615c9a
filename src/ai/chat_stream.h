#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringDecoder>

#include <optional>

// The characters an answer may take unless a client sets another cap: more is a runaway.
inline constexpr qint64 kMaxAnswerChars = qint64(1) << 20;

// Server-sent events read as the bytes arrive. One stateful UTF-8 decoder per stream, so a
// character split between two network chunks is never corrupted; lines end in LF, CRLF or CR.
//
// A line and an event are each held up to the cap given; past it the parser stops taking bytes
// and overflowed() holds (a stream without line ends would otherwise grow without limit).
class SseParser {
public:
    explicit SseParser(qint64 maxChars = kMaxAnswerChars) : m_maxChars(maxChars) {}

    // The data of every event completed by these bytes (its "data:" lines joined by "\n").
    QStringList feed(const QByteArray &bytes);
    // At the end of the stream: the data of an event that was not closed by a blank line.
    QStringList finish();
    bool overflowed() const { return m_overflowed; }

private:
    void takeLine(const QString &line, QStringList &events);

    QStringDecoder m_decoder { QStringDecoder::Utf8 };
    qint64 m_maxChars;
    QString m_pending;
    QStringList m_data;
    qint64 m_dataChars = 0;
    bool m_hasData = false;
    bool m_lastWasCr = false;
    bool m_overflowed = false;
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
// The answer never grows past the cap given: text beyond it is dropped and overflowed() holds.
class AiChatStream {
public:
    explicit AiChatStream(qint64 maxChars = kMaxAnswerChars) : m_maxChars(maxChars) {}

    // Applies one event's data. Returns an error message when the event carries an error
    // object; throws nothing on malformed events (they are skipped).
    std::optional<QString> apply(const QString &data);
    const AiChatAnswer &answer() const { return m_answer; }
    bool overflowed() const { return m_overflowed; }

private:
    // Appends as much of the text as the cap leaves room for.
    void append(QString &target, const QString &text);

    qint64 m_maxChars;
    bool m_overflowed = false;
    AiChatAnswer m_answer;
    QList<int> m_toolIndexes; // the stream's index of each entry of m_answer.toolCalls
};

// The message of a service's JSON error body ({"error": {"message"}}, {"error": "..."},
// {"message": "..."}), or the body's text cut to 300 characters.
QString aiErrorMessage(const QByteArray &body);
