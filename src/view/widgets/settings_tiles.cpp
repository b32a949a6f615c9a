/*
 * Builds the parts of settings pages and of the navigation sidebar: rows, titled cards,
 * empty-state messages, sidebar entries and scroll areas. Constructors assemble the layouts, and
 * widgets placed in them pass to Qt's parent ownership. Tiles and sidebar items handle the pointer
 * alike: enter and leave events set a hover flag and repaint, paintEvent picks the background from
 * it, and a left release inside the widget runs the callback.
 */
#include "view/widgets/settings_tiles.h"

#include "theme/kit_theme.h"
#include "view/widgets/elided_label.h"
#include "view/widgets/icons.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
const KitColorScheme &colors() { return currentAppTheme().colors; }
} // namespace

// Each of the four parts may be null and then takes no space, its 16 pixel gap included. The text
// column has the only stretch, which pushes the trailing view to the far edge.
SettingsListItem::SettingsListItem(QWidget *leading, QWidget *title, QWidget *subtitle, QWidget *trailing,
                                   QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (leading) {
        row->addWidget(leading, 0, Qt::AlignVCenter);
        row->addSpacing(16);
    }
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    column->setContentsMargins(0, 0, 0, 0);
    if (title)
        column->addWidget(title, 0, Qt::AlignTop);
    if (subtitle)
        column->addWidget(subtitle, 0, Qt::AlignTop);
    row->addLayout(column, 1);
    if (trailing) {
        row->addSpacing(16);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
}

QWidget *SettingsListItem::titleText(const QString &text)
{
    auto *label = new QLabel(text);
    // Plain text keeps QLabel from detecting rich text, so a title holding "<b>" shows those
    // characters as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(14);
    f.setWeight(QFont::Medium);
    label->setFont(f);
    return label;
}

QWidget *SettingsListItem::subtitleText(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(12);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colors().mutedForeground.name()));
    return label;
}

SettingGroup::SettingGroup(const QString &title, const QList<QWidget *> &rows, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!title.isEmpty()) {
        m_hasTitle = true;
        auto *label = new QLabel(title);
        label->setTextFormat(Qt::PlainText);
        label->setContentsMargins(4, 0, 4, 8);
        QFont f = label->font();
        f.setPixelSize(14);
        f.setWeight(QFont::DemiBold);
        label->setFont(f);
        column->addWidget(label);
    }
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("SettingCard"));
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);
    // A divider goes before every row but the first, so three rows get two dividers and an empty
    // list leaves an empty card. Adding the rows to the card's layout makes them its children.
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            auto *divider = new QFrame;
            divider->setObjectName(QStringLiteral("Divider"));
            divider->setFixedHeight(1);
            cardColumn->addWidget(divider);
            ++m_dividers;
        }
        cardColumn->addWidget(rows[i]);
    }
    column->addWidget(card);
}

IconBadge::IconBadge(const QString &icon, int iconSize, const QColor &background, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_iconSize(iconSize), m_background(background)
{
    // Leaves 5 pixels around the icon on each side: an icon size of 16 gives a 26 by 26 badge.
    setFixedSize(iconSize + 10, iconSize + 10);
}

void IconBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, m_background);
    p.setPen(Qt::white);
    p.setFont(materialIconFont(m_iconSize));
    p.drawText(rect(), Qt::AlignCenter, m_icon);
}

