/*
 * Exercises the router's two nested stacks without any window: a root stack that starts with
 * IndexRoute and, inside that page, a shell stack that starts with HomeRoute. The route table
 * decides which stack a name goes to, and guards are asked before a push or replace touches
 * either. Tests read the outcome from the name lists of both stacks, from the result callbacks
 * given to push(), and from captured log records. The reader routes sit on the root stack, so
 * several tests concern how they cover the shell and how it comes back.
 */
#include "app/router/app_router.h"
#include "app/router/route_args.h"
#include "app/router/router_settings.h"
#include "shell_test_support.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace routes;

namespace {
class RouterTest : public ::testing::Test {
protected:
    void SetUp() override { shelltest::freshSettings(); }
};

int countMessages(const testenv::LogCapture &log, const QString &text)
{
    int n = 0;
    for (const LogRecord &r : log.records())
        n += r.message == text;
    return n;
}
} // namespace

TEST_F(RouterTest, TableHoldsEveryRouteWithItsStackTransitionAndArguments)
{
    struct Row {
        QString name;
        RouteStack stack;
        RouteTransition transition;
        bool initial;
        RouteArgsKind args;
    };
    const auto shell = RouteStack::shell;
    const auto root = RouteStack::root;
    const auto none = RouteTransition::noTransition;
    const auto standard = RouteTransition::standard;
    // Order counts as well as content: the loop below compares row by row. One route in each stack
    // is marked initial, the page that stack starts with.
    const QList<Row> expected {
        { HomeRoute, shell, none, true, RouteArgsKind::none },
        { BookshelfRoute, shell, none, false, RouteArgsKind::none },
        { StatisticsRoute, shell, none, false, RouteArgsKind::none },
        { AiChatRoute, shell, none, false, RouteArgsKind::none },
        { NotesSmall, shell, RouteTransition::adaptive, false, RouteArgsKind::none },
        { NotesRoute, shell, none, false, RouteArgsKind::none },
        { WifiTransferRoute, shell, standard, false, RouteArgsKind::required },
        { SettingSmallRoute, shell, none, false, RouteArgsKind::none },
        { NotesBookRoute, shell, standard, false, RouteArgsKind::required },
        { SecurityRoute, shell, standard, false, RouteArgsKind::none },
        { TxtChapterRuleRoute, shell, standard, false, RouteArgsKind::none },
        { StoreManageRoute, shell, standard, false, RouteArgsKind::none },
        { AboutRoute, shell, standard, false, RouteArgsKind::none },
        { TtsEngineRoute, shell, standard, false, RouteArgsKind::none },
        { SyncRoute, shell, standard, false, RouteArgsKind::none },
        { LogRoute, shell, standard, false, RouteArgsKind::none },
        { LaboratoryRoute, shell, standard, false, RouteArgsKind::none },
        { ThemeRoute, shell, standard, false, RouteArgsKind::none },
        { AiSettingRoute, shell, standard, false, RouteArgsKind::optional },
        { AdvancedSettingRoute, shell, standard, false, RouteArgsKind::none },
        { IndexRoute, root, none, true, RouteArgsKind::none },
        { ReaderRoute, root, none, false, RouteArgsKind::required },
        { AiReaderRoute, root, RouteTransition::slideFromBottom, false, RouteArgsKind::optional },
        { PdfReaderRoute, root, none, false, RouteArgsKind::required },
        { ListenRoute, root, RouteTransition::slideFromBottom, false, RouteArgsKind::none },
        { PreviewImageRoute, root, RouteTransition::fadeIn, false, RouteArgsKind::required },
    };
    const QList<RouteDefinition> table = buildRouteTable();
    // Must stop here on a mismatch, since the loop indexes expected with positions of table.
    ASSERT_EQ(table.size(), expected.size());
    for (int i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        EXPECT_EQ(table[i].name, expected[i].name);
        EXPECT_EQ(table[i].stack, expected[i].stack);
        EXPECT_EQ(table[i].transition, expected[i].transition);
        EXPECT_EQ(table[i].initial, expected[i].initial);
        EXPECT_EQ(table[i].args, expected[i].args);
    }
    // Row 4 is NotesSmall, whose path equals its name; navigateToPath() is tested with it further
    // down.
    EXPECT_EQ(table[4].path, NotesSmall);
}

