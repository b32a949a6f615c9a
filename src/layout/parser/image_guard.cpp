/*
 * Refuses images whose declared or decoded size exceeds the limits. Both entry points ask the
 * header for the size first; when it gives none, the size query falls back to the capped decode.
 * That decode measures the finished image again.
 */
#include "layout/parser/image_guard.h"

#include <QBuffer>
#include <QImageReader>

namespace {

bool withinLimits(const QSize &size)
{
    // Both caps count: 20000 x 3355 gives 67,100,000 pixels and passes, while 20000 x 3356 gives
    // 67,120,000 and exceeds the cap of 67,108,864.
    return size.isValid() && size.width() > 0 && size.height() > 0 && size.width() <= kMaxImageSide
           && size.height() <= kMaxImageSide && qint64(size.width()) * size.height() <= kMaxImagePixels;
}

} // namespace

std::optional<QSize> checkedImageSize(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid())
        return withinLimits(size) ? std::optional<QSize>(size) : std::nullopt;
    // Some formats only know their size after decoding.
    const std::optional<QImage> image = decodeImageCapped(bytes);
    return image ? std::optional<QSize>(image->size()) : std::nullopt;
}

std::optional<QImage> decodeImageCapped(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    if (declared.isValid() && !withinLimits(declared))
        return std::nullopt;
    // The reader's own allocation limit guards formats that declare no size up front.
    QImage image;
    if (!reader.read(&image) || image.isNull() || !withinLimits(image.size()))
        return std::nullopt;
    return image;
}
