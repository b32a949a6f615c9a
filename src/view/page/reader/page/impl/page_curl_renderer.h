#pragma once

#include <QImage>
#include <QPainter>
#include <QSizeF>

#include <array>

// Runs the page-curl program on the GPU with the same inputs; gives false when it could not draw,
// and the software renderer draws. The reader's widgets install one; without it (tests, the
// bench) every turn is drawn in software.
using PageCurlGpuRunner = bool (*)(QPainter &painter, QSizeF size, const std::array<float, 6> &floats,
                                   const QImage &image);
void setPageCurlGpuRunner(PageCurlGpuRunner runner);
PageCurlGpuRunner pageCurlGpuRunner();

// The page-curl program run in software: the same inputs and the same per-pixel rule as the
// asset's fragment program (floats 0-5: page width and height, the pointer, the drag origin;
// sampler 0: the turning page). paint() draws the turning page, curled, over what the painter
// holds; pixels are worked out row by row with the spans of each row found first.
class PageCurlRenderer {
public:
    void setFloat(int index, float value);
    const std::array<float, 6> &floats() const { return m_floats; }
    const QImage &image() const { return m_image; }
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
