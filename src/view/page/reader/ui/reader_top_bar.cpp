/*
 * Builds the strip of buttons over the reader page and the dropdown behind its "more" button,
 * along with small helpers for pinning and listening. The bar looks up the open book's controller
 * and the reader configuration when it needs them instead of keeping them. rebuild() deletes the
 * buttons and makes them anew when a watched setting or the screen size changes, while the
 * window's caption buttons stay. The dropdown is built for one opening, so its labels match that
 * moment, and its closing hides the reader's menu.
 */
#include "view/page/reader/ui/reader_top_bar.h"

#include "app/router/app_router.h"
#include "app/router/route_args.h"
#include "app/core/service_locator.h"
#include "app/ui/app_shell_frame.h"
#include "i18n/paired_text.h"
#include "layout/page/page_geometry.h"
#include "layout/page/screen_metrics.h"
#include "statistics/ui/reading_statistics_panel.h"
#include "theme/kit_theme.h"
#include "view/page/notes/note_operations.h"
#include "view/page/reader/config/scheme_images.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/auto_pager.h"
#include "view/page/reader/reader_notices.h"
#include "view/page/reader/ui/book_search_panel.h"
#include "view/page/reader/ui/purify_rules_page.h"
#include "view/page/reader/ui/reader_contents_panel.h"
#include "view/page/reader/ui/reader_rule_entries.h"
#include "view/page/reader/ui/reading_settings_sheet.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_scaffold.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace {
// The colour is looked up at paint time, so a repaint is enough to follow a new theme.
class Divider : public QWidget {
public:
    explicit Divider(QWidget *parent) : QWidget(parent) { setFixedSize(1, 22); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), themeOf(this).colors.border); }
};

class BarButton : public QToolButton {
public:
    // The icon is plain text drawn in the icon font, so setText takes a glyph name. The object
    // name is what ReaderTopBar::button() searches for, and NoFocus leaves keyboard focus where it
    // was when the button is clicked.
    BarButton(const QString &name, const QString &icon, const QString &tip, QWidget *parent) : QToolButton(parent)
    {
        setObjectName(name);
        setText(icon);
        setToolTip(tip);
        setFixedSize(36, 36);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setFont(materialIconFont(22));
    }
};

// Null while no controller is registered, so callers test the result before using it.
ReaderController *openController() { return ServiceLocator::instance().tryGet<ReaderController>(); }

} // namespace

// A pin upright while pinned, tilted while not.
QIcon pinIcon(bool pinned, const QColor &color)
{
    QPixmap pixmap = materialIcon(QStringLiteral("push_pin"), 20, color).pixmap(20, 20);
    if (pinned)
        return QIcon(pixmap);
    QPixmap tilted(pixmap.size());
    tilted.fill(Qt::transparent);
    QPainter p(&tilted);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The origin moves to the centre first, so the turn pivots there and not on the top left
    // corner: a 20-pixel pixmap is drawn from (-10, -10) about (10, 10). rotate() takes degrees,
    // and 0.3 radians comes to about 17.2.
    p.translate(tilted.width() / 2.0, tilted.height() / 2.0);
    p.rotate(0.3 * 180.0 / M_PI);
    p.drawPixmap(-pixmap.width() / 2, -pixmap.height() / 2, pixmap);
    return QIcon(tilted);
}
ReaderConfig togglePinAppbar(const ReaderConfig &config)
{
    // Works on a copy and leaves the argument untouched, which lets buildMenu() hand the function
    // itself to updateReaderConfig.
    ReaderConfig next = config;
    next.pinAppbar = !config.pinAppbar;
    return next;
}

ReaderConfig togglePinSidebar(const ReaderConfig &config)
{
    ReaderConfig next = config;
    next.pinSidebar = !config.pinSidebar;
    // Tests the old value, so this branch is the unpinning one. Pinned at a width of 420 becomes
    // unpinned at 300, while pinning keeps whatever width is stored.
    if (config.pinSidebar)
        next.sidebarWidth = 300;
    return next;
}

void openListenFromMenu(QWidget *bar)
{
    // Preparing to listen may take the bar down with it. The guarded pointer then reads null and
    // no route is pushed, but the menu is hidden in either case.
    QPointer<QWidget> mounted(bar);
    if (ReaderController *controller = openController())
        prepareListening(*controller);
    if (mounted)
        appRouter().push(routes::ListenRoute);
    readerMenuVisible().set(false);
}

