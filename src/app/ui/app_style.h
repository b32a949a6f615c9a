#pragma once

#include "theme/kit_theme.h"

#include <QPalette>
#include <QString>

// The palette and the style sheet that draw the program's controls in a theme.
QPalette appPalette(const AppTheme &theme);
QString appStyleSheet(const AppTheme &theme);
// Installs both on the whole application.
void installAppStyle(const AppTheme &theme);
