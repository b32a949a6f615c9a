#pragma once

#include "app/router/app_router.h"

#include <QString>
#include <QWidget>

#include <functional>

// Builds the page of one route from its data and the router that shows it; may throw (a missing
// argument record).
using RoutePageFactory = std::function<QWidget *(const RouteData &route, AppRouter &router)>;

// The page factory of a route: the table in route_pages.cpp, or one registered over it.
RoutePageFactory routePageFactory(const QString &routeName);
// Puts a factory over the table's entry (tests; a subsystem whose page lives elsewhere).
void registerRoutePage(const QString &routeName, RoutePageFactory factory);

// The page that stands in for a page another part of the program will provide.
QWidget *placeholderPage(const QString &title, bool withBottomBar = false, bool withHeader = true);
