/*
 * Shrinks cover image bytes to a JPEG, and for thumbnails repeats this with falling quality until
 * the data is small enough. Each attempt decodes and scales the original bytes afresh, so losses
 * do not add up from one quality to the next.
 */
#include "book/import/cover_thumbnail.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <cstdio>

namespace {
void printFailure(const char *why) { std::fprintf(stderr, "压缩失败: %s\n", why); }
} // namespace

std::optional<QByteArray> resizeAndEncodeJpeg(const QByteArray &imageBytes, int width, int height, int quality)
{
    const QImage image = QImage::fromData(imageBytes);
    if (image.isNull()) {
        printFailure("cannot decode image");
        return std::nullopt;
    }
    QSize target(width, height);
    // Within a 300 x 300 limit, a 600 x 400 image has the ratio 1.5 and becomes 300 x 200; a 300 x
    // 600 one has 0.5 and becomes 150 x 300.
    if (image.width() > width || image.height() > height) {
        const double ratio = double(image.width()) / double(image.height());
        if (ratio > 1)
            target = QSize(width, int(width / ratio));
        else
            target = QSize(int(height * ratio), height);
    }
    const QImage scaled = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) {
        printFailure("cannot resize image");
        return std::nullopt;
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(quality);
    // Fitted Huffman tables: with the standard ones a 300 x 300 JPEG never gets under 1024 bytes.
    writer.setOptimizedWrite(true);
    if (!writer.write(scaled.convertToFormat(QImage::Format_RGB32))) {
        printFailure("cannot encode JPEG");
        return std::nullopt;
    }
    return out;
}

std::optional<QByteArray> compressCoverThumbnail(const QByteArray &imageBytes)
{
    std::optional<QByteArray> result;
    for (int quality = 90; quality >= 20; quality -= 10) {
        auto out = resizeAndEncodeJpeg(imageBytes, 300, 300, quality);
        // A failure at quality 90 gives nothing; a later one would keep the result of the step
        // before.
        if (!out)
            break;
        result = std::move(out);
        if (result->size() <= 1024)
            break;
    }
    return result;
}
