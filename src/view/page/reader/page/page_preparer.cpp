/*
 * A zero-interval timer drives the painting: each tick paints one slice of the page in m_painting,
 * or first takes the next page the callback wants that has no ready image, and the timer is armed
 * again until startNextPage finds nothing. framePicture serves frames from the same cache and may
 * fall back on m_shown. Handing out such an older picture also arms the timer, so the new image
 * arrives through step, which then calls onStandInReplaced. Nothing is prepared or drawn until
 * setCache has given a cache.
 */
#include "view/page/reader/page/page_preparer.h"

#include "layout/page/page_navigation.h"
#include "view/page/reader/page/page_painter.h"

#include <utility>

PagePreparer::PagePreparer(std::function<QList<PageDataPtr>()> pagesToPrepare,
                           std::function<BookSectionPtr(int)> sectionAt, QObject *parent)
    : QObject(parent), m_pagesToPrepare(std::move(pagesToPrepare)), m_sectionAt(std::move(sectionAt))
{
    // Single-shot, so step decides after each slice whether another is needed; the interval of 0
    // still lets the event loop run between slices.
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &PagePreparer::step);
}

PagePreparer::~PagePreparer() = default;

void PagePreparer::setCache(PageImageCache *cache)
{
    cancel();
    m_cache = cache;
    m_shown.clear();
    m_standInShown = false;
}

void PagePreparer::request(double devicePixelRatio)
{
    if (!m_cache)
        return;
    // A ratio of zero or less counts as 1. A changed ratio drops the half-painted image, whose
    // pixels no longer fit: 1.5 after 1 starts over, 1.5 after 1.5 goes on.
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    if (ratio != m_ratio)
        cancel();
    m_ratio = ratio;
    if (!m_timer.isActive())
        m_timer.start();
}

void PagePreparer::cancel()
{
    m_timer.stop();
    m_painting.reset();
    m_key.clear();
}

bool PagePreparer::isIdle() const { return !m_timer.isActive() && !m_painting; }

QImage PagePreparer::framePicture(const PageData &data, double devicePixelRatio, bool moving)
{
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    if (!m_cache)
        return QImage();
    if (std::optional<QImage> cached = cachedPageImage(*m_cache, data, ratio)) {
        remember(data, *cached);
        return *cached;
    }
    // For a still frame the section stays null, so the search is skipped and the page is painted
    // at once.
    const BookSectionPtr section =
        moving && data.status == PageDataStatus::success ? m_sectionAt(data.sectionIndex) : nullptr;
    if (section) {
        const QSize pixels = pageImageSize(ratio);
        for (const Shown &shown : m_shown) {
            if (shown.pageIndex == data.pageIndex && shown.section.lock() == section && shown.image.size() == pixels
                && shown.image.devicePixelRatio() == ratio) {
                m_standInShown = true;
                request(ratio);
                return shown.image;
            }
        }
    }
    QImage image = pageImageOf(*m_cache, data, ratio);
    remember(data, image);
    return image;
}

void PagePreparer::remember(const PageData &data, const QImage &image)
{
    const int pageIndex = data.pageIndex;
    const BookSectionPtr section = data.status == PageDataStatus::success ? m_sectionAt(data.sectionIndex) : nullptr;
    if (!section)
        return;
    // Entries whose section no longer exists go too, so they take none of the few places, and a
    // page's older picture is replaced rather than kept twice.
    std::erase_if(m_shown, [&](const Shown &s) {
        const BookSectionPtr other = s.section.lock();
        return !other || (other == section && s.pageIndex == pageIndex);
    });
    m_shown.push_front({ section, pageIndex, image });
    if (m_shown.size() > kShownPictures)
        m_shown.pop_back();
}

bool PagePreparer::startNextPage()
{
    for (const PageDataPtr &data : m_pagesToPrepare()) {
        if (!data || data->status != PageDataStatus::success || !data->page)
            continue;
        const QString key = PageImageCache::pageCacheKeyOf(data->sectionIndex, data->pageIndex, *data->page);
        if (const std::optional<QImage> ready = m_cache->images.get(key); ready && ready->devicePixelRatio() == m_ratio)
            continue;
        m_painting = std::make_unique<PageImagePainting>(*data, m_ratio);
        m_key = key;
        // Noted before the first line is painted, so that step can tell whether this key was
        // removed from then on.
        m_generation = m_cache->generation();
        return true;
    }
    return false;
}

void PagePreparer::step()
{
    if (!m_cache)
        return;
    if (!m_painting && !startNextPage())
        return;
    if (m_painting->paintFor(kSliceMs)) {
        // An eviction meanwhile may have been meant for what this image shows.
        if (!m_cache->removedSince(m_generation, m_key) && !m_cache->images.containsKey(m_key)) {
            m_cache->putImage(m_key, m_painting->image());
            remember(m_painting->data(), m_painting->image());
            if (std::exchange(m_standInShown, false) && onStandInReplaced)
                onStandInReplaced();
        }
        m_painting.reset();
        m_key.clear();
    }
    // Armed after a finished page too: the next tick asks for the wanted pages afresh, so a turn
    // made meanwhile changes what is painted next.
    m_timer.start();
}
