#pragma once

#include "layout/page/layout_manager.h"

#include <QImage>
#include <QPicture>

#include <optional>

// The page after (section, page): the next page of the section, else page 0 of the next
// section. The end of the book is no page, not an error.
std::optional<PagePosition> nextPagePosition(const std::vector<BookSectionPtr> &sections, int sectionIndex, int pageIndex);
// Two pages on; when the next section has fewer than two pages from the last page, page 0 of the
// section after it. No page at the end of the book.
std::optional<PagePosition> nextSpreadPagePosition(const std::vector<BookSectionPtr> &sections, int sectionIndex,
                                                   int pageIndex);

// The first cached page of the section whose runs reach the paragraph; -1 when none.
int findPageOfParagraph(LayoutManager &manager, int sectionIndex, int paragraphIndex);

// The run under a point in page coordinates: the first whose box holds it (edges inclusive);
// unless exactOnly, else in the line whose slot holds the point, the run spanning its x or the
// line's last run.
const RunBox *runAtPoint(const LayoutPage &page, QPointF local, bool exactOnly = true);

// Pictures of pages already painted: drawings (200) and raster images (200, at most 256 MiB).
class PageImageCache {
public:
    static constexpr std::size_t kCapacity = 200;
    static constexpr std::size_t kMaxImageBytes = std::size_t(256) * 1024 * 1024;

    // section + "_", then page + "_" unless -1, then the variant unless -1: "3_7_1234", "3_".
    static QString pageImageKey(int sectionIndex, int pageIndex = -1, qint64 variant = -1);
    // The key of a shown page: its section, page and the identity of its laid-out page.
    static QString pageCacheKeyOf(int sectionIndex, int pageIndex, const LayoutPage &page);

    LruCache<QString, QPicture> drawings{ kCapacity };
    LruCache<QString, QImage> images{ kCapacity, kMaxImageBytes,
                                       [](const QImage &image) { return std::size_t(image.sizeInBytes()); } };

    // Without a key both caches are emptied; with one that key leaves both.
    void clearPageImageCaches(const std::optional<QString> &key = std::nullopt);
    // Removes every picture of the page (or of the whole section for page -1).
    void evictPageImages(int pageIndex, int sectionIndex);
};
