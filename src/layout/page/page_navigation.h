#pragma once

#include "layout/page/layout_manager.h"
#include "layout/page/page_data.h"

#include <QImage>
#include <QPicture>

#include <deque>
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

// After setPage made the new page current (and asked for its layout): counts the words of the
// page that was left, saves the reading progress, tells the listeners and, when the section
// changed, lays out the neighbouring sections ahead.
void jumpToPage(LayoutManager &manager, int previousSectionIndex, int previousPageIndex);

// A page that a selection or a hit test has touched. It holds the page, so its lines and runs
// stay valid as long as it is kept.
struct PageLine {
    int chapterIndex = 0; // the section index of the page
    int pageIndex = 0;
    PagePtr page;

    const std::vector<LinePtr> &lines() const { return page->lines; }
    // Both indexes equal and the very same lines.
    bool operator==(const PageLine &other) const
    {
        return chapterIndex == other.chapterIndex && pageIndex == other.pageIndex && &lines() == &other.lines();
    }
};

// The pages of a selection in reading order, each at most once.
struct SelectionPages {
    std::vector<PageLine> pages;
};

// Adds the page unless an equal one is there, keeping the list sorted by (section, page). Gives
// the page's entry.
PageLine addSelectionPage(SelectionPages &selection, const PagePtr &page, int sectionIndex, int pageIndex);

struct PageHit {
    PageLine page;
    QPointF local; // the point in that page's coordinates
};
// The visible page under a point of the reader area, added to the selection: the current page
// (spread) in the paged views; in the scroll view the current page, or the next one or the one
// after it below it. None below the end of the book.
std::optional<PageHit> hitTestPage(LayoutManager &manager, SelectionPages &selection, QPointF point);
// The run under a point of the reader area (see runAtPoint of a page); none when there is none
// or the point lies below the end of the book. The run lives as long as the selection's page.
const RunBox *runAtPoint(LayoutManager &manager, SelectionPages &selection, QPointF point, bool exactOnly = true);
// The run at the top-left of the visible content.
const RunBox *firstVisibleRun(LayoutManager &manager, SelectionPages &selection);

// A run together with the page that owns it.
struct PageRun {
    PagePtr page;
    const RunBox *run = nullptr;
};
// The run at the top-left of the visible content: its element is the reading position the
// reader saves. None on an empty page.
std::optional<PageRun> firstRunOnScreen(LayoutManager &manager);

// Pictures of pages already painted: drawings, 200 and at most 256 MiB of them (a drawing keeps its
// own copy of every picture drawn on it), and raster images of as many bytes as kRasterPages pages
// of the window: a raster page is megabytes, and a turn shows two or three of them (200 of them
// held most of a long session's memory).
// Lives in the "reader" scope next to the LayoutManager; the refresh operations of both are in
// page_refresh.h.
class PageImageCache {
public:
    static constexpr std::size_t kCapacity = 200;
    static constexpr std::size_t kMaxImageBytes = std::size_t(256) * 1024 * 1024;
    static constexpr std::size_t kRasterPages = 8;

    // section + "_", then page + "_" unless -1, then the variant unless -1: "3_7_1234", "3_".
    static QString pageImageKey(int sectionIndex, int pageIndex = -1, qint64 variant = -1);
    // The key of a shown page: its section, page and the identity of its laid-out page.
    static QString pageCacheKeyOf(int sectionIndex, int pageIndex, const LayoutPage &page);

    LruCache<QString, QPicture> drawings{ kCapacity, kMaxImageBytes,
                                          [](const QPicture &picture) { return std::size_t(picture.size()); } };
    LruCache<QString, QImage> images{ kCapacity, kMaxImageBytes,
                                       [](const QImage &image) { return std::size_t(image.sizeInBytes()); } };

    // Adds a raster page, its size bounding the cache at kRasterPages such pages.
    void putImage(const QString &key, const QImage &image);
    // Without a key both caches are emptied; with one that key leaves both.
    void clearPageImageCaches(const std::optional<QString> &key = std::nullopt);
    // Removes every picture of the page (or of the whole section for page -1).
    void evictPageImages(int pageIndex, int sectionIndex);
    // Empties both caches and drops a pending refresh.
    void dispose();

    // Runs the deferred refresh once after 100 ms of quiet.
    Debouncer repaintDebouncer{ 100 };

    // Grows with every removal.
    quint64 generation() const { return m_generation; }
    // Whether a removal after that generation could have dropped the key: an image painted
    // meanwhile may show what the removal meant to drop.
    bool removedSince(quint64 generation, const QString &key) const;

private:
    void noteRemoval(QString prefix);

    // The latest removals: a key or key prefix each, the empty text for all.
    struct Removal {
        quint64 generation;
        QString prefix;
    };
    std::deque<Removal> m_removals;
    quint64 m_generation = 0;
};
