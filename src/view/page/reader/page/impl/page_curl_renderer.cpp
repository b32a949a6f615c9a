/*
 * Draws a page being turned as if it were rolled round a cylinder, working out each output pixel
 * on the CPU. The six floats and the sampler image must be set before paint(), which sizes the
 * layer, splits it into bands of rows, waits for them and draws the result over the painter. Each
 * band derives the same fold from the floats, then cuts every row into a flat part, a cylinder
 * part and a part beyond, according to the signed distance t from the fold line. The bands share
 * the image and the fade table for reading and write separate rows of the layer.
 */
#include "view/page/reader/page/impl/page_curl_renderer.h"

#include <QThread>
#include <cstring>
#include <QThreadPool>

#include <algorithm>
#include <latch>
#include <cmath>
#include <numbers>

namespace {

// The fold of one frame in logical pixels: the unit normal n of the fold line, pointing towards
// the part that is lifted, the line's position c along it and the cylinder's radius r.
struct Fold {
    double nx = 1, ny = 0, c = 0, r = 0;
    bool curled = false;
};

// The carried point is the right page edge at the drag origin's height, and c is chosen so that
// this point lands under the pointer. With a width of 400 and a level drag to x = 300, d is 100, r
// is min(24, 31.8) = 24 and c is 400 - (100 + 75.4) / 2 = 312.3. The pointer then has t = -12.3,
// and its mirrored source is 300 + 75.4 + 24.6 = 400, the edge itself.
Fold foldOf(const std::array<float, 6> &f)
{
    Fold fold;
    const double w = f[0];
    const double carriedX = w;
    const double carriedY = f[5];
    const double px = f[2];
    const double py = f[3];
    const double d = std::hypot(carriedX - px, carriedY - py);
    // A pointer closer than half a pixel to the carried point gives no usable direction for n, so
    // the fold stays uncurled and the page is drawn flat.
    if (!std::isfinite(d) || !std::isfinite(w) || d < 0.5)
        return fold;
    fold.nx = (carriedX - px) / d;
    fold.ny = (carriedY - py) / d;
    // The limit d / pi keeps half the cylinder's circumference within the dragged distance, so the
    // pointer's t, (pi r - d) / 2, does not become positive.
    fold.r = std::min(w * 0.06, d / std::numbers::pi);
    fold.c = carriedX * fold.nx + carriedY * fold.ny - (d + std::numbers::pi * fold.r) * 0.5;
    fold.curled = std::isfinite(fold.c) && std::isfinite(fold.r);
    return fold;
}

// Fixed-point scaling: k = 0.65 becomes 166, and a channel of 200 becomes 200 * 166 >> 8 = 129.
// Alpha is kept, so k must not exceed 1 or a premultiplied colour could rise above its alpha.
inline QRgb scaled(QRgb p, double k)
{
    const int s = int(k * 256);
    return qRgba(qRed(p) * s >> 8, qGreen(p) * s >> 8, qBlue(p) * s >> 8, qAlpha(p));
}

// Half the page, half the paper, opaque.
inline QRgb backOf(QRgb page, QRgb paper, double shade)
{
    // For example, a page channel of 100 on paper of 255 averages to 177, and a shade of 0.75 (192
    // of 256) brings it to 132.
    const int s = int(shade * 256);
    const int r = ((qRed(page) + qRed(paper)) >> 1) * s >> 8;
    const int g = ((qGreen(page) + qGreen(paper)) >> 1) * s >> 8;
    const int b = ((qBlue(page) + qBlue(paper)) >> 1) * s >> 8;
    return qRgba(r, g, b, 255);
}

} // namespace

namespace {
// Null until a runner is installed. PageCurlRenderer does not consult it; choosing between the two
// is left to whoever calls pageCurlGpuRunner().
PageCurlGpuRunner g_gpuRunner = nullptr;
}

void setPageCurlGpuRunner(PageCurlGpuRunner runner) { g_gpuRunner = runner; }
PageCurlGpuRunner pageCurlGpuRunner() { return g_gpuRunner; }

