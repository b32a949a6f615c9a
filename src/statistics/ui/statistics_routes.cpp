/*
 * Puts the home and statistics pages over a bottom navigation bar; each call builds a new page
 * without a parent, which the caller has to own.
 */
#include "statistics/ui/statistics_routes.h"

#include "app/ui/bottom_navigation_bar.h"
#include "statistics/ui/home_page.h"
#include "statistics/ui/statistics_page.h"

#include <QVBoxLayout>

namespace {
QWidget *withBottomBar(QWidget *content)
{
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The stretch gives the content the spare height and keeps the bar at the foot.
    column->addWidget(content, 1);
    column->addWidget(new BottomNavigationBar);
    return page;
}
} // namespace

QWidget *homeRoutePage() { return withBottomBar(new HomePage); }
QWidget *statisticsRoutePage() { return withBottomBar(new StatisticsPage); }
