/*
 * Stores, lists, loads and deletes background pictures, and averages a picture's colour. A picture
 * is known by a name that is either a built-in resource path or the MD5 of an imported file's
 * content, and this decides where its bytes are read from. Import checks the file fully before
 * copying it into the images folder. Loading goes from the cache to the stored bytes and then to
 * the decoder, and reports failure as a null image.
 */
#include "theme/bg_image_manager.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "book/store/book_store.h"
#include "layout/page/lru_cache.h"
#include "layout/source/stored_files.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>

// The built-in pictures live in the core library's resources, which a static library must
// register itself.
static void initThemeAssets() { Q_INIT_RESOURCE(theme_assets); }

namespace {
const Logger &log() { return Logger::get(QStringLiteral("BgImageManager")); }

// 31,457,280 bytes; a file of exactly this size still passes.
constexpr qint64 kMaxImageBytes = 30LL * 1024 * 1024;
constexpr int kMaxImageSide = 10000;

// Built on first use. QImage shares its pixels between copies, so handing images in and out by
// value does not duplicate them.
LruCache<QString, QImage> &cache()
{
    static LruCache<QString, QImage> images(2);
    return images;
}

// Refuses what would not decode or would decode to something huge.
void checkDecodable(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        throw AppError(QStringLiteral("file not exist"));
    if (file.size() > kMaxImageBytes)
        throw AppError(QStringLiteral("image larger than 30 MiB"));
    QImageReader reader(path);
    // The format comes from the content because the file's extension may be wrong, and the stored
    // copy is named by its hash without one.
    reader.setDecideFormatFromContent(true);
    // The size is asked for before the pixels are decoded, so a small file that declares huge
    // dimensions is refused before memory is taken for them.
    const QSize size = reader.size();
    if (!size.isValid())
        throw AppError(QStringLiteral("not an image: ") + reader.errorString());
    if (size.width() > kMaxImageSide || size.height() > kMaxImageSide)
        throw AppError(QStringLiteral("image larger than 10000 px a side"));
    // A readable header does not prove the rest: a truncated file can pass the size checks and
    // fail only here.
    if (reader.read().isNull())
        throw AppError(QStringLiteral("image does not decode: ") + reader.errorString());
}
} // namespace

