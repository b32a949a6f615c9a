#pragma once

#include <QColor>
#include <QList>
#include <QString>

class Translations;

// A number with its unit words, kept apart so a view can set the units smaller than the values.
// Its parts joined make the plain text, spaces included.
struct FormattedQuantity {
    struct Part {
        QString text;
        bool isUnit = false;
        bool operator==(const Part &other) const = default;
    };
    QList<Part> parts;

    QString text() const;
    bool operator==(const FormattedQuantity &other) const = default;
};

FormattedQuantity newFormattedQuantity(const QString &value, const QString &unit);

struct QuantityTextStyle {
    double pixelSize = 14;
    QColor color = Qt::black;
    int weight = 400;
};

// One rich text (for a label) of the quantity: values in the first style, units in the second.
QString quantityRichText(const FormattedQuantity &quantity, const QuantityTextStyle &valueStyle,
                         const QuantityTextStyle &unitStyle);
// Values at the size in semi-bold, units at six tenths of it; both in the colour.
QString quantityRichText(const FormattedQuantity &quantity, double pixelSize, const QColor &color);

// The two largest non-zero units among years (365 days), days, hours, minutes and seconds, with
// the plural unit words; no time at all is "0 seconds". Negative times count as none.
FormattedQuantity formatDuration(qint64 seconds, const Translations &tr);
FormattedQuantity formatDuration(qint64 seconds);
// The same as one text, with the plural words when longUnits is set, else the short ones.
QString formatDurationText(qint64 seconds, bool longUnits, const Translations &tr);
QString formatDurationText(qint64 seconds, bool longUnits = false);

// Chinese: 字 below 10^4, 万字 from 10^4, 百万字 from 10^6; English: words below 10^3, then K, M
// and B from 10^3, 10^6 and 10^9. One decimal cut (not rounded, so a count never shows as the
// next unit up), without a trailing ".0".
FormattedQuantity formatWordCount(qint64 words, const Translations &tr);
FormattedQuantity formatWordCount(qint64 words);
// The same as one text, except that English stops at M.
QString formatWordCountText(qint64 words, const Translations &tr);
QString formatWordCountText(qint64 words);
