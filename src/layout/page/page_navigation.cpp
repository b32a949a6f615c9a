/*
 * Steps through a book by page or by spread, finds the laid-out run under a point of the reader
 * area, and keeps the keys and removal record of the page picture cache. A point is turned into
 * page coordinates, matched to a page that joins the selection, then looked up among that page's
 * lines. Run pointers lead into those lines, so the page or selection behind them must outlive
 * them. The cache numbers its removals so that a picture begun before one can be recognised as
 * possibly stale.
 */
#include "layout/page/page_navigation.h"

#include "layout/page/page_geometry.h"

#include <algorithm>

namespace {
int pageCountOf(const std::vector<BookSectionPtr> &sections, int index)
{
    return index >= 0 && std::size_t(index) < sections.size() ? sections[std::size_t(index)]->pageCount : 0;
}
bool exists(const std::vector<BookSectionPtr> &sections, int index)
{
    return index >= 0 && std::size_t(index) < sections.size();
}
} // namespace

std::optional<PagePosition> nextPagePosition(const std::vector<BookSectionPtr> &sections, int s, int p)
{
    if (!exists(sections, s))
        return std::nullopt;
    if (p < pageCountOf(sections, s) - 1)
        return PagePosition{ s, p + 1 };
    if (exists(sections, s + 1))
        return PagePosition{ s + 1, 0 };
    return std::nullopt;
}

std::optional<PagePosition> nextSpreadPagePosition(const std::vector<BookSectionPtr> &sections, int s, int p)
{
    if (!exists(sections, s))
        return std::nullopt;
    const int count = pageCountOf(sections, s);
    // With 5 pages, page 2 gives page 4, and page 3, whose spread ends on page 4, gives page 0 of
    // the next section.
    if (p < count - 2)
        return PagePosition{ s, p + 2 };
    if (!exists(sections, s + 1))
        return std::nullopt;
    if (p >= count - 1) {
        // From the last page, the spread already shows page 0 of the next section on its other
        // half, so the step goes to that section's page 1, or past the section when it has no page
        // 1.
        if (pageCountOf(sections, s + 1) < 2)
            return exists(sections, s + 2) ? std::optional<PagePosition>(PagePosition{ s + 2, 0 }) : std::nullopt;
        return PagePosition{ s + 1, 1 };
    }
    return PagePosition{ s + 1, 0 };
}

int findPageOfParagraph(LayoutManager &manager, int sectionIndex, int paragraph)
{
    const std::optional<PageList> pages = manager.sectionPagesOf(sectionIndex);
    if (!pages)
        return -1;
    for (std::size_t i = 0; i < pages->size(); ++i) {
        const std::vector<const RunBox *> runs = (*pages)[i]->runs();
        if (runs.empty())
            continue;
        // A paragraph split over pages 2 and 3 gives 2, the first match. Pages holding paragraphs
        // 0 to 4 and 6 to 9 give -1 for paragraph 5, as neither spans it.
        if (paragraph < runs.front()->element->paragraphIndex)
            continue;
        if (runs.back()->element->paragraphIndex >= paragraph)
            return int(i);
    }
    return -1;
}

const RunBox *runAtPoint(const LayoutPage &page, QPointF local, bool exactOnly)
{
    for (const LinePtr &line : page.lines) {
        for (const RunBox &r : line->runs) {
            if (r.offset.x() <= local.x() && local.x() <= r.offset.x() + r.width && r.offset.y() <= local.y()
                && local.y() <= r.offset.y() + r.height)
                return &r;
        }
    }
    if (exactOnly)
        return nullptr;
    for (const LinePtr &line : page.lines) {
        if (line->runs.empty() || !(line->offset.y() <= local.y() && local.y() <= line->offset.y() + line->extent()))
            continue;
        for (const RunBox &r : line->runs) {
            if (r.offset.x() <= local.x() && local.x() <= r.offset.x() + r.width)
                return &r;
        }
        return &line->runs.back();
    }
    return nullptr;
}

void jumpToPage(LayoutManager &manager, int previousSectionIndex, int previousPageIndex)
{
    ReaderPageHost *host = manager.host();
    const auto &sections = host->bookSections();
    const BookSectionPtr left = exists(sections, previousSectionIndex) ? sections[std::size_t(previousSectionIndex)]
                                                                       : nullptr;
    const PageDataPtr leftPage = createPageData(manager, left, previousPageIndex);
    host->countPageWords(pageTextOf(*leftPage->page));
    host->saveReadingProgress();
    const BookSectionPtr current = host->currentSection();
    const int currentIndex = current ? current->sectionIndex : -1;
    host->notifyPageChange(previousSectionIndex, previousPageIndex, currentIndex, host->currentPageIndex());
    if (current && previousSectionIndex != currentIndex)
        preLayout(manager, currentIndex);
}

PageLine addSelectionPage(SelectionPages &selection, const PagePtr &page, int sectionIndex, int pageIndex)
{
    PageLine line{ sectionIndex, pageIndex, page };
    auto &pages = selection.pages;
    if (std::find(pages.begin(), pages.end(), line) != pages.end())
        return line;
    // Sorted by (section, page): a drag reads list order as reading order.
    const auto at = std::find_if(pages.begin(), pages.end(), [&](const PageLine &p) {
        // With (1,4) and (2,0) in the list, (1,5) stops at (2,0) and goes in before it. When
        // nothing sorts after the new page, the insert appends.
        return sectionIndex < p.chapterIndex || (sectionIndex == p.chapterIndex && pageIndex < p.pageIndex);
    });
    pages.insert(at, line);
    return line;
}