SettingTile::SettingTile(const QString &title, const QString &icon, const QColor &iconBackground,
                         const QString &trailingText, QWidget *trailing, std::function<void()> onTap, QWidget *parent)
    : QFrame(parent), m_title(new ElidedLabel(title)), m_onTap(std::move(onTap))
{
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(0);
    row->addWidget(new IconBadge(icon, 16, iconBackground), 0, Qt::AlignVCenter);
    row->addSpacing(12);
    // Title and trailing text share the free width 2 to 1, and both are elided labels that can
    // shrink. Without a trailing text the title takes all of it.
    row->addWidget(m_title, 2);
    if (!trailingText.isEmpty()) {
        row->addSpacing(8);
        m_trailingText = new ElidedLabel(trailingText);
        m_trailingText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_trailingText->setColor(colors().mutedForeground);
        QFont f = m_trailingText->font();
        f.setPixelSize(12);
        m_trailingText->setFont(f);
        row->addWidget(m_trailingText, 1);
    }
    // A trailing view takes the place of the chevron, so m_chevron is set only in the other
    // branch.
    if (trailing) {
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    } else {
        auto *chevron = new IconLabel(QStringLiteral("chevron_right"), 18);
        chevron->setColor(colors().mutedForeground);
        m_chevron = chevron;
        row->addWidget(chevron, 0, Qt::AlignVCenter);
    }
}

void SettingTile::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the tile cancels the tap, and a tile built without a callback ignores it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

void SettingTile::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void SettingTile::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

void SettingTile::paintEvent(QPaintEvent *)
{
    // Square corners: a group of tiles reads as one list inside its card.
    if (m_hover) {
        QPainter p(this);
        p.fillRect(rect(), colors().accent);
    }
}

EmptyState::EmptyState(const QString &message, const QString &icon, int iconSize, int textSize, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setSpacing(0);
    // This stretch and the equal one at the end keep the icon and message vertically centred.
    column->addStretch(1);
    IconLabel *iconLabel = nullptr;
    if (!icon.isEmpty()) {
        m_hasIcon = true;
        iconLabel = new IconLabel(icon, iconSize);
        column->addWidget(iconLabel, 0, Qt::AlignHCenter);
        column->addSpacing(5);
    }
    auto *label = new QLabel(message);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(textSize);
    label->setFont(f);
    column->addWidget(label);
    column->addStretch(1);
    // Muted in the theme of the moment, also after a theme switch.
    followAppTheme(this, [iconLabel, label] {
        // Null when the state was built without an icon, so the callback has to check before
        // colouring it.
        if (iconLabel)
            iconLabel->setColor(colors().mutedForeground);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(colors().mutedForeground.name()));
    });
}

SidebarItem::SidebarItem(const QString &label, const QString &icon, bool selected, std::function<void()> onTap,
                         QWidget *parent)
    : QWidget(parent), m_icon(new IconLabel(icon, 16)), m_label(new ElidedLabel(label)), m_selected(selected),
      m_onTap(std::move(onTap))
{
    setCursor(Qt::PointingHandCursor);
    // The painted box is 27 pixels tall; the other 2 are the gap to the next entry. paintEvent
    // uses the same 27, so change both together.
    setFixedHeight(27 + 2);
    auto *row = new QHBoxLayout(this);
    // Each side has 8 pixels outside the painted box and 8 inside it. The bottom margin of 2 keeps
    // icon and label centred on the box, not on the whole widget.
    row->setContentsMargins(8 + 8, 0, 8 + 8, 2);
    row->setSpacing(5);
    QFont f = m_label->font();
    f.setPixelSize(14);
    m_label->setFont(f);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 1, Qt::AlignVCenter);
    applyColors();
}

QString SidebarItem::label() const { return m_label->text(); }

// Hides icon and label so that paintEvent can draw placeholder bars instead. The fixed height
// keeps the entry's size the same in both states, and taps are ignored while the skeleton is on.
void SidebarItem::setSkeleton(bool skeleton)
{
    m_skeleton = skeleton;
    m_icon->setVisible(!skeleton);
    m_label->setVisible(!skeleton);
    update();
}

void SidebarItem::applyColors()
{
    const KitColorScheme &c = colors();
    // Selection outranks hover here and in paintEvent. The two must agree, or the text colour
    // would not match the fill behind it.
    const QColor fg = m_selected ? c.sidebarPrimaryForeground : m_hover ? c.sidebarAccentForeground : c.foreground;
    m_icon->setColor(fg);
    m_label->setColor(fg);
}

