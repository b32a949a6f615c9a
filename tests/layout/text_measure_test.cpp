/*
 * Checks that a text's width depends on its style alone, not on the calling thread or the default
 * locale, and how often a real measurement is needed to get it. Widths are kept in entries reached
 * through GlyphWidthCache::current(), one for a style, and an entry's measureCount tells a stored
 * width from a new measurement. The counts and locale checks therefore start by clearing the
 * cache, or else take the difference between two counts. The thread tests compute the widths on
 * the test's own thread first and compare the other threads' results with them after joining.
 */
#include "layout/page/text_measure.h"

#include <QFontMetricsF>
#include <QLocale>

#include <gtest/gtest.h>

#include <thread>

TEST(TextMeasure, CjkIdeographsShareTheWidthOfZhong)
{
    // Widths left by an earlier test would keep measureCount below the numbers expected here.
    GlyphWidthCache::current().clear();
    const TextMeasureStyle style{ QString(), 22, 400, false };
    // The entry is held by reference, so the counts read below follow the glyphWidth calls made
    // with the same style.
    StyleWidths &w = GlyphWidthCache::current().entry(style);
    const double zhong = glyphWidth(u"中", style);
    EXPECT_GT(zhong, 0);
    EXPECT_EQ(glyphWidth(u"國", style), zhong);
    // U+3400 lies in a different Unicode block from the other two, yet it shares their width:
    // three ideographs cost one measurement.
    EXPECT_EQ(glyphWidth(u"\u3400", style), zhong);
    EXPECT_EQ(w.measureCount, 1);
    glyphWidth(u"。", style);
    glyphWidth(u"。", style);
    // The full stop adds one measurement, from 1 to 2, and its second call finds the stored width.
    EXPECT_EQ(w.measureCount, 2);
    // Several units: measured every time, never stored.
    glyphWidth(u"e\u0301", style);
    glyphWidth(u"e\u0301", style);
    glyphWidth(u"\U0001F600", style);
    // Three calls with two-unit texts add three to the 2 from before, although the first two pass
    // the same text.
    EXPECT_EQ(w.measureCount, 5);
    // Two single characters were measured but the map has one entry, so the shared ideograph width
    // and the full stop's are not both kept in it.
    EXPECT_EQ(w.charWidths.size(), 1);
}

TEST(TextMeasure, StyleKeysAndSizes)
{
    // The size is written with one decimal even when it is whole, and an empty family leaves the
    // key starting with an underscore.
    EXPECT_EQ(measureStyleKey({ QString(), 22, 400, false }), QStringLiteral("_normal_22.0_400"));
    EXPECT_EQ(measureStyleKey({ QStringLiteral("Serif"), 22.5, 700, true }), QStringLiteral("Serif_italic_22.5_700"));
    EXPECT_EQ(TextMeasureStyle({ QString(), 22, 400, false }).textForm(),
              QStringLiteral("TextMeasureStyle{fontFamily: , fontSize: 22.0, fontWeight: FontWeight.w400 isItalic: false}"));
    ReaderTextStyle body;
    body.fontSize = 20;
    const CssStyle em{ .fontSize = UnitNumber(1.5, Unit::em), .fontWeight = FontWeight::w600, .italic = true };
    const CssStyle px{ .fontSize = UnitNumber(30) };
    // 1.5 em of the body's 20 gives 30.
    EXPECT_EQ(measureStyleOf(body, &em).fontSize, 30);
    EXPECT_EQ(measureStyleOf(body, &em).fontWeight, 600);
    EXPECT_TRUE(measureStyleOf(body, &em).isItalic);
    // The size built without Unit::em is not taken over: the CSS holds 30 and the body's 20 stays.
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
    // The worker starts after the first list is complete and is joined before its own list is
    // read, so no vector is used by two threads at once.
    std::thread thread([&] { worker = widths(); });
    thread.join();
    // The doubles are compared exactly, because a small difference between threads would add up
    // along a line.
    EXPECT_EQ(worker, ui);
}

