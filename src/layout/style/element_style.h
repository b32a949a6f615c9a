#pragma once

#include "app/core/app_enums.h"
#include "layout/content/css_style.h"

#include <QRgb>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The typed style of one node of the styled element tree, before it is reduced to the run style
// of the chapter content. Colours are 32-bit ARGB values.

enum class CssUnit { em, percent, px, rem, auto_ };

// A length; percent holds the number as written (50 for 50%).
struct CssLength {
    double value = 0;
    CssUnit unit = CssUnit::px;
    bool operator==(const CssLength &o) const { return value == o.value && unit == o.unit; }
};
using CssFontSize = CssLength;
using CssMargin = CssLength;
using CssPadding = CssLength;
using CssWidth = CssLength;
using CssHeight = CssLength;

// Eight optional sides, physical and logical.
struct CssBoxSides {
    std::optional<CssLength> left, right, inlineEnd, inlineStart, top, bottom, blockEnd, blockStart;
    bool operator==(const CssBoxSides &o) const = default;
};
using CssBoxMargins = CssBoxSides;
using CssBoxPaddings = CssBoxSides;
// Margins compare with a zero side (not auto) of the first record equal to a missing side of
// the second; paddings compare side by side (operator==).
bool boxMarginsEqual(const CssBoxMargins &a, const CssBoxMargins &b);

struct CssLineHeight {
    std::optional<double> size;
    QString units; // "number", "em", "%", "rem", "length" or empty
    bool operator==(const CssLineHeight &o) const = default;
    static CssLineHeight normal() { return CssLineHeight{1.2, QString()}; }
};

enum class CssBorderStyle { none, solid };
struct CssBorderSide {
    QRgb color = 0xFF000000;
    double width = 0;
    CssBorderStyle style = CssBorderStyle::none;
    bool operator==(const CssBorderSide &o) const = default;
};
struct CssBorder {
    CssBorderSide top, right, bottom, left;
    bool operator==(const CssBorder &o) const = default;
};

// Circular corner radii.
struct CssBorderRadius {
    double topLeft = 0, topRight = 0, bottomLeft = 0, bottomRight = 0;
    bool operator==(const CssBorderRadius &o) const = default;
};

struct CssShadow {
    QRgb color = 0xFF000000;
    double offsetX = 0, offsetY = 0, blurRadius = 0;
    bool operator==(const CssShadow &o) const = default;
};

struct CssFontFeature {
    QString tag;
    int value = 1;
    bool operator==(const CssFontFeature &o) const = default;
};

// Presence means a list-style image was declared; its address is not kept.
struct ListStyleImage {
    bool operator==(const ListStyleImage &) const { return true; }
};

enum class Display { block, inline_, inlineBlock, listItem, none };
enum class TextDirection { ltr, rtl };
enum class FontStyle { normal, italic };
enum class TextDecorationStyle { solid, double_, dotted, dashed, wavy };
enum class WhiteSpace { pre };

// A set of decoration lines; the empty set means none.
struct TextDecorationLines {
    enum Line : unsigned { Underline = 1, Overline = 2, LineThrough = 4 };
    unsigned lines = 0;
    bool has(Line l) const { return lines & l; }
    bool operator==(const TextDecorationLines &o) const = default;
};

// The CSS keyword of a list style: the name with each capital turned into "-" and the letter
// in lower case ("arabic-indic", "decimal-leading-zero"); it also names the counter style.
QString listStyleTypeKeyword(ListStyleType type);
// The value whose keyword equals the text exactly.
std::optional<ListStyleType> listStyleTypeFromKeyword(const QString &keyword);

// (x, y), each from -1 to 1: (-1, 0) centre-left, (0, 0) centre.
struct CssAlignment {
    double x = 0, y = 0;
    bool operator==(const CssAlignment &o) const = default;
};

// Counter name to optional step or start value, in declaration order.
using CssCounterMap = std::vector<std::pair<QString, std::optional<int>>>;

struct ElementStyle;

// A list item's marker: the text it shows (none: the normal marker) and its style.
struct CssListMarker {
    std::optional<QString> content;
    std::shared_ptr<ElementStyle> style;
};

struct ElementStyle {
    std::optional<QRgb> backgroundColor;
    std::optional<QString> backgroundImage;
    std::optional<QString> background;
    std::optional<QRgb> color;
    std::optional<CssCounterMap> counterIncrement;
    std::optional<CssCounterMap> counterReset;
    std::optional<int> listLevel; // written only by the list-level pass; every rebuild drops it
    std::optional<TextDirection> direction;
    std::optional<Display> display;
    std::optional<QString> fontFamily;
    std::optional<std::vector<CssFontFeature>> fontFeatureSettings;
    std::optional<CssFontSize> fontSize;
    std::optional<CssFontSize> declaredFontSize;
    std::optional<FontStyle> fontStyle;
    std::optional<FontWeight> fontWeight;
    std::optional<CssHeight> height;
    std::optional<CssHeight> declaredHeight;
    std::optional<ListStyleImage> listStyleImage;
    std::optional<ListStyleType> listStyleType;
    std::optional<ListStylePosition> listStylePosition;
    std::shared_ptr<CssListMarker> marker;
    std::optional<CssBoxMargins> margin;
    std::optional<CssBoxMargins> declaredMargin;
    std::optional<CssBoxPaddings> padding;
    std::optional<TextAlignment> textAlign;
    std::optional<TextDecorationLines> textDecoration;
    std::optional<QRgb> textDecorationColor;
    std::optional<TextDecorationStyle> textDecorationStyle;
    std::optional<std::vector<CssShadow>> textShadow;
    VerticalAlign verticalAlign = VerticalAlign::baseline;
    std::optional<WhiteSpace> whiteSpace;
    std::optional<CssWidth> width;
    std::optional<CssWidth> declaredWidth;
    std::optional<CssLineHeight> lineHeight;
    std::optional<double> textIndent; // in em
    std::optional<QString> before;
    std::optional<QString> after;
    std::optional<CssBorder> border;
    std::optional<CssAlignment> alignment;
    TextTransform textTransform = TextTransform::none;
    std::optional<CssBorderRadius> borderRadius;
    std::optional<QString> duokanBleed;
    std::optional<QString> pageBreakAfter;

    // Construction: the record as made from the given fields. The declared copies take the
    // current font size, height, margins and width; a block or list item without an alignment
    // gets centre-left; the list level is dropped. Copies, merges and inherited copies all go
    // through it.
    static ElementStyle build(ElementStyle given);
    // The same rules applied to a record in place.
    static void finish(ElementStyle &record);
    static std::shared_ptr<ElementStyle> make(ElementStyle given)
    {
        auto record = std::make_shared<ElementStyle>(std::move(given));
        finish(*record);
        return record;
    }
};
