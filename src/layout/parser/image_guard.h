#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

// Limits for images that come from books or the web, checked before a decoder allocates.
inline constexpr int kMaxImageSide = 20000;
inline constexpr qint64 kMaxImagePixels = qint64(64) * 1024 * 1024;

// The pixel size the image header declares, or nothing when the bytes are no readable image or
// declare a size beyond the limits.
std::optional<QSize> checkedImageSize(const QByteArray &bytes);
// The decoded image, or nothing when the bytes are no image or too large to decode.
std::optional<QImage> decodeImageCapped(const QByteArray &bytes);
