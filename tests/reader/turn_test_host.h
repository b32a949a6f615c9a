/*
 * Stands in for the reader behind a page-turn presentation, so a test can drive turns and then
 * inspect what was asked for. Turning moves one page index, and drawing maps a slot to a page
 * relative to that index, so the pixels show which page was painted where. Requests with no visual
 * result just raise public counters, while the public flags and heights are inputs the test may
 * set before or between calls.
 */
#pragma once

#include "view/page/reader/page/impl/page_turn_animation.h"

#include <QColor>
#include <QPainter>

#include <vector>

namespace readertest {

// A book of pages in one run for the presentations: each page is filled with its own colour but
// for a 4 x 4 corner of paper colour; scroll pages have the heights given.
class TurnTestHost : public PageTurnHost {
public:
    explicit TurnTestHost(int pages, double width, double height) : m_width(width), m_height(height)
    {
        // Each page starts at the full view height; a scroll test overwrites entries to get pages
        // of unequal height.
        heights.assign(std::size_t(pages), height);
    }
    int page = 0;
    int repaints = 0;
    int nextCalls = 0;
    int previousCalls = 0;
    int toggles = 0;
    int exits = 0;
    bool bookmarked = false;
    int droppedPictures = 0;
    int transformedDraws = 0;
    int pageImages = 0;
    // While unset, scrollNextStep() reports no step of its own; a test sets a value to have it
    // handed back as it is.
    std::optional<double> nextStep;
    std::vector<double> heights;

    int pages() const { return int(heights.size()); }
    bool nextPage() override
    {
        // Counted before the bounds check, so a refused turn on the last page still shows up as a
        // call.
        ++nextCalls;
        if (!hasNextPage())
            return false;
        ++page;
        return true;
    }
    bool previousPage() override
    {
        ++previousCalls;
        if (!hasPreviousPage())
            return false;
        --page;
        return true;
    }
    bool hasNextPage() const override { return page < pages() - 1; }
    bool hasPreviousPage() const override { return page > 0; }
    // With 3 pages this holds on page 0 alone, as page + 2 must still be an existing index.
    bool hasNextPlusPage() const override { return page < pages() - 2; }
    int pageOf(PageSlot slot) const
    {
        switch (slot) {
        case PageSlot::previous: return page - 1;
        case PageSlot::current: return page;
        case PageSlot::next: return page + 1;
        case PageSlot::nextPlus: return page + 2;
        }
        return page;
    }
    void drawPage(QPainter &painter, PageSlot slot, QPointF at) override
    {
        // A page drawn rotated or mirrored draws its text as paths.
        if (painter.worldTransform().type() > QTransform::TxTranslate)
            ++transformedDraws;
        const int shown = pageOf(slot);
        painter.fillRect(QRectF(at, QSizeF(m_width, m_height)), colourOf(shown));
        painter.fillRect(QRectF(at, QSizeF(4, 4)), paperOf(shown));
    }
    void drawPageContent(QPainter &painter, PageSlot slot, QPointF at) override
    {
        const int shown = pageOf(slot);
        painter.fillRect(QRectF(at, QSizeF(m_width, heightOf(shown))), colourOf(shown));
    }
    void drawStatusBands(QPainter &painter) override { painter.fillRect(QRectF(0, 0, m_width, 2), Qt::white); }
    QImage pageImage(PageSlot slot, double devicePixelRatio) override
    {
        ++pageImages;
        return PageTurnHost::pageImage(slot, devicePixelRatio);
    }
    double pageHeight(PageSlot slot) override { return heightOf(pageOf(slot)); }
    std::optional<double> scrollNextStep() override { return nextStep; }
    void requestRepaint() override { ++repaints; }
    bool currentPageHasBookmark() override { return bookmarked; }
    void dropCurrentPagePictures() override { ++droppedPictures; }
    void toggleBookmark() override { ++toggles; }
    void exitReader() override { ++exits; }

    double heightOf(int index) const
    {
        // Slots beside the first or last page map to indexes such as -1 or pages(); they get
        // height 0 instead of reading outside the vector.
        return index >= 0 && index < pages() ? heights[std::size_t(index)] : 0;
    }
    // Hues step by 70 degrees, so page 0 has hue 20 and page 1 hue 90, and neighbours are easy to
    // tell apart. Going through rgb() gives a colour in RGB form, which compares equal to one read
    // from an image pixel.
    static QColor colourOf(int page) { return QColor(QColor::fromHsv((page * 70 + 20) % 360, 200, 200).rgb()); }
    static QColor paperOf(int page) { return QColor(QColor::fromHsv((page * 70 + 200) % 360, 90, 240).rgb()); }

private:
    double m_width;
    double m_height;
};

} // namespace readertest
