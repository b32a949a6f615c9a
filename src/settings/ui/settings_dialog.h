#pragma once

#include "app/core/app_enums.h"

#include <QSizeF>
#include <QWidget>

#include <functional>

class QSplitter;
class QStackedWidget;
class SidebarItem;

// The title of a settings section ("主题外观" / "Appearance", ...), its icon name, and whether it
// is listed only in development builds.
QString settingPageTitle(SettingPageType type);
QString settingPageIcon(SettingPageType type);
bool settingPageDebugOnly(SettingPageType type);

// The page of a section. Sections whose page does not exist yet show a placeholder.
using SettingsSectionFactory = std::function<QWidget *()>;
void registerSettingsSection(SettingPageType type, SettingsSectionFactory factory);
QWidget *buildSettingsSection(SettingPageType type);

// The settings dialog's size on a window of that logical size: 80 % of each side, from 300 to 800.
QSizeF settingsDialogSize(const QSizeF &window);

// The wide settings page: a resizable menu of sections (150 to 300) and the current section's
// page. Closes itself when the window becomes small.
class SettingsDialogPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsDialogPage(QWidget *parent = nullptr);
    SettingPageType current() const { return m_current; }
    void select(SettingPageType type);
    QList<SidebarItem *> menuItems() const;
    QWidget *currentSectionPage() const;
    QSplitter *splitter() const { return m_splitter; }

private:
    void rebuildMenu();
    void rebuildAll(bool withPage);
    void onWindowSize();

    SettingPageType m_current = SettingPageType::theme;
    QSplitter *m_splitter;
    QWidget *m_menu;
    QWidget *m_pageHost;
    QWidget *m_page = nullptr;
};

// Opens SettingsDialogPage in a dialog sized by settingsDialogSize.
void openSettingsDialog(QWidget *context);
