#pragma once

#include "layout/page/page_data.h"
#include "layout/page/page_geometry.h"
#include "layout/page/page_navigation.h"

#include <QImage>
#include <QPainter>
#include <QPicture>

#include <optional>

class PageGestureAnimation;

// The page-turn type the reader draws with: the curl, simulation and scroll presentations do not
// exist yet, so those types turn and paint as cover.
PageViewType effectivePageViewType(const ReaderConfig &config);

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
// What the presentations draw: the page's content (from the cache for a page in status success,
// recorded afresh otherwise) with its header and footer painted at this moment over it, so the
// clock, the battery and the paging texts never freeze on a cached page.
QPicture pagePictureOf(PageImageCache &cache, const PageData &data);

// The reader page: the background (not in the scroll view), then the page-turn animation.
void paintReaderPage(QPainter &painter, QSizeF size, PageGestureAnimation *animation);

// The height of the page area: the window below a pinned app bar.
double pageAreaHeight();
