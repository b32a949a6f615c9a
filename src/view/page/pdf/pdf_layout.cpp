/*
 * Turns page sizes into page rectangles and a document size for one of three arrangements, with
 * two small path helpers beside them. layoutPdfPages picks the arrangement. Each one first finds
 * the largest side across the reading direction, then walks the pages with a cursor that starts at
 * one margin and ends up as the document's length. An empty list gives no rectangles and a size
 * made of margins alone.
 */
#include "view/page/pdf/pdf_layout.h"

#include <algorithm>

namespace {
constexpr double kMargin = kPdfPageMargin;
constexpr double kTwice = 2 * kPdfPageMargin;
} // namespace

PdfPageLayout layoutPdfPagesHorizontal(const QList<QSizeF> &pages)
{
    double tallest = 0;
    for (const QSizeF &p : pages)
        tallest = std::max(tallest, p.height());
    PdfPageLayout out;
    double x = kMargin;
    for (const QSizeF &p : pages) {
        const double top = (tallest + kTwice - p.height()) / 2;
        out.pages << QRectF(x, top, p.width(), p.height());
        x += p.width() + kMargin;
    }
    out.size = QSizeF(x, tallest + kTwice);
    return out;
}

PdfPageLayout layoutPdfPagesVertical(const QList<QSizeF> &pages)
{
    double widest = 0;
    for (const QSizeF &p : pages)
        widest = std::max(widest, p.width());
    PdfPageLayout out;
    double y = kMargin;
    for (const QSizeF &p : pages) {
        const double left = (widest + kTwice - p.width()) / 2;
        out.pages << QRectF(left, y, p.width(), p.height());
        y += p.height() + kMargin;
    }
    out.size = QSizeF(widest + kTwice, y);
    return out;
}

PdfPageLayout layoutPdfPagesVerticalDouble(const QList<QSizeF> &pages)
{
    double widest = 0;
    for (const QSizeF &p : pages)
        widest = std::max(widest, p.width());
    PdfPageLayout out;
    double y = kMargin;
    const qsizetype n = pages.size();
    for (qsizetype j = 0; j < n; ++j) {
        const QSizeF &p = pages[j];
        // Flipping the lowest bit pairs index 0 with 1 and 2 with 3; the last page of an odd count
        // has no partner and sets its row's height alone.
        const qsizetype partner = j ^ 1;
        const double row = partner < n ? std::max(p.height(), pages[partner].height()) : p.height();
        // With a widest page of 600, a left page 500 wide starts at 600 + 8 - 500 = 108 and ends
        // at 608; right pages start at 616.
        const double left = j % 2 == 0 ? widest + kMargin - p.width() : widest + kTwice;
        const double top = y + (row - p.height()) / 2;
        out.pages << QRectF(left, top, p.width(), p.height());
        // Both pages of a pair must see the same y, so it moves on only after the right page or a
        // final single one.
        if (j % 2 == 1 || j == n - 1)
            y += row + kMargin;
    }
    out.size = QSizeF((widest + kMargin) * 2 + kMargin, y);
    return out;
}

PdfPageLayout layoutPdfPages(const QList<QSizeF> &pages, PdfLayoutDirection direction, PdfPagerType pager)
{
    if (direction == PdfLayoutDirection::horizontal)
        return layoutPdfPagesHorizontal(pages);
    return pager == PdfPagerType::double_ ? layoutPdfPagesVerticalDouble(pages) : layoutPdfPagesVertical(pages);
}

bool isPdfPath(const QString &path) { return path.toLower().endsWith(QLatin1String(".pdf")); }

QString pdfFileStem(const QString &path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}
