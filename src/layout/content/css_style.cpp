/*
 * Compares, hashes and prints the style values that elements carry. A style's hash feeds each
 * field through one running Hasher, and its text form builds on the small formatters for units,
 * weights, colours and doubles. Equality and hash cover the same fields, so a new field has to be
 * added to both. parseHexColor goes the other way, from hex text to a colour value.
 */
#include "layout/content/css_style.h"

#include "app/core/app_error.h"

#include <QHashFunctions>

#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>

namespace {

// splitmix64 finaliser: spreads a field hash over all 64 bits before it is combined.
quint64 mix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct Hasher {
    quint64 h = 0x84222325CBF29CE4ull;
    // Each step mixes the running state again, so the order of the fields matters: equal values in
    // two different margins do not cancel out or change places unnoticed.
    void add(quint64 v) { h = mix(h ^ mix(v)); }
    template <class T>
    void addOptional(const std::optional<T> &v, quint64 (*of)(const T &))
    {
        // The added 1 keeps a present value that hashes to 0 apart from an absent one, so a list
        // level of 0 adds 1 and no list level adds 0.
        add(v ? of(*v) + 1 : 0);
    }
};

quint64 hashDouble(double d)
{
    if (d == 0)
        d = 0; // -0.0 equals 0.0 and must hash alike
    return std::hash<double>{}(d);
}

quint64 hashUnitNumber(const UnitNumber &n) { return n.hash(); }
quint64 hashInt(const qint64 &v) { return quint64(v); }
quint64 hashBool(const bool &v) { return v ? 2 : 1; }
quint64 hashColor(const ArgbColor &c) { return c; }
quint64 hashWeight(const FontWeight &w) { return quint64(w); }
quint64 hashAlign(const TextAlignment &a) { return quint64(a); }
// The fixed seed keeps the result independent of the random seed QHash picks for each process.
quint64 hashText(const QString &t) { return qHash(t, 0x5EED); }
quint64 hashRadius(const BorderRadius &r)
{
    Hasher hs;
    for (const CornerRadius &c : { r.topLeft, r.topRight, r.bottomLeft, r.bottomRight }) {
        hs.add(hashDouble(c.x));
        hs.add(hashDouble(c.y));
    }
    return hs.h;
}

} // namespace

QString unitName(Unit unit)
{
    switch (unit) {
    case Unit::em:
        return QStringLiteral("em");
    case Unit::percent:
        return QStringLiteral("percent");
    case Unit::px:
        return QStringLiteral("px");
    }
    return QString();
}

QString unitText(Unit unit) { return QStringLiteral("Unit.") + unitName(unit); }

std::size_t UnitNumber::hash() const
{
    // The unit is shifted by one so that a number without a unit differs from one with the first
    // enumerator.
    return std::size_t(mix(hashDouble(value)) ^ (unit ? quint64(*unit) + 1 : 0));
}

QString UnitNumber::textForm() const
{
    // Percentages are held as fractions: 0.5 prints as "50.0%". A missing unit fails this test and
    // prints as px below.
    if (unit == Unit::percent)
        return doubleText(value * 100) + QLatin1Char('%');
    return doubleText(value) + (unit ? unitName(*unit) : QStringLiteral("px"));
}

QString fontWeightText(FontWeight weight)
{
    // The enumerators count from 0 in steps of a hundred, so value 3 gives "FontWeight.w400".
    return QStringLiteral("FontWeight.w%1").arg((int(weight) + 1) * 100);
}

QString textAlignmentText(TextAlignment align)
{
    // Indexed by the enumerator's value, so the names must keep the order of TextAlignment, and
    // the value must lie between 0 and 5.
    static const char *const names[] = { "left", "right", "center", "justify", "start", "end" };
    return QStringLiteral("TextAlign.") + QLatin1String(names[int(align)]);
}

