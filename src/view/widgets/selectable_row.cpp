/*
 * Lays out a list row and turns raw mouse events into taps, long presses and context menu
 * requests. A left press starts a single-shot timer; if it fires first, longPressed goes out, and
 * if the release comes first, the row is tapped. The check box reports through its own signal.
 */
#include "view/widgets/selectable_row.h"

#include "theme/kit_theme.h"
#include "view/widgets/elided_label.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

SelectableRow::SelectableRow(const QString &title, const QString &subtitle, QWidget *parent)
    : QWidget(parent), m_check(new QCheckBox), m_title(new ElidedLabel(title)), m_subtitle(new ElidedLabel(subtitle))
{
    // Makes Qt repaint the row when the pointer enters or leaves, which paintEvent needs because
    // it reads underMouse() and keeps no hover flag.
    setAttribute(Qt::WA_Hover);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(12, 8, 12, 8);
    m_row->setSpacing(8);
    m_check->setVisible(false);
    m_row->addWidget(m_check);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    m_subtitle->setColor(currentAppTheme().colors.mutedForeground);
    QFont small = m_subtitle->font();
    small.setPixelSize(12);
    m_subtitle->setFont(small);
    m_subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(m_subtitle);
    // The stretch gives the texts the spare width, so views added later by addTrailing end up at
    // the far edge.
    m_row->addLayout(texts, 1);
    connect(m_check, &QCheckBox::toggled, this, &SelectableRow::checkToggled);
    m_hold.setSingleShot(true);
    m_hold.setInterval(kLongPressMs);
    connect(&m_hold, &QTimer::timeout, this, [this] {
        m_longPressFired = true;
        Q_EMIT longPressed();
    });
}

void SelectableRow::setSelectionMode(bool on, bool checked)
{
    m_check->setVisible(on);
    // setChecked would otherwise emit toggled and with it checkToggled, so a caller refreshing the
    // row would be told of its own change as if the user had clicked.
    const QSignalBlocker block(m_check);
    m_check->setChecked(checked);
}

void SelectableRow::addTrailing(QWidget *view) { m_row->addWidget(view); }

QString SelectableRow::title() const { return m_title->text(); }
QString SelectableRow::subtitle() const { return m_subtitle->isVisible() ? m_subtitle->text() : QString(); }

void SelectableRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_longPressFired = false;
    m_hold.start();
}

void SelectableRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    // An inactive timer means the hold has run out or no left press started it. A release after
    // 200 ms finds it running and taps; one after 600 ms comes after longPressed and does nothing
    // more. A release outside the row is no tap either, but still stops the timer.
    const bool wasHeld = m_longPressFired || !m_hold.isActive();
    m_hold.stop();
    if (!wasHeld && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
}

void SelectableRow::contextMenuEvent(QContextMenuEvent *event) { Q_EMIT contextMenuRequested(event->globalPos()); }

void SelectableRow::paintEvent(QPaintEvent *)
{
    if (!underMouse())
        return;
    QPainter p(this);
    p.fillRect(rect(), currentAppTheme().colors.accent);
}

QWidget *rowBadge(const QString &text)
{
    auto *label = new QLabel(text);
    const KitColorScheme &c = currentAppTheme().colors;
    label->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 4px; padding: 0 4px; font-size: 11px; color: %2; }")
                             .arg(c.border.name(), c.mutedForeground.name()));
    return label;
}