void PageCurlRenderer::setFloat(int index, float value)
{
    // An index outside the six floats is ignored. The sign is tested before the cast, which would
    // turn a negative index into a huge one.
    if (index >= 0 && index < int(m_floats.size()))
        m_floats[std::size_t(index)] = value;
}

void PageCurlRenderer::setImageSampler(int index, const QImage &image)
{
    if (index != 0)
        return;
    // renderRows() reads the bits as 32-bit QRgb values and copies them straight into the layer,
    // so both images must have this one format.
    m_image = image.format() == QImage::Format_ARGB32_Premultiplied
        ? image
        : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void PageCurlRenderer::paint(QPainter &painter, QSizeF size)
{
    // Without a page nothing is drawn, and layer() keeps the result of the paint before.
    if (m_image.isNull())
        return;
    const double ratio = m_image.devicePixelRatio() > 0 ? m_image.devicePixelRatio() : 1;
    const int width = std::max(1, int(std::lround(size.width() * ratio)));
    const int height = std::max(1, int(std::lround(size.height() * ratio)));
    // The layer is reused while its size and ratio stay the same. It is not cleared between
    // paints, so renderRows() has to write every pixel of its rows.
    if (m_layer.width() != width || m_layer.height() != height || m_layer.devicePixelRatio() != ratio) {
        m_layer = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        m_layer.setDevicePixelRatio(ratio);
    }
    // Row bands on the shared pool, the last one on this thread.
    // Detached here, so the bands only write their own rows.
    m_layer.bits();
    const int bands = std::clamp(QThread::idealThreadCount(), 1, 4);
    if (bands == 1 || height < 64) {
        renderRows(0, height);
    } else {
        // Rounded up, so the last band takes what is left: 1001 rows in 4 bands give 251, 251, 251
        // and 248.
        const int rows = (height + bands - 1) / bands;
        // The tasks hold references to this latch and read the members of this object, so paint()
        // must not go on before wait() returns.
        std::latch done(bands - 1);
        for (int band = 0; band < bands - 1; ++band) {
            const int first = band * rows;
            const int end = std::min(height, first + rows);
            QThreadPool::globalInstance()->start([this, first, end, &done] {
                renderRows(first, end);
                done.count_down();
            });
        }
        renderRows((bands - 1) * rows, height);
        done.wait();
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QPointF(0, 0), m_layer);
    painter.restore();
}

namespace {

constexpr int kFadeSteps = 256;

// The indexes i in [from, to) with lo <= a + b i < hi (a linear coordinate along a row).
std::pair<int, int> spanWhere(double a, double b, double lo, double hi, int from, int to)
{
    if (!std::isfinite(a) || !std::isfinite(b))
        return { from, from };
    // The fold line runs parallel to the row, so the coordinate is constant and the row belongs to
    // the range as a whole or not at all.
    if (b == 0)
        return a >= lo && a < hi ? std::make_pair(from, to) : std::make_pair(from, from);
    double i0 = (lo - a) / b;
    double i1 = (hi - a) / b;
    if (b < 0)
        std::swap(i0, i1);
    // Rounding both ends up includes lo and leaves out hi: a = -3, b = 0.5 and the range 0 to 2
    // give 6 to 10. The 1e-9 keeps a quotient a hair above a whole number from skipping an index.
    // Clamping comes before the cast because a bound such as -1e300 does not fit an int.
    const int first = int(std::clamp(std::ceil(i0 - 1e-9), double(from), double(to)));
    const int end = int(std::clamp(std::ceil(i1 - 1e-9), double(from), double(to)));
    return { first, std::max(first, end) };
}

std::pair<int, int> intersect(std::pair<int, int> a, std::pair<int, int> b)
{
    // Ranges that don't meet come back empty, with the end equal to the start, so callers can test
    // first against second.
    const int first = std::max(a.first, b.first);
    return { first, std::max(first, std::min(a.second, b.second)) };
}

} // namespace

void PageCurlRenderer::renderRows(int firstRow, int endRow)
{
    const Fold fold = foldOf(m_floats);
    const double ratio = m_layer.devicePixelRatio();
    const int width = m_layer.width();
    const int imageWidth = m_image.width();
    const int imageHeight = m_image.height();
    const double pageW = m_floats[0];
    const double pageH = m_floats[1];
    // The top left pixel stands for the paper colour that is mixed into the back of the page.
    const QRgb paper = imageWidth > 0 && imageHeight > 0 ? m_image.pixel(0, 0) : qRgba(255, 255, 255, 255);
    const auto *source = reinterpret_cast<const QRgb *>(m_image.constBits());
    const qsizetype stride = m_image.bytesPerLine() / 4;
    auto *layerBits = reinterpret_cast<QRgb *>(m_layer.bits());
    const qsizetype layerStride = m_layer.bytesPerLine() / 4;
    constexpr double pi = std::numbers::pi;
    const double r = fold.r;
    const double shadowWidth = r + 12;
    const bool pageFinite = std::isfinite(pageW) && std::isfinite(pageH);
    // Keeps the division for the fade well behaved when the radius is below one pixel.
    const double foldScale = std::max(r, 1.0);
    // The page in texels; points are checked in logical pixels before any becomes an index.
    const double limitW = std::min(pageW, imageWidth / ratio);
    const double limitH = std::min(pageH, imageHeight / ratio);

    // Entry k holds the shade at 6k / 256 radii from the fold, from 0.75 at the fold to nearly 1
    // at the end. A static local is initialised once even when several bands get here together.
    static const std::array<double, kFadeSteps> fadeTable = [] {
        std::array<double, kFadeSteps> table{};
        for (std::size_t k = 0; k < table.size(); ++k)
            table[k] = 1 - 0.25 * std::exp(-6.0 * double(k) / kFadeSteps);
        return table;
    }();
    auto inside = [&](double x, double y) { return pageFinite && x >= 0 && y >= 0 && x < limitW && y < limitH; };
    auto texel = [&](double x, double y) { return source[qsizetype(y * ratio) * stride + qsizetype(x * ratio)]; };

    for (int row = firstRow; row < endRow; ++row) {
        QRgb *out = layerBits + row * layerStride;
        const bool rowInImage = row < imageHeight;
        const QRgb *flatRow = rowInImage ? source + row * stride : nullptr;
        const int flatWidth = rowInImage ? std::min(width, imageWidth) : 0;
        // The flat page over [from, to), transparent past the image.
        auto copyFlat = [&](int from, int to) {
            // On rows below the image flatWidth is 0, so the null flatRow is not read and the
            // whole range is cleared.
            const int copyEnd = std::min(to, flatWidth);
            if (copyEnd > from)
                std::memcpy(out + from, flatRow + from, std::size_t(copyEnd - from) * sizeof(QRgb));
            if (to > std::max(from, copyEnd))
                std::memset(out + std::max(from, copyEnd), 0, std::size_t(to - std::max(from, copyEnd)) * sizeof(QRgb));
        };
        if (!fold.curled) {
            copyFlat(0, width);
            continue;
        }
        // Coordinates are taken at pixel centres, in logical pixels.
        const double y = (row + 0.5) / ratio;
        const double x0 = 0.5 / ratio;
        const double dx = 1 / ratio;
        // t = a + b i along the row.
        const double ta = x0 * fold.nx + y * fold.ny - fold.c;
        const double tb = dx * fold.nx;
        // With the level drag above (c = 312.3, r = 24, ratio 1, 400 pixels), ta is -311.8 and tb
        // is 1, so the flat side is 0 to 312, the cylinder 312 to 336 and the shadow 336 to 372.
        // The back covers 300 to 312, starting at the pointer.
        const auto flatSide = spanWhere(ta, tb, -1e300, 0, 0, width);
        const auto cylinder = spanWhere(ta, tb, 0, r + 1e-12, 0, width);

        // Flat side: the back where its mirrored source lies in the page, else the page itself.
        // back = p + (pi r - 2 t) n, linear in i.
        const double bxa = x0 + (pi * r - 2 * ta) * fold.nx;
        const double bxb = dx - 2 * tb * fold.nx;
        const double bya = y + (pi * r - 2 * ta) * fold.ny;
        const double byb = -2 * tb * fold.ny;
        auto back = intersect(flatSide, intersect(spanWhere(bxa, bxb, 0, limitW, 0, width),
                                                  spanWhere(bya, byb, 0, limitH, 0, width)));
        if (!pageFinite)
            back = { flatSide.first, flatSide.first };
        if (back.first >= back.second) {
            copyFlat(flatSide.first, flatSide.second);
        } else {
            copyFlat(flatSide.first, back.first);
            for (int i = back.first; i < back.second; ++i) {
                const double bx = bxa + i * bxb;
                const double by = bya + i * byb;
                if (!inside(bx, by)) {
                    // The span's ends are found to a rounding: keep the page there.
                    copyFlat(i, i + 1);
                    continue;
                }
                // The fold's shade fades out within a few radii (a table of 1 - 0.25 e^(t / r)).
                const double u = -(ta + i * tb) / foldScale * (kFadeSteps / 6.0);
                const double fade = u < kFadeSteps ? fadeTable[std::size_t(std::max(0.0, u))] : 1;
                out[i] = backOf(texel(bx, by), paper, fade);
            }
            copyFlat(back.second, flatSide.second);
        }

        // The cylinder.
        for (int i = cylinder.first; i < cylinder.second; ++i) {
            const double x = x0 + i * dx;
            const double t = ta + i * tb;
            const double a = std::asin(std::clamp(t / r, 0.0, 1.0));
            // The angle a gives the arc length r a. The upper half of the roll shows the page
            // point at pi r - r a past the fold line, the lower half the one at r a. At t = 0 the
            // back's offset is pi r, as on the flat side, and at t = r both halves meet at pi r /
            // 2.
            const double kb = pi * r - r * a - t;
            const double bx = x + kb * fold.nx;
            const double by = y + kb * fold.ny;
            // The back lies on top, so it is tried first. Its shade starts at 0.75, the value the
            // flat side has at the fold, which leaves no step there.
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
            // Neither half of the roll has paper here, so the page underneath shows through.
            out[i] = 0;
        }

        // Beyond the cylinder: the page underneath, shaded next to the curl. The row's spans
        // follow each other along t, so what the flat side and the cylinder leave is a run or two.
        const auto shadow = spanWhere(ta, tb, r + 1e-12, r + shadowWidth, 0, width);
        auto beyond = [&](int from, int to) {
            if (from >= to)
                return;
            const int shadeFrom = std::clamp(shadow.first, from, to);
            const int shadeEnd = std::clamp(shadow.second, shadeFrom, to);
            std::memset(out + from, 0, std::size_t(shadeFrom - from) * sizeof(QRgb));
            for (int i = shadeFrom; i < shadeEnd; ++i) {
                const double x = x0 + i * dx;
                const double t = ta + i * tb;
                // Leads to the page point at the curl's outermost edge, pi r / 2 past the fold
                // line. Where that point is off the page there is no curl to cast a shadow.
                const double kr = pi * r * 0.5 - t;
                if (inside(x + kr * fold.nx, y + kr * fold.ny)) {
                    const double k = 1 - (t - r) / shadowWidth;
                    // Black with falling alpha: 89 next to the curl and 22 halfway out, where k is
                    // 0.5.
                    out[i] = qRgba(0, 0, 0, int(255 * 0.35 * k * k));
                } else {
                    out[i] = 0;
                }
            }
            std::memset(out + shadeEnd, 0, std::size_t(to - shadeEnd) * sizeof(QRgb));
        };
        std::pair<int, int> covered[2] = { flatSide, cylinder };
        // When n points left, t falls along the row and the cylinder comes before the flat side.
        // The spans must be in pixel order for the walk below to find the gaps.
        if (covered[1].first < covered[0].first)
            std::swap(covered[0], covered[1]);
        int at = 0;
        for (const auto &span : covered) {
            if (span.first >= span.second)
                continue;
            beyond(at, span.first);
            at = std::max(at, span.second);
        }
        beyond(at, width);
    }
}
