/*
 * Keeps the program's pages on two levels: a root stack, and a shell stack stored inside the
 * IndexRoute entry of that root stack. A navigation looks its route up in the table, runs the
 * guards, changes the stacks, tells the observers and emits changed() last. Each page gets its own
 * id, which ties it to the callback waiting for its result in m_popCallbacks. The route table, the
 * log texts of the argument records and the way out of the reader are also built here.
 */
#include "app/router/app_router.h"

#include "app/core/logger.h"
#include "app/router/route_args.h"
#include "app/router/router_settings.h"

#include <algorithm>

namespace {

// An absent value prints as "null" while an empty string prints as nothing, so the two stay
// distinct in the log.
QString optionalText(const std::optional<QString> &text) { return text ? *text : QStringLiteral("null"); }

// Shared by both reader records; all it needs from Book is a toString(). The four values go in
// through one arg() call, so a "%1" inside a book's text is not taken for a placeholder.
template <class Book>
QString readerArgsText(const char *record, const std::optional<QString> &key, const Book &book,
                       const std::optional<BookNotes> &bookmark)
{
    return QStringLiteral("%1{key: %2, book: %3, bookmark: %4}")
        .arg(QLatin1String(record), optionalText(key), book.toString(),
             bookmark ? bookmark->toString() : QStringLiteral("null"));
}

} // namespace

QString ReaderRouteArgs::toString() const { return readerArgsText("ReaderRouteArgs", key, book, bookmark); }
QString PdfReaderRouteArgs::toString() const { return readerArgsText("PdfReaderRouteArgs", key, book, bookmark); }

QString PreviewImageRouteArgs::toString() const
{
    return QStringLiteral("PreviewImageRouteArgs{key: %1, path: %2}").arg(optionalText(key), path);
}

QString AiReaderRouteArgs::toString() const
{
    return QStringLiteral("AiReaderRouteArgs{key: %1, initialText: %2}").arg(optionalText(key), optionalText(initialText));
}

QString AiSettingRouteArgs::toString() const
{
    return QStringLiteral("AiSettingRouteArgs{key: %1, fromSetting: %2}")
        .arg(optionalText(key), fromSetting ? QStringLiteral("true") : QStringLiteral("false"));
}

QString NotesBookRouteArgs::toString() const
{
    // The first arg() call fills %1 to %4 together; each later call fills the lowest number left,
    // so left, top, right, bottom and showSearch must stay in this order. The controller is shown
    // only as present or "null".
    return QStringLiteral("NotesBookRouteArgs{key: %1, bookId: %2, showAppBar: %3, controller: %4, padding: "
                          "EdgeInsets(%5, %6, %7, %8), showSearch: %9}")
        .arg(optionalText(key), bookId, showAppBar ? QStringLiteral("true") : QStringLiteral("false"),
             controller ? QStringLiteral("controller") : QStringLiteral("null"))
        .arg(padding.left())
        .arg(padding.top())
        .arg(padding.right())
        .arg(padding.bottom())
        .arg(showSearch ? QStringLiteral("true") : QStringLiteral("false"));
}

QString WifiTransferRouteArgs::toString() const
{
    return QStringLiteral("WifiTransferRouteArgs{key: %1, tagId: %2}").arg(optionalText(key), tagId);
}

RouteDefinition defineRoute(const QString &name, RouteStack stack, bool initial, bool noTransition, RouteArgsKind args)
{
    RouteDefinition def;
    def.name = name;
    def.stack = stack;
    def.args = args;
    if (noTransition) {
        def.transition = RouteTransition::noTransition;
        def.initial = initial;
    } else {
        def.transition = RouteTransition::standard;
        def.initial = false;
    }
    return def;
}

