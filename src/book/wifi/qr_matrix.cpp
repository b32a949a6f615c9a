/*
 * Encodes text with libqrencode and copies the result into a QrMatrix, so callers need none of the
 * library's types.
 */
#include "book/wifi/qr_matrix.h"

#include "app/core/app_error.h"

#include <qrencode.h>

#include <memory>

QrMatrix qrMatrix(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library choose the smallest symbol that fits.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
        throw AppError(QStringLiteral("cannot encode a QR code of %1 bytes").arg(bytes.size()));
    QrMatrix matrix;
    matrix.size = code->width;
    matrix.modules.reserve(qsizetype(code->width) * code->width);
    // The lowest bit of a byte is the module's colour; the other bits describe its role in the
    // symbol.
    for (int i = 0; i < code->width * code->width; ++i)
        matrix.modules.append((code->data[i] & 1) != 0);
    return matrix;
}
