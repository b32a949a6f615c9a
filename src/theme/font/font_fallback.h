#pragma once

#include <QFont>
#include <QStringList>

// The family list every text style falls back to, the same on every platform.
QStringList appFontFallbackFamilies();

// The font with the fallback families after its own families (its primary family unchanged).
// A font without a family of its own keeps the system font first.
QFont withAppFontFallback(const QFont &font);
