/*
 * Computes the module matrix once in the constructor and draws it at each repaint, scaled to the
 * widget. A text that cannot be encoded is logged and leaves a plain white widget.
 */
#include "book/wifi/ui/qr_code_view.h"

#include "app/core/logger.h"

#include <QPainter>

QrCodeView::QrCodeView(const QString &text, QWidget *parent) : QWidget(parent), m_text(text)
{
    try {
        m_matrix = qrMatrix(text);
    } catch (const std::exception &e) {
        classLogger<QrCodeView>().error(QStringLiteral("QR code failed"), e);
    }
}

void QrCodeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (m_matrix.size == 0)
        return;
    // A quiet zone of four modules on every side keeps the code readable on any background.
    const int modules = m_matrix.size + 8;
    const int side = std::min(width(), height());
    // Whole pixels keep the modules equal in size. At 268 pixels, a 25-module code gives 268 / 33
    // = 8 per module and a margin of (268 - 200) / 2 = 34.
    const int unit = std::max(1, side / modules);
    const int origin = (side - unit * m_matrix.size) / 2;
    const int left = (width() - side) / 2 + origin;
    const int top = (height() - side) / 2 + origin;
    for (int y = 0; y < m_matrix.size; ++y) {
        for (int x = 0; x < m_matrix.size; ++x) {
            if (m_matrix.dark(x, y))
                painter.fillRect(left + x * unit, top + y * unit, unit, unit, Qt::black);
        }
    }
}
