/*
 * Measures and paints through one layout pass, lay(), so the height reported to Qt's layouts is
 * the height the painted lines take. The size hints and heightForWidth() call it without a
 * painter, paintEvent() calls it with one at the current width.
 */
#include "view/widgets/wrapping_label.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

WrappingLabel::WrappingLabel(const QString &text, double lineHeight, QWidget *parent) : QLabel(parent), m_lineHeight(lineHeight)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
}

int WrappingLabel::heightForWidth(int width) const { return int(std::ceil(lay(std::max(1, width), nullptr))); }

QSize WrappingLabel::sizeHint() const
{
    // As wide as the longest paragraph on one line; the layout narrows it.
    const QFontMetrics fm(font());
    int width = 1;
    for (const QString &paragraph : text().split(QLatin1Char('\n')))
        width = std::max(width, fm.horizontalAdvance(paragraph) + 1);
    return { width, heightForWidth(width) };
}

QSize WrappingLabel::minimumSizeHint() const { return { 1, heightForWidth(std::max(1, width())) }; }

void WrappingLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    lay(width(), &p);
}

double WrappingLabel::lay(int width, QPainter *painter) const
{
    const QFontMetricsF fm(font());
    const double pixelSize = font().pixelSize() > 0 ? font().pixelSize() : QFontInfo(font()).pixelSize();
    // With a line height of 1.5 and a 14 px font, lines stand 21 px apart.
    const double step = m_lineHeight > 0 ? m_lineHeight * pixelSize : fm.lineSpacing();
    double y = 0;
    for (const QString &paragraph : text().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y + (step - fm.height()) / 2));
            y += step;
        }
        layout.endLayout();
        if (painter)
            layout.draw(painter, QPointF());
    }
    return y;
}
