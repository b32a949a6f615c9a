#include "app/ui/route_pages.h"

#include "app/router/route_args.h"
#include "app/ui/bottom_navigation_bar.h"
#include "app/ui/home_layout.h"
#include "book/wifi/ui/wifi_transfer_page.h"
#include "i18n/paired_text.h"
#include "settings/ui/privacy_settings_page.h"
#include "view/widgets/elided_label.h"
#include "view/widgets/page_header.h"
#include "view/widgets/route_context.h"
#include "view/widgets/settings_tiles.h"

#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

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

RoutePageFactory placeholder(const char *zh, const char *en, bool withBottomBar = false)
{
    return [zh, en, withBottomBar](const RouteData &, AppRouter &) { return placeholderPage(pairedText(zh, en), withBottomBar); };
}

// The reader pages until the readers exist: the book's title and a back action that leaves the reader.
template <class Args>
RoutePageFactory readerPlaceholder(const char *zh, const char *en)
{
    return [zh, en](const RouteData &route, AppRouter &router) {
        const Args &args = routeArgs<Args>(route);
        auto *back = new QPushButton(QStringLiteral("arrow_back"));
        back->setProperty("variant", QStringLiteral("ghost"));
        back->setProperty("iconButton", true);
        back->setFont(QFont(QStringLiteral("Material Icons")));
        back->setFixedSize(32, 32);
        QObject::connect(back, &QPushButton::clicked, back, [&router] { exitReader(router); });
        PageHeader::Options header;
        header.titleView = new ElidedLabel(args.book.title);
        header.leading = back;
        header.subtitle = new ElidedLabel(pairedText(zh, en));
        auto *page = placeholderPage(QString(), false, false);
        static_cast<QVBoxLayout *>(page->layout())->insertWidget(0, new PageHeader(header));
        return page;
    };
}

QHash<QString, RoutePageFactory> &overrides()
{
    static QHash<QString, RoutePageFactory> table;
    return table;
}

// One page factory per route. A part that builds a route's page puts its factory here.
const QHash<QString, RoutePageFactory> &routePageTable()
{
    using namespace routes;
    static const QHash<QString, RoutePageFactory> table {
        { IndexRoute,
          [](const RouteData &, AppRouter &router) { return new HomeLayout(router); } },
        { HomeRoute, placeholder("首页", "Home", true) },
        { BookshelfRoute, placeholder("书架", "Bookshelf", true) },
        { StatisticsRoute, placeholder("阅读统计", "Statistics", true) },
        { AiChatRoute, placeholder("AI 助手", "AI Chat") },
        { NotesSmall, placeholder("我的笔记", "Notes") },
        { NotesRoute, placeholder("我的笔记", "Notes") },
        { WifiTransferRoute,
          [](const RouteData &route, AppRouter &) {
              return new WifiTransferPage(routeArgs<WifiTransferRouteArgs>(route).tagId);
          } },
        { SettingSmallRoute, placeholder("我的", "Profile", true) },
        { NotesBookRoute,
          [](const RouteData &route, AppRouter &) {
              routeArgs<NotesBookRouteArgs>(route);
              return placeholderPage(pairedText("笔记", "Notes"));
          } },
        { SecurityRoute, [](const RouteData &, AppRouter &) { return new PrivacySettingsPage; } },
        { TxtChapterRuleRoute, placeholder("TXT 分章规则", "TXT Rule") },
        { StoreManageRoute, placeholder("存储管理", "Storage") },
        { AboutRoute, placeholder("关于", "About") },
        { TtsEngineRoute, placeholder("语音朗读", "TTS") },
        { SyncRoute, placeholder("数据同步", "Sync") },
        { LogRoute, placeholder("日志", "Logs") },
        { LaboratoryRoute, placeholder("实验室", "Laboratory") },
        { ThemeRoute, placeholder("主题外观", "Appearance") },
        { AiSettingRoute,
          [](const RouteData &route, AppRouter &) {
              optionalRouteArgs<AiSettingRouteArgs>(route);
              return placeholderPage(pairedText("AI 助手", "AI"));
          } },
        { AdvancedSettingRoute, placeholder("更多设置", "More Settings") },
        { ReaderRoute, readerPlaceholder<ReaderRouteArgs>("阅读器尚未提供", "The reader is not available yet") },
        { AiReaderRoute,
          [](const RouteData &route, AppRouter &) {
              optionalRouteArgs<AiReaderRouteArgs>(route);
              return placeholderPage(pairedText("AI 助手", "AI Assistant"));
          } },
        { PdfReaderRoute, readerPlaceholder<PdfReaderRouteArgs>("PDF 阅读器尚未提供", "The PDF reader is not available yet") },
        { ListenRoute, placeholder("我的听书", "Listen") },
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
    if (const auto it = overrides().find(routeName); it != overrides().end())
        return *it;
    return routePageTable().value(routeName);
}

void registerRoutePage(const QString &routeName, RoutePageFactory factory)
{
    if (factory)
        overrides().insert(routeName, std::move(factory));
    else
        overrides().remove(routeName);
}
