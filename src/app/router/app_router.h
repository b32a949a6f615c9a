#pragma once

#include "app/core/app_error.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Route names, as the router and its logs know them.
namespace routes {
inline const QString IndexRoute = QStringLiteral("IndexRoute");
inline const QString HomeRoute = QStringLiteral("HomeRoute");
inline const QString BookshelfRoute = QStringLiteral("BookshelfRoute");
inline const QString StatisticsRoute = QStringLiteral("StatisticsRoute");
inline const QString AiChatRoute = QStringLiteral("AiChatRoute");
inline const QString NotesSmall = QStringLiteral("notes_small");
inline const QString NotesRoute = QStringLiteral("NotesRoute");
inline const QString WifiTransferRoute = QStringLiteral("WifiTransferRoute");
inline const QString SettingSmallRoute = QStringLiteral("SettingSmallRoute");
inline const QString NotesBookRoute = QStringLiteral("NotesBookRoute");
inline const QString SecurityRoute = QStringLiteral("SecurityRoute");
inline const QString TxtChapterRuleRoute = QStringLiteral("TxtChapterRuleRoute");
inline const QString StoreManageRoute = QStringLiteral("StoreManageRoute");
inline const QString AboutRoute = QStringLiteral("AboutRoute");
inline const QString TtsEngineRoute = QStringLiteral("TtsEngineRoute");
inline const QString SyncRoute = QStringLiteral("SyncRoute");
inline const QString LogRoute = QStringLiteral("LogRoute");
inline const QString LaboratoryRoute = QStringLiteral("LaboratoryRoute");
inline const QString ThemeRoute = QStringLiteral("ThemeRoute");
inline const QString AiSettingRoute = QStringLiteral("AiSettingRoute");
inline const QString AdvancedSettingRoute = QStringLiteral("AdvancedSettingRoute");
inline const QString ReaderRoute = QStringLiteral("ReaderRoute");
inline const QString AiReaderRoute = QStringLiteral("AiReaderRoute");
inline const QString PdfReaderRoute = QStringLiteral("PdfReaderRoute");
inline const QString ListenRoute = QStringLiteral("ListenRoute");
inline const QString PreviewImageRoute = QStringLiteral("PreviewImageRoute");
} // namespace routes

enum class RouteTransition { standard, adaptive, noTransition, slideFromBottom, fadeIn };
// root: the router's own stack; shell: the nested stack of IndexRoute.
enum class RouteStack { root, shell };
enum class RouteArgsKind { none, required, optional };

// One pushed page: its name, its argument record (empty when none) and an id that stays with
// this page while it is on a stack.
struct RouteData {
    quint64 id = 0;
    QString name;
    std::any args;
};

struct NavigationRequest {
    QString currentName; // the top of the stack the navigation happens on; empty when none
    QString targetName;
    RouteStack stack = RouteStack::root;
};

// A guard lets a navigation go on (true) or stops it (false).
using RouteGuard = std::function<bool(const NavigationRequest &)>;

struct RouteDefinition {
    QString name;
    RouteStack stack = RouteStack::root;
    RouteTransition transition = RouteTransition::standard;
    bool initial = false;
    RouteArgsKind args = RouteArgsKind::none;
    QString path; // the routes addressed by path; empty for the others
    QList<RouteGuard> guards;
};

// A route made with the noTransition flag is a custom route with 0 ms both ways and keeps its
// initial flag; any other is a plain route with the standard transition and never initial.
RouteDefinition defineRoute(const QString &name, RouteStack stack, bool initial = false, bool noTransition = false,
                            RouteArgsKind args = RouteArgsKind::none);
// Every route of the program, in definition order: the shell's children, then the root list.
QList<RouteDefinition> buildRouteTable();

// Told about every navigation of the router it is added to.
class NavigationObserver {
public:
    virtual ~NavigationObserver() = default;
    virtual void didPush(const RouteData &route, RouteStack stack) = 0;
    virtual void didReplace(const RouteData &newRoute, const RouteData &oldRoute, RouteStack stack) = 0;
    virtual void didPop(const RouteData &, RouteStack) {}
};

// "pageView: " + name at Debug on the logger "Tracker" for every pushed or replacing page.
class PageViewObserver : public NavigationObserver {
public:
    void didPush(const RouteData &route, RouteStack stack) override;
    void didReplace(const RouteData &newRoute, const RouteData &oldRoute, RouteStack stack) override;
};

// Logs "onNavigation <current> => <target>" at Debug on its class's logger and lets it go on.
bool navigationLogGuard(const NavigationRequest &request);

// The stack router: the root stack of full-window routes and, inside its IndexRoute page, the
// shell's stack. Runs on the UI thread only. There is at most one IndexRoute on the root stack:
// a shell route pushed while another page is above it goes into that shell after the pages
// above it are popped, or into a new IndexRoute when none is left.
class AppRouter : public QObject {
    Q_OBJECT
public:
    using PopCallback = std::function<void(const QVariant &result)>;

