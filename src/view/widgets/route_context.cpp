/*
 * Ties pages to their router through dynamic properties: markRoutePage writes them on the page
 * widget, routeContextOf reads them back from a widget inside it, and navigateBackOrHome acts on
 * the result.
 */
#include "view/widgets/route_context.h"

#include <QPointer>

void markRoutePage(QWidget *page, AppRouter &router, RouteStack stack, const QString &routeName)
{
    page->setProperty("folimoRouter", QVariant::fromValue<QObject *>(&router));
    page->setProperty("folimoRouteStack", int(stack));
    page->setProperty("folimoRouteName", routeName);
}

RouteContext routeContextOf(const QWidget *widget)
{
    // The search starts at the widget itself and the nearest marked ancestor wins. A null widget
    // or an unmarked chain gives an empty context, which tests false.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant router = w->property("folimoRouter");
        if (router.isValid()) {
            RouteContext c;
            c.router = qobject_cast<AppRouter *>(router.value<QObject *>());
            c.stack = RouteStack(w->property("folimoRouteStack").toInt());
            c.routeName = w->property("folimoRouteName").toString();
            return c;
        }
    }
    return {};
}

void navigateBackOrHome(const QWidget *page)
{
    const RouteContext c = routeContextOf(page);
    if (!c)
        return;
    if (c.router->canPopStack(c.stack))
        c.router->popStack(c.stack);
    else
        c.router->replace(routes::HomeRoute);
}
