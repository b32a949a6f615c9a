/*
 * Builds the colour presets, corner radius and type scale of the interface and hands the result to
 * widgets. buildAppTheme combines the pieces into an AppTheme; setCurrentAppTheme stores it in one
 * process-wide slot and emits changed(), on which callbacks registered through followAppTheme run
 * again. A subtree of objects can carry its own theme instead, which themeOf finds by walking up
 * the parents. The slot and the scoped themes have no lock, so they are for one thread.
 */
#include "theme/kit_theme.h"

#include "theme/font/font_fallback.h"
#include "theme/font/font_manager.h"

#include <QFontDatabase>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace {
QColor hex(const char *text) { return QColor(QLatin1String(text)); }

KitColorScheme zinc(bool dark)
{
    KitColorScheme s;
    s.dark = dark;
    if (!dark) {
        s.background = hex("#ffffff");
        s.foreground = hex("#09090b");
        s.card = s.popover = hex("#ffffff");
        s.cardForeground = s.popoverForeground = hex("#09090b");
        s.primary = hex("#18181b");
        s.primaryForeground = hex("#fafafa");
        s.secondary = s.muted = s.accent = hex("#f4f4f5");
        s.secondaryForeground = s.accentForeground = hex("#18181b");
        s.mutedForeground = hex("#71717a");
        s.destructive = hex("#ef4444");
        s.destructiveForeground = hex("#fafafa");
        s.border = s.input = hex("#e4e4e7");
        s.ring = hex("#18181b");
        s.sidebar = hex("#fafafa");
        s.sidebarForeground = hex("#3f3f46");
        s.sidebarPrimary = hex("#18181b");
        s.sidebarPrimaryForeground = hex("#fafafa");
        s.sidebarAccent = hex("#f4f4f5");
        s.sidebarAccentForeground = hex("#18181b");
        s.sidebarBorder = hex("#e5e7eb");
    } else {
        s.background = hex("#09090b");
        s.foreground = hex("#fafafa");
        s.card = s.popover = hex("#09090b");
        s.cardForeground = s.popoverForeground = hex("#fafafa");
        s.primary = hex("#fafafa");
        s.primaryForeground = hex("#18181b");
        s.secondary = s.muted = s.accent = hex("#27272a");
        s.secondaryForeground = s.accentForeground = hex("#fafafa");
        s.mutedForeground = hex("#a1a1aa");
        s.destructive = hex("#7f1d1d");
        s.destructiveForeground = hex("#fafafa");
        s.border = s.input = hex("#27272a");
        s.ring = hex("#d4d4d8");
        s.sidebar = hex("#18181b");
        s.sidebarForeground = hex("#f4f4f5");
        s.sidebarPrimary = hex("#fafafa");
        s.sidebarPrimaryForeground = hex("#18181b");
        s.sidebarAccent = hex("#27272a");
        s.sidebarAccentForeground = hex("#f4f4f5");
        s.sidebarBorder = hex("#27272a");
    }
    return s;
}

// Primary (and its foreground) of the coloured presets, light then dark.
struct Accent {
    const char *light;
    const char *lightFg;
    const char *dark;
    const char *darkFg;
};

Accent accentOf(ThemeEnum theme)
{
    switch (theme) {
    case ThemeEnum::red: return { "#dc2626", "#fef2f2", "#dc2626", "#fef2f2" };
    case ThemeEnum::rose: return { "#e11d48", "#fff1f2", "#e11d48", "#fff1f2" };
    case ThemeEnum::green: return { "#16a34a", "#f0fdf4", "#22c55e", "#052e16" };
    case ThemeEnum::blue: return { "#2563eb", "#f8fafc", "#3b82f6", "#0f172a" };
    case ThemeEnum::orange: return { "#f97316", "#fff7ed", "#ea580c", "#fff7ed" };
    case ThemeEnum::yellow: return { "#facc15", "#422006", "#facc15", "#422006" };
    case ThemeEnum::violet: return { "#7c3aed", "#f9fafb", "#6d28d9", "#f9fafb" };
    // Null marks a theme without an accent of its own; the caller must test for it before hex(),
    // and such a theme stays plain zinc.
    default: return { nullptr, nullptr, nullptr, nullptr };
    }
}
} // namespace

KitColorScheme kitColorSchemeFor(ThemeEnum theme, bool dark)
{
    KitColorScheme s = zinc(dark);
    if (theme == ThemeEnum::defaults) {
        // The program's own dark: true black with a slightly raised card.
        if (dark) {
            s.background = hex("#000000");
            s.card = hex("#0C0C0C");
            s.border = hex("#333333");
        }
        return s;
    }
    const Accent a = accentOf(theme);
    if (a.light) {
        // Only the primary, ring and sidebar primary roles take the accent: blue gives #2563eb in
        // light and #3b82f6 in dark.
        s.primary = s.ring = s.sidebarPrimary = hex(dark ? a.dark : a.light);
        s.primaryForeground = s.sidebarPrimaryForeground = hex(dark ? a.darkFg : a.lightFg);
    }
    return s;
}

double themeRadiusFactor(ThemeRadiusEnum radius)
{
    switch (radius) {
    case ThemeRadiusEnum::none: return 0;
    case ThemeRadiusEnum::small: return 0.5;
    case ThemeRadiusEnum::normal: return 1;
    case ThemeRadiusEnum::large: return 1.5;
    case ThemeRadiusEnum::xLarge: return 2;
    }
    // Reached by a value outside the enumerators, such as one cast from a number; it then counts
    // as normal.
    return 1;
}

