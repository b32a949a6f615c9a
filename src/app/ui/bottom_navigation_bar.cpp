/*
 * Shows a row of page buttons at the bottom of small windows, with the read-aloud player above it,
 * and replaces the route on a click. refresh() decides whether the bar renders, makes its widgets
 * the first time it does and sets the height, then calls rebuild() to mark the active entry. Size
 * changes, showing the bar and the player's shownChanged lead to refresh(); router changes go
 * straight to rebuild(). A button's place in m_buttons is its entry's index in items().
 */
#include "app/ui/bottom_navigation_bar.h"

#include "app/router/app_router.h"
#include "i18n/locale_settings.h"
#include "theme/kit_theme.h"
#include "tts/ui/listen_views.h"
#include "view/widgets/breakpoints.h"
#include "view/widgets/icons.h"
#include "view/widgets/route_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

// The list is made once per process, so labels are functions rather than texts: rebuild() calls
// them each time and gets the current language.
const QList<BottomNavigationBar::Item> &BottomNavigationBar::items()
{
    static const QList<Item> list {
        { routes::HomeRoute, QStringLiteral("home"), QStringLiteral("home"),
          [] { return currentTranslations()->keyText("bottom_navbar_home"); } },
        { routes::BookshelfRoute, QStringLiteral("library_books"), QStringLiteral("library_books"),
          [] { return currentTranslations()->keyText("bottom_navbar_bookshelf"); } },
        { routes::StatisticsRoute, QStringLiteral("insert_chart_outlined"), QStringLiteral("insert_chart"),
          [] { return currentTranslations()->keyText("bottom_navbar_statistics"); } },
        { routes::SettingSmallRoute, QStringLiteral("person_outline"), QStringLiteral("person"),
          [] { return currentTranslations()->keyText("bottom_navbar_profile"); } },
    };
    return list;
}

BottomNavigationBar::BottomNavigationBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("BottomNavigationBar"));
    auto *row = new QHBoxLayout(this);
    // The extra pixel at the top is for the line that paintEvent() draws there.
    row->setContentsMargins(0, 8 + 1, 0, 8);
    row->setSpacing(0);
    connect(&WindowSizeNotifier::instance(), &WindowSizeNotifier::changed, this, &BottomNavigationBar::refresh);
    refresh();
}

// Must run only once, since it appends to m_buttons; refresh() ensures this by testing m_player,
// which is set at the end.
void BottomNavigationBar::buildEntries()
{
    auto *row = static_cast<QHBoxLayout *>(layout());
    for (int i = 0; i < items().size(); ++i) {
        auto *button = new QPushButton(this);
        button->setProperty("variant", QStringLiteral("ghost"));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setCursor(Qt::PointingHandCursor);
        auto *column = new QVBoxLayout(button);
        column->setContentsMargins(0, 4, 0, 4);
        column->setSpacing(4);
        column->setAlignment(Qt::AlignCenter);
        auto *icon = new IconLabel(QString(), 22, button);
        icon->setObjectName(QStringLiteral("icon"));
        // Mouse events pass through the icon, and the label below it, to the button, so the whole
        // area acts as one.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *label = new QLabel(button);
        label->setObjectName(QStringLiteral("label"));
        label->setTextFormat(Qt::PlainText);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont f = label->font();
        f.setPixelSize(10);
        label->setFont(f);
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        column->addWidget(label, 0, Qt::AlignHCenter);
        button->setProperty("container", true);
        button->setFixedHeight(50);
        const QString route = items()[i].route;
        connect(button, &QPushButton::clicked, this, [this, route] {
            // The router is looked up at the click, from where the bar then sits, with the
            // application's router as the fallback.
            const RouteContext c = routeContextOf(this);
            AppRouter &router = c ? *c.router : appRouter();
            router.replace(route);
        });
        row->addWidget(button);
        m_buttons << button;
    }
    // The read-aloud player stands above the entries while it shows.
    m_player = new ListenPlayerBar(this);
    // The player is not in the row layout: it is placed by hand here and in resizeEvent(), and
    // refresh() widens the top margin to make room for it.
    m_player->setGeometry(0, 0, width(), ListenPlayerBar::kHeight);
    connect(m_player, &ListenPlayerBar::shownChanged, this, &BottomNavigationBar::refresh);
}

