/*
 * Turns the bytes of a server-sent event stream into a chat answer. SseParser cuts the text into
 * lines and events and keeps unfinished ones between feed() calls; finish() hands out what is left
 * when the stream ends. AiChatStream reads each event as JSON and adds its pieces to the answer.
 * Both stop at a character cap and raise an overflow flag, which the caller has to check.
 * aiErrorMessage() deals with the body of a failed request instead.
 */
#include "ai/chat_stream.h"

#include <nlohmann/json.hpp>

#include <algorithm>

using json = nlohmann::json;

QStringList SseParser::feed(const QByteArray &bytes)
{
    QStringList events;
    if (m_overflowed)
        return events;
    const QString text = m_decoder.decode(bytes);
    for (const QChar c : text) {
        // The cap covers the unfinished line plus the data of the current event, not the whole
        // stream. Events completed earlier in this call are still returned; later calls return
        // nothing.
        if (m_pending.size() + m_dataChars > m_maxChars) {
            m_overflowed = true;
            m_pending.clear();
            m_data.clear();
            return events;
        }
        if (c == QLatin1Char('\n')) {
            // In "\r\n" the "\r" has already ended the line. Taking the "\n" as well would give an
            // empty line, which ends the event too early. The flag is a member because the pair
            // can be split between two calls.
            if (m_lastWasCr) {
                m_lastWasCr = false;
                continue;
            }
            takeLine(m_pending, events);
            m_pending.clear();
        } else if (c == QLatin1Char('\r')) {
            m_lastWasCr = true;
            takeLine(m_pending, events);
            m_pending.clear();
        } else {
            m_lastWasCr = false;
            m_pending.append(c);
        }
    }
    return events;
}

QStringList SseParser::finish()
{
    QStringList events;
    if (m_overflowed)
        return events;
    // The stream may close without a last line break or blank line; the open line and event are
    // delivered all the same.
    if (!m_pending.isEmpty()) {
        takeLine(m_pending, events);
        m_pending.clear();
    }
    if (m_hasData)
        events << m_data.join(QLatin1Char('\n'));
    m_data.clear();
    m_dataChars = 0;
    m_hasData = false;
    return events;
}

void SseParser::takeLine(const QString &line, QStringList &events)
{
    // A blank line ends the event: "data: a", "data: b" and a blank line give one event "a\nb".
    // Without data lines nothing is delivered.
    if (line.isEmpty()) {
        if (m_hasData)
            events << m_data.join(QLatin1Char('\n'));
        m_data.clear();
        m_dataChars = 0;
        m_hasData = false;
        return;
    }
    if (line.startsWith(QLatin1Char(':')))
        return; // a comment, often a keep-alive
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    const QString field = colon < 0 ? line : line.left(colon);
    if (field != QLatin1String("data"))
        return;
    QString value = colon < 0 ? QString() : line.mid(colon + 1);
    // Only one space is dropped, so a second one belongs to the value.
    if (value.startsWith(QLatin1Char(' ')))
        value.remove(0, 1);
    // The extra 1 stands for the joining line break, so even empty data lines count towards the
    // cap.
    m_dataChars += value.size() + 1;
    m_data << value;
    m_hasData = true;
}

qint64 AiChatAnswer::size() const
{
    // Counts all text that append() can add, tool calls included, so the cap is shared between
    // them and growth in any of them is noticed.
    qint64 n = content.size() + reasoning.size();
    for (const AiToolCall &call : toolCalls)
        n += call.id.size() + call.name.size() + call.arguments.size();
    return n;
}

