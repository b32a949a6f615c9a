#pragma once

#include <QImage>
#include <QPainter>
#include <QSizeF>

#include <array>

// The page-curl program run in software: the same inputs and the same per-pixel rule as the
// asset's fragment program (floats 0-5: page width and height, the pointer, the drag origin;
// sampler 0: the turning page). paint() draws the turning page, curled, over what the painter
// holds; pixels are worked out row by row with the spans of each row found first.
class PageCurlRenderer {
public:
    void setFloat(int index, float value);
    void setImageSampler(int index, const QImage &image);
    void paint(QPainter &painter, QSizeF size);

    // The layer of the last paint: the turning page with the curl's shadow, transparent where the
    // page underneath shows.
    const QImage &layer() const { return m_layer; }

private:
    void renderRows(int firstRow, int endRow);

    std::array<float, 6> m_floats{};
    QImage m_image;
    QImage m_layer;
};