namespace BgImageManager {

// Each name is also the picture's path inside the resources, so these strings must match the
// resource entries exactly.
const QStringList &builtinBackgroundImages()
{
    static const QStringList names = [] {
        QStringList out;
        for (const char *n : { "夜间_水泥墙", "夜间_深灰", "护眼_玻璃绿", "护眼_编织袋绿", "护眼_陶瓷绿", "护眼_青苔绿",
                               "米色编织袋", "纸张_带阴影", "羊皮卷_竹林", "羊皮卷_简约", "羊皮卷_编织袋" })
            out << QStringLiteral("assets/images/background/") + QString::fromUtf8(n) + QStringLiteral(".jpg");
        return out;
    }();
    return names;
}

bool isBuiltinBackgroundImage(const QString &name) { return builtinBackgroundImages().contains(name); }

bool isBackgroundImageName(const QString &name)
{
    static const QRegularExpression md5(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return isBuiltinBackgroundImage(name) || md5.match(name).hasMatch();
}

QString builtinImageResource(const QString &name)
{
    // The static initialiser runs the registration once, on the first call. It has to happen
    // before a ":/" path is opened, so built-in paths should be obtained through this function.
    static const bool registered = (initThemeAssets(), true);
    Q_UNUSED(registered);
    return QStringLiteral(":/") + name;
}

QStringList listUserBackgroundImages()
{
    const BackgroundImagesFolder folder;
    if (!folder.exists())
        return {};
    QStringList out;
    // Files carrying the hidden or system attribute are listed too; only names starting with a dot
    // are left out. The order is whatever the file system gives.
    for (const QString &name : QDir(folder.folderPath()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort)) {
        if (!name.startsWith(QLatin1Char('.')))
            out << name;
    }
    return out;
}

QStringList listBackgroundImages() { return builtinBackgroundImages() + listUserBackgroundImages(); }

QString importBackgroundImage(const QString &path)
{
    const BackgroundImagesFolder folder;
    QString name;
    try {
        checkDecodable(path);
        // Naming by content means that importing the same picture twice, even from different
        // paths, yields the same name and skips the second copy.
        name = md5HexOfFile(path);
        const QString target = storedFilePath(folder, name);
        folder.create();
        if (!QFileInfo::exists(target)) {
            // The copy is made under a temporary name in the same folder and then renamed, so an
            // interrupted copy never stands under the final name, where the exists check would
            // take it for complete. A leftover is removed first because QFile::copy does not
            // overwrite.
            const QString temp = target + QStringLiteral(".part");
            QFile::remove(temp);
            if (!QFile::copy(path, temp) || !QFile::rename(temp, target)) {
                QFile::remove(temp);
                throw AppError(QStringLiteral("cannot copy into ") + target);
            }
        }
        log().info(QStringLiteral("import image ") + path + QStringLiteral(" to ") + name);
        return name;
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("import image ") + path + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
        return QString();
    }
}

void deleteBackgroundImageFile(const QString &name)
{
    // Built-in pictures sit in read-only resources, and a name of neither kind is ignored before
    // the folder is touched.
    if (isBuiltinBackgroundImage(name) || !isBackgroundImageName(name))
        return;
    deleteStoredFile(BackgroundImagesFolder(), name);
}

std::optional<QByteArray> readBackgroundImageBytes(const QString &name)
{
    if (isBuiltinBackgroundImage(name)) {
        QFile file(builtinImageResource(name));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    if (!isBackgroundImageName(name))
        return std::nullopt;
    return readStoredBytes(BackgroundImagesFolder(), name);
}

QImage decodeBackgroundImage(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    // The reader opens the buffer itself and keeps only a pointer to it, so the buffer is declared
    // first and outlives it.
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The side limit is checked again here because these bytes need not have come through the
    // import check.
    if (!size.isValid() || size.width() > kMaxImageSide || size.height() > kMaxImageSide)
        return QImage();
    return reader.read();
}

void cacheBackgroundImage(const QString &name, const QImage &image) { cache().put(name, image); }

std::optional<QImage> cachedBackgroundImage(const QString &name) { return cache().get(name); }

void clearBackgroundImageCache() { cache().clear(); }

QImage loadBackgroundImage(const std::optional<QString> &name)
{
    if (!name || name->isEmpty())
        return QImage();
    if (std::optional<QImage> cached = cache().get(*name)) {
        log().info(QStringLiteral("load image ") + *name + QStringLiteral(" from cache"));
        return *cached;
    }
    const std::optional<QByteArray> bytes = readBackgroundImageBytes(*name);
    // Failures are not cached, so a picture that is missing now is tried again on the next call.
    if (!bytes)
        return QImage();
    QElapsedTimer watch;
    // Times the decoding only; the bytes are already read.
    watch.start();
    const QImage image = decodeBackgroundImage(*bytes);
    if (image.isNull())
        return QImage();
    cache().put(*name, image);
    log().info(QStringLiteral("load image ") + *name + QStringLiteral(" cost: ") + QString::number(watch.elapsed())
               + QStringLiteral("ms"));
    return image;
}

} // namespace BgImageManager

QColor averageImageColor(const QByteArray &bytes)
{
    const QColor white(255, 255, 255);
    if (bytes.isEmpty())
        return white;
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // Scaling to a fixed size, ignoring the aspect ratio, bounds the work: 200 x 200 pixels of 4
    // bytes are 160,000 bytes, which at a step of 40 gives 4,000 samples.
    reader.setScaledSize(QSize(200, 200));
    QImage image = reader.read();
    if (image.isNull())
        return white;
    // This format fixes the byte order as R, G, B, A on every platform, which the offsets below
    // rely on. Alpha is skipped, so a transparent pixel counts as much as an opaque one.
    image = image.convertToFormat(QImage::Format_RGBA8888);
    const uchar *data = image.constBits();
    const qsizetype total = image.sizeInBytes();
    quint64 r = 0, g = 0, b = 0, count = 0;
    // Every tenth pixel of the raw RGBA rows taken as one run of bytes.
    for (qsizetype at = 0; total - at >= 4; at += 40) {
        r += data[at];
        g += data[at + 1];
        b += data[at + 2];
        ++count;
    }
    if (count == 0)
        return white;
    // Integer division rounds each channel down.
    return QColor(int(r / count), int(g / count), int(b / count));
}
