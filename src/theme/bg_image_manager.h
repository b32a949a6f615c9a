#pragma once

#include "app/core/app_folders.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

// "reader_bg_images" under the data root: user background images named by the upper-case MD5 of
// their content, without extension.
class BackgroundImagesFolder : public StorageFolder {
public:
    BackgroundImagesFolder() : StorageFolder(QStringLiteral("reader_bg_images")) {}
};

// The built-in and the user's background images of the reading schemes, with a decoded-image
// cache of two entries (the light and the dark scheme's image stay decoded).
namespace BgImageManager {

// The eleven built-in asset paths, in their fixed order.
const QStringList &builtinBackgroundImages();
bool isBuiltinBackgroundImage(const QString &name);
// A name a scheme may carry: a built-in path, or 32 hex digits (a user image). Anything else is
// treated as no image before it becomes a path.
bool isBackgroundImageName(const QString &name);

// Built-ins, then the files of the folder (not those starting with ".").
QStringList listBackgroundImages();
QStringList listUserBackgroundImages();

// Copies a decodable image (at most 30 MiB, 10,000 px a side) into the folder under its MD5 and
// returns the name; the empty text on failure, with nothing left behind.
QString importBackgroundImage(const QString &path);
void deleteBackgroundImageFile(const QString &name);
// A built-in from the resources, a user image from the folder; nothing for other names.
std::optional<QByteArray> readBackgroundImageBytes(const QString &name);
// The decoded image through the cache; null for no name, missing bytes or an undecodable file.
QImage loadBackgroundImage(const std::optional<QString> &name);
// Decodes without touching the cache (safe on a worker thread).
QImage decodeBackgroundImage(const QByteArray &bytes);
// Puts a decoded image into the cache (UI thread), or reads it from there.
void cacheBackgroundImage(const QString &name, const QImage &image);
std::optional<QImage> cachedBackgroundImage(const QString &name);
void clearBackgroundImageCache();

// The resource path of a built-in name (":/assets/...").
QString builtinImageResource(const QString &name);

} // namespace BgImageManager

// The mean colour of an image's bytes (sampled at 200 x 200, every tenth pixel); opaque white
// when the bytes do not decode.
QColor averageImageColor(const QByteArray &bytes);