bool CssStyle::operator==(const CssStyle &o) const
{
    return fontSize == o.fontSize && fontWeight == o.fontWeight && color == o.color && textAlign == o.textAlign
           && marginRight == o.marginRight && marginLeft == o.marginLeft && marginTop == o.marginTop
           && marginBottom == o.marginBottom && lineIndent == o.lineIndent && italic == o.italic
           && listItem == o.listItem && ignoreListDecorate == o.ignoreListDecorate && listLevel == o.listLevel
           && ignoreMarginBottom == o.ignoreMarginBottom && ignoreMarginTop == o.ignoreMarginTop && isPre == o.isPre
           && textShadow == o.textShadow && backgroundColor == o.backgroundColor && borderRadius == o.borderRadius
           && duokanBleed == o.duokanBleed && pageBreakAfter == o.pageBreakAfter;
}

quint64 CssStyle::hash() const
{
    Hasher hs;
    hs.addOptional(fontSize, hashUnitNumber);
    hs.addOptional(fontWeight, hashWeight);
    hs.addOptional(color, hashColor);
    hs.addOptional(textAlign, hashAlign);
    hs.addOptional(marginRight, hashUnitNumber);
    hs.addOptional(marginLeft, hashUnitNumber);
    hs.addOptional(marginTop, hashUnitNumber);
    hs.addOptional(marginBottom, hashUnitNumber);
    hs.addOptional(lineIndent, hashInt);
    hs.addOptional(italic, hashBool);
    hs.addOptional(listItem, hashBool);
    hs.addOptional(ignoreListDecorate, hashBool);
    hs.addOptional(listLevel, hashInt);
    hs.addOptional(ignoreMarginBottom, hashBool);
    hs.addOptional(ignoreMarginTop, hashBool);
    hs.addOptional(isPre, hashBool);
    // The shadow list counts by address, not by content, so two equal lists held apart hash
    // differently. Addresses change from run to run, which makes this hash unfit for storing.
    hs.add(quint64(reinterpret_cast<quintptr>(textShadow.get())));
    hs.addOptional(backgroundColor, hashColor);
    hs.addOptional(borderRadius, hashRadius);
    hs.addOptional(duokanBleed, hashText);
    hs.addOptional(pageBreakAfter, hashBool);
    return hs.h;
}

QString CssStyle::textForm() const
{
    QString out;
    // Each declaration ends in "; ", the last one included: weight 700 with italic gives
    // "font-weight: FontWeight.w700; font-style: italic; ".
    auto decl = [&out](const char *name, const QString &value) {
        out += QLatin1String(name);
        out += value;
        out += QLatin1String("; ");
    };
    if (fontSize)
        decl("font-size: ", fontSize->textForm());
    if (fontWeight)
        decl("font-weight: ", fontWeightText(*fontWeight));
    if (color)
        decl("color: ", colorToHex(*color));
    if (textAlign)
        decl("text-align: ", textAlignmentText(*textAlign));
    if (marginRight)
        decl("margin-right: ", marginRight->textForm());
    if (marginLeft)
        decl("margin-left: ", marginLeft->textForm());
    if (marginTop)
        decl("margin-top: ", marginTop->textForm());
    if (marginBottom)
        decl("margin-bottom: ", marginBottom->textForm());
    if (lineIndent)
        decl("text-indent: ", QString::number(*lineIndent) + QStringLiteral("em"));
    // For flags tested this way, false and unset print alike, and ignoreListDecorate is not
    // printed at all, so equal texts do not prove equal styles.
    if (italic.value_or(false))
        out += QLatin1String("font-style: italic; ");
    if (listItem.value_or(false))
        out += QLatin1String("display: list-item; ");
    if (listLevel)
        decl("list-level: ", QString::number(*listLevel));
    if (ignoreMarginBottom.value_or(false))
        out += QLatin1String("margin-bottom: 0; ");
    if (ignoreMarginTop.value_or(false))
        out += QLatin1String("margin-top: 0; ");
    if (isPre.value_or(false))
        out += QLatin1String("white-space: pre; ");
    if (textShadow) {
        out += QLatin1String("text-shadow: ");
        // One shadow with offsets 1 and 2, blur 3 and opaque black gives "text-shadow: 1.0px 2.0px
        // 3.0px #FF000000; ".
        for (const Shadow &s : *textShadow) {
            out += doubleText(s.offsetX) + QStringLiteral("px ") + doubleText(s.offsetY) + QStringLiteral("px ")
                   + doubleText(s.blurRadius) + QStringLiteral("px ") + colorToHex(s.color) + QStringLiteral("; ");
        }
    }
    if (backgroundColor)
        decl("background-color: ", colorToHex(*backgroundColor));
    if (borderRadius)
        decl("border-radius: ", doubleText(borderRadius->topLeft.x) + QStringLiteral("em"));
    if (duokanBleed)
        decl("duokan-bleed: ", *duokanBleed);
    if (pageBreakAfter)
        out += QLatin1String("page-break-after: always; ");
    return out;
}

