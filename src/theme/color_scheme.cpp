/*
 * Turns the colour texts of stored reading schemes into QColors and derives the interface palette
 * around the page from them. A scheme's texts pass through parseSchemeColor; readerInterfaceScheme
 * then shifts the lightness of the background to get the other surfaces and picks black or white
 * text by luminance. Two preset ids bypass that derivation in readerInterfaceSchemeFor. The
 * picker's list is merged from stored rows and presets by offeredColorSchemas. Nothing here
 * changes shared state.
 */
#include "theme/color_scheme.h"

#include "i18n/paired_text.h"
#include "app/core/app_error.h"
#include "layout/content/css_style.h"
#include "view/page/reader/config/reader_config.h"

#include <algorithm>

QColor parseSchemeColor(const QString &text)
{
    try {
        return QColor::fromRgba(parseHexColor(text));
    } catch (const AppError &) {
        return QColor(0, 0, 0, 0);
    }
}

QColor schemeColor(const QString &text, double opacity)
{
    QColor c = parseSchemeColor(text);
    // Multiplies the alpha instead of replacing it: #80FF0000 at 0.5 goes from 128 to about 64,
    // and unreadable text stays transparent at any opacity.
    c.setAlphaF(float(c.alphaF() * std::clamp(opacity, 0.0, 1.0)));
    return c;
}

QString colorToHex(const QColor &color) { return colorToHex(ArgbColor(color.rgba())); }

bool isBuiltinColorSchemaId(const QString &id)
{
    const auto &all = builtinColorSchemas();
    return std::any_of(all.begin(), all.end(), [&](const ReaderColorSchemaEntry &s) { return s.id == id; });
}

QString colorSchemaDisplayName(const QString &id, const QString &name)
{
    struct Shown {
        const char *id;
        const char *zh;
        const char *en;
    };
    // readerInterfaceSchemeFor tests -940 and -919 as well, so a changed id must change there too.
    static const Shown shown[] = {
        { "-940", "纯白", "White" }, { "-939", "纸白", "Paper" },  { "-920", "暗黑", "Dark" },
        { "-919", "纯黑", "Black" }, { "-960", "淡黄", "Yellow" }, { "-1000", "淡绿", "Green" },
        { "-900", "淡粉", "Pink" },
    };
    for (const Shown &s : shown) {
        if (id == QLatin1String(s.id))
            return pairedText(s.zh, s.en);
    }
    return name;
}

QList<ReaderColorSchemaEntry> offeredColorSchemas(const QList<ReaderColorSchemaEntry> &rows)
{
    QList<ReaderColorSchemaEntry> all = rows;
    for (const ReaderColorSchemaEntry &builtin : builtinColorSchemas()) {
        // A stored row replaces the preset with its id, even when the row is hidden. Hidden rows
        // are therefore dropped last: filtering them first would bring the preset back into the
        // list.
        if (std::none_of(rows.begin(), rows.end(), [&](const ReaderColorSchemaEntry &r) { return r.id == builtin.id; }))
            all.push_back(builtin);
    }
    // Code-unit order of the ids: presets first, then user schemes in creation order.
    std::stable_sort(all.begin(), all.end(),
                     [](const ReaderColorSchemaEntry &a, const ReaderColorSchemaEntry &b) { return a.id < b.id; });
    all.erase(std::remove_if(all.begin(), all.end(), [](const ReaderColorSchemaEntry &s) { return s.hidden; }), all.end());
    return all;
}

namespace {
QColor withLightness(const QColor &color, double lightness)
{
    // A grey has no hue and reports -1, which fromHslF accepts, so greys stay grey. The clamp
    // below keeps white lightened by 0.01 at white.
    const QColor hsl = color.toHsl();
    float h = 0, s = 0, l = 0, a = 0;
    hsl.getHslF(&h, &s, &l, &a);
    return QColor::fromHslF(h, s, float(std::clamp(lightness, 0.0, 1.0)), a).toRgb();
}

double lightnessOf(const QColor &color) { return color.toHsl().lightnessF(); }

QColor blackOrWhiteOn(const QColor &color) { return isLightColor(color) ? QColor(0, 0, 0) : QColor(255, 255, 255); }
} // namespace