ReaderTopBar::ReaderTopBar(QWidget *parent) : QWidget(parent), m_leading(new QWidget(this)), m_trailing(new QWidget(this))
{
    setObjectName(QStringLiteral("ReaderTopBar"));
    setFixedHeight(kHeight);
    if (ReaderController *controller = openController())
        m_bookmark = controller->currentPageHasBookmark();
    auto *row = new QHBoxLayout(this);
    // The one pixel at the bottom keeps the buttons off the border line that paintEvent draws
    // there.
    row->setContentsMargins(12, 0, 8, 1);
    row->setSpacing(6);
    row->addWidget(m_leading);
    row->addStretch(1);
    row->addWidget(m_trailing);
    row->addWidget(new Divider(this));
    row->addWidget(minimizeWindowButton(false, this));
    row->addWidget(maximizeWindowButton(false, this));
    row->addWidget(closeWindowButton(false, this));
    // Both groups need their layouts before the first rebuild(), which empties and fills them.
    new QHBoxLayout(m_leading);
    new QHBoxLayout(m_trailing);
    for (QWidget *group : { m_leading, m_trailing }) {
        group->layout()->setContentsMargins(0, 0, 0, 0);
        group->layout()->setSpacing(4);
    }
    connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, this,
            [this](const ReaderConfig &previous, const ReaderConfig &next) {
                if (previous.pinSidebar != next.pinSidebar || previous.pinAppbar != next.pinAppbar
                    || previous.useDarkMode != next.useDarkMode)
                    rebuild();
            });
    // A window that becomes small unpins the side panel: the contents button comes back.
    QPointer<ReaderTopBar> self(this);
    // The listener is a plain callback that Qt does not disconnect, so its id is kept for the
    // destructor to remove it. Comparing with m_contentsShown limits rebuilding to size changes
    // that flip the need for the contents button.
    m_screenListener = ScreenMetrics::current().addScreenChangeListener([self] {
        if (self && self->m_contentsShown != !PageGeometry::current().sidebarPinned)
            self->rebuild();
    });
    rebuild();
}

ReaderTopBar::~ReaderTopBar() { ScreenMetrics::current().removeScreenChangeListener(m_screenListener); }

// Null when the entry is not on the bar, as with "contents" beside a pinned sidebar. A returned
// pointer lasts only until the next rebuild(), which deletes the buttons.
QToolButton *ReaderTopBar::button(const QString &name) const { return findChild<QToolButton *>(name); }