bool sameStyle(const CssStylePtr &a, const CssStylePtr &b)
{
    // Covers two null pointers as well. Below, a null style differs from a set one even if that
    // has no fields filled.
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return *a == *b;
}

QString doubleText(double value)
{
    // NaN and the infinities are named here because the digit handling below expects a finite
    // number.
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    char buf[64];
    const double magnitude = std::fabs(value);
    // Plain notation serves zero and magnitudes from 1e-6 up to but not including 1e21, which also
    // bounds the length of the text in buf. So 1e20 is written out in full and 1e21 becomes
    // "1e+21".
    const bool fixed = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
    // Without a precision, to_chars writes the fewest digits that read back as the same double.
    const auto res = std::to_chars(buf, buf + sizeof buf, value,
                                   fixed ? std::chars_format::fixed : std::chars_format::scientific);
    QString text = QString::fromLatin1(buf, res.ptr - buf);
    if (fixed) {
        // Whole numbers keep a decimal part: 100 prints as "100.0".
        if (!text.contains(QLatin1Char('.')))
            text += QStringLiteral(".0");
        return text;
    }
    // "1e-07" -> "1e-7", "1.5e+22" -> "1.5e+22"
    const qsizetype e = text.indexOf(QLatin1Char('e'));
    // Skips the "e" and the sign that to_chars always writes. The loop stops before the last
    // character, so an exponent keeps at least one digit.
    qsizetype digits = e + 2;
    while (digits < text.size() - 1 && text.at(digits) == QLatin1Char('0'))
        text.remove(digits, 1);
    return text;
}

QString colorToHex(ArgbColor color)
{
    // Alpha comes first and zeros fill up to eight digits, so the value 10 gives "#0000000A".
    return QStringLiteral("#") + QStringLiteral("%1").arg(color, 8, 16, QLatin1Char('0')).toUpper();
}

ArgbColor parseHexColor(const QString &text)
{
    QString t = text;
    if (t.startsWith(QLatin1Char('#')))
        t.remove(0, 1);
    // Six digits carry no alpha and become opaque: "#1a2b3c" gives 0xFF1A2B3C.
    if (t.size() == 6)
        t.prepend(QStringLiteral("FF"));
    // Any other length, such as the short form "#abc", yields 0 without an error; only a text of
    // the right length with a bad character throws.
    if (t.size() != 8)
        return 0;
    for (QChar c : t) {
        // The range test comes first because isxdigit is defined only for values that fit an
        // unsigned char.
        if (c.unicode() >= 128 || !std::isxdigit(c.unicode()))
            throw AppError(QStringLiteral("Invalid colour text: ") + text);
    }
    // Cannot fail here: eight checked hex digits fit exactly into 32 bits.
    return t.toUInt(nullptr, 16);
}