namespace {
QString textOf(const json &object, const char *key)
{
    const auto it = object.find(key);
    // A null or a value of another type gives an empty string; get<std::string>() would throw on
    // it.
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

std::optional<QString> errorOf(const json &object)
{
    const auto it = object.find("error");
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    // An object without a message is shown as its JSON, so {"code":5} stays readable as it is.
    if (it->is_object()) {
        const QString message = textOf(*it, "message");
        return message.isEmpty() ? QString::fromStdString(it->dump()) : message;
    }
    return QString::fromStdString(it->dump());
}
} // namespace

std::optional<QString> AiChatStream::apply(const QString &data)
{
    const QString trimmed = data.trimmed();
    if (trimmed == QLatin1String("[DONE]")) {
        m_answer.done = true;
        return std::nullopt;
    }
    // Parsing without exceptions: an event that is no JSON object is skipped and the stream goes
    // on.
    json event = json::parse(trimmed.toStdString(), nullptr, false);
    if (event.is_discarded() || !event.is_object())
        return std::nullopt;
    if (std::optional<QString> error = errorOf(event))
        return error;
    const auto choices = event.find("choices");
    if (choices == event.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
        return std::nullopt;
    const json &choice = (*choices)[0];
    // Read before the delta, because a chunk may carry the finish reason without one.
    if (const QString reason = textOf(choice, "finish_reason"); !reason.isEmpty())
        m_answer.finishReason = reason;
    const auto delta = choice.find("delta");
    if (delta == choice.end() || !delta->is_object())
        return std::nullopt;
    append(m_answer.content, textOf(*delta, "content"));
    // Both field names fill the same reasoning text.
    append(m_answer.reasoning, textOf(*delta, "reasoning_content"));
    append(m_answer.reasoning, textOf(*delta, "reasoning"));
    const auto calls = delta->find("tool_calls");
    if (calls == delta->end() || !calls->is_array())
        return std::nullopt;
    for (const json &call : *calls) {
        if (!call.is_object())
            continue;
        const auto indexIt = call.find("index");
        // A piece without an index takes the number of calls so far. If no piece has one, they
        // become calls 0, 1, 2 and so on.
        const int index = indexIt != call.end() && indexIt->is_number_integer() ? indexIt->get<int>()
                                                                                : int(m_toolIndexes.size());
        qsizetype slot = m_toolIndexes.indexOf(index);
        // m_toolIndexes and toolCalls grow together, so a position in one fits the other. If index
        // 2 arrives first it gets slot 0, and later pieces with index 2 are added there.
        if (slot < 0) {
            m_toolIndexes << index;
            m_answer.toolCalls << AiToolCall {};
            slot = m_answer.toolCalls.size() - 1;
        }
        AiToolCall &target = m_answer.toolCalls[slot];
        // Some services repeat the id and name in every chunk: the first one counts.
        if (target.id.isEmpty())
            append(target.id, textOf(call, "id"));
        if (const auto fn = call.find("function"); fn != call.end() && fn->is_object()) {
            if (target.name.isEmpty())
                append(target.name, textOf(*fn, "name"));
            // Arguments come in fragments that form the JSON text only when joined in order.
            append(target.arguments, textOf(*fn, "arguments"));
        }
    }
    return std::nullopt;
}

void AiChatStream::append(QString &target, const QString &text)
{
    // With a cap of 10 and 8 characters held, a text of 5 adds its first 2 and sets the flag. A
    // text that fits exactly does not.
    const qint64 room = std::max<qint64>(0, m_maxChars - m_answer.size());
    if (text.size() > room) {
        m_overflowed = true;
        target += QStringView(text).left(room);
        return;
    }
    target += text;
}

QString aiErrorMessage(const QByteArray &body)
{
    const json object = json::parse(body.toStdString(), nullptr, false);
    if (!object.is_discarded() && object.is_object()) {
        if (std::optional<QString> error = errorOf(object))
            return *error;
        if (const QString message = textOf(object, "message"); !message.isEmpty())
            return message;
    }
    // For a body that is no JSON, such as a web page or a JSON text cut off by the caller's size
    // limit, the first 300 characters serve as the message. An empty body gives an empty message.
    return QString::fromUtf8(body).trimmed().left(300);
}
