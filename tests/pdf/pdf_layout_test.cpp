/*
 * Checks the page arithmetic and naming rules of the PDF reader as plain function calls, with no
 * window, database or PDF file. Layouts are compared by page rectangles and total size, paths by
 * extension and stem, and outlines by the flat list made from a tree and the entry found in it for
 * a page. The tests share no state.
 */
#include "view/page/pdf/pdf_layout.h"
#include "view/page/pdf/pdf_reader_controller.h"

#include <gtest/gtest.h>

TEST(PdfLayout, PlacesPagesAsEachArrangementSays)
{
    const QSizeF a(600, 800), b(400, 300), c(500, 700);
    struct Case {
        const char *name;
        PdfPageLayout layout;
        QList<QRectF> pages;
        QSizeF size;
    };
    // Pages stand 8 apart and 8 from the edges. In the horizontal row b starts at x = 8 + 600 + 8
    // = 616 and is centred at y = 8 + (800 - 300) / 2 = 258. In double mode both halves are as
    // wide as the widest page, so c ends at the centre gap, x = 8 + 600 - 500 = 108, and the width
    // is 3 * 8 + 2 * 600 = 1224.
    const Case cases[] = {
        { "horizontal", layoutPdfPagesHorizontal({ a, b }),
          { QRectF(8, 8, 600, 800), QRectF(616, 258, 400, 300) }, QSizeF(1024, 816) },
        { "vertical", layoutPdfPagesVertical({ a, b }),
          { QRectF(8, 8, 600, 800), QRectF(108, 816, 400, 300) }, QSizeF(616, 1124) },
        { "double, three pages", layoutPdfPagesVerticalDouble({ a, b, c }),
          { QRectF(8, 8, 600, 800), QRectF(616, 258, 400, 300), QRectF(108, 816, 500, 700) }, QSizeF(1224, 1524) },
        // One page in double mode stands against the centre gap with an empty right half.
        { "double, one page", layoutPdfPagesVerticalDouble({ b }), { QRectF(8, 8, 400, 300) }, QSizeF(824, 316) },
        { "no pages", layoutPdfPagesVertical({}), {}, QSizeF(16, 8) },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.layout.pages, c.pages) << c.name;
        EXPECT_EQ(c.layout.size, c.size) << c.name;
    }
    // The double pager type changes nothing in a horizontal layout; it pairs pages in the vertical
    // one.
    EXPECT_EQ(layoutPdfPages({ a, b }, PdfLayoutDirection::horizontal, PdfPagerType::double_).pages,
              layoutPdfPagesHorizontal({ a, b }).pages);
    EXPECT_EQ(layoutPdfPages({ a, b, c }, PdfLayoutDirection::vertical, PdfPagerType::double_).pages,
              layoutPdfPagesVerticalDouble({ a, b, c }).pages);
}

TEST(PdfPaths, TellPdfFilesAndTheirStems)
{
    struct Case {
        const char *path;
        bool pdf;
        const char *stem;
    };
    // The extension matches in either case. The stem ends at the first dot of the file name, not
    // the last, so a name that starts with a dot has an empty stem.
    const Case cases[] = {
        { "/a/b.PDF", true, "b" },     { "/a/b.pdf", true, "b" }, { "/a/b.pdf.txt", false, "b" },
        { "/a/b", false, "b" },        { "/books/Annual.Report.pdf", true, "Annual" },
        { "/a/.hidden.pdf", true, "" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isPdfPath(QString::fromUtf8(c.path)), c.pdf) << c.path;
        EXPECT_EQ(pdfFileStem(QString::fromUtf8(c.path)), QString::fromUtf8(c.stem)) << c.path;
    }
}

TEST(PdfOutline, FlattensDepthFirstAndFindsTheCurrentEntry)
{
    const QList<PdfOutlineNode> outline {
        { QStringLiteral("A"), 1, { { QStringLiteral("A1"), 2, {} }, { QStringLiteral("A2"), std::nullopt, {} } } },
        { QStringLiteral("B"), 5, {} },
        { QStringLiteral("C"), 9, {} },
    };
    const QList<PdfChapter> chapters = collectPdfOutline(outline, QStringLiteral("book"));
    ASSERT_EQ(chapters.size(), 5);
    // A1 and A2 hold 0, the place of A in the flat list. A2 keeps its place although it has no
    // page.
    const QList<std::optional<int>> parents { std::nullopt, 0, 0, std::nullopt, std::nullopt };
    for (int i = 0; i < chapters.size(); ++i) {
        EXPECT_EQ(chapters[i].chapter.index, i);
        EXPECT_EQ(chapters[i].chapter.sectionIndex, i);
        EXPECT_EQ(chapters[i].chapter.parentIndex, parents[i]) << i;
        EXPECT_EQ(chapters[i].chapter.bookId, QStringLiteral("book"));
    }
    EXPECT_TRUE(collectPdfOutline({}, QStringLiteral("book")).isEmpty());

    // Entries at pages 1, 5 and 9: page 5 marks B, page 6 the next one after it, page 10 none.
    const QList<PdfChapter> flat = collectPdfOutline(
        { { QStringLiteral("P1"), 1, {} }, { QStringLiteral("P5"), 5, {} }, { QStringLiteral("P9"), 9, {} } }, QStringLiteral("b"));
    // The page argument counts from 0 while outline pages count from 1, so 4 stands for page 5.
    EXPECT_EQ(currentPdfOutlineEntry(flat, 4), 1);
    EXPECT_EQ(currentPdfOutlineEntry(flat, 5), 2);
    EXPECT_EQ(currentPdfOutlineEntry(flat, 9), std::nullopt);
    EXPECT_EQ(currentPdfOutlineEntry({}, 0), std::nullopt);
}
