/*
 * Builds the frame the reader's settings panels share, plus helpers for swapping their contents
 * and reading presses. The constructor stacks a fixed-height header over a body that takes the
 * remaining space; subclasses fill the body and the header's action row. The leading button either
 * runs an action that was set or closes the panel, and its icon follows that choice. PressGestures
 * turns raw mouse events on a widget into callbacks, and the discard helpers let such a callback
 * replace the widget it came from.
 */
#include "theme/ui/theme_panel.h"

#include "layout/page/screen_metrics.h"
#include "theme/kit_theme.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_scaffold.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

// The icon's name is set as the button's text and drawn by the icon font. The square is 12 pixels
// wider than the glyph, so size 20 gives a 32 by 32 button.
QPushButton *themeIconButton(const QString &icon, int size, QWidget *parent)
{
    auto *b = new QPushButton(icon, parent);
    b->setProperty("variant", QStringLiteral("ghost"));
    b->setProperty("iconButton", true);
    b->setFont(materialIconFont(size));
    b->setFixedSize(size + 12, size + 12);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

ThemePanel::ThemePanel(const QString &title, QWidget *parent)
    : ReaderPanel(parent), m_close(themeIconButton(QStringLiteral("close"), 20)), m_title(new QLabel(title))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("ThemePanelHeader"));
    header->setFixedHeight(52);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(8, 0, 8, 0);
    m_close->setObjectName(QStringLiteral("ThemePanelLeading"));
    row->addWidget(m_close);
    m_title->setObjectName(QStringLiteral("ThemePanelTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    QFont f = m_title->font();
    f.setPixelSize(16);
    f.setWeight(QFont::DemiBold);
    m_title->setFont(f);
    row->addWidget(m_title, 1);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(4);
    row->addLayout(m_actions);
    column->addWidget(header);
    auto *content = new QWidget;
    m_body = new QVBoxLayout(content);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);
    column->addWidget(content, 1);
    // m_leading is looked up at click time, so setLeadingAction can swap the action without
    // reconnecting.
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_leading)
            m_leading();
        else
            closeReaderPanel();
    });
}

// Closing a panel docked at the bottom reads as lowering it; at the side, as closing it.
QString closeIconFor(const QWidget *panel)
{
    // The width of the whole window decides, not the panel's own, because the layout direction
    // belongs to the window.
    const double width = panel->window() ? panel->window()->width() : ScreenMetrics::current().width;
    return menuLayoutDirectionForWidth(width) == MenuViewLayoutDirection::bottom ? QStringLiteral("keyboard_arrow_down")
                                                                                 : QStringLiteral("close");
}

// The window can differ from the one known at construction, so the close icon is chosen again on
// each show. An icon set with a leading action stays.
void ThemePanel::showEvent(QShowEvent *event)
{
    ReaderPanel::showEvent(event);
    if (!m_leading)
        m_close->setText(closeIconFor(this));
}

void ThemePanel::setTitle(const QString &title) { m_title->setText(title); }
QString ThemePanel::title() const { return m_title->text(); }

// With an empty action the icon argument is ignored and the close icon returns.
void ThemePanel::setLeadingAction(const QString &icon, std::function<void()> action)
{
    m_leading = std::move(action);
    m_close->setText(m_leading ? icon : closeIconFor(this));
}

void ThemePanel::addHeaderAction(QWidget *action) { m_actions->addWidget(action); }

void ThemePanel::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), themeOf(this).colors.background);
}

void discardLater(QWidget *widget)
{
    if (!widget)
        return;
    // Hidden before it loses its parent, since a widget without one is a window of its own.
    // Unparenting at once also keeps a rebuild from finding it among the children before
    // deleteLater takes effect.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void discardChildren(QWidget *parent)
{
    // findChildren returns a separate list, so unparenting inside the loop does not disturb it.
    // Deeper descendants go with their parents.
    for (QWidget *child : parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        discardLater(child);
}

// Being a child of the target, the filter lives as long as the widget it watches.
PressGestures::PressGestures(QWidget *target, std::function<void()> onTap, std::function<void()> onLongPress,
                             std::function<void(QPoint)> onSecondary)
    : QObject(target), m_tap(std::move(onTap)), m_long(std::move(onLongPress)), m_secondary(std::move(onSecondary))
{
    target->installEventFilter(this);
    m_hold.setSingleShot(true);
    m_hold.setInterval(kLongPressMs);
    connect(&m_hold, &QTimer::timeout, this, [this] {
        // Clearing the press here makes the later release do nothing, so a hold never counts as a
        // tap too.
        m_pressed = false;
        if (m_long)
            m_long();
    });
}

// A left press released after 200 ms stops the timer and taps; one held for 700 ms fires the long
// press at 500 and its release is swallowed. Presses and releases return true, so the target's own
// mouse handlers do not get them.
bool PressGestures::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() == Qt::LeftButton) {
            m_pressed = true;
            m_hold.start();
        } else if (e->button() == Qt::RightButton && m_secondary) {
            m_secondary(e->globalPosition().toPoint());
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() != Qt::LeftButton || !m_pressed)
            return true;
        m_pressed = false;
        m_hold.stop();
        if (m_tap)
            m_tap();
        return true;
    }
    default:
        return false;
    }
}
