/*
 * Draws the line or band that decorates a stretch of text, and maps note styles to these
 * decorations. Dashed, dotted and wavy lines are laid out by length and unit vector, so they
 * follow a segment in whatever direction it runs.
 */
#include "view/painting/line_painter.h"

#include <QPainterPath>

#include <cmath>

TextDecorationStyleType decorationStyleOf(NoteStyleType style)
{
    switch (style) {
    case NoteStyleType::solid: return TextDecorationStyleType::solid;
    case NoteStyleType::doubleLine: return TextDecorationStyleType::doubleLine;
    case NoteStyleType::wavy: return TextDecorationStyleType::wavy;
    case NoteStyleType::dashed: return TextDecorationStyleType::dashed;
    case NoteStyleType::dotted: return TextDecorationStyleType::dotted;
    case NoteStyleType::background: return TextDecorationStyleType::background;
    case NoteStyleType::textColor: return TextDecorationStyleType::textColor;
    }
    return TextDecorationStyleType::solid;
}

namespace {

struct Segment {
    double length = 0;
    QPointF unit;
};

// From (0, 0) to (3, 4) the length is 5 and the unit (0.6, 0.8). Coinciding points get a zero unit
// instead of a division by zero.
Segment segmentOf(QPointF p1, QPointF p2)
{
    const QPointF d = p2 - p1;
    const double length = std::hypot(d.x(), d.y());
    return { length, length > 0 ? d / length : QPointF(0, 0) };
}

} // namespace

std::vector<QLineF> dashSegments(QPointF p1, QPointF p2)
{
    const Segment s = segmentOf(p1, p2);
    std::vector<QLineF> dashes;
    // A length of 20 gives 2 dashes, 0 to 4 and 7 to 11; below 7 there is none.
    const int count = int(std::floor(s.length / 7));
    for (int j = 0; j < count; ++j)
        dashes.emplace_back(p1 + 7.0 * j * s.unit, p1 + std::min(7.0 * j + 4, s.length) * s.unit);
    return dashes;
}

std::vector<QPointF> dotCentres(QPointF p1, QPointF p2)
{
    const Segment s = segmentOf(p1, p2);
    std::vector<QPointF> dots;
    // A length of 10 gives 3 dots, at 0, 4 and 8; a length of 8 gives 2, with none on p2.
    const int count = int(std::ceil(s.length / 4));
    for (int j = 0; j < count; ++j)
        dots.push_back(p1 + 4.0 * j * s.unit);
    return dots;
}

void paintTextDecoration(QPainter &painter, const QPen &pen, TextDecorationStyleType type, QPointF p1, QPointF p2,
                         double height)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen);
    switch (type) {
    case TextDecorationStyleType::solid: painter.drawLine(p1, p2); break;
    case TextDecorationStyleType::doubleLine:
        painter.drawLine(p1 - QPointF(0, 1), p2 - QPointF(0, 1));
        painter.drawLine(p1 + QPointF(0, 1), p2 + QPointF(0, 1));
        break;
    case TextDecorationStyleType::dashed:
        for (const QLineF &dash : dashSegments(p1, p2))
            painter.drawLine(dash);
        break;
    case TextDecorationStyleType::dotted:
        for (const QPointF &c : dotCentres(p1, p2))
            painter.drawEllipse(c, 0.5, 0.5);
        break;
    case TextDecorationStyleType::wavy: {
        const Segment s = segmentOf(p1, p2);
        QPainterPath path(p1);
        // One point per unit of length, each shifted vertically by a sine in radians, so by at
        // most 1. A length of 10.5 ends at m = 10.
        for (int m = 1; m <= s.length; ++m)
            path.lineTo(p1 + m * s.unit + QPointF(0, std::sin(100.0 * m)));
        painter.drawPath(path);
        break;
    }
    case TextDecorationStyleType::background: {
        QColor fill = pen.color();
        // 0.3 * 255 is 76.5 and rounds to 77. It replaces the alpha of the pen's colour.
        fill.setAlpha(int(std::lround(0.3 * 255)));
        // The y of p2 is not used: p1 (10, 50), p2 (90, 50) and height 20 fill x 10 to 90, y 30 to
        // 50.
        painter.fillRect(QRectF(QPointF(p1.x(), p1.y() - height), QPointF(p2.x(), p1.y())), fill);
        break;
    }
    case TextDecorationStyleType::textColor: break;
    }
    painter.restore();
}
