#pragma once

// Splits a fuzz input into pieces: each piece is a 2-byte big-endian length and that many
// bytes; whatever is left after `count` pieces is the last piece.
#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

inline QList<QByteArray> splitFuzzInput(const uint8_t *data, size_t size, int count)
{
    QList<QByteArray> pieces;
    size_t at = 0;
    for (int i = 0; i < count && at + 2 <= size; ++i) {
        const size_t n = std::min<size_t>((size_t(data[at]) << 8) | data[at + 1], size - at - 2);
        pieces.append(QByteArray(reinterpret_cast<const char *>(data + at + 2), qsizetype(n)));
        at += 2 + n;
    }
    pieces.append(QByteArray(reinterpret_cast<const char *>(data + at), qsizetype(size - at)));
    return pieces;
}

inline QByteArray joinFuzzInput(const QList<QByteArray> &pieces)
{
    QByteArray out;
    for (int i = 0; i + 1 < pieces.size(); ++i) {
        out.append(char(pieces[i].size() >> 8));
        out.append(char(pieces[i].size() & 0xFF));
        out.append(pieces[i]);
    }
    if (!pieces.isEmpty())
        out.append(pieces.last());
    return out;
}
