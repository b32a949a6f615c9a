/*
 * Paints the icon, label and background itself, while QToolButton supplies the click, the pressed
 * state and the stored label text. A click only queues the action; the queued step runs it and
 * then decides whether the selection menu closes.
 */
#include "view/page/reader/ui/menu_icon_button.h"

#include "theme/kit_theme.h"
#include "view/page/reader/reader_notices.h"
#include "view/page/reader/reader_panels.h"
#include "view/widgets/icons.h"

#include <QPainter>
#include <QPointer>
#include <QTimer>

MenuIconButton::MenuIconButton(const QString &label, const QString &iconName, std::function<void()> action,
                               bool closeAfter, bool secondStyle, QWidget *parent)
    : QToolButton(parent), m_icon(iconName), m_secondStyle(secondStyle)
{
    setText(label);
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Both lambdas hold copies of the action and the flag and use nothing of the button, so the
    // queued step does not depend on the button still existing.
    connect(this, &QToolButton::clicked, this, [action = std::move(action), closeAfter] {
        // The click returns at once; the action runs from the event loop.
        QTimer::singleShot(0, [action, closeAfter] {
            const bool done = runReaderAction(QStringLiteral("Reader"), QStringLiteral("menu action failed"), [&] {
                if (action)
                    action();
            });
            // A failed action keeps the menu open: the user sees the error and can try again.
            if (closeAfter && done)
                closeSelectionMenu();
        });
    });
}

void MenuIconButton::paintEvent(QPaintEvent *)
{
    const KitColorScheme &colors = themeOf(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool hot = underMouse() || isDown();
    if (m_secondStyle || hot) {
        p.setPen(Qt::NoPen);
        // The second style has a background at rest and changes colour when hot; the plain style
        // gets one only when hot.
        p.setBrush(m_secondStyle ? (hot ? colors.accent : colors.secondary) : colors.accent);
        p.drawRoundedRect(rect().adjusted(1, 1, -1, -1), 6, 6);
    }
    const QColor fg = m_secondStyle ? colors.secondaryForeground : colors.foreground;
    p.setPen(fg);
    p.setFont(materialIconFont(22));
    // The icon takes rows 6 to 29 and the label rows 32 to 49 of the 55, so they do not overlap.
    p.drawText(QRect(0, 6, width(), 24), Qt::AlignCenter, m_icon);
    QFont label = font();
    label.setPixelSize(11);
    p.setFont(label);
    p.drawText(QRect(0, 32, width(), 18), Qt::AlignCenter | Qt::TextSingleLine, text());
}