    // Starts with [IndexRoute] and the shell [HomeRoute]; the guard list is [navigationLogGuard]
    // and a PageViewObserver watches it.
    explicit AppRouter(QList<RouteDefinition> table = buildRouteTable(), QObject *parent = nullptr);
    ~AppRouter() override;

    const QList<RouteDefinition> &table() const { return m_table; }
    const RouteDefinition *definition(const QString &name) const;

    QList<RouteData> rootStack() const;
    // The shell stack of the IndexRoute on the root stack; empty when there is none.
    QList<RouteData> shellStack() const;
    QStringList rootNames() const;
    QStringList shellNames() const;
    QList<RouteData> stack(RouteStack stack) const { return stack == RouteStack::root ? rootStack() : shellStack(); }

    // The top of the root stack (the router's current route); empty name when none.
    RouteData current() const;
    // The name of the deepest page shown: the shell's top when IndexRoute is on top, else the root's top.
    QString currentPageName() const;
    // The route hierarchy from the root down to the deepest active page holds that name.
    bool isRouteActive(const QString &name) const;
    bool shellHolds(const QString &name) const;

    // Guards, then the push on the stack that knows the route. False when a guard stopped it.
    // onPopped runs with the page's result when it is popped (a null result when it is removed);
    // an exception from it is logged and does not stop the pop.
    // Throws AppError "Can not navigate to " + name for a route no stack knows.
    bool push(const QString &name, std::any args = {}, PopCallback onPopped = {});
    // Removes the top page of the stack that knows the route, then pushes it.
    bool replace(const QString &name, std::any args = {});
    // The shell first, then the root: true when something was popped.
    bool canPop() const;
    bool maybePop(const QVariant &result = {});
    bool canPopStack(RouteStack stack) const;
    // Pops the top of one stack; false when it holds a single page.
    bool popStack(RouteStack stack, const QVariant &result = {});
    // Pops the shell until its first page is on top.
    void popShellToFirst();
    // The route whose path is given: popped to when it is on its stack, else pushed. Throws
    // AppError "Can not navigate to " + path when no route has that path.
    void navigateToPath(const QString &path);

    void setGuards(QList<RouteGuard> guards) { m_guards = std::move(guards); }
    void addObserver(std::shared_ptr<NavigationObserver> observer) { m_observers.push_back(std::move(observer)); }

Q_SIGNALS:
    // After any change of either stack.
    void changed();

private:
    struct RootEntry {
        RouteData data;
        QList<RouteData> shell;
    };

    RouteData makeData(const QString &name, std::any args);
    // A new shell starts with the table's initial shell page.
    void addInitialShellPage(RootEntry &index);
    const RouteDefinition &require(const QString &name) const;
    bool runGuards(const RouteDefinition &target, RouteStack stack, const QString &currentName) const;
    int indexRoutePosition() const;
    RootEntry *topIndexEntry();
    const RootEntry *topIndexEntry() const;
    void pushUnguarded(const RouteDefinition &def, std::any args, PopCallback onPopped, bool replacing,
                       const std::optional<RouteData> &replaced);
    void completePopped(const RouteData &route, const QVariant &result);
    void notifyPushed(const RouteData &route, RouteStack stack);
    void notifyReplaced(const RouteData &newRoute, const RouteData &oldRoute, RouteStack stack);
    void notifyPopped(const RouteData &route, RouteStack stack);
    void popRootTop(const QVariant &result);

    QList<RouteDefinition> m_table;
    QList<RouteGuard> m_guards;
    std::vector<std::shared_ptr<NavigationObserver>> m_observers;
    QList<RootEntry> m_root;
    std::vector<std::pair<quint64, PopCallback>> m_popCallbacks;
    quint64 m_nextId = 1;
};

// The process-wide router, made on first use.
AppRouter &appRouter();

// The route's argument record of type T. Throws AppError when the route was pushed without it
// or with a record of another kind.
template <class T>
const T &routeArgs(const RouteData &route)
{
    if (const T *args = std::any_cast<T>(&route.args))
        return *args;
    throw AppError(QStringLiteral("route %1 was pushed without its %2 arguments")
                       .arg(route.name, route.args.has_value() ? QStringLiteral("right") : QStringLiteral("required")));
}

// The record when given, else the default one; a record of another kind still fails.
template <class T>
T optionalRouteArgs(const RouteData &route)
{
    if (!route.args.has_value())
        return T {};
    return routeArgs<T>(route);
}

// True when appRouter's current route is ReaderRoute or PdfReaderRoute.
bool isReaderRouteActive();
bool isReaderRouteActive(const AppRouter &router);
// Leaves the reader: clears "reader.lastReadBookCode", then pops the root stack, or when it
// cannot pop replaces the reader with the shell showing BookshelfRoute; logs the stack on "app".
void exitReader();
void exitReader(AppRouter &router);
