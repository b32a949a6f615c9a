/*
 * Fills the home sidebar and its profile footer, and holds the actions their entries run.
 * HomeSidebar keeps no entry state of its own: each signal it listens to leads to rebuild, which
 * reads the router, the settings, the listen controller and the shelf again and hands a complete
 * new list to the navigation widget. A click changes the router or a setting, and the resulting
 * signal brings the highlight up to date. The footer likewise builds its menu afresh for each use,
 * so texts, icons and colours are current.
 */
#include "app/ui/home_sidebar.h"

#include "app/core/logger.h"
#include "app/ui/shell_plugins.h"
#include "data/database/shelf/shelf_providers.h"
#include "i18n/locale_settings.h"
#include "settings/app_settings.h"
#include "settings/profile.h"
#include "settings/ui/avatar_image.h"
#include "settings/ui/settings_dialog.h"
#include "sync/sync_controller.h"
#include "tts/listen_controller.h"
#include "theme/kit_theme.h"
#include "view/page/bookshelf/bookshelf_settings.h"
#include "view/page/bookshelf/shelf_filters.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/elided_label.h"
#include "view/widgets/icons.h"
#include "view/widgets/settings_tiles.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

// Shifts each Latin letter by its distance from A or a into the mathematical block: F is 5 past A,
// so it becomes 0x1D468 + 5 = 0x1D46D, and o is 14 past a, so it becomes 0x1D490.
QString mathBoldItalic(const QString &latin)
{
    QString out;
    for (const QChar c : latin) {
        char32_t code = c.unicode();
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            code = 0x1D468 + (c.unicode() - 'A');
        else if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            code = 0x1D482 + (c.unicode() - 'a');
        // These code points lie above 0xFFFF, so each letter turns into a surrogate pair: the six
        // letters of "Folimo" give a string of length 12. Appending a single QChar would cut the
        // value off.
        out += QString::fromUcs4(&code, 1);
    }
    return out;
}

QWidget *sidebarHeader()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("SidebarHeader"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(16, 12, 16, 8);
    auto *name = new ElidedLabel(mathBoldItalic(QStringLiteral("Folimo")), box);
    name->setObjectName(QStringLiteral("SidebarProductName"));
    QFont font = name->font();
    font.setPixelSize(24);
    font.setBold(true);
    name->setFont(font);
    column->addWidget(name);
    return box;
}

void closeSidebarOverlay(AppRouter &router, const QWidget *context)
{
    // The context may be null, for instance when a menu entry outlives its sidebar; the dialogs
    // are then left alone and the router is still popped.
    if (context)
        closeAllDialogs(context->window());
    router.popShellToFirst();
}

void sidebarNavigate(AppRouter &router, const QWidget *context, const QString &route)
{
    // The pop comes first, so that replace acts on the shell's first page and not on a page
    // stacked above it.
    closeSidebarOverlay(router, context);
    router.replace(route);
}

void selectShelfTag(AppRouter &router, const QWidget *context, const QString &tagId)
{
    // Written before the route changes, so the setting already holds the new tag when the
    // bookshelf page is built.
    writeSetting(bookshelfTagCodeSetting(), tagId);
    closeSidebarOverlay(router, context);
    router.replace(routes::BookshelfRoute);
}

void toggleThemeMode()
{
    const ThemeMode mode = readSetting(themeModeSetting());
    writeSetting(themeModeSetting(), mode == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark);
}

