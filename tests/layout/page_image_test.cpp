// Pages drawn to PNG offscreen, checked by code: the line rules of CJK text, flush justified
// lines, ragged paragraph ends, and nothing in the header or footer bands.
#include "layout/page/page_snapshot.h"
#include "layout/page/section_paginator.h"
#include "layout_test_support.h"

#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QString fixtureText(const char *name)
{
    // A file that cannot be opened only records a failure, since EXPECT does not return, and the
    // text comes back empty. The page count check in the test then fails as well.
    QFile f(testenv::fixture(QStringLiteral("layout/") + QLatin1String(name)));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll());
}

struct Scenario {
    const char *name;
    const char *fixture;
    double width, height;
    bool spread;
};

// Grey runs from 0 to 255 and the bound is strict: 251 is background, 250 is ink. This only works
// with a nearly white page.
bool isBackground(QRgb pixel) { return qGray(pixel) > 250; }

} // namespace

TEST(PageImages, RenderedPagesKeepTheLineRulesAndTheBands)
{
    const QString outDir = testenv::makeTempDir(QStringLiteral("pages"));
    const Scenario scenarios[] = {
        { "chinese-1000x700", "chinese.txt", 1000, 700, false },
        { "english-1000x700", "english.txt", 1000, 700, false },
        { "chinese-spread-1600x900", "chinese.txt", 1600, 900, true },
    };
    for (const Scenario &sc : scenarios) {
        ReaderConfig config;
        // Set before the window is built from the configuration, because the geometry is read
        // right after that.
        if (sc.spread)
            config.doublePageType = DoublePageType::doublePage;
        ReaderWindow window(config, sc.width, sc.height);
        const PageGeometry g = PageGeometry::current();
        ChapterContent content = textToChapterContent(fixtureText(sc.fixture));
        markWords(content);
        SectionPaginator paginator(false);
        const PageList pages = paginator.paginateContent(content);
        ASSERT_GE(pages.size(), 2u) << sc.name;
        int justified = 0;
        int ragged = 0;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            const LayoutPage &page = *pages[p];
            for (const LinePtr &line : page.lines) {
                // front() and back() need a line with at least one run.
                const RunBox &first = line->runs.front();
                const RunBox &last = line->runs.back();
                EXPECT_FALSE(isNoLineStartChar(first.unit)) << sc.name << " page " << p;
                EXPECT_FALSE(isNoLineEndChar(last.unit)) << sc.name << " page " << p;
                // Lines of a spread's right column are moved back by one column and the gap, so
                // both columns are measured from 0. With a column of 700 and a gap of 50, a run
                // ending at 1450 gives 1450 - 750 = 700, which is flush.
                const double column = line->offset.x() >= g.columnWidth ? g.columnWidth + g.doublePageGap : 0;
                const double right = last.offset.x() + last.width - column;
                if (line->hasCjk && !last.element->isParagraphEnd) {
                    EXPECT_NEAR(right, g.columnWidth, 0.01) << sc.name << ": a CJK line is flush right";
                    ++justified;
                }
                // At least two runs, so that the first one has a neighbour that stretching would
                // push away.
                if (last.element->isParagraphEnd && line->runs.size() > 1) {
                    EXPECT_DOUBLE_EQ(line->runs[0].rightSpace, g.effectiveLetterSpacing) << "paragraph ends are not stretched";
                    ++ragged;
                }
                // Run offsets are relative to the content area, so a y below 0 would reach into
                // the header. The small tolerances only absorb floating point rounding.
                for (const RunBox &r : line->runs) {
                    EXPECT_GE(r.offset.y(), -1e-9) << sc.name;
                    EXPECT_LE(r.offset.y() + r.height, g.contentAreaHeight + 1e-9) << sc.name << ": into the footer band";
                    EXPECT_LE(r.offset.x() + r.width - column, g.columnWidth + 0.01) << sc.name;
                }
            }
        }
        // Without a minimum count the flush check would also pass if no line had ever reached it.
        if (QLatin1String(sc.fixture) == QLatin1String("chinese.txt")) {
            EXPECT_GT(justified, 10) << sc.name;
        }
        EXPECT_GT(ragged, 3) << sc.name;

        // The padding rows of both bands stay empty on the drawn pages.
        for (std::size_t p = 0; p < std::min<std::size_t>(pages.size(), 3); ++p) {
            const QImage image = renderPageSnapshot(*pages[p], g, config, QStringLiteral("Chapter"), QStringLiteral("1 / 9"));
            // The number is the page index, as in chinese-1000x700-0.png.
            ASSERT_TRUE(image.save(QStringLiteral("%1/%2-%3.png").arg(outDir, QLatin1String(sc.name)).arg(p)));
            // The rounding makes both bands smaller, so a row shared with text is not tested.
            // Content from 40.5 to 660.2 ends the upper band before row 40 and starts the lower
            // one at row 661.
            const int headerGapTop = int(config.headerPaddingTop + g.headerStatusHeight) + 1;
            const int contentTop = int(g.contentOrigin.y());
            const int contentBottom = int(std::ceil(g.contentOrigin.y() + g.contentAreaHeight));
            const int footerTextTop = int(sc.height - g.footerBlockHeight + config.footerPaddingTop);
            int inked = 0;
            for (int y = 0; y < image.height(); ++y) {
                const bool band = (y >= headerGapTop && y < contentTop) || (y >= contentBottom && y < footerTextTop);
                for (int x = 0; x < image.width(); ++x) {
                    // A fatal check stops at the first stray pixel instead of reporting each one.
                    if (band)
                        ASSERT_TRUE(isBackground(image.pixel(x, y))) << sc.name << " ink in a band at " << x << "," << y;
                    else if (!isBackground(image.pixel(x, y)))
                        ++inked;
                }
            }
            // A blank page would pass the band check, so some ink outside the bands is required.
            EXPECT_GT(inked, 1000) << sc.name << ": the page is drawn";
        }
    }
    std::printf("page images in %s\n", outDir.toUtf8().constData());
}