TEST(TextMeasure, OtherThreadsAskTheFontThreadAndGetTheUiThreadsWidths)
{
    // Several threads at once, as a whole-book run's: each keeps widths only, the fonts are
    // the font thread's.
    const QString sample = QStringLiteral("中文，English text! 「引号」…—12345 ╔═╗ e\u0301 \U0001F600");
    const TextMeasureStyle styles[] = { { QString(), 21, 400, false }, { QString(), 30, 700, true } };
    auto widths = [&] {
        std::vector<double> out;
        for (const TextMeasureStyle &style : styles) {
            // This goes by UTF-16 unit, so the emoji's two surrogates and the combining accent are
            // also measured on their own; the calls after the loop pass them whole.
            for (QChar c : sample)
                out.push_back(glyphWidth(QStringView(&c, 1), style));
            out.push_back(glyphWidth(u"e\u0301", style));
            out.push_back(glyphWidth(u"\U0001F600", style));
            out.push_back(measureTextWidth(sample, style));
        }
        return out;
    };
    GlyphWidthCache::current().clear();
    // The test's thread measures with fonts itself; the threads started below must report 0 for
    // the same question.
    EXPECT_TRUE(GlyphWidthCache::current().entry(styles[0]).measuresHere());
    const std::vector<double> ui = widths();
    constexpr int kThreads = 8;
    // Each thread writes only its own slot, and the vectors have their full size beforehand, so
    // nothing is reallocated while threads run. The flags are ints because neighbouring elements
    // of a vector<bool> share storage and could not be written from several threads. A slot left
    // at -1 fails the checks.
    std::vector<std::vector<double>> seen(kThreads);
    std::vector<int> measuredHere(kThreads, -1);
    std::vector<int> asked(kThreads, -1);
    std::vector<int> seeded(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A new entry starts with the font thread's widths: the usual characters cost no
            // request of their own.
            StyleWidths &fresh = GlyphWidthCache::current().entry({ QString(), 25, 400, false });
            for (const char16_t *c : { u"a", u"1", u"，", u"。", u"中" })
                glyphWidth(c, fresh.style());
            // Size 25 occurs in neither of the styles, so this count covers the five characters
            // above and nothing else.
            seeded[t] = fresh.measureCount;
            seen[t] = widths();
            StyleWidths &w = GlyphWidthCache::current().entry(styles[0]);
            measuredHere[t] = w.measuresHere();
            // A text of several units costs one request, however often it comes.
            const int before = w.measureCount;
            for (int k = 0; k < 3; ++k)
                glyphWidth(u"a\u0308", styles[0]);
            // Three calls raise the count by one here, whereas on a thread that measures for
            // itself the first test counts every call.
            asked[t] = w.measureCount - before;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[t], ui) << "thread " << t;
        EXPECT_EQ(measuredHere[t], 0) << "thread " << t;
        EXPECT_EQ(asked[t], 1) << "thread " << t;
        EXPECT_EQ(seeded[t], 0) << "thread " << t;
    }
    GlyphWidthCache::current().clear();
}

TEST(TextMeasure, DefaultReaderFontNamesALatinThenACjkFamilyInEveryLocale)
{
    EXPECT_EQ(readerFontFamilies(QString()),
              (QStringList{ QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei") }));
    const QFont font = measureFont(TextMeasureStyle{ QString(), 20, 400, false });
    ASSERT_GE(font.families().size(), 2);
    // More families may follow, so only the first two are compared, in order: Latin before CJK.
    EXPECT_EQ(font.families().mid(0, 2), readerFontFamilies(QString()));

    // Latin punctuation comes from the Latin family whatever the locale: under Chinese it is
    // not taken full-width from the CJK font.
    QFont latinOnly(QStringLiteral("DejaVu Sans"));
    // 20 pixels matches the style's size below, otherwise the two advances could not be equal.
    latinOnly.setPixelSize(20);
    const double latinApostrophe = QFontMetricsF(latinOnly).horizontalAdvance(QStringLiteral("\u2019"));
    // A default-constructed QLocale holds the current default, which is put back at the end
    // because it applies to the whole process.
    const QLocale before;
    for (const QLocale &locale : { QLocale(QLocale::Chinese, QLocale::China), QLocale(QLocale::English) }) {
        QLocale::setDefault(locale);
        // Without this the second locale would get the width stored under the first, and the
        // comparison would show nothing.
        GlyphWidthCache::current().clear();
        const TextMeasureStyle style{ QString(), 20, 400, false };
        EXPECT_DOUBLE_EQ(glyphWidth(u"\u2019", style), latinApostrophe) << locale.name().toStdString();
        // A full-width apostrophe would be about as wide as the ideograph, well over 0.6 of it.
        EXPECT_LT(glyphWidth(u"\u2019", style), glyphWidth(u"中", style) * 0.6) << locale.name().toStdString();
    }
    QLocale::setDefault(before);
    GlyphWidthCache::current().clear();
}