std::optional<PageHit> hitTestPage(LayoutManager &manager, SelectionPages &selection, QPointF point)
{
    const QPointF local = toPageLocal(point);
    const PageDataPtr current = currentPageData(manager);
    auto hit = [&](const PageData &data, QPointF at) {
        return PageHit{ addSelectionPage(selection, data.page, data.sectionIndex, data.pageIndex), at };
    };
    // In the paged views the current page takes every point, even one below its height.
    if (local.y() < current->page->height || !PageGeometry::current().scrollView)
        return hit(*current, local);
    const PageDataPtr next = nextPageData(manager);
    if (!next)
        return std::nullopt;
    const QPointF local2 = local - QPointF(0, current->page->height);
    if (local2.y() < next->page->height)
        return hit(*next, local2);
    const PageDataPtr after = nextSpreadPageData(manager);
    if (!after)
        return std::nullopt;
    // With heights 600 and 500, a point at y 1250 becomes 650 on the next page and 150 on this
    // one. The third page's own height is not checked, so the local y may exceed it.
    return hit(*after, local2 - QPointF(0, next->page->height));
}

const RunBox *runAtPoint(LayoutManager &manager, SelectionPages &selection, QPointF point, bool exactOnly)
{
    const std::optional<PageHit> hit = hitTestPage(manager, selection, point);
    if (!hit || hit->page.lines().empty())
        return nullptr;
    return runAtPoint(*hit->page.page, hit->local, exactOnly);
}

const RunBox *firstVisibleRun(LayoutManager &manager, SelectionPages &selection)
{
    return runAtPoint(manager, selection, PageGeometry::current().contentOrigin, false);
}

std::optional<PageRun> firstRunOnScreen(LayoutManager &manager)
{
    // This selection ends with the call, so the run's page is found by address and handed back
    // with the run to keep it alive.
    SelectionPages selection;
    const RunBox *run = firstVisibleRun(manager, selection);
    if (!run)
        return std::nullopt;
    for (const PageLine &p : selection.pages) {
        for (const RunBox *r : p.page->runs()) {
            if (r == run)
                return PageRun{ p.page, run };
        }
    }
    return std::nullopt;
}

QString PageImageCache::pageImageKey(int sectionIndex, int pageIndex, qint64 variant)
{
    // The underscore after the number keeps prefixes apart: "3_1_" matches page 1 but not page 12,
    // whose keys begin with "3_12_".
    QString key = QString::number(sectionIndex) + QLatin1Char('_');
    if (pageIndex != -1)
        key += QString::number(pageIndex) + QLatin1Char('_');
    if (variant != -1)
        key += QString::number(variant);
    return key;
}

QString PageImageCache::pageCacheKeyOf(int sectionIndex, int pageIndex, const LayoutPage &page)
{
    // Clearing the top bit keeps the variant from being negative, so it cannot equal the -1 that
    // means no variant.
    return pageImageKey(sectionIndex, pageIndex, qint64(page.hashCode() & 0x7fffffffffffffffULL));
}

void PageImageCache::noteRemoval(QString prefix)
{
    m_removals.push_back({ ++m_generation, std::move(prefix) });
    if (m_removals.size() > 64)
        m_removals.pop_front();
}

bool PageImageCache::removedSince(quint64 generation, const QString &key) const
{
    // Equal numbers mean nothing was removed since. Numbers are consecutive: if the oldest record
    // is 10, a question about 9 can be answered from the list, while for 8 the record of removal 9
    // is already gone.
    if (generation == m_generation)
        return false;
    // Older than the removals kept: assume the worst.
    if (m_removals.empty() || m_removals.front().generation > generation + 1)
        return true;
    for (const Removal &r : m_removals) {
        if (r.generation > generation && key.startsWith(r.prefix))
            return true;
    }
    return false;
}

void PageImageCache::putImage(const QString &key, const QImage &image)
{
    // An image of 1080 by 2400 pixels at 4 bytes each takes 10,368,000 bytes and sets the limit to
    // 82,944,000. The lower bound of 1 covers an image of no bytes. The latest image decides the
    // limit.
    images.setMaxCost(std::clamp<std::size_t>(kRasterPages * std::size_t(image.sizeInBytes()), 1, kMaxImageBytes));
    images.put(key, image);
}

void PageImageCache::clearPageImageCaches(const std::optional<QString> &key)
{
    noteRemoval(key.value_or(QString()));
    if (!key) {
        drawings.clear();
        images.clear();
        return;
    }
    drawings.remove(*key);
    images.remove(*key);
}

// The page comes first here, the reverse of pageImageKey, so swapped arguments compile and drop
// the wrong pictures.
void PageImageCache::evictPageImages(int pageIndex, int sectionIndex)
{
    const QString prefix = pageImageKey(sectionIndex, pageIndex);
    noteRemoval(prefix);
    drawings.removeWhere([&](const QString &k, const QPicture &) { return k.startsWith(prefix); });
    images.removeWhere([&](const QString &k, const QImage &) { return k.startsWith(prefix); });
}

void PageImageCache::dispose()
{
    clearPageImageCaches();
    // A pending refresh holds a reference to this cache, so it must not fire after disposal.
    repaintDebouncer.cancelDebounce();
}
