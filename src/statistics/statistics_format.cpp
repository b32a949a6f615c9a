/*
 * Turns reading times and word counts into numbers with unit words. The arithmetic sits in
 * duration() and wordCount(), which build a list of parts, each marked as value or unit; the
 * public formatters are thin calls into these two. A quantity then leaves either as plain text, by
 * joining its parts, or as HTML spans with one style for values and one for units. Spaces travel
 * inside the parts, so neither way out adds any.
 */
#include "statistics/statistics_format.h"

#include "i18n/locale_settings.h"

#include <array>

QString FormattedQuantity::text() const
{
    QString out;
    for (const Part &p : parts)
        out += p.text;
    return out;
}

FormattedQuantity newFormattedQuantity(const QString &value, const QString &unit)
{
    return FormattedQuantity { { { value, false }, { unit, true } } };
}

namespace {

QString colorCss(const QColor &c)
{
    // An opaque colour fits the short #rrggbb form, which has no room for alpha; others carry
    // their alpha as a fraction from 0 to 1.
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

QString span(const QString &text, const QuantityTextStyle &style)
{
    // Without a colour the text takes the label's own, which follows the theme.
    const QString color = style.color.isValid() ? QStringLiteral(" color:%1;").arg(colorCss(style.color)) : QString();
    // The four-argument arg() fills the places in one pass, so a "%1" inside the text is not taken
    // for a place. Escaping keeps characters such as < from being read as markup.
    return QStringLiteral("<span style=\"font-size:%1px;%2 font-weight:%3\">%4</span>")
        .arg(QString::number(style.pixelSize, 'g', 4), color, QString::number(style.weight), text.toHtmlEscaped());
}

struct DurationUnit {
    qint64 seconds;
    const char *pluralKey;
    const char *shortKey;
};

// Largest first, because duration() takes units off in this order. The one-second entry must stay
// last: it uses up the remainder and also stands for a duration of zero.
constexpr std::array<DurationUnit, 5> kDurationUnits { {
    { 31536000, "unit_years", "unit_years_short" },
    { 86400, "unit_days", "unit_days_short" },
    { 3600, "unit_hours", "unit_hours_short" },
    { 60, "unit_minutes", "unit_minutes_short" },
    { 1, "unit_seconds", "unit_seconds_short" },
} };

FormattedQuantity duration(qint64 seconds, bool longUnits, const Translations &tr)
{
    seconds = std::max<qint64>(seconds, 0);
    const bool chinese = tr.isChinese();
    FormattedQuantity q;
    auto add = [&](qint64 n, const DurationUnit &unit) {
        const QString word = longUnits ? tr.keyPlural(unit.pluralKey, n) : tr.keyText(unit.shortKey);
        const QString gap = chinese ? QString() : QStringLiteral(" ");
        // From the second unit on, the separating space belongs to the number, so it is set in the
        // value style.
        q.parts.append({ (q.parts.isEmpty() ? QString() : gap) + QString::number(n), false });
        q.parts.append({ gap + word, true });
    };
    qint64 rest = seconds;
    for (const DurationUnit &unit : kDurationUnits) {
        const qint64 n = rest / unit.seconds;
        rest %= unit.seconds;
        if (n > 0)
            add(n, unit);
        // Each unit adds two parts, so four parts are two units: 3725 seconds stop at 1 hour and 2
        // minutes, dropping 5 seconds. Zero units are skipped, so 86405 seconds give 1 day and 5
        // seconds.
        if (q.parts.size() == 4)
            break;
    }
    if (q.parts.isEmpty())
        add(0, kDurationUnits.back());
    return q;
}

// value / scale with one decimal cut off, without ".0".
QString scaled(qint64 value, qint64 scale)
{
    // Dividing by a tenth of the scale avoids multiplying the value, which could overflow. With
    // scale 1000000, 1999999 gives 19 tenths and so "1.9". The scale must be a multiple of 10.
    const qint64 tenths = value / (scale / 10);
    const qint64 whole = tenths / 10, decimal = tenths % 10;
    return decimal ? QStringLiteral("%1.%2").arg(whole).arg(decimal) : QString::number(whole);
}

FormattedQuantity wordCount(qint64 words, bool textForm, const Translations &tr)
{
    words = std::max<qint64>(words, 0);
    if (tr.isChinese()) {
        if (words >= 1000000)
            return newFormattedQuantity(scaled(words, 1000000), tr.keyText("unit_word_million"));
        if (words >= 10000)
            return newFormattedQuantity(scaled(words, 10000), tr.keyText("unit_word_ten_thousand"));
        return newFormattedQuantity(QString::number(words), tr.keyPlural("unit_words", words));
    }
    // The text form skips this step, so 2500000000 words read "2.5B" as a quantity but "2500M" as
    // text.
    if (words >= 1000000000 && !textForm)
        return newFormattedQuantity(scaled(words, 1000000000), QStringLiteral("B"));
    if (words >= 1000000)
        return newFormattedQuantity(scaled(words, 1000000), QStringLiteral("M"));
    if (words >= 1000)
        return newFormattedQuantity(scaled(words, 1000), QStringLiteral("K"));
    return newFormattedQuantity(QString::number(words), QStringLiteral(" ") + tr.keyPlural("unit_words", words));
}

} // namespace

QString quantityRichText(const FormattedQuantity &quantity, const QuantityTextStyle &valueStyle,
                         const QuantityTextStyle &unitStyle)
{
    QString out;
    for (const FormattedQuantity::Part &p : quantity.parts)
        out += span(p.text, p.isUnit ? unitStyle : valueStyle);
    return out;
}

QString quantityRichText(const FormattedQuantity &quantity, double pixelSize, const QColor &color)
{
    return quantityRichText(quantity, { pixelSize, color, 600 }, { pixelSize * 0.6, color, 400 });
}

FormattedQuantity formatDuration(qint64 seconds, const Translations &tr) { return duration(seconds, true, tr); }
// The translations returned here live until the whole call has finished, so the reference stays
// valid, and the result keeps only strings of its own.
FormattedQuantity formatDuration(qint64 seconds) { return formatDuration(seconds, *currentTranslations()); }

QString formatDurationText(qint64 seconds, bool longUnits, const Translations &tr)
{
    return duration(seconds, longUnits, tr).text();
}
QString formatDurationText(qint64 seconds, bool longUnits)
{
    return formatDurationText(seconds, longUnits, *currentTranslations());
}

FormattedQuantity formatWordCount(qint64 words, const Translations &tr) { return wordCount(words, false, tr); }
FormattedQuantity formatWordCount(qint64 words) { return formatWordCount(words, *currentTranslations()); }

QString formatWordCountText(qint64 words, const Translations &tr) { return wordCount(words, true, tr).text(); }
QString formatWordCountText(qint64 words) { return formatWordCountText(words, *currentTranslations()); }
