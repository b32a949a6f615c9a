#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

// The unit of a run-style length.
enum class Unit { em, percent, px };

// "em", "percent", "px".
QString unitName(Unit unit);
// "Unit." + name.
QString unitText(Unit unit);

// A run-style length. A missing unit means logical pixels, like px, but stays distinct from px.
struct UnitNumber {
    double value = 0;
    std::optional<Unit> unit;

    UnitNumber() = default;
    UnitNumber(double v, std::optional<Unit> u = std::nullopt) : value(v), unit(u) {}

    // Numeric equality of the values (NaN equals nothing) and the same unit or both none.
    bool operator==(const UnitNumber &other) const { return value == other.value && unit == other.unit; }
    std::size_t hash() const;
    // Percent: value x 100 + "%"; otherwise the value and the unit name ("px" for none).
    QString textForm() const;
};

// A 32-bit colour, alpha in the highest byte.
using ArgbColor = quint32;

struct Shadow {
    ArgbColor color = 0;
    double offsetX = 0;
    double offsetY = 0;
    double blurRadius = 0;
    bool operator==(const Shadow &) const = default;
};

struct CornerRadius {
    double x = 0;
    double y = 0;
    bool operator==(const CornerRadius &) const = default;
    static CornerRadius circular(double r) { return { r, r }; }
};

struct BorderRadius {
    CornerRadius topLeft;
    CornerRadius topRight;
    CornerRadius bottomLeft;
    CornerRadius bottomRight;
    bool operator==(const BorderRadius &) const = default;
};

// The nine weights 100..900, held by index 0..8.
enum class FontWeight { w100, w200, w300, w400, w500, w600, w700, w800, w900 };
inline constexpr int kFontWeightCount = 9;
// "FontWeight.w400".
QString fontWeightText(FontWeight weight);

enum class TextAlignment { left, right, center, justify, start, end };
inline constexpr int kTextAlignmentCount = 6;
// "TextAlign.center".
QString textAlignmentText(TextAlignment align);

// A shadow list is shared between styles and compared by identity; null means none.
using ShadowList = std::shared_ptr<const std::vector<Shadow>>;

// The largest first-line indent a run style holds, in full-width characters: wider than any
// column, and well inside the chapter cache's 32-bit field.
inline constexpr qint64 kMaxLineIndent = 1000;

// The run style of a content element: the resolved look of its run. Every field is optional;
// absence means the reader's own setting applies and stays distinct from every value.
// Build with designated initialisers: CssStyle{ .fontSize = UnitNumber(1.5, Unit::em) }.
struct CssStyle {
    std::optional<UnitNumber> fontSize{};
    std::optional<FontWeight> fontWeight{};
    std::optional<ArgbColor> color{};
    std::optional<TextAlignment> textAlign{};
    std::optional<UnitNumber> marginRight{};
    std::optional<UnitNumber> marginLeft{};
    std::optional<UnitNumber> marginTop{};
    std::optional<UnitNumber> marginBottom{};
    std::optional<qint64> lineIndent{}; // first-line indent in full-width characters, 0..kMaxLineIndent
    std::optional<bool> italic{};
    std::optional<bool> listItem{};
    std::optional<bool> ignoreListDecorate{};
    std::optional<qint64> listLevel{};
    std::optional<bool> ignoreMarginBottom{};
    std::optional<bool> ignoreMarginTop{};
    std::optional<bool> isPre{};
    ShadowList textShadow{};
    std::optional<ArgbColor> backgroundColor{};
    std::optional<BorderRadius> borderRadius{};
    std::optional<QString> duokanBleed{};
    std::optional<bool> pageBreakAfter{};

    // All fields equal; the shadow list by identity.
    bool operator==(const CssStyle &other) const;
    // 64-bit, agrees with equality; not stable between runs of the program.
    quint64 hash() const;
    // CSS-like declarations of the set fields, each followed by "; ".
    QString textForm() const;
};

// Styles are immutable once built and shared by every element of a run.
using CssStylePtr = std::shared_ptr<const CssStyle>;

// Equality of two optional style pointers by value (both null are equal).
bool sameStyle(const CssStylePtr &a, const CssStylePtr &b);

// Dart-like number text: shortest round-trip form with at least one decimal ("0.0", "1.5").
QString doubleText(double value);
// "#AARRGGBB" with upper-case digits.
QString colorToHex(ArgbColor color);
// Accepts an optional "#", 6 digits (alpha FF) or 8 digits (ARGB), either case; any other length
// is fully transparent. Six or eight characters that are not all hex digits throw AppError.
ArgbColor parseHexColor(const QString &text);