void SidebarItem::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap && !m_skeleton)
        m_onTap();
}

void SidebarItem::enterEvent(QEnterEvent *)
{
    m_hover = true;
    applyColors();
    update();
}

void SidebarItem::leaveEvent(QEvent *)
{
    m_hover = false;
    applyColors();
    update();
}

void SidebarItem::paintEvent(QPaintEvent *)
{
    const KitColorScheme &c = colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // In a 200 pixel wide entry the box runs from x = 8 with a width of 184, and the skeleton's
    // text bar below is 0.55 of that, about 101 pixels.
    const QRectF box(8, 0, width() - 16, 27);
    if (m_skeleton) {
        QColor bar = c.muted;
        p.setPen(Qt::NoPen);
        p.setBrush(bar);
        p.drawRoundedRect(QRectF(box.left() + 8, box.top() + 6, 16, 15), 3, 3);
        p.drawRoundedRect(QRectF(box.left() + 29, box.top() + 8, box.width() * 0.55, 11), 3, 3);
        return;
    }
    // A default QColor is invalid, so an entry neither selected nor hovered paints no box and the
    // sidebar's colour shows through.
    QColor fill;
    if (m_selected)
        fill = c.sidebarPrimary;
    else if (m_hover)
        fill = c.sidebarAccent;
    if (fill.isValid()) {
        QPainterPath path;
        path.addRoundedRect(box, 4, 4);
        p.fillPath(path, fill);
    }
}

NavigationSidebar::NavigationSidebar(QWidget *header, QWidget *bottomMenu, QWidget *parent)
    : QWidget(parent), m_entries(new QWidget), m_entriesLayout(new QVBoxLayout(m_entries))
{
    setObjectName(QStringLiteral("NavigationSidebar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (header)
        column->addWidget(header);
    m_entriesLayout->setContentsMargins(0, 0, 0, 0);
    m_entriesLayout->setSpacing(0);
    m_entriesLayout->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("SidebarScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(m_entries);
    // Has to follow setWidget, which turns the widget's auto-fill on. With it and the viewport's
    // fill off, the colour painted by NavigationSidebar shows behind the entries.
    m_entries->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    if (bottomMenu)
        column->addWidget(bottomMenu);
}

// Replaces the whole list and takes ownership of the new entries. The old ones are deleted, so a
// widget from the previous list must not be passed in again.
void NavigationSidebar::setEntries(const QList<QWidget *> &entries)
{
    // takeAt gives null once the layout is empty. deleteLater puts off the deletion until control
    // is back in the event loop, so an entry whose tap callback leads here is not destroyed inside
    // its own mouse handler. The layout items belong to the caller after takeAt and are deleted at
    // once.
    while (QLayoutItem *item = m_entriesLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    for (QWidget *w : entries)
        m_entriesLayout->addWidget(w);
    // The loop above also took out the old stretch. Without a new one, few entries would spread
    // over the height instead of staying at the top.
    m_entriesLayout->addStretch(1);
}

QWidget *NavigationSidebar::gap(int height)
{
    auto *w = new QWidget;
    w->setFixedHeight(height);
    return w;
}

QWidget *NavigationSidebar::sectionTitle(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(16, 0, 5, 5);
    QFont f = label->font();
    f.setPixelSize(14);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    return label;
}

void NavigationSidebar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), colors().sidebar);
}

HorizontalScroller::HorizontalScroller(QWidget *child, QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidget(child);
    // The child keeps its own width instead of being fitted to the viewport, so a wider one can be
    // scrolled sideways.
    setWidgetResizable(false);
}

QScrollArea *verticalScroller(QWidget *body)
{
    auto *scroll = new QScrollArea;
    // Fits the body to the viewport's width, so content wraps there and only the height scrolls.
    // The scroll area owns the body from setWidget on.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(body);
    return scroll;
}
