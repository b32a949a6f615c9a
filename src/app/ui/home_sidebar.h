#pragma once

#include "app/router/app_router.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class NavigationSidebar;
class QPushButton;
class ShelfDataNotifier;
class SidebarItem;

// The text in the mathematical bold italic letters (A-Z, a-z; other characters as they are).
QString mathBoldItalic(const QString &latin);
// The sidebar's header: the product name in those letters, one line cut with an ellipsis, large
// and bold.
QWidget *sidebarHeader();

// Pops every page above the shell's first and dismisses the window's dialogs.
void closeSidebarOverlay(AppRouter &router, const QWidget *context);
// closeSidebarOverlay, then replaceRoute on the shell.
void sidebarNavigate(AppRouter &router, const QWidget *context, const QString &route);
// Stores the tag in "bookshelf.tagCode" and shows the bookshelf.
void selectShelfTag(AppRouter &router, const QWidget *context, const QString &tagId);
// Stores light when "themeMode" is dark, otherwise dark.
void toggleThemeMode();

// The profile button at the foot of the sidebar and its menu.
class SidebarFooterMenu : public QWidget {
    Q_OBJECT
public:
    explicit SidebarFooterMenu(QWidget *parent = nullptr);
    QPushButton *button() const { return m_button; }
    // The menu's entries as they read now (a divider as an empty text).
    QStringList menuTexts() const;
    // Runs the entry with that text as a menu choice would.
    bool trigger(const QString &text);

private:
    void refresh();
    void openMenu();
    QMenu *buildMenu();

    QPushButton *m_button;
};

// The home sidebar: navigation entries, the library's built-in tags, the custom tags with
// "New Tag", and the footer menu. Rebuilt on every change of the router, the shelf data, the
// selected tag or the theme.
class HomeSidebar : public QWidget {
    Q_OBJECT
public:
    // Without shelf data the tags section stays empty. With shelfExpected the data comes later
    // (start-up reads it after the first frame): the section shows its loading rows until setShelf.
    HomeSidebar(AppRouter &router, ShelfDataNotifier *shelf, QWidget *parent = nullptr, bool shelfExpected = false);
    QList<SidebarItem *> items() const;
    SidebarItem *item(const QString &label) const;
    void rebuild();
    void setShelf(ShelfDataNotifier *shelf);

private:
    bool m_listenShutDown = true;
    bool m_shelfExpected = false;
    AppRouter &m_router;
    QPointer<ShelfDataNotifier> m_shelf;
    NavigationSidebar *m_sidebar;
};
