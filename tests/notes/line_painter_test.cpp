/*
 * Checks text decorations first as plain geometry, then as pixels, then inside a widget. The
 * geometry test compares the computed dash and dot positions with fixed lists. The pixel tests
 * paint red on a white image and search bands of rows for red, so they pin down where a style
 * draws but not its exact shape. The widget tests cover line limiting and elision, then count the
 * underlines in a rendered image; as with any QWidget, a QApplication must exist before they run.
 */
#include "view/painting/line_painter.h"
#include "view/widgets/note_styled_text.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

TEST(LinePainter, DashesAndDotsAlongASegment)
{
    struct Case {
        double length;
        std::vector<std::pair<double, double>> dashes;
        std::vector<double> dots;
    };
    // The expected dashes are 4 long and start every 7, and one appears only if its gap fits too:
    // at length 20 a third would start at 14 and end at 18, but 14 + 7 = 21 passes the end. Dots
    // sit every 4, strictly before the end, so length 20 has none at 20.
    const Case cases[] = {
        { 20, { { 0, 4 }, { 7, 11 } }, { 0, 4, 8, 12, 16 } },
        { 6, {}, { 0, 4 } },
        { 10, { { 0, 4 } }, { 0, 4, 8 } },
        { 0, {}, {} },
    };
    const QPointF p1(3, 10);
    for (const Case &c : cases) {
        const std::vector<QLineF> dashes = dashSegments(p1, p1 + QPointF(c.length, 0));
        // Must be an ASSERT: the loop below indexes c.dashes by the size of the result.
        ASSERT_EQ(dashes.size(), c.dashes.size()) << "length " << c.length;
        for (std::size_t i = 0; i < dashes.size(); ++i) {
            EXPECT_DOUBLE_EQ(dashes[i].x1(), p1.x() + c.dashes[i].first);
            EXPECT_DOUBLE_EQ(dashes[i].x2(), p1.x() + c.dashes[i].second);
            EXPECT_DOUBLE_EQ(dashes[i].y1(), 10);
        }
        const std::vector<QPointF> dots = dotCentres(p1, p1 + QPointF(c.length, 0));
        ASSERT_EQ(dots.size(), c.dots.size()) << "length " << c.length;
        for (std::size_t i = 0; i < dots.size(); ++i)
            EXPECT_DOUBLE_EQ(dots[i].x(), p1.x() + c.dots[i]);
    }
}

QImage paintOn(TextDecorationStyleType type, double height = 10)
{
    QImage image(60, 30, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintTextDecoration(painter, QPen(QColor(255, 0, 0), 1), type, QPointF(10, 20), QPointF(50, 20), height);
    painter.end();
    return image;
}

bool anyRedBetween(const QImage &image, int y0, int y1)
{
    for (int y = y0; y <= y1; ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // White also has high red, so low green is what tells ink apart. The limit of 200
            // still admits antialiased edges and pale tints.
            if (c.red() > 200 && c.green() < 200)
                return true;
        }
    return false;
}

TEST(LinePainter, EachStyleDrawsWhereItShould)
{
    EXPECT_TRUE(anyRedBetween(paintOn(TextDecorationStyleType::solid), 19, 21));
    const QImage twice = paintOn(TextDecorationStyleType::doubleLine);
    EXPECT_TRUE(anyRedBetween(twice, 18, 19));
    EXPECT_TRUE(anyRedBetween(twice, 21, 22));
    EXPECT_TRUE(anyRedBetween(paintOn(TextDecorationStyleType::wavy), 18, 22));
    EXPECT_FALSE(anyRedBetween(paintOn(TextDecorationStyleType::textColor), 0, 29)) << "text colour draws no line";

    // The marker band: 30 % of the colour over white, from height above p1 down to p1.
    const QImage band = paintOn(TextDecorationStyleType::background, 10);
    const QColor inside = band.pixelColor(30, 15);
    EXPECT_EQ(inside.red(), 255);
    // 255 - 76.5 = 178.5, so the tolerance absorbs rounding to a whole channel value.
    EXPECT_NEAR(inside.green(), 255 - 0.3 * 255, 2);
    EXPECT_EQ(band.pixelColor(30, 8), QColor(Qt::white)) << "nothing above the band";
    EXPECT_EQ(band.pixelColor(5, 15), QColor(Qt::white)) << "nothing left of p1";
}

TEST(NoteStyledText, FiveLinesShowThreeEndingInDots)
{
    NoteStyledText text(QStringLiteral("one\ntwo\nthree\nfour\nfive"), QColor(Qt::red), TextDecorationStyleType::solid);
    text.resize(300, 200);
    EXPECT_EQ(text.visibleLineCount(), 3);
    EXPECT_TRUE(text.isElided());
    EXPECT_TRUE(text.visibleText().endsWith(QStringLiteral("...")));
    EXPECT_FALSE(text.visibleText().contains(QStringLiteral("four")));

    // Reusing the widget shows that a new note clears the earlier elision.
    text.setNote(QStringLiteral("short"), QColor(Qt::red), TextDecorationStyleType::solid);
    EXPECT_EQ(text.visibleLineCount(), 1);
    EXPECT_FALSE(text.isElided());
}

TEST(NoteStyledText, TheDecorationIsDrawnUnderEachVisibleLine)
{
    NoteStyledText text(QStringLiteral("a\nb\nc\nd"), QColor(255, 0, 0), TextDecorationStyleType::solid);
    text.resize(200, text.heightForWidth(200));
    QImage image(text.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    text.render(&image);
    int redRows = 0;
    for (int y = 0; y < image.height(); ++y) {
        bool red = false;
        for (int x = 0; x < image.width() && !red; ++x) {
            const QColor c = image.pixelColor(x, y);
            red = c.red() > 200 && c.green() < 100 && c.blue() < 100;
        }
        // Count separate runs of red rows.
        static bool previous = false;
        // The static outlives the call, so a repeated run must not inherit the last row's state.
        if (y == 0)
            previous = false;
        if (red && !previous)
            ++redRows;
        previous = red;
    }
    // Four lines were given but three are shown; counting runs keeps the result independent of
    // line thickness.
    EXPECT_EQ(redRows, 3);
}

} // namespace
