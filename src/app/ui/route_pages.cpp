#include "app/ui/route_pages.h"

#include "app/router/route_args.h"
#include "app/ui/bottom_navigation_bar.h"
#include "app/ui/home_layout.h"
#include "app/window/window_geometry.h"
#include "book/wifi/ui/wifi_transfer_page.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "settings/ui/about_page.h"
#include "settings/ui/laboratory_page.h"
#include "settings/ui/log_viewer_page.h"
#include "settings/ui/privacy_settings_page.h"
#include "settings/ui/profile_pages.h"
#include "settings/ui/storage_page.h"
#include "settings/ui/txt_rules_page.h"
#include "statistics/ui/statistics_routes.h"
#include "theme/ui/appearance_page.h"
#include "view/page/reader/selection/ui/more_settings_page.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/elided_label.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_header.h"
#include "view/widgets/route_context.h"
#include "view/widgets/settings_tiles.h"
#include "sync/ui/sync_page.h"

#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Stacks the optional header, the message and the optional tab bar without gaps. The message has
// the one stretch factor, which pushes the bar to the foot. readerPlaceholder turns the header off
// and inserts its own, relying on the layout being a QVBoxLayout.
QWidget *placeholderPage(const QString &title, bool withBottomBar, bool withHeader)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("PlaceholderPage"));
    page->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (withHeader) {
        PageHeader::Options header;
        header.title = title;
        column->addWidget(new PageHeader(header));
    }
    column->addWidget(new EmptyState(pairedText("此页面尚未提供", "This page is not available yet"),
                                     QStringLiteral("construction"), 40, 13),
                      1);
    if (withBottomBar)
        column->addWidget(new BottomNavigationBar);
    return page;
}

