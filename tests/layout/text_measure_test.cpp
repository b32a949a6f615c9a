#include "layout/page/text_measure.h"

#include <QFontMetricsF>
#include <QLocale>

#include <gtest/gtest.h>

#include <thread>

TEST(TextMeasure, CjkIdeographsShareTheWidthOfZhong)
{
    GlyphWidthCache::current().clear();
    const TextMeasureStyle style{ QString(), 22, 400, false };
    StyleWidths &w = GlyphWidthCache::current().entry(style);
    const double zhong = glyphWidth(u"中", style);
    EXPECT_GT(zhong, 0);
    EXPECT_EQ(glyphWidth(u"國", style), zhong);
    EXPECT_EQ(glyphWidth(u"\u3400", style), zhong);
    EXPECT_EQ(w.measureCount, 1);
    glyphWidth(u"。", style);
    glyphWidth(u"。", style);
    EXPECT_EQ(w.measureCount, 2);
    // Several units: measured every time, never stored.
    glyphWidth(u"e\u0301", style);
    glyphWidth(u"e\u0301", style);
    glyphWidth(u"\U0001F600", style);
    EXPECT_EQ(w.measureCount, 5);
    EXPECT_EQ(w.charWidths.size(), 1);
}

TEST(TextMeasure, StyleKeysAndSizes)
{
    EXPECT_EQ(measureStyleKey({ QString(), 22, 400, false }), QStringLiteral("_normal_22.0_400"));
    EXPECT_EQ(measureStyleKey({ QStringLiteral("Serif"), 22.5, 700, true }), QStringLiteral("Serif_italic_22.5_700"));
    EXPECT_EQ(TextMeasureStyle({ QString(), 22, 400, false }).textForm(),
              QStringLiteral("TextMeasureStyle{fontFamily: , fontSize: 22.0, fontWeight: FontWeight.w400 isItalic: false}"));
    ReaderTextStyle body;
    body.fontSize = 20;
    const CssStyle em{ .fontSize = UnitNumber(1.5, Unit::em), .fontWeight = FontWeight::w600, .italic = true };
    const CssStyle px{ .fontSize = UnitNumber(30) };
    EXPECT_EQ(measureStyleOf(body, &em).fontSize, 30);
    EXPECT_EQ(measureStyleOf(body, &em).fontWeight, 600);
    EXPECT_TRUE(measureStyleOf(body, &em).isItalic);
    EXPECT_EQ(measureStyleOf(body, &px).fontSize, 20);
    EXPECT_EQ(measureStyleOf(body, nullptr).fontWeight, 400);
}

TEST(TextMeasure, WorkerThreadsMeasureTheSameWidths)
{
    const QString sample = QStringLiteral("中文，English text! 「引号」…—12345");
    auto widths = [&sample] {
        std::vector<double> out;
        for (int weight : { 400, 700 }) {
            const TextMeasureStyle style{ QString(), 21, weight, weight == 700 };
            for (QChar c : sample)
                out.push_back(glyphWidth(QStringView(&c, 1), style));
            out.push_back(measureTextWidth(sample, style));
        }
        return out;
    };
    const std::vector<double> ui = widths();
    std::vector<double> worker;
    std::thread thread([&] { worker = widths(); });
    thread.join();
    EXPECT_EQ(worker, ui);
}

TEST(TextMeasure, DefaultReaderFontNamesALatinThenACjkFamilyInEveryLocale)
{
    EXPECT_EQ(readerFontFamilies(QString()),
              (QStringList{ QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei") }));
    const QFont font = measureFont(TextMeasureStyle{ QString(), 20, 400, false });
    ASSERT_GE(font.families().size(), 2);
    EXPECT_EQ(font.families().mid(0, 2), readerFontFamilies(QString()));

    // Latin punctuation comes from the Latin family whatever the locale: under Chinese it is
    // not taken full-width from the CJK font.
    QFont latinOnly(QStringLiteral("DejaVu Sans"));
    latinOnly.setPixelSize(20);
    const double latinApostrophe = QFontMetricsF(latinOnly).horizontalAdvance(QStringLiteral("\u2019"));
    const QLocale before;
    for (const QLocale &locale : { QLocale(QLocale::Chinese, QLocale::China), QLocale(QLocale::English) }) {
        QLocale::setDefault(locale);
        GlyphWidthCache::current().clear();
        const TextMeasureStyle style{ QString(), 20, 400, false };
        EXPECT_DOUBLE_EQ(glyphWidth(u"\u2019", style), latinApostrophe) << locale.name().toStdString();
        EXPECT_LT(glyphWidth(u"\u2019", style), glyphWidth(u"中", style) * 0.6) << locale.name().toStdString();
    }
    QLocale::setDefault(before);
    GlyphWidthCache::current().clear();
}
