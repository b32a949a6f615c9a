#pragma once

#include <QImage>
#include <QPainter>
#include <QSizeF>

#include <array>

// Runs the page-curl program on the GPU: an offscreen context made at the first simulation frame
// that needs it (never at start-up), the asset's program over a quad into a framebuffer, the
// result drawn by the painter. Gives false, and keeps giving false, where no context or program
// can be made; the software renderer then draws.
bool runPageCurlProgramOnGpu(QPainter &painter, QSizeF size, const std::array<float, 6> &floats, const QImage &image);
