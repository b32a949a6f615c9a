#pragma once

#include <QList>
#include <QString>

// The modules of a QR code, row by row; true is dark.
struct QrMatrix {
    int size = 0;
    QList<bool> modules;
    bool dark(int x, int y) const { return modules[qsizetype(y) * size + x]; }
};

// Encodes the UTF-8 text at error correction level M. Throws AppError when it does not fit.
QrMatrix qrMatrix(const QString &text);