QList<RouteDefinition> buildRouteTable()
{
    using namespace routes;
    const auto shell = RouteStack::shell;
    const auto root = RouteStack::root;
    QList<RouteDefinition> table;
    // HomeRoute is the only shell route here with the initial flag, which makes it the first page
    // of a new shell.
    table << defineRoute(HomeRoute, shell, true, true) << defineRoute(BookshelfRoute, shell, false, true)
          << defineRoute(StatisticsRoute, shell, false, true) << defineRoute(AiChatRoute, shell, false, true);
    // Filled in by hand because defineRoute() can set neither the adaptive transition nor a path.
    // It is the only route in this table that navigateToPath() can find.
    RouteDefinition notesSmall;
    notesSmall.name = NotesSmall;
    notesSmall.stack = shell;
    notesSmall.transition = RouteTransition::adaptive;
    notesSmall.path = NotesSmall;
    table << notesSmall << defineRoute(NotesRoute, shell, false, true)
          << defineRoute(WifiTransferRoute, shell, false, false, RouteArgsKind::required)
          << defineRoute(SettingSmallRoute, shell, false, true)
          << defineRoute(NotesBookRoute, shell, false, false, RouteArgsKind::required);
    for (const QString &name : { SecurityRoute, TxtChapterRuleRoute, StoreManageRoute, AboutRoute, TtsEngineRoute,
                                 SyncRoute, LogRoute, LaboratoryRoute, ThemeRoute })
        table << defineRoute(name, shell);
    table << defineRoute(AiSettingRoute, shell, false, false, RouteArgsKind::optional)
          << defineRoute(AdvancedSettingRoute, shell);

    RouteDefinition index;
    index.name = IndexRoute;
    index.stack = root;
    index.transition = RouteTransition::noTransition;
    index.initial = true;
    table << index << defineRoute(ReaderRoute, root, false, true, RouteArgsKind::required);
    // For root routes whose transition defineRoute() cannot express, such as the slide from the
    // bottom.
    auto custom = [&](const QString &name, RouteTransition transition, RouteArgsKind args) {
        RouteDefinition def;
        def.name = name;
        def.stack = root;
        def.transition = transition;
        def.args = args;
        return def;
    };
    table << custom(AiReaderRoute, RouteTransition::slideFromBottom, RouteArgsKind::optional)
          << defineRoute(PdfReaderRoute, root, false, true, RouteArgsKind::required)
          << custom(ListenRoute, RouteTransition::slideFromBottom, RouteArgsKind::none)
          << custom(PreviewImageRoute, RouteTransition::fadeIn, RouteArgsKind::required);
    return table;
}

void PageViewObserver::didPush(const RouteData &route, RouteStack)
{
    if (!route.name.isEmpty())
        Logger::get(QStringLiteral("Tracker")).debug(QStringLiteral("pageView: ") + route.name);
}

// A replacing page counts as a view like a pushed one. Pops are not logged, since didPop() keeps
// its empty default.
void PageViewObserver::didReplace(const RouteData &newRoute, const RouteData &, RouteStack stack)
{
    didPush(newRoute, stack);
}

namespace {
// Serves only as the type argument of classLogger, as the guard is a plain function with no class
// of its own.
struct NavigationLogGuard {};
} // namespace

bool navigationLogGuard(const NavigationRequest &request)
{
    classLogger<NavigationLogGuard>().debug(QStringLiteral("onNavigation ") + request.currentName
                                            + QStringLiteral(" => ") + request.targetName);
    return true;
}

// Builds the first stacks directly, without guards or observers, so no page view is logged for the
// starting pages. With the default table IndexRoute gets id 1 and HomeRoute id 2.
AppRouter::AppRouter(QList<RouteDefinition> table, QObject *parent) : QObject(parent), m_table(std::move(table))
{
    m_guards << navigationLogGuard;
    m_observers.push_back(std::make_shared<PageViewObserver>());
    RootEntry index;
    index.data = makeData(routes::IndexRoute, {});
    addInitialShellPage(index);
    m_root << index;
}

AppRouter::~AppRouter() = default;

const RouteDefinition *AppRouter::definition(const QString &name) const
{
    for (const RouteDefinition &def : m_table)
        if (def.name == name)
            return &def;
    return nullptr;
}

// Throws before a guard has run or a stack has changed, so an unknown name leaves the router as it
// was.
const RouteDefinition &AppRouter::require(const QString &name) const
{
    const RouteDefinition *def = definition(name);
    if (!def)
        throw AppError(QStringLiteral("Can not navigate to ") + name);
    return *def;
}

// Ids start at 1 and are not reused, so two pages of the same route stay distinct and a default
// RouteData, with id 0, matches no callback.
RouteData AppRouter::makeData(const QString &name, std::any args)
{
    return RouteData { m_nextId++, name, std::move(args) };
}

