/*
 * Turns CSS and font element text into QRgb colours and CssFontSize values, without any shared
 * state. cssTermToColor() picks a colour reader by the kind of term; names go through a table to
 * the hexadecimal reader, and the rgb and hsl readers share the same argument splitting and number
 * reading. Failure differs by reader: most return no value, but hsl gives opaque black and
 * numbered font sizes fall back to medium.
 */
#include "layout/css/css_values.h"

#include "layout/css/css_parser.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <utility>

namespace {

std::optional<double> readFinite(const QString &text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// The argument text with every ")" and blank removed, split at ",".
QStringList argumentPieces(const QString &arguments)
{
    // Blanks vanish before the split, so "255 0 0" becomes the one piece "25500" and fails the
    // callers' count. Empty pieces are kept: "1,,2" has three, and the empty one fails as a
    // number.
    QString s;
    s.reserve(arguments.size());
    for (const QChar c : arguments) {
        if (c != QLatin1Char(')') && !c.isSpace())
            s += c;
    }
    return s.split(QLatin1Char(','));
}

// Maps 0..1 to 0..255, rounding to nearest: 0.5 gives 128.
int alphaByte(double alpha)
{
    return int(std::lround(std::clamp(alpha, 0.0, 1.0) * 255));
}

int channelByte(double value)
{
    return int(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

// Gives one channel from the low level t1 and the high level t2, with h in turns. Callers shift
// the hue by a third either way, so one wrap is enough. The level rises over the first sixth,
// holds t2 up to a half, falls until two thirds and then stays at t1.
double hueToRgb(double t1, double t2, double h)
{
    if (h < 0)
        h += 1;
    if (h > 1)
        h -= 1;
    if (h * 6 < 1)
        return t1 + (t2 - t1) * h * 6;
    if (h * 2 < 1)
        return t2;
    if (h * 3 < 2)
        return t1 + (t2 - t1) * (2.0 / 3 - h) * 6;
    return t1;
}

} // namespace

std::optional<QRgb> cssNamedColorToColor(const QString &name)
{
    static const std::array<std::pair<const char *, const char *>, 16> table{{
        {"White", "#FFFFFF"}, {"Silver", "#C0C0C0"}, {"Gray", "#808080"},   {"Black", "#000000"},
        {"Red", "#FF0000"},   {"Maroon", "#800000"}, {"Yellow", "#FFFF00"}, {"Olive", "#808000"},
        {"Lime", "#00FF00"},  {"Green", "#008000"},  {"Aqua", "#00FFFF"},   {"Teal", "#008080"},
        {"Blue", "#0000FF"},  {"Navy", "#000080"},   {"Fuchsia", "#FF00FF"}, {"Purple", "#800080"},
    }};
    for (const auto &[entry, hex] : table) {
        if (name.compare(QLatin1String(entry), Qt::CaseInsensitive) == 0)
            return cssHexToColor(QLatin1String(hex));
    }
    return std::nullopt;
}

std::optional<QRgb> cssHexToColor(const QString &text)
{
    QString digits = text;
    digits.remove(QLatin1Char('#'));
    // At most eight digits keep the value within 32 bits. The ASCII test must come before
    // isxdigit(), which is undefined for values outside the unsigned char range.
    const bool hex = !digits.isEmpty() && digits.size() <= 8
        && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.unicode() < 128 && std::isxdigit(c.unicode()); });
    if (!hex)
        return std::nullopt;
    const uint v = digits.toUInt(nullptr, 16);
    const int n = int(digits.size());
    // Counts digits from the left and doubles each one, as 0xA * 17 is 0xAA. "#F80" gives 255,
    // 136, 0.
    auto nibble = [v, n](int i) { return int((v >> (4 * (n - 1 - i))) & 0xF) * 17; };
    auto byte = [v](int shift) { return int((v >> shift) & 0xFF); };
    switch (n) {
    case 3:
        return qRgb(nibble(0), nibble(1), nibble(2));
    case 4:
        return qRgba(nibble(0), nibble(1), nibble(2), nibble(3));
    case 6:
        return qRgb(byte(16), byte(8), byte(0));
    case 8:
        return qRgba(byte(24), byte(16), byte(8), byte(0));
    default:
        return std::nullopt;
    }
}

std::optional<QRgb> cssRgbToColor(const QString &arguments)
{
    const QStringList pieces = argumentPieces(arguments);
    if (pieces.size() != 3 && pieces.size() != 4)
        return std::nullopt;
    // Alpha is preset to 1, so three arguments give an opaque colour.
    double v[4] = {0, 0, 0, 1};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const std::optional<double> n = readFinite(pieces[i]);
        if (!n)
            return std::nullopt;
        v[i] = *n;
    }
    // Fractions are cut, not rounded: 254.9 gives 254. Clamping before the cast keeps huge numbers
    // within int.
    auto channel = [](double c) { return int(std::clamp(std::trunc(c), 0.0, 255.0)); };
    return qRgba(channel(v[0]), channel(v[1]), channel(v[2]), alphaByte(v[3]));
}