QColor lightenColor(const QColor &color, double amount) { return withLightness(color, lightnessOf(color) + amount); }
QColor darkenColor(const QColor &color, double amount) { return withLightness(color, lightnessOf(color) - amount); }

KitColorScheme readerInterfaceScheme(const ReaderColorSchemaEntry &scheme)
{
    const QColor b = parseSchemeColor(scheme.backgroundColor);
    const QColor t = parseSchemeColor(scheme.textColor);
    const QColor p = parseSchemeColor(scheme.primaryColor);
    // isLightColor ignores alpha, so an unreadable background, parsed as transparent black, counts
    // as dark; k compares alpha too and stays false for it.
    const bool d = !isLightColor(b);
    const bool k = b.rgba() == qRgba(0, 0, 0, 255);
    KitColorScheme s;
    s.dark = d;
    s.background = s.card = b;
    s.foreground = s.cardForeground = s.popoverForeground = s.secondaryForeground = s.sidebarForeground = t;
    // On dark, raised surfaces get lighter and the sidebar darker; on light, popover and sidebar
    // get lighter and the rest darker. A #202020 page has a lightness of about 0.125, so secondary
    // gets 0.175, popover 0.185, input 0.195, muted 0.245 and the sidebar 0.095.
    s.popover = lightenColor(b, d ? 0.06 : 0.01);
    s.primary = s.sidebarPrimary = p;
    s.primaryForeground = s.sidebarPrimaryForeground = blackOrWhiteOn(p);
    s.secondary = d ? lightenColor(b, 0.05) : darkenColor(b, 0.04);
    s.muted = d ? lightenColor(b, 0.12) : darkenColor(b, 0.04);
    s.mutedForeground = colorWithOpacity(t, d ? 0.75 : 0.65);
    s.accent = s.sidebarAccent = colorWithOpacity(p, 0.9);
    s.accentForeground = s.sidebarAccentForeground = blackOrWhiteOn(s.accent);
    s.destructive = QColor(0xEF, 0x44, 0x44);
    s.destructiveForeground = QColor(255, 255, 255);
    s.border = s.sidebarBorder = k ? QColor(0x33, 0x33, 0x33) : colorWithOpacity(t, d ? 0.15 : 0.1);
    s.input = d ? lightenColor(b, 0.07) : darkenColor(b, 0.02);
    s.ring = colorWithOpacity(p, 0.5);
    s.sidebar = d ? darkenColor(b, 0.03) : lightenColor(b, 0.01);
    return s;
}

KitColorScheme pureBlackInterfaceScheme()
{
    const QColor black(0, 0, 0), grey(0x88, 0x88, 0x88), raised(0x1A, 0x1A, 0x1A), line(0x22, 0x22, 0x22);
    KitColorScheme s;
    s.dark = true;
    s.background = s.card = s.popover = black;
    s.foreground = s.cardForeground = s.popoverForeground = s.primary = s.secondaryForeground = s.mutedForeground
        = s.accentForeground = s.destructiveForeground = s.sidebarForeground = s.sidebarPrimaryForeground
        = s.sidebarAccentForeground = grey;
    // primary is the same grey as the text, so what stands on it needs this near-black.
    s.primaryForeground = QColor(0x12, 0x12, 0x12);
    s.secondary = s.muted = s.accent = s.sidebarAccent = raised;
    s.destructive = QColor(0x7D, 0x26, 0x25);
    s.border = s.input = s.sidebarBorder = line;
    s.ring = QColor(0x33, 0x33, 0x33);
    s.sidebar = QColor(0x0A, 0x0A, 0x0A);
    s.sidebarPrimary = QColor(0x44, 0x44, 0x44);
    return s;
}

KitColorScheme readerInterfaceSchemeFor(const ReaderConfig &config)
{
    const ReaderColorSchemaEntry &active = config.activeColorScheme();
    // The id decides before any colour is read, so colours stored in a row with one of these two
    // ids have no effect on the interface.
    if (active.id == QLatin1String("-940"))
        return kitColorSchemeFor(ThemeEnum::zinc, false);
    if (active.id == QLatin1String("-919"))
        return pureBlackInterfaceScheme();
    return readerInterfaceScheme(active);
}
