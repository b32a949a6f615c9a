#pragma once

class QWidget;

// The pages of the home and statistics routes, each with the bottom navigation at its foot.
QWidget *homeRoutePage();
QWidget *statisticsRoutePage();