TEST_F(RouterTest, StartsWithTheShellShowingHome)
{
    AppRouter router;
    EXPECT_EQ(router.rootNames(), QStringList { IndexRoute });
    EXPECT_EQ(router.shellNames(), QStringList { HomeRoute });
    // The current page is the deepest one: with just IndexRoute on the root, that is the shell's
    // top page.
    EXPECT_EQ(router.currentPageName(), HomeRoute);
    EXPECT_FALSE(router.canPop());
}

TEST_F(RouterTest, TabChangesReplaceSoTheShellStaysOneDeep)
{
    AppRouter router;
    // Capturing starts after the router exists, so records from its start-up pages do not count.
    testenv::LogCapture log;
    router.replace(BookshelfRoute);
    router.replace(StatisticsRoute);
    router.replace(SettingSmallRoute);
    EXPECT_EQ(router.shellNames(), QStringList { SettingSmallRoute });
    EXPECT_TRUE(log.contains(QStringLiteral("onNavigation HomeRoute => BookshelfRoute"), LogLevel::Debug));
    EXPECT_EQ(countMessages(log, QStringLiteral("pageView: StatisticsRoute")), 1);
    for (const LogRecord &r : log.records()) {
        if (r.message.startsWith(QStringLiteral("pageView: ")))
            EXPECT_EQ(r.loggerName, QStringLiteral("Tracker"));
        if (r.message.startsWith(QStringLiteral("onNavigation ")))
            EXPECT_EQ(r.loggerName, QStringLiteral("NavigationLogGuard"));
    }
}

TEST_F(RouterTest, EveryPushLogsOneNavigationAndOnePageViewAndPopsLogNothing)
{
    AppRouter router;
    testenv::LogCapture log;
    NotesBookRouteArgs args;
    args.bookId = QStringLiteral("b1");
    router.push(NotesBookRoute, args);
    EXPECT_EQ(countMessages(log, QStringLiteral("onNavigation HomeRoute => NotesBookRoute")), 1);
    EXPECT_EQ(countMessages(log, QStringLiteral("pageView: NotesBookRoute")), 1);
    // The pop must leave the record count unchanged; a search for known texts alone would miss an
    // unexpected line.
    const int lines = int(log.records().size());
    EXPECT_TRUE(router.maybePop());
    EXPECT_EQ(log.records().size(), lines);
    EXPECT_EQ(router.shellNames(), QStringList { HomeRoute });
}

TEST_F(RouterTest, AGuardThatStopsLeavesBothStacksAsTheyWere)
{
    AppRouter router;
    QStringList seen;
    router.setGuards({ [&](const NavigationRequest &r) {
        // For a root route currentName is the top of the root stack, IndexRoute, although
        // HomeRoute is the page in view. Stopped requests are recorded too, which gives three
        // entries.
        seen << r.currentName + QStringLiteral("=>") + r.targetName;
        return r.targetName != ReaderRoute;
    } });
    EXPECT_FALSE(router.push(ReaderRoute, ReaderRouteArgs {}));
    EXPECT_FALSE(router.replace(ReaderRoute, ReaderRouteArgs {}));
    EXPECT_EQ(router.rootNames(), QStringList { IndexRoute });
    EXPECT_EQ(router.shellNames(), QStringList { HomeRoute });
    EXPECT_TRUE(router.push(ListenRoute));
    EXPECT_EQ(router.rootNames(), (QStringList { IndexRoute, ListenRoute }));
    EXPECT_EQ(seen, (QStringList { "IndexRoute=>ReaderRoute", "IndexRoute=>ReaderRoute", "IndexRoute=>ListenRoute" }));
}

TEST_F(RouterTest, ARouteOwnGuardRunsAfterTheRouterGuards)
{
    QList<RouteDefinition> table = buildRouteTable();
    QStringList order;
    // The guard is added to the table before the router is built from it. Its refusal stops the
    // push although the router's own guard let it through.
    for (RouteDefinition &def : table)
        if (def.name == ListenRoute)
            def.guards << [&](const NavigationRequest &) {
                order << QStringLiteral("route");
                return false;
            };
    AppRouter router(table);
    router.setGuards({ [&](const NavigationRequest &) {
        order << QStringLiteral("router");
        return true;
    } });
    EXPECT_FALSE(router.push(ListenRoute));
    EXPECT_EQ(order, (QStringList { "router", "route" }));
    EXPECT_EQ(router.rootNames(), QStringList { IndexRoute });
}

