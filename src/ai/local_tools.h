#pragma once

#include <QFuture>
#include <QString>

#include <nlohmann/json.hpp>

// What the local tools may see, taken on the UI thread before a tool runs.
struct LocalToolContext {
    // False while private books are hidden: the tools neither list nor read them.
    bool includePrivate = false;
    // On the reader's assistant page: the open book's position (current_position).
    std::optional<nlohmann::ordered_json> currentPosition;
};

// A tool result is cut to this many bytes of JSON.
inline constexpr int kLocalToolResultBytes = 16 * 1024;
inline constexpr int kLocalToolMaxLimit = 50;

// The function definitions sent with a request ("tools" of the chat-completions API).
nlohmann::ordered_json localToolDefinitions(bool withReaderTools);

// Runs a tool by name with its JSON argument text; the result is JSON text, an {"error": ...}
// object for unknown tools, bad arguments or missing books. The reading tools run on a worker
// with a database connection of their own.
QFuture<QString> dispatchLocalTool(const QString &name, const QString &arguments, const LocalToolContext &context);
// The same on the calling thread, which must have a database connection.
QString runLocalTool(const QString &name, const QString &arguments, const LocalToolContext &context);