int BottomNavigationBar::playerHeight() const
{
    // isHidden() asks about the player itself, whereas isVisible() would also be false while a
    // parent is hidden.
    return m_rendered && m_player && !m_player->isHidden() ? ListenPlayerBar::kHeight : 0;
}

void BottomNavigationBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_player)
        m_player->setGeometry(0, 0, width(), ListenPlayerBar::kHeight);
}

void BottomNavigationBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The flag prevents a second connection on later shows, which would run rebuild() twice per
    // change. If no context is found it stays false, and the next show tries again.
    if (!m_watchingRouter) {
        if (const RouteContext c = routeContextOf(this)) {
            connect(c.router, &AppRouter::changed, this, &BottomNavigationBar::rebuild);
            m_watchingRouter = true;
        }
    }
    refresh();
}

void BottomNavigationBar::refresh()
{
    // Renders only on small windows; an empty 0 x 0 box otherwise (it stays in place so that it
    // sees the window change).
    m_rendered = matchesBreakpoint(smallWindow, this);
    // The entries and the player are made the first time the bar renders: a wide window never
    // shows them.
    if (m_rendered && !m_player)
        buildEntries();
    for (QPushButton *b : m_buttons)
        b->setVisible(m_rendered);
    // Read after m_rendered is set and the player may have been made, as playerHeight() depends on
    // both.
    const int player = playerHeight();
    layout()->setContentsMargins(0, m_rendered ? 9 + player : 0, 0, m_rendered ? 8 : 0);
    // Without the player the height is 67: margins of 9 and 8 around a 50 px button. A shown
    // player adds its height to the top margin and to the total alike, so the buttons keep their
    // size.
    setFixedHeight(m_rendered ? 50 + 17 + player : 0);
    rebuild();
}

void BottomNavigationBar::rebuild()
{
    const RouteContext c = routeContextOf(this);
    const AppRouter &router = c ? *c.router : appRouter();
    // Stays -1 when no entry's route is active, and then no button is marked; if several are
    // active, the first in the list wins.
    m_selected = -1;
    for (int i = 0; i < items().size(); ++i)
        if (router.isRouteActive(items()[i].route)) {
            m_selected = i;
            break;
        }
    const KitColorScheme &colors = currentAppTheme().colors;
    for (int i = 0; i < m_buttons.size(); ++i) {
        const bool selected = i == m_selected;
        QPushButton *b = m_buttons[i];
        b->setProperty("variant", selected ? QStringLiteral("secondary") : QStringLiteral("ghost"));
        // Changing a property does not make Qt match the style sheet again; unpolish and polish
        // do, so that the new variant's rules apply.
        b->style()->unpolish(b);
        b->style()->polish(b);
        auto *icon = b->findChild<IconLabel *>(QStringLiteral("icon"));
        icon->setIconName(selected ? items()[i].activeIcon : items()[i].inactiveIcon);
        icon->setColor(selected ? colors.foreground : colors.mutedForeground);
        auto *label = b->findChild<QLabel *>(QStringLiteral("label"));
        label->setText(items()[i].label());
        label->setStyleSheet(QStringLiteral("color: %1;").arg((selected ? colors.foreground : colors.mutedForeground).name()));
    }
}

void BottomNavigationBar::paintEvent(QPaintEvent *)
{
    if (!m_rendered)
        return;
    const KitColorScheme &colors = currentAppTheme().colors;
    QPainter p(this);
    // Painting starts below the player, so the line separates the entries from the player, or from
    // the page when the player is hidden.
    const int top = playerHeight();
    p.fillRect(rect().adjusted(0, top, 0, 0), colors.background);
    p.fillRect(QRect(0, top, width(), 1), colors.border);
}
