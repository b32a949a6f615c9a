#pragma once

#include "layout/page/page_data.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

class PageImageCache;
class PageImagePainting;

// Paints the raster images of the pages a turn will show next while the reader is idle, a slice
// of a few milliseconds at a time from the event loop, so that no frame of a turn (the first one
// included) has to paint a page's text. A finished image goes into the page cache only when
// nothing was evicted while it was painted.
// It also hands the frames their page pictures: a refresh that lands mid-turn (the section laid
// out again, the caches emptied) makes new pictures of pages a turn is showing; the frames of the
// moving page then show the last picture drawn of that page while the new one is painted here,
// and the page is drawn again once it is.
class PagePreparer : public QObject {
    Q_OBJECT
public:
    // pagesToPrepare gives the wanted pages, most wanted first; it is called from the event
    // loop, never from a paint. sectionAt gives the reader's section at an index (none out of
    // range).
    PagePreparer(std::function<QList<PageDataPtr>()> pagesToPrepare, std::function<BookSectionPtr(int)> sectionAt,
                 QObject *parent = nullptr);
    ~PagePreparer() override;

    void setCache(PageImageCache *cache);
    // Prepares the wanted pages at this pixel ratio, starting after the current event.
    void request(double devicePixelRatio);
    // Stops and forgets any page being painted.
    void cancel();
    // Nothing is being painted or waiting to be.
    bool isIdle() const;

    // The picture a frame draws of the page: the cached one; else, in a frame of a moving page
    // (moving), the last picture drawn of the same page of the same section, with its new one
    // prepared here; else the page painted now (and cached).
    QImage framePicture(const PageData &data, double devicePixelRatio, bool moving);
    // Runs when a page that a frame showed by its last picture has its new one (the reader
    // repaints).
    std::function<void()> onStandInReplaced;
    // How many pictures of pages drawn last are kept for that: a turn or a scroll shows three.
    static constexpr std::size_t kShownPictures = 4;

    static constexpr double kSliceMs = 4;

private:
    void step();
    bool startNextPage();

    std::function<QList<PageDataPtr>()> m_pagesToPrepare;
    std::function<BookSectionPtr(int)> m_sectionAt;
    PageImageCache *m_cache = nullptr;
    QTimer m_timer;
    double m_ratio = 1;
    std::unique_ptr<PageImagePainting> m_painting;
    QString m_key;
    quint64 m_generation = 0;

    // The pictures drawn last, the latest first, by section (its identity: a re-split's new
    // section at the same index is another one) and page.
    struct Shown {
        std::weak_ptr<BookSection> section;
        int pageIndex = 0;
        QImage image;
    };
    std::deque<Shown> m_shown;
    bool m_standInShown = false;
    void remember(const PageData &data, const QImage &image);
};
