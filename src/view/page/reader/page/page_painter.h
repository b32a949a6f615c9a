#pragma once

#include "layout/page/page_data.h"
#include "layout/page/page_geometry.h"
#include "layout/page/page_navigation.h"

#include <QImage>
#include <QPainter>
#include <QPicture>

#include <memory>
#include <optional>

class PageGestureAnimation;
struct ReaderTextStyle;

// Relative luminance and contrast ratio of two colours (WCAG 2.0); readable at 4.5.
double relativeLuminance(const QColor &color);
double contrastRatio(const QColor &a, const QColor &b);
bool meetsContrast(const QColor &a, const QColor &b);
// The colour moved in lightness by steps of 0.1 (darker on a light background, lighter on a dark
// one) until it reads against the background; the fallback when that takes more than 0.3.
QColor ensureReadableColor(const QColor &color, const QColor &background, const std::optional<QColor> &fallback);
// The colour a text run is drawn in: a textColor highlight's colour as it is; else the CSS
// colour, the link blue for a link without one, or the style's, made readable against the run's
// background.
QColor textRunColor(const RunBox &run, const ReaderTextStyle &style);

// The text of a status item for a page. Page numbers that are not known yet show nothing (a
// section not laid out has no "1 / 0"); whole-book numbers show "分页中 p%" / "Paging p%" until
// the whole book is paginated.
QString statusItemText(StatusItemType type, const PageData &data);

// Fills the region (the whole page by default) with the scheme's background colour and draws the
// image into it: fitted when its shape differs from the page's by more than 0.3, else stretched.
void paintPageBackground(QPainter &painter, const QImage *image = nullptr, QSizeF size = QSizeF(-1, -1),
                         QPointF offset = QPointF(0, 0));
// The lines of the page at the content origin, then the loading or failure message.
void paintPageContent(QPainter &painter, const PageData &data);
// The two status items of a band; withBackground repaints the page background behind it first.
void paintHeader(QPainter &painter, const PageData &data, bool withBackground = false);
void paintFooter(QPainter &painter, const PageData &data, bool withBackground = false);

// The page without its bands: the background when the presentation needs one, then the content.
QPicture recordPageContent(const PageData &data);
// The recorded content of a page: from the picture cache for a page in status success (recorded
// and stored first when missing), recorded afresh for any other status.
QPicture pagePictureOf(PageImageCache &cache, const PageData &data);
// The raster image of a page's content at the pixel ratio, reader area wide and page area high:
// from the image cache for a page in status success (rendered and stored first when missing),
// rendered afresh otherwise.
QImage pageImageOf(PageImageCache &cache, const PageData &data, double devicePixelRatio = 1);
// The page's raster image from the image cache at the pixel ratio; none when it is not there (or
// the page is not in status success).
std::optional<QImage> cachedPageImage(PageImageCache &cache, const PageData &data, double devicePixelRatio);
// The pixel size of a page image (the page area, reader area wide) at the pixel ratio.
QSize pageImageSize(double devicePixelRatio);
// A transparent image of that size at the pixel ratio.
QImage emptyPageImage(double devicePixelRatio);

// A page's raster image (as pageImageOf makes it) painted a few lines at a time, so that pages a
// turn will show can be painted while the reader is idle without holding up a frame.
class PageImagePainting {
public:
    PageImagePainting(const PageData &data, double devicePixelRatio);
    ~PageImagePainting();
    PageImagePainting(const PageImagePainting &) = delete;
    PageImagePainting &operator=(const PageImagePainting &) = delete;

    // Paints lines until budgetMs have passed (at least one line); true once the page is done.
    bool paintFor(double budgetMs);
    bool done() const { return m_done; }
    // The finished image.
    const QImage &image() const { return m_image; }
    const PageData &data() const { return m_data; }

private:
    struct Work;
    // A copy: the page and its lines are shared, the status fields are its own.
    PageData m_data;
    double m_ratio;
    std::unique_ptr<Work> m_work;
    std::size_t m_nextLine = 0;
    bool m_done = false;
    QImage m_image;
};

// What the presentations draw: the page's content with its header and footer painted at this
// moment over it, so the clock, the battery and the paging texts never freeze on a cached page.
// The content is blitted from its raster image, so a turn never lays out text per frame.
void drawPageAt(QPainter &painter, PageImageCache &cache, const PageData &data, QPointF at);
// The same with the content image given.
void drawPageAt(QPainter &painter, const QImage &content, const PageData &data, QPointF at);
// The page's content alone (scroll mode), blitted from its raster image.
void drawPageContentAt(QPainter &painter, const QImage &content, QPointF at);
// The point moved to the nearest device pixel while the painter only translates: an image drawn
// at a fraction of a pixel takes the raster engine's resampling path, many times slower than a
// plain blit. Under any other transform the point is returned as it is.
QPointF pixelAligned(const QPainter &painter, QPointF at);

// The reader page: the background (not in the scroll view), then the page-turn animation.
void paintReaderPage(QPainter &painter, QSizeF size, PageGestureAnimation *animation);

// The height of the page area: the window below a pinned app bar.
double pageAreaHeight();