// Takes the first initial shell route in table order. A table without one leaves the shell empty,
// which is why readers of the shell's last page check for that.
void AppRouter::addInitialShellPage(RootEntry &index)
{
    for (const RouteDefinition &def : m_table)
        if (def.stack == RouteStack::shell && def.initial) {
            index.shell << makeData(def.name, {});
            return;
        }
}

QList<RouteData> AppRouter::rootStack() const
{
    QList<RouteData> out;
    for (const RootEntry &e : m_root)
        out << e.data;
    return out;
}

// Finds the shell even while other root pages cover it, unlike topIndexEntry(), which wants
// IndexRoute on top.
QList<RouteData> AppRouter::shellStack() const
{
    const int i = indexRoutePosition();
    return i < 0 ? QList<RouteData>() : m_root[i].shell;
}

namespace {
QStringList namesOf(const QList<RouteData> &stack)
{
    QStringList out;
    for (const RouteData &r : stack)
        out << r.name;
    return out;
}
} // namespace

QStringList AppRouter::rootNames() const { return namesOf(rootStack()); }
QStringList AppRouter::shellNames() const { return namesOf(shellStack()); }

RouteData AppRouter::current() const { return m_root.isEmpty() ? RouteData() : m_root.last().data; }

QString AppRouter::currentPageName() const
{
    if (const RootEntry *index = topIndexEntry())
        return index->shell.isEmpty() ? index->data.name : index->shell.last().name;
    return current().name;
}

// With IndexRoute on top and the shell [HomeRoute, AboutRoute], IndexRoute and AboutRoute are
// active but HomeRoute is not.
bool AppRouter::isRouteActive(const QString &name) const
{
    if (current().name == name)
        return true;
    const RootEntry *index = topIndexEntry();
    return index && !index->shell.isEmpty() && index->shell.last().name == name;
}

bool AppRouter::shellHolds(const QString &name) const
{
    // One local copy, so that begin() and end() belong to the same list; two calls of shellStack()
    // would give iterators of two different lists.
    const QList<RouteData> shell = shellStack();
    return std::any_of(shell.begin(), shell.end(), [&](const RouteData &r) { return r.name == name; });
}

int AppRouter::indexRoutePosition() const
{
    for (int i = 0; i < m_root.size(); ++i)
        if (m_root[i].data.name == routes::IndexRoute)
            return i;
    return -1;
}

// The pointer leads into m_root and must not be used after an entry is added to or taken from that
// list.
AppRouter::RootEntry *AppRouter::topIndexEntry()
{
    return !m_root.isEmpty() && m_root.last().data.name == routes::IndexRoute ? &m_root.last() : nullptr;
}

const AppRouter::RootEntry *AppRouter::topIndexEntry() const
{
    return !m_root.isEmpty() && m_root.last().data.name == routes::IndexRoute ? &m_root.last() : nullptr;
}

// The router's guards run before the route's own, and the first refusal ends the check. Empty
// guards are skipped, since calling an empty std::function throws.
bool AppRouter::runGuards(const RouteDefinition &target, RouteStack stack, const QString &currentName) const
{
    const NavigationRequest request { currentName, target.name, stack };
    for (const RouteGuard &guard : m_guards)
        if (guard && !guard(request))
            return false;
    for (const RouteGuard &guard : target.guards)
        if (guard && !guard(request))
            return false;
    return true;
}

void AppRouter::notifyPushed(const RouteData &route, RouteStack stack)
{
    for (const auto &o : m_observers)
        o->didPush(route, stack);
}

void AppRouter::notifyReplaced(const RouteData &newRoute, const RouteData &oldRoute, RouteStack stack)
{
    for (const auto &o : m_observers)
        o->didReplace(newRoute, oldRoute, stack);
}

void AppRouter::notifyPopped(const RouteData &route, RouteStack stack)
{
    for (const auto &o : m_observers)
        o->didPop(route, stack);
}

