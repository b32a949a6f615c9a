/*
 * Paints a checkable button as a pill with a round knob, using the current theme's colours, at
 * half opacity while disabled.
 */
#include "view/widgets/toggle_switch.h"

#include "theme/kit_theme.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const KitColorScheme &c = currentAppTheme().colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? c.primary : c.input);
    if (!isEnabled())
        p.setOpacity(0.5);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // At 36 by 20 the track is 35 by 19, so the knob is 15 wide and starts at x 2.5 when off, 18.5
    // when on.
    const double d = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(isChecked() ? c.primaryForeground : c.background);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}