TEST_F(RouterTest, ExitReaderPopsBackToTheShellAndClearsTheLastBook)
{
    AppRouter router;
    // Leaving the reader has to empty this setting as well as take the page away.
    writeSetting(lastReadBookCodeSetting(), QStringLiteral("abc"));
    router.push(ReaderRoute, ReaderRouteArgs {});
    EXPECT_TRUE(isReaderRouteActive(router));
    // Opened after the push so that the last record comes from exitReader(); the assertion on its
    // text also ensures the list is not empty before last().
    testenv::LogCapture log;
    exitReader(router);
    EXPECT_EQ(router.rootNames(), QStringList { IndexRoute });
    EXPECT_FALSE(isReaderRouteActive(router));
    EXPECT_EQ(readSetting(lastReadBookCodeSetting()), QString());
    ASSERT_TRUE(log.contains(QStringLiteral("pop to IndexRoute"), LogLevel::Debug));
    EXPECT_EQ(log.records().last().loggerName, QStringLiteral("app"));
}

TEST_F(RouterTest, ExitReaderThatCannotPopReplacesTheReaderWithTheBookshelf)
{
    AppRouter router;
    router.replace(ReaderRoute, ReaderRouteArgs {}); // the reader took the shell's place
    ASSERT_EQ(router.rootNames(), QStringList { ReaderRoute });
    testenv::LogCapture log;
    exitReader(router);
    // With nothing underneath to pop to, a shell is put in the reader's place; it opens on
    // BookshelfRoute and not on the usual HomeRoute.
    EXPECT_EQ(router.rootNames(), QStringList { IndexRoute });
    EXPECT_EQ(router.shellNames(), QStringList { BookshelfRoute });
    EXPECT_TRUE(log.contains(QStringLiteral("replace to IndexRoute"), LogLevel::Debug));
}

TEST_F(RouterTest, OnlyAReaderOnTopCountsAsTheReader)
{
    struct Case {
        QStringList pushes;
        bool reader;
    };
    // The top of the root stack decides: a reader covered by AiReaderRoute or PreviewImageRoute no
    // longer counts, while PdfReaderRoute counts just like ReaderRoute.
    const QList<Case> cases {
        { {}, false },
        { { ReaderRoute }, true },
        { { PdfReaderRoute }, true },
        { { ReaderRoute, AiReaderRoute }, false },
        { { ReaderRoute, PreviewImageRoute }, false },
        { { ListenRoute }, false },
    };
    for (const Case &c : cases) {
        // A new router for each case, as pushes would otherwise pile up on the same stacks.
        AppRouter router;
        for (const QString &name : c.pushes) {
            if (name == ReaderRoute)
                router.push(name, ReaderRouteArgs {});
            else if (name == PdfReaderRoute)
                router.push(name, PdfReaderRouteArgs {});
            else if (name == PreviewImageRoute)
                router.push(name, PreviewImageRouteArgs {});
            else
                router.push(name);
        }
        EXPECT_EQ(isReaderRouteActive(router), c.reader) << c.pushes.join(QLatin1Char(',')).toStdString();
    }
}

TEST_F(RouterTest, AShellRoutePushedAboveTheReaderGoesIntoTheShell)
{
    AppRouter router;
    router.push(ReaderRoute, ReaderRouteArgs {});
    router.push(NotesRoute);
    // A shell page would stay unseen beneath the reader, so the push also clears the root down to
    // IndexRoute; the shell keeps HomeRoute below the new page.
    EXPECT_EQ(router.rootNames(), QStringList { IndexRoute });
    EXPECT_EQ(router.shellNames(), (QStringList { HomeRoute, NotesRoute }));
}

TEST_F(RouterTest, PopHandsTheResultToThePusherAndRemovalGivesNone)
{
    AppRouter router;
    QList<QVariant> results;
    router.push(ListenRoute, {}, [&](const QVariant &v) { results << v; });
    router.maybePop(QStringLiteral("done"));
    // The replace that follows takes StatisticsRoute off without a pop. Its callback still runs,
    // with an invalid QVariant, so the pusher is not left waiting.
    router.push(StatisticsRoute, {}, [&](const QVariant &v) { results << v; });
    router.replace(NotesRoute);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0], QVariant(QStringLiteral("done")));
    EXPECT_FALSE(results[1].isValid());
}

