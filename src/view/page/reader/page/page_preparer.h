#pragma once

#include "layout/page/page_data.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class PageImageCache;
class PageImagePainting;

// Paints the raster images of the pages a turn will show next while the reader is idle, a slice
// of a few milliseconds at a time from the event loop, so that no frame of a turn (the first one
// included) has to paint a page's text. A finished image goes into the page cache only when
// nothing was evicted while it was painted.
class PagePreparer : public QObject {
    Q_OBJECT
public:
    // pagesToPrepare gives the wanted pages, most wanted first; it is called from the event
    // loop, never from a paint.
    explicit PagePreparer(std::function<QList<PageDataPtr>()> pagesToPrepare, QObject *parent = nullptr);
    ~PagePreparer() override;

    void setCache(PageImageCache *cache);
    // Prepares the wanted pages at this pixel ratio, starting after the current event.
    void request(double devicePixelRatio);
    // Stops and forgets any page being painted.
    void cancel();
    // Nothing is being painted or waiting to be.
    bool isIdle() const;

    static constexpr double kSliceMs = 4;

private:
    void step();
    bool startNextPage();

    std::function<QList<PageDataPtr>()> m_pagesToPrepare;
    PageImageCache *m_cache = nullptr;
    QTimer m_timer;
    double m_ratio = 1;
    std::unique_ptr<PageImagePainting> m_painting;
    QString m_key;
    quint64 m_generation = 0;
};
