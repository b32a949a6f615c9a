#pragma once

#include <QByteArray>

#include <optional>

// A JPEG thumbnail of at most 300 x 300 for the book row: quality 90, 80, ... 20 until the
// result has at most 1024 bytes (the quality-20 result is kept otherwise). Nothing when the
// bytes are no image.
std::optional<QByteArray> compressCoverThumbnail(const QByteArray &imageBytes);
// Images within 300 x 300 become exactly that size; larger ones keep their aspect ratio with
// the longer side 300. Linear interpolation. Errors print "压缩失败: " and give nothing.
std::optional<QByteArray> resizeAndEncodeJpeg(const QByteArray &imageBytes, int width, int height, int quality);
