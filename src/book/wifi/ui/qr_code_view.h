#pragma once

#include "book/wifi/qr_matrix.h"

#include <QWidget>

// A QR code drawn on white, filling the widget with the largest whole module size that fits.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeView(const QString &text, QWidget *parent = nullptr);
    const QString &text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QrMatrix m_matrix;
};
