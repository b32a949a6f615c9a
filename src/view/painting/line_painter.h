#pragma once

#include "app/core/app_enums.h"

#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QPointF>

#include <vector>

// A note's NoteStyleType maps to the decoration of the same name.
TextDecorationStyleType decorationStyleOf(NoteStyleType style);

// The dashes of a dashed segment: 4 drawn, 3 left out, repeating every 7 from p1; a rest shorter
// than 7 at the end stays empty.
std::vector<QLineF> dashSegments(QPointF p1, QPointF p2);
// The centres of the dots of a dotted segment: every 4 from p1, ceil(length / 4) of them.
std::vector<QPointF> dotCentres(QPointF p1, QPointF p2);

// Draws one decoration between p1 and p2 with the pen's colour and width. `height` is used by
// background only: the band from height above p1 down to p1, at 30 % of the colour's opacity.
// textColor draws nothing (the colour goes into the text).
void paintTextDecoration(QPainter &painter, const QPen &pen, TextDecorationStyleType type, QPointF p1, QPointF p2,
                         double height);
