#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One line of logs/app.log: "HH:mm:ss.zzz LEVEL name: message".
struct LogEntry {
    QString message; // "<logger name>: <message>"
    QString level;   // "ERROR", "WARNING", ...
    qint64 offset = 0;
    QString time; // hours, minutes and seconds
    bool operator==(const LogEntry &other) const = default;
};

inline constexpr qint64 kLogChunkBytes = 20000;

// The entries of the bytes read from a file at `start`, in file order. Unless the chunk starts
// at the file's beginning, its first (possibly cut) line belongs to the next older chunk and is
// skipped. Lines without a level word (error texts, stack traces) and lines that do not parse
// are skipped.
QList<LogEntry> parseLogChunk(const QByteArray &bytes, qint64 start);

struct LogChunk {
    QList<LogEntry> entries; // file order
    qint64 start = 0;        // where the next older chunk ends
    bool atFileStart = false;
};
// Reads the chunk of at most 20000 bytes that ends at `end` (the file's length for the newest).
// The chunk is widened back to a line start, so no line is cut or shown twice. Throws AppError
// when the file cannot be read.
LogChunk readLogChunk(const QString &path, qint64 end);
