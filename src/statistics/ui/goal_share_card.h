#pragma once

#include "statistics/ui/home_page.h"

#include <QWidget>

// The reading-goal share card (400 wide on the poster sheet): today's words and minutes against
// the daily goal, books finished this year against the yearly goal, the motto and the footer.
QWidget *buildGoalShareContent(const GoalProgress &progress);
void showGoalShareCard(const GoalProgress &progress, QWidget *context);
