#pragma once

#include "layout/style/element_style.h"

#include <QRgb>
#include <QString>

#include <optional>

struct CssTerm;

// Colour and font-size readers shared by the tag defaults and the CSS declarations.

// One of the sixteen basic colour names, any letter case.
std::optional<QRgb> cssNamedColorToColor(const QString &name);
// "#RGB", "#RGBA", "#RRGGBB" or "#RRGGBBAA" (every "#" removed first), as CSS colours define
// them; any other text gives no colour.
std::optional<QRgb> cssHexToColor(const QString &text);
// The argument text of rgb() or rgba(): three or four comma-separated numbers; channels are
// clamped to 0..255 and alpha to 0..1.
std::optional<QRgb> cssRgbToColor(const QString &arguments);
// The argument text of hsl() or hsla(); malformed texts give opaque black.
QRgb cssHslToColor(const QString &arguments);
// A colour term: hexadecimal (the colour keywords arrive as such), rgb/rgba/hsl/hsla
// functions, or a basic colour name.
std::optional<QRgb> cssTermToColor(const CssTerm *term);

// The named font sizes and the two relative ones.
namespace cssFontSizes {
inline constexpr CssFontSize xxSmall{7.875, CssUnit::px};
inline constexpr CssFontSize xSmall{8.75, CssUnit::px};
inline constexpr CssFontSize small{11.375, CssUnit::px};
inline constexpr CssFontSize medium{14, CssUnit::px};
inline constexpr CssFontSize large{15.75, CssUnit::px};
inline constexpr CssFontSize xLarge{21, CssUnit::px};
inline constexpr CssFontSize xxLarge{28, CssUnit::px};
inline constexpr CssFontSize larger{120, CssUnit::percent};
inline constexpr CssFontSize smaller{83, CssUnit::percent};
// Size number 1..7 (a font element's size attribute) to its named size.
CssFontSize numbered(int n);
// The CSS keyword ("xx-small" ... "xx-large") to its size.
std::optional<CssFontSize> fromKeyword(const QString &keyword);
} // namespace cssFontSizes

// A font element's size attribute: "1".."7", or "+n" / "-n" relative to 3; anything else medium.
CssFontSize fontTagSizeToFontSize(const QString &text);