QRgb cssHslToColor(const QString &arguments)
{
    const QStringList pieces = argumentPieces(arguments);
    std::vector<std::optional<double>> values;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString &piece = pieces[i];
        // "50%" becomes 0.5. If the rest is not a number, the piece falls through to the plain
        // reading, where the "%" makes it fail as well.
        if (piece.contains(QLatin1Char('%'))) {
            QString bare = piece;
            bare.remove(QLatin1Char('%'));
            if (const std::optional<double> n = readFinite(bare)) {
                values.push_back(*n * 0.01);
                continue;
            }
        }
        // The hue is in degrees and may be any finite number. The others must be fractions up to 1
        // when written without "%", so a bare "50" spoils the whole colour. One entry is pushed
        // per piece, which keeps the count below meaningful.
        const std::optional<double> n = readFinite(piece);
        if (i == 0)
            values.push_back(n);
        else
            values.push_back(n && *n <= 1 ? n : std::nullopt);
    }
    const bool complete = (values.size() == 3 || values.size() == 4)
        && std::all_of(values.begin(), values.end(), [](const auto &v) { return v.has_value(); });
    if (!complete)
        return qRgb(0, 0, 0);
    const double alpha = values.size() == 4 ? *values[3] : 1.0;
    // fmod() keeps the sign, so -120 needs the added turn to become 240.
    double hue = std::fmod(*values[0], 360.0);
    if (hue < 0)
        hue += 360;
    const double h = hue / 360;
    const double s = std::clamp(*values[1], 0.0, 1.0);
    const double l = std::clamp(*values[2], 0.0, 1.0);
    // t2 and t1 are the highest and lowest channel levels. For "120, 100%, 50%" they are 1 and 0,
    // and the shifted hues give 0, 255, 0.
    const double t2 = l <= 0.5 ? l * (s + 1) : l + s - l * s;
    const double t1 = l * 2 - t2;
    return qRgba(channelByte(hueToRgb(t1, t2, h + 1.0 / 3)), channelByte(hueToRgb(t1, t2, h)),
                 channelByte(hueToRgb(t1, t2, h - 1.0 / 3)), alphaByte(alpha));
}

// A null term gives no colour. A malformed hsl() still gives a colour, black, whereas a malformed
// rgb() gives none.
std::optional<QRgb> cssTermToColor(const CssTerm *term)
{
    if (!term)
        return std::nullopt;
    switch (term->kind) {
    case CssTermKind::HexColor:
        return cssHexToColor(term->text);
    case CssTermKind::Function:
        if (term->text.compare(QLatin1String("rgb"), Qt::CaseInsensitive) == 0
            || term->text.compare(QLatin1String("rgba"), Qt::CaseInsensitive) == 0)
            return cssRgbToColor(term->arguments);
        if (term->text.compare(QLatin1String("hsl"), Qt::CaseInsensitive) == 0
            || term->text.compare(QLatin1String("hsla"), Qt::CaseInsensitive) == 0)
            return cssHslToColor(term->arguments);
        return std::nullopt;
    case CssTermKind::Literal:
        return cssNamedColorToColor(term->text);
    default:
        return std::nullopt;
    }
}

// Numbers outside 1..7 give medium, which is also number 4.
CssFontSize cssFontSizes::numbered(int n)
{
    static constexpr std::array<CssFontSize, 7> sizes{xxSmall, xSmall, small, medium, large, xLarge, xxLarge};
    return n >= 1 && n <= 7 ? sizes[size_t(n - 1)] : medium;
}

std::optional<CssFontSize> cssFontSizes::fromKeyword(const QString &keyword)
{
    // Must stay in the order of the sizes in numbered(), since the position is the link between
    // them. The comparison is case-sensitive, and "larger" and "smaller" are not found here.
    static const std::array<const char *, 7> names{"xx-small", "x-small", "small", "medium",
                                                   "large",    "x-large", "xx-large"};
    for (size_t i = 0; i < names.size(); ++i) {
        if (keyword == QLatin1String(names[i]))
            return numbered(int(i) + 1);
    }
    return std::nullopt;
}

CssFontSize fontTagSizeToFontSize(const QString &text)
{
    if (text.size() == 1 && text.at(0) >= QLatin1Char('1') && text.at(0) <= QLatin1Char('7'))
        return cssFontSizes::numbered(text.at(0).unicode() - '0');
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) {
        // "+2" gives 5, large; "-1" gives 2, x-small. A sign without a readable number counts as 0
        // and gives 3, small. Fractions and results outside 1..7, such as "+5", end as medium; the
        // range test also guards the cast to int.
        const double n = readFinite(text.mid(1)).value_or(0);
        const double size = text.startsWith(QLatin1Char('+')) ? 3 + n : 3 - n;
        if (size == std::floor(size) && size >= 1 && size <= 7)
            return cssFontSizes::numbered(int(size));
    }
    return cssFontSizes::medium;
}
