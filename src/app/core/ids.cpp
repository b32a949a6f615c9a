/*
 * Builds time-ordered row ids, checks the written form of row and book ids, and hashes text to
 * hex.
 */
#include "app/core/ids.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>

QString newRowId()
{
    const quint64 ms = quint64(QDateTime::currentMSecsSinceEpoch());
    unsigned char b[16];
    // The 48-bit time goes in highest byte first, so ids sort by their millisecond, also as text:
    // i = 0 takes bits 40 to 47, i = 5 the lowest eight.
    for (int i = 0; i < 6; ++i)
        b[i] = static_cast<unsigned char>(ms >> (8 * (5 - i)));
    quint32 r[3];
    QRandomGenerator::system()->fillRange(r, 3);
    for (int i = 0; i < 10; ++i)
        b[6 + i] = static_cast<unsigned char>(r[i / 4] >> (8 * (i % 4)));
    // Keeps the low four random bits, so 0xAB becomes 0x7B. Both masks must follow the random
    // fill, which would overwrite them.
    b[6] = static_cast<unsigned char>(0x70 | (b[6] & 0x0F)); // version 7
    b[8] = static_cast<unsigned char>(0x80 | (b[8] & 0x3F)); // RFC 4122 variant
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(b), 16).toHex();
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-'
                               + hex.mid(20, 12));
}

bool isBookId(const QString &id)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return re.match(id).hasMatch();
}

bool isRowId(const QString &id)
{
    static const QRegularExpression re(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return re.match(id).hasMatch();
}

QString md5Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}
