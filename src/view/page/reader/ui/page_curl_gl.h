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

// The context, surface, framebuffer and texture of the GPU curl are released when the
// application is about to quit (or now); nothing is made on the GPU afterwards.
void releasePageCurlGpu();
bool pageCurlGpuHoldsResources();
// Tests: GPU objects as a first curl frame makes them (never created on a GL driver), so that
// their release on quitting can be seen where no GL context can be made.
void adoptPageCurlGpuObjectsForTest();
