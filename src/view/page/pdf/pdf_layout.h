#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "app/core/app_enums.h"

// Where the pages of a PDF stand, in PDF points: one rectangle per page in page order and the
// size of the whole document. Pages keep an 8-point margin around and between them.
struct PdfPageLayout {
    QList<QRectF> pages;
    QSizeF size;
};

inline constexpr double kPdfPageMargin = 8;

// One row, left to right, each page centred in a band of the tallest page's height.
PdfPageLayout layoutPdfPagesHorizontal(const QList<QSizeF> &pages);
// One column, each page centred in the widest page's width.
PdfPageLayout layoutPdfPagesVertical(const QList<QSizeF> &pages);
// Pairs side by side (1-2, 3-4, ...): a left page ends at the centre gap, a right page starts
// after it; each pair is centred vertically in its row.
PdfPageLayout layoutPdfPagesVerticalDouble(const QList<QSizeF> &pages);
// The layout the reader's settings choose.
PdfPageLayout layoutPdfPages(const QList<QSizeF> &pages, PdfLayoutDirection direction, PdfPagerType pager);

// True when the path ends with ".pdf", in any case.
bool isPdfPath(const QString &path);
// The file name up to its first "."; the whole name when it has none.
QString pdfFileStem(const QString &path);
