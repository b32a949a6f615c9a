#pragma once

#include "app/core/app_enums.h"

#include <QColor>
#include <QObject>
#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>

// The interface colours of one preset in one brightness.
struct KitColorScheme {
    bool dark = false;
    QColor background, foreground;
    QColor card, cardForeground;
    QColor popover, popoverForeground;
    QColor primary, primaryForeground;
    QColor secondary, secondaryForeground;
    QColor muted, mutedForeground;
    QColor accent, accentForeground;
    QColor destructive, destructiveForeground;
    QColor border, input, ring;
    QColor sidebar, sidebarForeground;
    QColor sidebarPrimary, sidebarPrimaryForeground;
    QColor sidebarAccent, sidebarAccentForeground;
    QColor sidebarBorder;
};

// defaults: zinc, in dark with a black background, card #0C0C0C and border #333333; every other
// preset is zinc with its own primary colour.
KitColorScheme kitColorSchemeFor(ThemeEnum theme, bool dark);

// The radius factor of a step (the Radius cards show it) and the corner radius in logical
// pixels it gives (6 x factor).
double themeRadiusFactor(ThemeRadiusEnum radius);
double themeRadiusPixels(ThemeRadiusEnum radius);

// The interface text styles: two base families and the named styles built from them.
struct TypeScale {
    QFont sans;
    QFont mono;
    QFont h1, h2, h3, h4;
    QFont p, blockquote, inlineCode, lead, large, small, muted;

    // The base style at a size in logical pixels and a weight (100 to 900).
    QFont sized(double px, int weight = 400, bool italic = false) const;
};

// With a global font every style takes that family ("_system" names none, so the default is
// used); otherwise, in a Chinese interface, the app's fallback families; otherwise as it is.
TypeScale buildTypeScale(const QString &globalFont, bool chineseInterface);

// The theme the root view builds for one brightness.
struct AppTheme {
    KitColorScheme colors;
    double radius = 6;
    double scaling = 1;
    TypeScale type;
    static inline const QList<int> iconSizes { 6, 8, 10, 12, 16, 20, 24, 32, 40, 48, 56 };
};

AppTheme buildAppTheme(ThemeEnum theme, ThemeRadiusEnum radius, bool dark, const TypeScale &type);

// Light when (L + 0.05)^2 > 0.15 for the colour's relative luminance L.
bool isLightColor(const QColor &color);
// The colour with alpha round(clamp(opacity, 0, 1) x 255).
QColor colorWithOpacity(const QColor &color, double opacity);

// The theme the interface shows now (the root view sets it on every build) and the notifier of
// its changes.
const AppTheme &currentAppTheme();
void setCurrentAppTheme(const AppTheme &theme);

// A part of the interface with a theme of its own (the reader's): objects inside it, found
// through their parents, take that theme; everything else the current one.
void setScopedTheme(const QObject *scope, const AppTheme &theme);
void clearScopedTheme(const QObject *scope);
const AppTheme &themeOf(const QObject *object);

// Runs apply now and after every change of the interface theme, while context lives: for
// colours a widget keeps (palettes, rich-text spans), so a theme switch reaches it at once.
void followAppTheme(QObject *context, std::function<void()> apply);

class AppThemeNotifier : public QObject {
    Q_OBJECT
public:
    static AppThemeNotifier &instance();
Q_SIGNALS:
    void changed();
};
