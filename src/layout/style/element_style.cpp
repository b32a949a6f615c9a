/*
 * Converts list style types to and from CSS keywords, compares margins, and completes style
 * records. Both build and the header's make rely on finish to bring the derived fields in line
 * with the given ones.
 */
#include "layout/style/element_style.h"


namespace {

bool zeroSide(const std::optional<CssLength> &side)
{
    return side && side->value == 0 && side->unit != CssUnit::auto_;
}

// The order of arguments matters: 0px against a missing side is equal, a missing side against 0px
// is not. Two set sides must match in unit too, so 0px and 0em differ.
bool marginSideEqual(const std::optional<CssLength> &a, const std::optional<CssLength> &b)
{
    return a == b || (zeroSide(a) && !b);
}

} // namespace

QString listStyleTypeKeyword(ListStyleType type)
{
    const QString name = enumName(type);
    QString out;
    out.reserve(name.size() + 4);
    for (const QChar c : name) {
        // decimalLeadingZero becomes "decimal-leading-zero": two capitals add two hyphens, 18
        // characters growing to 20.
        if (c.isUpper())
            out += QLatin1Char('-') + c.toLower();
        else
            out += c;
    }
    return out;
}

std::optional<ListStyleType> listStyleTypeFromKeyword(const QString &keyword)
{
    // Searches with the keywords made above, so both directions agree without a second table.
    for (const ListStyleType type : enumValues<ListStyleType>()) {
        if (listStyleTypeKeyword(type) == keyword)
            return type;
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
    finish(given);
    return given;
}

void ElementStyle::finish(ElementStyle &record)
{
    record.listLevel.reset();
    // Running this again overwrites the declared copies: a fontSize changed from 2em to 32px
    // leaves declaredFontSize at 2em only until the next finish.
    record.declaredFontSize = record.fontSize;
    record.declaredHeight = record.height;
    record.declaredMargin = record.margin;
    record.declaredWidth = record.width;
    if (!record.alignment && record.display
        && (*record.display == Display::block || *record.display == Display::listItem))
        record.alignment = CssAlignment{-1, 0};
}