namespace {

// The title is read when the page is built, in the language of that moment.
using PageTitle = QString (*)();

RoutePageFactory placeholder(PageTitle title, bool withBottomBar = false)
{
    // The function pointer is captured, not its result. The table is built once, so a stored
    // string would stay in the language of that first moment.
    return [title, withBottomBar](const RouteData &, AppRouter &) { return placeholderPage(title(), withBottomBar); };
}

// The reader pages until the readers exist: the book's title and a back action that leaves the reader.
template <class Args>
RoutePageFactory readerPlaceholder(const char *zh, const char *en)
{
    // Captures the bare pointers, and the factory lives on in a static table, so both texts must
    // be string literals or otherwise last as long as the program.
    return [zh, en](const RouteData &route, AppRouter &router) {
        const Args &args = routeArgs<Args>(route);
        auto *back = ghostButton(QStringLiteral("arrow_back"));
        back->setProperty("iconButton", true);
        back->setFont(materialIconFont(20));
        back->setFixedSize(32, 32);
        // With the button as context, the connection ends when the button is destroyed. The
        // handler holds the router by reference, so the router must outlive the page.
        QObject::connect(back, &QPushButton::clicked, back, [&router] { exitReader(router); });
        PageHeader::Options header;
        header.titleView = new ElidedLabel(args.book.title);
        header.leading = back;
        header.subtitle = new ElidedLabel(pairedText(zh, en));
        auto *page = placeholderPage(QString(), false, false);
        // Index 0 puts the header above the message that placeholderPage has already added.
        static_cast<QVBoxLayout *>(page->layout())->insertWidget(0, new PageHeader(header));
        // It plays the reader's part for the window: the reader geometry is saved while it shows,
        // and leaving it for the shell brings the main geometry back (not when another reader
        // took its place).
        setReaderOpen(true);
        // The page's widget part is already gone when destroyed is emitted, so the handler uses
        // nothing but the router. It asks for the route active at that moment: when one reader
        // replaces another, the new page has set the flag, and clearing it here would undo that.
        // The router must have changed its route before the old page is deleted for this to work.
        QObject::connect(page, &QObject::destroyed, [&router] {
            if (!isReaderRouteActive(router)) {
                setReaderOpen(false);
                applyMainWindowGeometry();
            }
        });
        return page;
    };
}

QHash<QString, RoutePageFactory> &overrides()
{
    // Created on the first call, so factories can be registered at any time, even before other
    // static objects are set up. The reference lets registerRoutePage change the table in place.
    static QHash<QString, RoutePageFactory> table;
    return table;
}

// One page factory per route. A part that builds a route's page puts its factory here.
const QHash<QString, RoutePageFactory> &routePageTable()
{
    using namespace routes;
    // Built once, on the first lookup that no override answers, and constant from then on; changes
    // at run time go through registerRoutePage. Handlers that need the router, such as the one for
    // IndexRoute, get it with each call, so the table is not tied to one router.
    static const QHash<QString, RoutePageFactory> table {
        { IndexRoute,
          [](const RouteData &, AppRouter &router) { return new HomeLayout(router); } },
        { HomeRoute, [](const RouteData &, AppRouter &) { return homeRoutePage(); } },
        { BookshelfRoute, placeholder([] { return currentTranslations()->keyText("bottom_navbar_bookshelf"); }, true) },
        { StatisticsRoute, [](const RouteData &, AppRouter &) { return statisticsRoutePage(); } },
        { AiChatRoute, placeholder([] { return currentTranslations()->keyText("ai_chat"); }) },
        { NotesSmall, placeholder([] { return currentTranslations()->keyText("notes"); }) },
        { NotesRoute, placeholder([] { return currentTranslations()->keyText("notes"); }) },
        { WifiTransferRoute,
          [](const RouteData &route, AppRouter &) {
              return new WifiTransferPage(routeArgs<WifiTransferRouteArgs>(route).tagId);
          } },
        { SettingSmallRoute, [](const RouteData &, AppRouter &) { return new ProfileTabPage; } },
        { NotesBookRoute,
          [](const RouteData &route, AppRouter &) {
              routeArgs<NotesBookRouteArgs>(route);
              return placeholderPage(currentTranslations()->keyText("notes_page_title"));
          } },
        { SecurityRoute, [](const RouteData &, AppRouter &) { return new PrivacySettingsPage; } },
        { TxtChapterRuleRoute, [](const RouteData &, AppRouter &) { return new TxtRulesPage; } },
        { StoreManageRoute, [](const RouteData &, AppRouter &) { return new StoragePage; } },
        { AboutRoute, [](const RouteData &, AppRouter &) { return new AboutPage; } },
        { TtsEngineRoute, placeholder([] { return currentTranslations()->keyText("tts_engine_title"); }) },
        { SyncRoute, [](const RouteData &, AppRouter &) { return new SyncPage; } },
        { LogRoute, [](const RouteData &, AppRouter &) { return new LogViewerPage; } },
        { LaboratoryRoute, [](const RouteData &, AppRouter &) { return new LaboratoryPage; } },
        { ThemeRoute, [](const RouteData &, AppRouter &) { return new AppearancePage; } },
        { AiSettingRoute,
          [](const RouteData &route, AppRouter &) {
              optionalRouteArgs<AiSettingRouteArgs>(route);
              return placeholderPage(currentTranslations()->keyText("ai_title"));
          } },
        { AdvancedSettingRoute, [](const RouteData &, AppRouter &) { return new MoreSettingsPage; } },
        { ReaderRoute, readerPlaceholder<ReaderRouteArgs>("阅读器尚未提供", "The reader is not available yet") },
        { AiReaderRoute,
          [](const RouteData &route, AppRouter &) {
              optionalRouteArgs<AiReaderRouteArgs>(route);
              return placeholderPage(currentTranslations()->keyText("ai_reader_title"));
          } },
        { PdfReaderRoute, readerPlaceholder<PdfReaderRouteArgs>("PDF 阅读器尚未提供", "The PDF reader is not available yet") },
        { ListenRoute, placeholder([] { return currentTranslations()->keyText("listen"); }) },
        { PreviewImageRoute,
          [](const RouteData &route, AppRouter &) {
              routeArgs<PreviewImageRouteArgs>(route);
              return placeholderPage(pairedText("图片预览", "Image Preview"));
          } },
    };
    return table;
}

} // namespace

RoutePageFactory routePageFactory(const QString &routeName)
{
    // An override hides the table's entry for the same route. The factory is returned as a copy,
    // so later changes to the overrides do not affect a caller that already has one.
    if (const auto it = overrides().find(routeName); it != overrides().end())
        return *it;
    // A name in neither table gives a default-constructed, empty factory, so a caller that may
    // pass unknown names must test the result before calling it.
    return routePageTable().value(routeName);
}

// Registering a route twice keeps the later factory. An empty factory removes the override, which
// brings the table's own page back. Pages already built stay as they are, since the table is read
// at lookup.
void registerRoutePage(const QString &routeName, RoutePageFactory factory)
{
    if (factory)
        overrides().insert(routeName, std::move(factory));
    else
        overrides().remove(routeName);
}
