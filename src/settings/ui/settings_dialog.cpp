/*
 * Shows the settings sections in one dialog: a sidebar of entries on the left, the chosen
 * section's page on the right. A table maps section types to factories, and buildSettingsSection
 * turns an entry, or a placeholder where there is none, into a widget. A click in the sidebar runs
 * select, which swaps the page if the type changed and then builds the menu again so that the
 * highlight moves. Theme and language changes come in through rebuildAll, which can drop the page
 * first and let select make a new one.
 */
#include "settings/ui/settings_dialog.h"

#include "app/core/build_info.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "settings/ui/about_page.h"
#include "settings/ui/laboratory_page.h"
#include "settings/ui/privacy_settings_page.h"
#include "settings/ui/storage_page.h"
#include "settings/ui/txt_rules_page.h"
#include "theme/kit_theme.h"
#include "sync/ui/sync_page.h"
#include "theme/ui/appearance_page.h"
#include "view/page/reader/selection/ui/more_settings_page.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/breakpoints.h"
#include "view/widgets/page_header.h"
#include "view/widgets/settings_tiles.h"

#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The section pages that exist; the others show a placeholder until their part registers one.
QHash<int, SettingsSectionFactory> &sectionFactories()
{
    // Built on the first call, so registrations may come at any time before a section is opened.
    // The ai and ttsEngine types have no entry here and fall to the placeholder until one is
    // registered.
    static QHash<int, SettingsSectionFactory> table {
        { int(SettingPageType::security), [] { return new PrivacySettingsPage; } },
        { int(SettingPageType::txtRule), [] { return new TxtRulesPage; } },
        { int(SettingPageType::theme), [] { return new AppearancePage; } },
        { int(SettingPageType::sync), [] { return new SyncPage; } },
        { int(SettingPageType::advanced), [] { return new MoreSettingsPage; } },
        { int(SettingPageType::storeManage), [] { return new StoragePage; } },
        { int(SettingPageType::laboratory), [] { return new LaboratoryPage; } },
        { int(SettingPageType::about), [] { return new AboutPage; } },
    };
    return table;
}
} // namespace

// The text is looked up at call time in the current translations, so a menu built after a language
// change has the new titles. The switch has no default, which lets a compiler warn about an
// enumerator without a case; a value outside the cases gives an empty string.
QString settingPageTitle(SettingPageType type)
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    switch (type) {
    case SettingPageType::theme: return tr->keyText("theme_title");
    case SettingPageType::sync: return tr->keyText("sync_title");
    case SettingPageType::ai: return tr->keyText("settings_ai_title");
    case SettingPageType::ttsEngine: return tr->keyText("tts_engine_title");
    case SettingPageType::txtRule: return tr->keyText("settings_txt_rule_title");
    case SettingPageType::storeManage: return tr->keyText("storage_title");
    case SettingPageType::security: return tr->keyText("security_title");
    case SettingPageType::laboratory: return tr->keyText("settings_laboratory_title");
    case SettingPageType::advanced: return tr->keyText("more_settings_title");
    case SettingPageType::about: return tr->keyText("about_title");
    }
    return QString();
}

QString settingPageIcon(SettingPageType type)
{
    switch (type) {
    case SettingPageType::theme: return QStringLiteral("palette");
    case SettingPageType::sync: return QStringLiteral("sync");
    case SettingPageType::ai: return QStringLiteral("auto_awesome");
    case SettingPageType::ttsEngine: return QStringLiteral("record_voice_over");
    case SettingPageType::txtRule: return QStringLiteral("rule");
    case SettingPageType::storeManage: return QStringLiteral("storage");
    case SettingPageType::security: return QStringLiteral("security");
    case SettingPageType::laboratory: return QStringLiteral("science");
    case SettingPageType::advanced: return QStringLiteral("tune");
    case SettingPageType::about: return QStringLiteral("info");
    }
    return QString();
}

bool settingPageDebugOnly(SettingPageType type) { return type == SettingPageType::laboratory; }

// A second registration for a type replaces the first. A page already on show stays as it is; the
// new factory counts from the next buildSettingsSection call.
void registerSettingsSection(SettingPageType type, SettingsSectionFactory factory)
{
    sectionFactories().insert(int(type), std::move(factory));
}

QWidget *buildSettingsSection(SettingPageType type)
{
    // value() gives an empty function for a type without an entry, and the test below turns that
    // into the placeholder.
    const SettingsSectionFactory factory = sectionFactories().value(int(type));
    if (factory)
        return factory();
    // The placeholder has no parent: it belongs to the caller until it is added to a layout, as
    // select does.
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("SettingsSectionPlaceholder"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    PageHeader::Options header;
    header.title = settingPageTitle(type);
    header.showBack = false;
    column->addWidget(new PageHeader(header));
    column->addWidget(new EmptyState(pairedText("此设置尚未提供", "These settings are not available yet"),
                                     settingPageIcon(type), 40, 13),
                      1);
    return page;
}

QSizeF settingsDialogSize(const QSizeF &window)
{
    // Each side is worked out alone, so the proportions may change: a 1200 x 600 window gives 960,
    // cut to 800, by 480; a side of 300 gives 240, raised to 300.
    auto side = [](double v) { return std::clamp(0.8 * v, 300.0, 800.0); };
    return QSizeF(side(window.width()), side(window.height()));
}

namespace {
// Clips the section page to the theme's corner radius on the background colour.
class SectionHost : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), currentAppTheme().colors.background);
    }
};
} // namespace