// Hands the result to the page's pusher, if it left a callback. Pages pushed without one are not
// in the list, so finding nothing is normal.
void AppRouter::completePopped(const RouteData &route, const QVariant &result)
{
    auto it = std::find_if(m_popCallbacks.begin(), m_popCallbacks.end(), [&](const auto &p) { return p.first == route.id; });
    if (it == m_popCallbacks.end())
        return;
    // The callback leaves the list before it runs: it may navigate itself, which can change
    // m_popCallbacks, and it must not run a second time.
    PopCallback callback = std::move(it->second);
    m_popCallbacks.erase(it);
    if (!callback)
        return;
    // The pop is under way: a failing pusher is logged and the stacks still change as asked.
    try {
        callback(result);
    } catch (...) {
        Logger::get(QStringLiteral("router")).error(QStringLiteral("the pusher of ") + route.name
                                                        + QStringLiteral(" failed on its result"),
                                                    std::current_exception());
    }
}

// Needs a non-empty root stack; its callers check that. If the entry is an IndexRoute, its shell
// pages go with it: their callbacks run first, from the bottom up, with a null result, and only
// the entry itself receives the given result. Emitting changed() is left to the caller.
void AppRouter::popRootTop(const QVariant &result)
{
    RootEntry top = m_root.takeLast();
    for (const RouteData &page : top.shell)
        completePopped(page, {});
    completePopped(top.data, result);
    notifyPopped(top.data, RouteStack::root);
}

// The common second half of push() and replace(), entered once the guards have agreed. It may pop
// covering pages on the way to the target stack, and their callbacks and observers then run before
// the new page is in place.
void AppRouter::pushUnguarded(const RouteDefinition &def, std::any args, PopCallback onPopped, bool replacing,
                              const std::optional<RouteData> &replaced)
{
    const RouteData data = makeData(def.name, std::move(args));
    if (onPopped)
        m_popCallbacks.emplace_back(data.id, std::move(onPopped));
    RouteStack stack = def.stack;
    if (def.stack == RouteStack::root) {
        RootEntry entry;
        entry.data = data;
        if (def.name == routes::IndexRoute) {
            // Only one shell: an IndexRoute already on the stack comes back to the top.
            const int existing = indexRoutePosition();
            if (existing >= 0) {
                // With [IndexRoute, ReaderRoute, ListenRoute] the position is 0, so ListenRoute
                // and then ReaderRoute are popped and the existing shell keeps its pages.
                while (m_root.size() > existing + 1)
                    popRootTop({});
                Q_EMIT changed();
                return;
            }
            addInitialShellPage(entry);
        }
        m_root << entry;
    } else {
        const int index = indexRoutePosition();
        if (index >= 0) {
            // A shell page would be hidden under whatever covers IndexRoute, so those root pages
            // are popped first.
            while (m_root.size() > index + 1)
                popRootTop({});
            m_root.last().shell << data;
        } else {
            // No shell is left, so a new one is made holding just the requested page; the table's
            // initial page is not put beneath it.
            RootEntry entry;
            entry.data = makeData(routes::IndexRoute, {});
            entry.shell << data;
            m_root << entry;
            stack = RouteStack::shell;
        }
    }
    // When replace() found nothing to remove, the new page is reported as a plain push.
    if (replacing && replaced)
        notifyReplaced(data, *replaced, stack);
    else
        notifyPushed(data, stack);
    Q_EMIT changed();
}

bool AppRouter::push(const QString &name, std::any args, PopCallback onPopped)
{
    const RouteDefinition &def = require(name);
    // Guards see the top of the stack being changed. From IndexRoute showing HomeRoute, a push of
    // AboutRoute is logged as "HomeRoute => AboutRoute", one of ReaderRoute as "IndexRoute =>
    // ReaderRoute".
    const QString currentName = def.stack == RouteStack::shell ? currentPageName() : current().name;
    if (!runGuards(def, def.stack, currentName))
        return false;
    // The arguments are passed on without a check against def.args; a missing or wrong record
    // shows up when the page asks for it through routeArgs().
    pushUnguarded(def, std::move(args), std::move(onPopped), false, std::nullopt);
    return true;
}

