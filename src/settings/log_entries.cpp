#include "settings/log_entries.h"

#include "app/core/app_error.h"

#include <QFile>
#include <QStringList>

namespace {
bool hasLevelWord(const QString &line)
{
    for (const char *word : { "ERROR", "WARNING", "INFO", "DEBUG" })
        if (line.contains(QLatin1String(word)))
            return true;
    return false;
}
} // namespace

QList<LogEntry> parseLogChunk(const QByteArray &bytes, qint64 start)
{
    QList<LogEntry> out;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        qsizetype nl = bytes.indexOf('\n', pos);
        if (nl < 0)
            nl = bytes.size();
        const QString line = QString::fromUtf8(bytes.constData() + pos, nl - pos).trimmed();
        const qint64 offset = start + pos;
        pos = nl + 1;
        if (line.isEmpty() || !hasLevelWord(line))
            continue;
        const QStringList parts = line.split(QLatin1Char(' '));
        // A header line has a time with its fraction, a level and a "name:" part.
        if (parts.size() < 3 || !parts[0].contains(QLatin1Char('.')) || !parts[2].endsWith(QLatin1Char(':')))
            continue;
        LogEntry e;
        e.time = parts[0].left(parts[0].indexOf(QLatin1Char('.')));
        e.level = parts[1];
        e.message = parts.mid(2).join(QLatin1Char(' '));
        e.offset = offset;
        out << e;
    }
    return out;
}

LogChunk readLogChunk(const QString &path, qint64 end)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    end = std::min(end, file.size());
    qint64 start = std::max<qint64>(0, end - kLogChunkBytes);
    LogChunk chunk;
    if (start > 0) {
        // Begin after the first line break past the start: the cut line before it belongs to
        // the next older chunk, which ends here.
        file.seek(start);
        QByteArray head = file.read(end - start);
        const qsizetype nl = head.indexOf('\n');
        if (nl < 0 || nl == head.size() - 1) {
            // The window holds the tail of one line longer than a chunk (its only break, if
            // any, is the line's own end): read it whole from its own start.
            qint64 lineStart = start;
            while (lineStart > 0) {
                const qint64 from = std::max<qint64>(0, lineStart - kLogChunkBytes);
                file.seek(from);
                const QByteArray before = file.read(lineStart - from);
                const qsizetype last = before.lastIndexOf('\n');
                if (last >= 0) {
                    lineStart = from + last + 1;
                    break;
                }
                lineStart = from;
            }
            start = lineStart;
        } else {
            start += nl + 1;
        }
    }
    file.seek(start);
    const QByteArray bytes = file.read(end - start);
    chunk.entries = parseLogChunk(bytes, start);
    chunk.start = start;
    chunk.atFileStart = start == 0;
    return chunk;
}