double themeRadiusPixels(ThemeRadiusEnum radius) { return 6 * themeRadiusFactor(radius); }

QFont TypeScale::sized(double px, int weight, bool italic) const
{
    QFont f(sans);
    // 13.5 becomes 14; a size under 0.5 would round to 0, which setPixelSize rejects.
    f.setPixelSize(int(std::lround(px)));
    f.setWeight(QFont::Weight(weight));
    f.setItalic(italic);
    return f;
}

TypeScale buildTypeScale(const QString &globalFont, bool chineseInterface)
{
    TypeScale t;
    t.sans = QFont();
    t.mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto style = [](QFont base, int px, int weight, bool italic = false) {
        base.setPixelSize(px);
        base.setWeight(QFont::Weight(weight));
        base.setItalic(italic);
        return base;
    };
    // A chosen font replaces the families of both sans and mono, with no fallbacks appended.
    // Without one, a Chinese interface gets the fallback list and any other keeps the platform's
    // fonts as they are.
    auto finish = [&](QFont f) {
        if (const QStringList families = fontFamiliesFor(globalFont); !families.isEmpty()) {
            f.setFamilies(families);
            return f;
        }
        return chineseInterface ? withAppFontFallback(f) : f;
    };
    // Has to precede the styles below, since each copies sans or mono with its families.
    t.sans = finish(t.sans);
    t.mono = finish(t.mono);
    t.h1 = style(t.sans, 36, 800);
    t.h2 = style(t.sans, 30, 600);
    t.h3 = style(t.sans, 24, 600);
    t.h4 = style(t.sans, 18, 600);
    t.p = style(t.sans, 16, 400);
    t.blockquote = style(t.sans, 16, 400, true);
    t.inlineCode = style(t.mono, 14, 600);
    t.lead = style(t.sans, 20, 400);
    t.large = style(t.sans, 20, 600);
    t.small = style(t.sans, 14, 500);
    t.muted = style(t.sans, 14, 400);
    return t;
}

AppTheme buildAppTheme(ThemeEnum theme, ThemeRadiusEnum radius, bool dark, const TypeScale &type)
{
    AppTheme t;
    t.colors = kitColorSchemeFor(theme, dark);
    t.radius = themeRadiusPixels(radius);
    t.type = type;
    return t;
}

bool isLightColor(const QColor &color)
{
    auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    // l is the relative luminance, alpha ignored. The test below holds for l above about 0.337:
    // #808080 has 0.216 and counts as dark, #A0A0A0 has 0.352 and counts as light.
    const double l = 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
    return (l + 0.05) * (l + 0.05) > 0.15;
}

QColor colorWithOpacity(const QColor &color, double opacity)
{
    QColor out(color);
    // Replaces the alpha instead of scaling it: 0.5 gives 128 whatever the colour had, so a
    // transparent colour becomes visible.
    out.setAlpha(int(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0)));
    return out;
}

namespace {
AppTheme &themeSlot()
{
    // Built at the first call, which asks Qt for fonts, so the application object must exist by
    // then. Until setCurrentAppTheme runs, this is the light default theme.
    static AppTheme theme = buildAppTheme(ThemeEnum::defaults, ThemeRadiusEnum::normal, false, buildTypeScale(QString(), false));
    return theme;
}
} // namespace

const AppTheme &currentAppTheme() { return themeSlot(); }

void setCurrentAppTheme(const AppTheme &theme)
{
    // Stored before the signal, because slots read currentAppTheme. References taken earlier point
    // to the same slot and now show the new values.
    themeSlot() = theme;
    Q_EMIT AppThemeNotifier::instance().changed();
}

void followAppTheme(QObject *context, std::function<void()> apply)
{
    // Runs once now, before the move below empties apply. The connection ends with context, so
    // what apply captures must live at least as long as context.
    apply();
    QObject::connect(&AppThemeNotifier::instance(), &AppThemeNotifier::changed, context, std::move(apply));
}

AppThemeNotifier &AppThemeNotifier::instance()
{
    static AppThemeNotifier notifier;
    return notifier;
}

namespace {
QHash<const QObject *, AppTheme> &scopedThemes()
{
    // Keys are bare addresses and do not own the object. An entry must be cleared before its scope
    // is destroyed, or a later object at the same address would inherit it.
    static QHash<const QObject *, AppTheme> themes;
    return themes;
}
} // namespace

void setScopedTheme(const QObject *scope, const AppTheme &theme) { scopedThemes().insert(scope, theme); }

void clearScopedTheme(const QObject *scope) { scopedThemes().remove(scope); }

const AppTheme &themeOf(const QObject *object)
{
    const QHash<const QObject *, AppTheme> &themes = scopedThemes();
    if (!themes.isEmpty()) {
        // The nearest scope wins, starting with the object itself; null gives the application
        // theme. The reference returned points into the hash, so it must not be kept across
        // setScopedTheme or clearScopedTheme.
        for (const QObject *o = object; o; o = o->parent()) {
            const auto it = themes.constFind(o);
            if (it != themes.constEnd())
                return *it;
        }
    }
    return currentAppTheme();
}
