/*
 * Connects the reader's hooks to the app's own widgets and registers the page that opens a book.
 * The handlers are installed once here, so the reader's core can show a toast, draw a page curl or
 * close a panel without knowing the widgets behind it.
 */
#include "view/page/reader/ui/reader_wiring.h"

#include "app/router/route_args.h"
#include "app/ui/route_pages.h"
#include "view/page/reader/page/impl/page_curl_renderer.h"
#include "view/page/reader/reader_notices.h"
#include "view/page/reader/ui/page_curl_gl.h"
#include "view/page/reader/selection/ui/selection_menus.h"
#include "view/page/reader/ui/reader_focus.h"
#include "view/page/reader/ui/reader_rule_entries.h"
#include "view/page/reader/ui/reader_screen.h"
#include "view/page/reader/ui/reader_theme_scope.h"
#include "view/page/reader/reader_panels.h"
#include "view/widgets/page_scaffold.h"
#include "view/widgets/toast.h"

void installReader(AppRouter &)
{
    setReaderToastHandler([](const QString &message) { showToast(message); });
    setPageCurlGpuRunner(runPageCurlProgramOnGpu);
    installSelectionMenuCloser();
    selectionhooks::setReplaceRuleHook(
        [](QWidget *context, const PurifyRule &rule) { openReplaceRuleEditor(context, rule.rule); });
    setTopReaderPanelCloser([] { closeReaderPanel(); });
    registerRoutePage(routes::ReaderRoute, [](const RouteData &route, AppRouter &) -> QWidget * {
        const ReaderRouteArgs &args = routeArgs<ReaderRouteArgs>(route);
        // The scope takes the screen into its layout and so becomes its parent; deleting the
        // returned widget deletes both.
        return new ReaderThemeScope(new ReaderScreen(args.book, args.bookmark));
    });
}