// A pusher that fails on the result must not stop the pop half-way: the page is gone from its
// stack, the views hear of it and the later pops still work.
TEST_F(RouterTest, APusherThatFailsOnTheResultLeavesTheStacksConsistent)
{
    AppRouter router;
    int changes = 0;
    QObject::connect(&router, &AppRouter::changed, [&] { ++changes; });
    router.push(NotesBookRoute, NotesBookRouteArgs {}, [](const QVariant &) { throw AppError(QStringLiteral("pusher failed")); });
    // A thrown int matches no exception class, so a catch for AppError or std::exception alone
    // would not hold it.
    router.push(ListenRoute, {}, [](const QVariant &) { throw 42; });
    // The count restarts so that the pushes do not enter it, and the two pops must then give
    // exactly 2. ListenRoute on the root goes first, then NotesBookRoute in the shell.
    changes = 0;
    EXPECT_NO_THROW(router.maybePop());
    EXPECT_EQ(router.rootNames(), QStringList { IndexRoute });
    EXPECT_NO_THROW(router.maybePop());
    EXPECT_EQ(router.shellNames(), QStringList { HomeRoute });
    EXPECT_EQ(changes, 2);
}

TEST_F(RouterTest, PathsAndUnknownRoutes)
{
    AppRouter router;
    router.navigateToPath(NotesSmall);
    EXPECT_EQ(router.shellNames(), (QStringList { HomeRoute, NotesSmall }));
    router.push(NotesBookRoute, NotesBookRouteArgs {});
    router.navigateToPath(NotesSmall); // already on the stack: back to it
    EXPECT_EQ(router.shellNames(), (QStringList { HomeRoute, NotesSmall }));
    // The second is the name of a route, not its path, and names are not accepted here.
    for (const QString &bad : { QStringLiteral("nowhere"), QStringLiteral("NotesRoute") }) {
        try {
            router.navigateToPath(bad);
            FAIL() << "expected an error";
        } catch (const AppError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Can not navigate to ") + bad);
        }
    }
    // An unknown name raises an error, whereas a guard's refusal just makes push() return false.
    EXPECT_THROW(router.push(QStringLiteral("NoSuchRoute")), AppError);
}

TEST_F(RouterTest, ArgumentRecordsAreCheckedWhenThePageReadsThem)
{
    AppRouter router;
    router.push(AiSettingRoute);
    // Pushed without arguments, so the page gets a default record, in which fromSetting is true.
    EXPECT_TRUE(optionalRouteArgs<AiSettingRouteArgs>(router.shellStack().last()).fromSetting);
    router.push(AiReaderRoute);
    EXPECT_FALSE(optionalRouteArgs<AiReaderRouteArgs>(router.current()).initialText.has_value());
    // The table marks this route's arguments as required, yet pushing without them succeeds; the
    // error comes when the page reads them.
    router.push(PreviewImageRoute);
    EXPECT_THROW(routeArgs<PreviewImageRouteArgs>(router.current()), AppError);
    // A record of the wrong type fails the same way as a missing one.
    router.push(PreviewImageRoute, WifiTransferRouteArgs {});
    EXPECT_THROW(routeArgs<PreviewImageRouteArgs>(router.current()), AppError);

    PreviewImageRouteArgs image;
    image.path = QStringLiteral("/tmp/a.png");
    // An unset key prints as null, not as empty text.
    EXPECT_EQ(image.toString(), QStringLiteral("PreviewImageRouteArgs{key: null, path: /tmp/a.png}"));
    AiSettingRouteArgs setting;
    setting.key = QStringLiteral("k");
    EXPECT_EQ(setting.toString(), QStringLiteral("AiSettingRouteArgs{key: k, fromSetting: true}"));
}

TEST_F(RouterTest, ActiveRoutesFollowTheHierarchyFromRootToTheDeepestPage)
{
    AppRouter router;
    // Makes NotesRoute the first page of the shell in place of HomeRoute, which is why
    // popShellToFirst() ends on it.
    router.replace(NotesRoute);
    router.push(NotesBookRoute, NotesBookRouteArgs {});
    EXPECT_TRUE(router.isRouteActive(IndexRoute));
    EXPECT_TRUE(router.isRouteActive(NotesBookRoute));
    EXPECT_FALSE(router.isRouteActive(NotesRoute)); // below the top page
    // The whole shell stack is searched by shellHolds(), while isRouteActive() follows just the
    // top page at each level.
    EXPECT_TRUE(router.shellHolds(NotesRoute));
    router.popShellToFirst();
    EXPECT_EQ(router.shellNames(), QStringList { NotesRoute });
}