// Removes first and pushes second, after the guards, so a refusal costs no page. With [IndexRoute,
// ReaderRoute] and a shell route as target, ReaderRoute goes and the new page lands on top of the
// existing shell.
bool AppRouter::replace(const QString &name, std::any args)
{
    const RouteDefinition &def = require(name);
    // The stack that knows the route: the shell when it is on top and the route is one of its
    // pages, otherwise the root.
    RootEntry *index = topIndexEntry();
    const bool inShell = def.stack == RouteStack::shell && index;
    const QString currentName = inShell ? currentPageName() : current().name;
    if (!runGuards(def, def.stack, currentName))
        return false;
    std::optional<RouteData> removed;
    if (inShell) {
        if (!index->shell.isEmpty()) {
            removed = index->shell.takeLast();
            // The replaced page's pusher still hears back, with a null result.
            completePopped(*removed, {});
        }
    } else if (!m_root.isEmpty()) {
        removed = m_root.last().data;
        popRootTop({});
    }
    pushUnguarded(def, std::move(args), {}, true, removed);
    return true;
}

// The last page of either stack stays. The shell can be popped only while IndexRoute is on top, so
// pages hidden under a root page are not removed.
bool AppRouter::canPopStack(RouteStack stack) const
{
    if (stack == RouteStack::shell) {
        const RootEntry *index = topIndexEntry();
        return index && index->shell.size() > 1;
    }
    return m_root.size() > 1;
}

bool AppRouter::canPop() const { return canPopStack(RouteStack::shell) || canPopStack(RouteStack::root); }

bool AppRouter::popStack(RouteStack stack, const QVariant &result)
{
    if (!canPopStack(stack))
        return false;
    if (stack == RouteStack::shell) {
        // The page is off the stack before its callback and the observers run, so they see the
        // state after the pop.
        const RouteData page = topIndexEntry()->shell.takeLast();
        completePopped(page, result);
        notifyPopped(page, RouteStack::shell);
    } else {
        popRootTop(result);
    }
    Q_EMIT changed();
    return true;
}

// The || stops at the first success, so one call pops at most one page: the shell's top if it has
// a page below, otherwise the root's.
bool AppRouter::maybePop(const QVariant &result)
{
    return popStack(RouteStack::shell, result) || popStack(RouteStack::root, result);
}

// Each step emits changed(). The loop ends at the first page, or at once when IndexRoute is not on
// top.
void AppRouter::popShellToFirst()
{
    while (popStack(RouteStack::shell)) {
    }
}

void AppRouter::navigateToPath(const QString &path)
{
    const RouteDefinition *target = nullptr;
    // Routes without a path are skipped, so an empty argument matches nothing and throws below.
    for (const RouteDefinition &def : m_table)
        if (!def.path.isEmpty() && def.path == path)
            target = &def;
    if (!target)
        throw AppError(QStringLiteral("Can not navigate to ") + path);
    if (target->stack == RouteStack::shell && shellHolds(target->name) && topIndexEntry()) {
        // From the shell [HomeRoute, notes_small, NotesBookRoute] one pop brings notes_small to
        // the top; when it is there already, nothing changes.
        while (currentPageName() != target->name && popStack(RouteStack::shell)) {
        }
        return;
    }
    push(target->name);
}

AppRouter &appRouter()
{
    // Held through a pointer that is not deleted, so no static destructor tears the router down
    // while the process exits.
    static AppRouter *router = new AppRouter();
    return *router;
}

bool isReaderRouteActive(const AppRouter &router)
{
    const QString name = router.current().name;
    return name == routes::ReaderRoute || name == routes::PdfReaderRoute;
}

bool isReaderRouteActive() { return isReaderRouteActive(appRouter()); }

void exitReader(AppRouter &router)
{
    writeSetting(lastReadBookCodeSetting(), QString());
    Logger &log = Logger::get(QStringLiteral("app"));
    // With [IndexRoute, ReaderRoute] the shell cannot be popped, as it is covered, so maybePop()
    // falls through to the root and takes the reader off; the log then reads "pop to IndexRoute".
    if (router.canPop()) {
        router.maybePop();
        log.debug(QStringLiteral("pop to ") + router.rootNames().join(QLatin1Char(',')));
    } else {
        // With ReaderRoute as the only root page, it is removed and a new IndexRoute is made whose
        // shell holds just BookshelfRoute.
        router.replace(routes::BookshelfRoute);
        log.debug(QStringLiteral("replace to ") + router.rootNames().join(QLatin1Char(',')));
    }
}

void exitReader() { exitReader(appRouter()); }
