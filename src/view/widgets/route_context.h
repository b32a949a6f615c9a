#pragma once

#include "app/router/app_router.h"

#include <QWidget>

// The router and stack that show a page, found from any widget inside it (the router views mark
// the pages they build).
struct RouteContext {
    AppRouter *router = nullptr;
    RouteStack stack = RouteStack::root;
    QString routeName;
    explicit operator bool() const { return router != nullptr; }
};

void markRoutePage(QWidget *page, AppRouter &router, RouteStack stack, const QString &routeName);
RouteContext routeContextOf(const QWidget *widget);

// The page's back action: pops the page when its router can, otherwise replaces it with HomeRoute.
void navigateBackOrHome(const QWidget *page);
