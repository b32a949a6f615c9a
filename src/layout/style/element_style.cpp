#include "layout/style/element_style.h"

#include <array>

namespace {

// In the order of ListStyleType.
constexpr std::array<const char *, listStyleTypeCount> listStyleKeywords{
    "arabic-indic", "armenian", "lower-armenian", "upper-armenian", "bengali", "cambodian", "khmer", "circle",
    "cjk-decimal", "cjk-earthly-branch", "cjk-heavenly-stem", "cjk-ideographic", "decimal", "decimal-leading-zero",
    "devanagari", "disc", "disclosure-closed", "disclosure-open", "ethiopic-numeric", "georgian", "gujarati",
    "gurmukhi", "hebrew", "hiragana", "hiragana-iroha", "japanese-formal", "japanese-informal", "kannada",
    "katakana", "katakana-iroha", "korean-hangul-formal", "korean-hanja-informal", "korean-hanja-formal", "lao",
    "lower-alpha", "lower-greek", "lower-latin", "lower-roman", "malayalam", "mongolian", "myanmar", "none",
    "oriya", "persian", "simp-chinese-formal", "simp-chinese-informal", "square", "tamil", "telugu", "thai",
    "tibetan", "trad-chinese-formal", "trad-chinese-informal", "upper-alpha", "upper-latin", "upper-roman",
};

bool zeroSide(const std::optional<CssLength> &side)
{
    return side && side->value == 0 && side->unit != CssUnit::Auto;
}

bool marginSideEqual(const std::optional<CssLength> &a, const std::optional<CssLength> &b)
{
    return a == b || (zeroSide(a) && !b);
}

} // namespace

QString listStyleTypeKeyword(ListStyleType type)
{
    return QString::fromLatin1(listStyleKeywords[size_t(type)]);
}

std::optional<ListStyleType> listStyleTypeFromKeyword(const QString &keyword)
{
    for (size_t i = 0; i < listStyleKeywords.size(); ++i) {
        if (keyword == QLatin1String(listStyleKeywords[i]))
            return ListStyleType(i);
    }
    return std::nullopt;
}

bool boxMarginsEqual(const CssBoxMargins &a, const CssBoxMargins &b)
{
    return a.inlineEnd == b.inlineEnd && a.inlineStart == b.inlineStart && a.blockEnd == b.blockEnd
        && a.blockStart == b.blockStart && marginSideEqual(a.left, b.left) && marginSideEqual(a.right, b.right)
        && marginSideEqual(a.top, b.top) && marginSideEqual(a.bottom, b.bottom);
}

ElementStyle ElementStyle::build(ElementStyle given)
{
    given.listLevel.reset();
    given.declaredFontSize = given.fontSize;
    given.declaredHeight = given.height;
    given.declaredMargin = given.margin;
    given.declaredWidth = given.width;
    if (!given.alignment && given.display && (*given.display == Display::Block || *given.display == Display::ListItem))
        given.alignment = CssAlignment{-1, 0};
    return given;
}
