/*
 * Draws Material icons as text: the icon's ligature name is set in the icon font, either live in a
 * label or once into a pixmap for a QIcon.
 */
#include "view/widgets/icons.h"

#include <QPainter>
#include <QPixmap>

QFont materialIconFont(int pixelSize)
{
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(pixelSize);
    // Keeps Qt from filling in glyphs that the icon font lacks from another font.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

IconLabel::IconLabel(const QString &name, int pixelSize, QWidget *parent) : QLabel(name, parent)
{
    setTextFormat(Qt::PlainText);
    setFont(materialIconFont(pixelSize));
    setAlignment(Qt::AlignCenter);
    setFixedSize(pixelSize, pixelSize);
}

void IconLabel::setColor(const QColor &color)
{
    setStyleSheet(color.isValid() ? QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb))
                                  : QString());
}

QIcon materialIcon(const QString &name, int pixelSize, const QColor &color)
{
    const qreal ratio = 2.0;
    // At ratio 2 a 20 px icon gets a 40 x 40 pixmap, while the drawing below stays in 20 x 20
    // coordinates.
    QPixmap pixmap(QSize(pixelSize, pixelSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(materialIconFont(pixelSize));
    p.setPen(color);
    p.drawText(QRectF(0, 0, pixelSize, pixelSize), Qt::AlignCenter, name);
    p.end();
    return QIcon(pixmap);
}