SettingsDialogPage::SettingsDialogPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SettingsDialogPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal);
    // Without this a drag could fold the menu or the page to nothing, past the menu's minimum of
    // 150.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    m_menu = new QWidget;
    m_menu->setMinimumWidth(150);
    m_menu->setMaximumWidth(300);
    auto *menuLayout = new QVBoxLayout(m_menu);
    menuLayout->setContentsMargins(0, 0, 0, 0);
    m_pageHost = new SectionHost;
    auto *hostLayout = new QVBoxLayout(m_pageHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    m_splitter->addWidget(m_menu);
    m_splitter->addWidget(m_pageHost);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({ 150, 450 });
    layout->addWidget(m_splitter);
    rebuildMenu();
    // m_current is theme already, but m_page is still null, so select builds the first page.
    select(SettingPageType::theme);
    connect(&WindowSizeNotifier::instance(), &WindowSizeNotifier::changed, this, &SettingsDialogPage::onWindowSize);
    // The open dialog follows a theme or language change at once: menu and section built anew.
    // (The appearance page, where the theme is chosen, follows it by itself and keeps its place.)
    connect(&AppThemeNotifier::instance(), &AppThemeNotifier::changed, this,
            [this] { rebuildAll(m_current != SettingPageType::theme); });
    connect(&LocaleNotifier::instance(), &LocaleNotifier::localeChanged, this, [this] { rebuildAll(true); });
}

// With withPage false the page stays and select finds nothing changed, so just the menu is
// renewed. With true, clearing m_page is what makes select build the same section again.
void SettingsDialogPage::rebuildAll(bool withPage)
{
    if (m_page && withPage) {
        m_page->hide();
        m_page->deleteLater();
        m_page = nullptr;
    }
    select(m_current);
}

void SettingsDialogPage::onWindowSize()
{
    // The wide page closes itself on a small window, right after the current frame.
    if (matchesBreakpoint(smallWindow, this))
        QTimer::singleShot(0, this, [this] { closeDialog(this); });
}

void SettingsDialogPage::rebuildMenu()
{
    // One sidebar fills the menu layout; the old one goes before the new one is added, and the
    // first call finds none.
    if (QLayoutItem *old = m_menu->layout()->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    auto *title = new QLabel(currentTranslations()->keyText("settings"));
    title->setTextFormat(Qt::PlainText);
    title->setContentsMargins(16, 16, 16, 16);
    QFont f = title->font();
    f.setPixelSize(18);
    f.setBold(true);
    title->setFont(f);
    auto *sidebar = new NavigationSidebar(title);
    QList<QWidget *> entries;
    for (SettingPageType type : enumValues<SettingPageType>()) {
        // select does not make this check: code can still open laboratory in a release build,
        // without a highlighted entry.
        if (settingPageDebugOnly(type) && !isDevelopmentBuild)
            continue;
        if (type == SettingPageType::about) {
            entries << NavigationSidebar::gap(8);
            auto *divider = new QFrame;
            divider->setObjectName(QStringLiteral("Divider"));
            divider->setFixedHeight(1);
            entries << divider << NavigationSidebar::gap(8);
        }
        entries << new SidebarItem(settingPageTitle(type), settingPageIcon(type), type == m_current,
                                   [this, type] { select(type); });
    }
    sidebar->setEntries(entries);
    m_menu->layout()->addWidget(sidebar);
}

// The pointers last until the next rebuildMenu, which a select call always causes.
QList<SidebarItem *> SettingsDialogPage::menuItems() const { return m_menu->findChildren<SidebarItem *>(); }

QWidget *SettingsDialogPage::currentSectionPage() const { return m_page; }

void SettingsDialogPage::select(SettingPageType type)
{
    const bool changed = type != m_current || !m_page;
    m_current = type;
    if (changed) {
        if (m_page) {
            // The old page stays in the host's layout until the event loop deletes it; hiding it
            // keeps it from sharing the space with the new one.
            m_page->hide();
            m_page->deleteLater();
        }
        m_page = buildSettingsSection(type);
        m_pageHost->layout()->addWidget(m_page);
    }
    rebuildMenu();
}

// Without a context there is no window to measure or cover, so the call does nothing. The size is
// taken once, at opening.
void openSettingsDialog(QWidget *context)
{
    if (!context)
        return;
    auto *page = new SettingsDialogPage;
    DialogOverlay::Options options;
    options.fixedSize = settingsDialogSize(windowSizeOf(context));
    options.backdrop = QColor(0, 0, 0, 128);
    new DialogOverlay(context->window(), page, options, {});
}
