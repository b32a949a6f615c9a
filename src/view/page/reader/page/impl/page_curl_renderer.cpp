#include "view/page/reader/page/impl/page_curl_renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The fold of one frame in logical pixels: the unit normal n of the fold line, pointing towards
// the part that is lifted, the line's position c along it and the cylinder's radius r.
struct Fold {
    double nx = 1, ny = 0, c = 0, r = 0;
    bool curled = false;
};

Fold foldOf(const std::array<float, 6> &f)
{
    Fold fold;
    const double w = f[0];
    const double carriedX = w;
    const double carriedY = f[5];
    const double px = f[2];
    const double py = f[3];
    const double d = std::hypot(carriedX - px, carriedY - py);
    if (!std::isfinite(d) || !std::isfinite(w) || d < 0.5)
        return fold;
    fold.nx = (carriedX - px) / d;
    fold.ny = (carriedY - py) / d;
    fold.r = std::min(w * 0.06, d / std::numbers::pi);
    fold.c = carriedX * fold.nx + carriedY * fold.ny - (d + std::numbers::pi * fold.r) * 0.5;
    fold.curled = std::isfinite(fold.c) && std::isfinite(fold.r);
    return fold;
}

inline QRgb scaled(QRgb p, double k)
{
    const int s = int(k * 256);
    return qRgba(qRed(p) * s >> 8, qGreen(p) * s >> 8, qBlue(p) * s >> 8, qAlpha(p));
}

// Half the page, half the paper, opaque.
inline QRgb backOf(QRgb page, QRgb paper, double shade)
{
    const int s = int(shade * 256);
    const int r = ((qRed(page) + qRed(paper)) >> 1) * s >> 8;
    const int g = ((qGreen(page) + qGreen(paper)) >> 1) * s >> 8;
    const int b = ((qBlue(page) + qBlue(paper)) >> 1) * s >> 8;
    return qRgba(r, g, b, 255);
}

} // namespace

void PageCurlRenderer::setFloat(int index, float value)
{
    if (index >= 0 && index < int(m_floats.size()))
        m_floats[std::size_t(index)] = value;
}

void PageCurlRenderer::setImageSampler(int index, const QImage &image)
{
    if (index != 0)
        return;
    m_image = image.format() == QImage::Format_ARGB32_Premultiplied
        ? image
        : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void PageCurlRenderer::paint(QPainter &painter, QSizeF size)
{
    if (m_image.isNull())
        return;
    const double ratio = m_image.devicePixelRatio() > 0 ? m_image.devicePixelRatio() : 1;
    const int width = std::max(1, int(std::lround(size.width() * ratio)));
    const int height = std::max(1, int(std::lround(size.height() * ratio)));
    if (m_layer.width() != width || m_layer.height() != height || m_layer.devicePixelRatio() != ratio) {
        m_layer = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        m_layer.setDevicePixelRatio(ratio);
    }
    renderRows(0, height);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QPointF(0, 0), m_layer);
    painter.restore();
}

void PageCurlRenderer::renderRows(int firstRow, int endRow)
{
    const Fold fold = foldOf(m_floats);
    const double ratio = m_layer.devicePixelRatio();
    const int width = m_layer.width();
    const int imageWidth = m_image.width();
    const int imageHeight = m_image.height();
    const double pageW = m_floats[0];
    const double pageH = m_floats[1];
    const QRgb paper = imageWidth > 0 && imageHeight > 0 ? m_image.pixel(0, 0) : qRgba(255, 255, 255, 255);
    const auto *source = reinterpret_cast<const QRgb *>(m_image.constBits());
    const qsizetype stride = m_image.bytesPerLine() / 4;
    constexpr double pi = std::numbers::pi;
    const double r = fold.r;
    const double shadowWidth = r + 12;
    const bool pageFinite = std::isfinite(pageW) && std::isfinite(pageH);

    // A point of the page in logical pixels, inside the page: its texel.
    auto inside = [&](double x, double y) { return pageFinite && x >= 0 && y >= 0 && x < pageW && y < pageH; };
    auto texel = [&](double x, double y) {
        const int tx = std::min(imageWidth - 1, int(x * ratio));
        const int ty = std::min(imageHeight - 1, int(y * ratio));
        return source[ty * stride + tx];
    };

    for (int row = firstRow; row < endRow; ++row) {
        auto *out = reinterpret_cast<QRgb *>(m_layer.scanLine(row));
        const bool rowInImage = row < imageHeight;
        const QRgb *flatRow = rowInImage ? source + row * stride : nullptr;
        if (!fold.curled) {
            // No curl yet: the page lies flat.
            for (int i = 0; i < width; ++i)
                out[i] = rowInImage && i < imageWidth ? flatRow[i] : 0;
            continue;
        }
        const double y = (row + 0.5) / ratio;
        for (int i = 0; i < width; ++i) {
            const double x = (i + 0.5) / ratio;
            const double t = x * fold.nx + y * fold.ny - fold.c;
            if (t < 0) {
                const double k = pi * r - 2 * t;
                const double bx = x + k * fold.nx;
                const double by = y + k * fold.ny;
                if (inside(bx, by))
                    out[i] = backOf(texel(bx, by), paper, 1 - 0.25 * std::exp(t / std::max(r, 1.0)));
                else
                    out[i] = rowInImage && i < imageWidth ? flatRow[i] : 0;
                continue;
            }
            if (t <= r) {
                const double a = std::asin(std::clamp(t / r, 0.0, 1.0));
                const double kb = pi * r - r * a - t;
                const double bx = x + kb * fold.nx;
                const double by = y + kb * fold.ny;
                if (inside(bx, by)) {
                    out[i] = backOf(texel(bx, by), paper, 0.75 + 0.25 * t / r);
                    continue;
                }
                const double kf = r * a - t;
                const double fx = x + kf * fold.nx;
                const double fy = y + kf * fold.ny;
                if (inside(fx, fy)) {
                    const double q = t / r;
                    out[i] = scaled(texel(fx, fy), 1 - 0.35 * q * q);
                    continue;
                }
                out[i] = 0;
                continue;
            }
            const double beyond = t - r;
            const double kr = pi * r * 0.5 - t;
            if (beyond < shadowWidth && inside(x + kr * fold.nx, y + kr * fold.ny)) {
                const double k = 1 - beyond / shadowWidth;
                out[i] = qRgba(0, 0, 0, int(255 * 0.35 * k * k));
                continue;
            }
            out[i] = 0;
        }
    }
}
