#include "layout/page/page_navigation.h"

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
    if (p < count - 2)
        return PagePosition{ s, p + 2 };
    if (!exists(sections, s + 1))
        return std::nullopt;
    if (p >= count - 1) {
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

QString PageImageCache::pageImageKey(int sectionIndex, int pageIndex, qint64 variant)
{
    QString key = QString::number(sectionIndex) + QLatin1Char('_');
    if (pageIndex != -1)
        key += QString::number(pageIndex) + QLatin1Char('_');
    if (variant != -1)
        key += QString::number(variant);
    return key;
}

QString PageImageCache::pageCacheKeyOf(int sectionIndex, int pageIndex, const LayoutPage &page)
{
    return pageImageKey(sectionIndex, pageIndex, qint64(page.hashCode() & 0x7fffffffffffffffULL));
}

void PageImageCache::clearPageImageCaches(const std::optional<QString> &key)
{
    if (!key) {
        drawings.clear();
        images.clear();
        return;
    }
    drawings.remove(*key);
    images.remove(*key);
}

void PageImageCache::evictPageImages(int pageIndex, int sectionIndex)
{
    const QString prefix = pageImageKey(sectionIndex, pageIndex);
    drawings.removeWhere([&](const QString &k, const QPicture &) { return k.startsWith(prefix); });
    images.removeWhere([&](const QString &k, const QImage &) { return k.startsWith(prefix); });
}