void ReaderTopBar::rebuild()
{
    for (QWidget *group : { m_leading, m_trailing }) {
        // A layout item does not own its widget, so both are deleted. takeAt(0) returns null once
        // the group is empty and ends the loop.
        while (QLayoutItem *item = group->layout()->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }
    // Appends to the end of the group, so the order of the calls below is the order on screen from
    // left to right.
    auto add = [this](QWidget *group, const QString &name, const QString &icon, const QString &tip,
                      std::function<void()> action) {
        auto *b = new BarButton(name, icon, tip, group);
        connect(b, &QToolButton::clicked, this, [action = std::move(action)] {
            runReaderAction(QStringLiteral("Reader"), QStringLiteral("menu action failed"), action);
        });
        group->layout()->addWidget(b);
    };
    const ReaderConfig &config = currentReaderConfig();
    // Remembered so that the screen listener can tell whether the bar still matches the geometry.
    m_contentsShown = !PageGeometry::current().sidebarPinned;
    if (m_contentsShown)
        add(m_leading, QStringLiteral("contents"), QStringLiteral("toc"), pairedText("目录", "Contents"),
            [] { showReaderPanel({ .panel = new ReaderContentsPanel }); });
    // The icon shows the mode a click leads to: a sun while dark mode is on, a moon while it is
    // off.
    add(m_trailing, QStringLiteral("darkMode"), config.useDarkMode ? QStringLiteral("light_mode") : QStringLiteral("dark_mode"),
        pairedText("夜间模式", "Dark Mode"), [] { toggleDarkMode(); });
    add(m_trailing, QStringLiteral("listen"), QStringLiteral("headphones"), pairedText("听书", "Listen"),
        [this] { openListenFromMenu(this); });
    add(m_trailing, QStringLiteral("statistics"), QStringLiteral("bar_chart"), pairedText("阅读统计", "Statistics"), [] {
        readerMenuVisible().set(false);
        if (ReaderController *controller = openController())
            openReadingStatisticsPanel(controller->bookId());
    });
    add(m_trailing, QStringLiteral("settings"), QStringLiteral("settings"), pairedText("设置", "Settings"), [] {
        readerMenuVisible().set(false);
        openReadingSettingsSheet();
    });
    add(m_trailing, QStringLiteral("askAi"), QStringLiteral("auto_awesome"), pairedText("问 AI", "Ask AI"), [] {
        readerMenuVisible().set(false);
        appRouter().push(routes::AiReaderRoute, AiReaderRouteArgs{});
    });
    add(m_trailing, QStringLiteral("more"), QStringLiteral("more_vert"), pairedText("更多", "More"), [this] { openMore(); });
}

QMenu *ReaderTopBar::buildMenu()
{
    auto *menu = new QMenu(this);
    // The menu deletes itself once closed, so each opening needs a new one. Being a child of the
    // bar, it also goes when the bar does.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QColor fg = themeOf(this).colors.foreground;
    auto entry = [menu, fg](const QString &name, const QString &icon, const QString &text, std::function<void()> action) {
        QAction *a = menu->addAction(icon.isEmpty() ? QIcon() : materialIcon(icon, 20, fg), text);
        a->setObjectName(name);
        QObject::connect(a, &QAction::triggered, menu, [action = std::move(action)] {
            runReaderAction(QStringLiteral("Reader"), QStringLiteral("menu action failed"), action);
        });
        return a;
    };
    ReaderController *controller = openController();
    // The page may have turned, or a pull-down toggled its bookmark, since the bar was made; a
    // toggle of this entry still on its way keeps the flag it flipped.
    if (controller && !m_togglePending)
        m_bookmark = controller->currentPageHasBookmark();
    entry(QStringLiteral("bookmark"), m_bookmark ? QStringLiteral("bookmark_remove") : QStringLiteral("bookmark_add"),
          m_bookmark ? pairedText("删除书签", "Remove Bookmark") : pairedText("添加书签", "Add Bookmark"), [this] {
              // Started without waiting; the flag flips at once.
              m_togglePending = true;
              // The toggle runs on the next turn of the event loop. Until then m_togglePending
              // stops buildMenu() from reading the controller's old answer over the flipped flag.
              // The toggle goes ahead even if the bar is gone by then, with the controller looked
              // up again at that time.
              QPointer<ReaderTopBar> self(this);
              QTimer::singleShot(0, [self] {
                  if (self)
                      self->m_togglePending = false;
                  if (ReaderController *c = openController())
                      runReaderAction(QStringLiteral("Reader"), QStringLiteral("bookmark toggle failed"),
                                      [c] { c->toggleBookmark(); });
              });
              m_bookmark = !m_bookmark;
          });
    entry(QStringLiteral("fullTextSearch"), QStringLiteral("search"), pairedText("全文搜索", "Full Text Search"),
          [] { openBookSearchPanel(); });
    entry(QStringLiteral("autoRead"), QStringLiteral("play_circle"), pairedText("自动阅读", "Auto Read"), [] {
        if (AutoPagerController *pager = AutoPagerController::current())
            pager->startAutoRead();
    });
    // Offered for plain text books only. A book without a type counts as an empty string and does
    // not match.
    if (controller && controller->bookDetail().book.type.value_or(QString()) == QLatin1String("txt"))
        entry(QStringLiteral("tocRule"), QStringLiteral("format_list_numbered"), pairedText("重新分章", "Custom Toc Rule"),
              [this] { openCustomTocRuleDialog(this); });
    entry(QStringLiteral("purifyRule"), QStringLiteral("find_replace"), pairedText("替换规则管理", "Purify Rule"),
          [] { openPurifyRulesPanel(); });
    const bool pinned = currentReaderConfig().pinAppbar;
    QAction *pin = entry(QStringLiteral("pin"), QString(),
                         pinned ? pairedText("取消固定标题栏", "Unpin Toolbar") : pairedText("固定标题栏", "Pin Toolbar"),
                         [] { updateReaderConfig(togglePinAppbar); });
    // The entry is made without an icon because the tilted pin is painted here and is not a font
    // glyph.
    pin->setIcon(pinIcon(pinned, fg));
    return menu;
}

void ReaderTopBar::openMore()
{
    QMenu *menu = buildMenu();
    QPointer<ReaderTopBar> self(this);
    // Whether an entry was chosen or not, the bars hide while this bar still stands.
    connect(menu, &QMenu::aboutToHide, this, [self] {
        // QMenu hides before it triggers the chosen action. The zero timer lets that action run
        // first, before hiding the bars can take this bar and its menu away.
        if (self)
            QTimer::singleShot(0, [] { readerMenuVisible().set(false); });
    });
    QToolButton *more = button(QStringLiteral("more"));
    // Lines up the right edges of menu and button: with a button 36 wide and a menu 200 wide, the
    // menu starts 164 pixels left of the button, just below it. Without the button it opens from
    // the bar's bottom right corner.
    const QPoint at = more ? more->mapToGlobal(QPoint(more->width() - menu->sizeHint().width(), more->height()))
                           : mapToGlobal(QPoint(width(), height()));
    menu->popup(at);
}

void ReaderTopBar::paintEvent(QPaintEvent *)
{
    const KitColorScheme &colors = themeOf(this).colors;
    QPainter p(this);
    p.fillRect(rect(), colors.background);
    p.fillRect(QRect(0, height() - 1, width(), 1), colors.border);
}