SidebarFooterMenu::SidebarFooterMenu(QWidget *parent) : QWidget(parent), m_button(new QPushButton(this))
{
    setObjectName(QStringLiteral("SidebarFooterMenu"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    m_button->setProperty("variant", QStringLiteral("ghost"));
    m_button->setProperty("container", true);
    m_button->setFixedHeight(51);
    m_button->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(m_button);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(0);
    auto *avatar = new AvatarImage(35, QStringLiteral("empty"), m_button);
    avatar->setObjectName(QStringLiteral("avatar"));
    row->addWidget(avatar, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    auto *name = new ElidedLabel(QString(), m_button);
    name->setObjectName(QStringLiteral("name"));
    QFont nf = name->font();
    nf.setPixelSize(12);
    nf.setBold(true);
    name->setFont(nf);
    auto *bio = new ElidedLabel(QString(), m_button);
    bio->setObjectName(QStringLiteral("bio"));
    QFont bf = bio->font();
    bf.setPixelSize(12);
    bio->setFont(bf);
    column->addWidget(name);
    column->addWidget(bio);
    row->addLayout(column, 1);
    row->addSpacing(5);
    auto *more = new IconLabel(QStringLiteral("unfold_more"), 18, m_button);
    row->addWidget(more, 0, Qt::AlignVCenter);
    // The button has a layout full of child widgets, which would otherwise take the mouse events
    // over them. This must run after the last child is created, because findChildren sees just
    // those that exist now.
    for (QWidget *w : m_button->findChildren<QWidget *>())
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    outer->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &SidebarFooterMenu::openMenu);
    connect(&profileSetting(), &SettingEntryBase::changed, this, &SidebarFooterMenu::refresh);
    // The bio's colour is set by hand from the theme, so a theme change has to run refresh as well
    // as a profile change.
    connect(&AppThemeNotifier::instance(), &AppThemeNotifier::changed, this, &SidebarFooterMenu::refresh);
    refresh();
}

// Finds the two labels by the object names the constructor gave them and uses the results
// unchecked, so the names must stay the same in both places.
void SidebarFooterMenu::refresh()
{
    const Profile profile = profileSetting().state();
    m_button->findChild<ElidedLabel *>(QStringLiteral("name"))->setText(profile.name);
    auto *bio = m_button->findChild<ElidedLabel *>(QStringLiteral("bio"));
    bio->setText(profile.bio);
    bio->setColor(currentAppTheme().colors.mutedForeground);
    // An empty bio is hidden, which leaves the column's height to the name alone.
    bio->setVisible(!profile.bio.isEmpty());
}

QMenu *SidebarFooterMenu::buildMenu()
{
    const KitColorScheme &c = currentAppTheme().colors;
    // The theme entry offers the opposite of the scheme now shown: with dark colours it has the
    // light_mode icon and the theme_light text.
    const bool dark = c.dark;
    auto *menu = new QMenu(this);
    // A menu that was popped up frees itself when it closes. Callers that never show it, menuTexts
    // and trigger, have to delete it themselves.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<SidebarFooterMenu> self(this);
    const std::shared_ptr<const Translations> tr = currentTranslations();
    menu->addAction(materialIcon(QStringLiteral("settings"), 16, c.foreground), tr->keyText("settings"), this,
                    [this] { openSettingsDialog(this); });
    menu->addAction(materialIcon(dark ? QStringLiteral("light_mode") : QStringLiteral("dark_mode"), 16, c.foreground),
                    dark ? tr->keyText("theme_light") : tr->keyText("theme_dark"), this,
                    [] { toggleThemeMode(); });
    menu->addAction(materialIcon(QStringLiteral("sync"), 16, c.foreground), tr->keyText("data_sync"), this, [this] {
        SyncController &sync = SyncController::instance();
        // A running sync is not started again. The details dialog opens in each case: while busy,
        // after a start, and after a start that threw a standard exception, which is logged here.
        if (!sync.isBusy()) {
            try {
                sync.triggerSync();
            } catch (const std::exception &e) {
                Logger::get(QStringLiteral("app")).error(QStringLiteral("sync failed"), e);
            }
        }
        showAdaptiveDialog(this, shellplugins::makeSyncDetails());
    });
    menu->addSeparator();
    menu->addAction(materialIcon(QStringLiteral("person"), 16, c.foreground), tr->keyText("settings_profile_title"), this,
                    [this] { showAdaptiveDialog(this, shellplugins::makeProfileEditor()); });
    return menu;
}

QStringList SidebarFooterMenu::menuTexts() const
{
    // buildMenu is not const because the menu gets this widget as its parent. The cast leaves no
    // lasting change, since the menu is deleted again before returning.
    QMenu *menu = const_cast<SidebarFooterMenu *>(this)->buildMenu();
    QStringList out;
    for (QAction *a : menu->actions())
        out << (a->isSeparator() ? QString() : a->text());
    delete menu;
    return out;
}

bool SidebarFooterMenu::trigger(const QString &text)
{
    QMenu *menu = buildMenu();
    bool found = false;
    // Compares with the translated text, so the caller must pass it in the current language.
    // Separators are skipped, or an empty text could match one. The first match ends the search,
    // and the result is false when there is none.
    for (QAction *a : menu->actions())
        if (!a->isSeparator() && a->text() == text) {
            a->trigger();
            found = true;
            break;
        }
    delete menu;
    return found;
}

void SidebarFooterMenu::openMenu()
{
    QMenu *menu = buildMenu();
    const QSize hint = menu->sizeHint();
    // Places the menu above the button with a gap of 4 pixels: a menu 180 high starts 184 pixels
    // above the button's top edge. The height comes from the size hint because the menu has not
    // been shown yet.
    QPoint at = m_button->mapToGlobal(QPoint(0, -hint.height() - 4));
    // popup returns at once, so the menu must outlive this method; it deletes itself on closing.
    menu->popup(at);
}

HomeSidebar::HomeSidebar(AppRouter &router, ShelfDataNotifier *shelf, QWidget *parent, bool shelfExpected)
    : QWidget(parent), m_shelfExpected(shelfExpected && !shelf), m_router(router), m_shelf(shelf)
{
    setObjectName(QStringLiteral("HomeSidebar"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_sidebar = new NavigationSidebar(sidebarHeader(), new SidebarFooterMenu);
    layout->addWidget(m_sidebar);
    connect(&router, &AppRouter::changed, this, &HomeSidebar::rebuild);
    connect(&bookshelfTagCodeSetting(), &SettingEntryBase::changed, this, &HomeSidebar::rebuild);
    connect(&AppThemeNotifier::instance(), &AppThemeNotifier::changed, this, &HomeSidebar::rebuild);
    // "Listen" comes and goes as read-aloud leaves or enters shutdown.
    connect(&ListenController::instance(), &ListenController::changed, this, [this] {
        // The controller's signal also comes for changes that do not matter here. Comparing with
        // the value the last rebuild recorded limits the work to entering or leaving shutdown.
        if (ListenController::instance().isShutDown() != m_listenShutDown)
            rebuild();
    });
    if (shelf)
        connect(shelf, &ShelfDataNotifier::changed, this, &HomeSidebar::rebuild);
    rebuild();
}

void HomeSidebar::setShelf(ShelfDataNotifier *shelf)
{
    // Drops every connection from the old shelf to this widget. Without this, passing the same
    // shelf again would run rebuild twice per change.
    if (m_shelf)
        disconnect(m_shelf, nullptr, this, nullptr);
    m_shelf = shelf;
    // From here on a null shelf means there is no data, so rebuild leaves the tags section empty
    // instead of showing loading rows.
    m_shelfExpected = false;
    if (shelf)
        connect(shelf, &ShelfDataNotifier::changed, this, &HomeSidebar::rebuild);
    rebuild();
}

QList<SidebarItem *> HomeSidebar::items() const { return m_sidebar->entriesBox()->findChildren<SidebarItem *>(); }

SidebarItem *HomeSidebar::item(const QString &label) const
{
    // Skeleton rows carry the dummy label "My Books", which a real tag could also have, so they
    // are passed over. With equal labels the first entry is returned.
    for (SidebarItem *i : items())
        if (i->label() == label && !i->isSkeleton())
            return i;
    return nullptr;
}

void HomeSidebar::rebuild()
{
    QList<QWidget *> entries;
    AppRouter &router = m_router;
    QPointer<HomeSidebar> self(this);
    const std::shared_ptr<const Translations> tr = currentTranslations();
    // Makes one click handler per route, each with its own copy of the route. The guarded pointer
    // turns null if the sidebar is destroyed, which closeSidebarOverlay accepts; the router is
    // held by reference and must outlive the entries.
    auto navigate = [self, &router](const QString &route) {
        return [self, &router, route] { sidebarNavigate(router, self, route); };
    };
    entries << new SidebarItem(tr->keyText("home"), QStringLiteral("home"), router.shellHolds(routes::HomeRoute),
                               navigate(routes::HomeRoute));
    m_listenShutDown = ListenController::instance().isShutDown();
    // Listen is pushed on top instead of replacing the shell's page, so this entry is not
    // highlighted.
    if (!m_listenShutDown)
        entries << new SidebarItem(tr->keyText("listen"), QStringLiteral("headphones"), false,
                                   [&router] { router.push(routes::ListenRoute); });
    entries << new SidebarItem(tr->keyText("statistics"), QStringLiteral("insights"),
                               router.shellHolds(routes::StatisticsRoute), navigate(routes::StatisticsRoute));
    entries << new SidebarItem(tr->keyText("notes"), QStringLiteral("edit_note"),
                               router.shellHolds(routes::NotesRoute), navigate(routes::NotesRoute));

    const QString tagCode = bookshelfTagCodeSetting().state();
    // The tag setting keeps its value on other pages, so a tag is lit just when the bookshelf is
    // also in the shell. On the notes page with a tag stored, no tag is lit.
    const bool onShelf = router.shellHolds(routes::BookshelfRoute);
    entries << NavigationSidebar::gap(16) << NavigationSidebar::sectionTitle(tr->keyText("label_library"));
    for (BookTagDefaults kind : { BookTagDefaults::all, BookTagDefaults::toReadList, BookTagDefaults::readFinished }) {
        const QString id = bookTagDefaultId(kind);
        entries << new SidebarItem(builtinTagName(kind), builtinTagIconName(kind), onShelf && tagCode == id,
                                   [self, &router, id] { selectShelfTag(router, self, id); });
    }
    entries << NavigationSidebar::gap(16) << NavigationSidebar::sectionTitle(tr->keyText("label_tags"));
    // The order of these tests protects the pointer. m_shelfExpected is set just while m_shelf is
    // null, so the second branch reads the state only after this one has ruled out a null shelf.
    if (!m_shelfExpected && (!m_shelf || m_shelf->state().hasError())) {
        // A failed load shows nothing, "New Tag" included.
    } else if (m_shelfExpected || m_shelf->state().isLoading()) {
        for (int i = 0; i < 5; ++i) {
            auto *skeleton = new SidebarItem(QStringLiteral("My Books"), QStringLiteral("book"), false, {});
            skeleton->setSkeleton(true);
            entries << skeleton;
        }
    } else {
        // A load can finish without a value; the empty data then gives no tag rows, and the create
        // entry still follows.
        const ShelfDataPtr data = m_shelf->state().value ? m_shelf->state().value : emptyShelfData();
        for (const BookTag &tag : sortedCustomTags(*data)) {
            const QString id = tag.id;
            entries << shellplugins::makeSidebarTagItem(tag, onShelf && tagCode == id,
                                                        [self, &router, id] { selectShelfTag(router, self, id); });
        }
        entries << new SidebarItem(tr->keyText("tags_create"), QStringLiteral("add"), false, [self] {
            if (self)
                showAdaptiveDialog(self, shellplugins::makeTagEditDialog(std::nullopt));
        });
    }
    m_sidebar->setEntries(entries);
}
