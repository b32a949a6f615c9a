#pragma once

#include "app/router/app_router.h"

#include <QHash>
#include <QPointer>
#include <QStackedWidget>

// Shows one stack of the router: a page per entry, built on first show by the route's factory,
// the top one current; pages leave with their entries.
class RouteStackView : public QStackedWidget {
    Q_OBJECT
public:
    RouteStackView(AppRouter &router, RouteStack stack, QWidget *parent = nullptr);
    AppRouter &router() const { return m_router; }
    // The page of the top entry (null while the stack is empty).
    QWidget *currentPage() const;
    // Builds every page anew (after a change of the interface language).
    void rebuildPages();

private:
    void sync();
    QWidget *build(const RouteData &route);
    void animate(QWidget *page, RouteTransition transition);

    AppRouter &m_router;
    RouteStack m_stack;
    QHash<quint64, QPointer<QWidget>> m_pages;
    QWidget *m_empty;
    quint64 m_topId = 0;
};
