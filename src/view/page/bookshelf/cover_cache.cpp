#include "view/page/bookshelf/cover_cache.h"

#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "app/core/ids.h"
#include "app/core/logger.h"
#include "book/store/book_store.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QImageReader>

namespace {

QImage readScaled(QImageReader &reader, const QSize &maxSize)
{
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > maxSize.width() || size.height() > maxSize.height()))
        reader.setScaledSize(size.scaled(maxSize, Qt::KeepAspectRatio));
    return reader.read();
}

} // namespace

QString CoverSource::cacheKey() const
{
    const QByteArray thumbHash = coverThumb
        ? QCryptographicHash::hash(coverThumb->toUtf8(), QCryptographicHash::Md5).toHex()
        : QByteArray();
    return bookId + QLatin1Char('|') + coverUrl.value_or(QString()) + QLatin1Char('|') + QString::fromLatin1(thumbHash);
}

std::optional<QString> coverFilePath(const QString &bookId, const std::optional<QString> &coverUrl)
{
    // Covers are stored under the MD5 of their bytes: any other name in a row (say one that sync
    // brought) is never joined to a path.
    if (!coverUrl || !isBookId(bookId) || !isBookId(*coverUrl))
        return std::nullopt;
    try {
        const BookFolder images = BookFolder::images(bookId);
        return safeJoin(images.folderPath(), *coverUrl);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QImage loadCoverImage(const CoverSource &source, const QSize &maxSize)
{
    if (const auto path = coverFilePath(source.bookId, source.coverUrl); path && QFileInfo(*path).isFile()) {
        QImageReader reader(*path);
        const QImage image = readScaled(reader, maxSize);
        // A file that holds no image shows the default cover, not the thumbnail.
        return image;
    }
    if (source.coverThumb && !source.coverThumb->trimmed().isEmpty()) {
        const auto decoded = QByteArray::fromBase64Encoding(source.coverThumb->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return QImage();
        QByteArray bytes = *decoded;
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer);
        return readScaled(reader, maxSize);
    }
    return QImage();
}

CoverImageCache::CoverImageCache(QObject *parent, qint64 byteBudget) : QObject(parent), m_budget(byteBudget) {}

std::optional<QImage> CoverImageCache::cover(const CoverSource &source)
{
    const QString key = source.cacheKey();
    if (auto it = m_covers.find(key); it != m_covers.end()) {
        m_lru.splice(m_lru.begin(), m_lru, it->lru);
        // A cover from before clear() is drawn until its reload lands, so the shelf does not
        // flash the default covers each time it looks at the files again.
        if (it->generation != m_coverGeneration)
            loadCover(key, source);
        return it->image;
    }
    if (!source.coverUrl && !(source.coverThumb && !source.coverThumb->trimmed().isEmpty()))
        return QImage(); // nothing to load: the default cover
    loadCover(key, source);
    return std::nullopt;
}

void CoverImageCache::loadCover(const QString &key, const CoverSource &source)
{
    if (m_pendingCovers.contains(key))
        return;
    m_pendingCovers.insert(key);
    const QSize maxSize = maxCoverSize();
    const QString bookId = source.bookId;
    const quint64 generation = m_coverGeneration;
    whenDone(
        runInBackground([source, maxSize] { return loadCoverImage(source, maxSize); }), this,
        [this, key, bookId, generation](const QImage &image) {
            if (generation != m_coverGeneration)
                return; // cleared meanwhile: the view asks again
            m_pendingCovers.remove(key);
            storeCover(key, image);
            Q_EMIT updated(bookId);
        },
        [this, key, bookId, generation](std::exception_ptr error) {
            if (generation != m_coverGeneration)
                return;
            m_pendingCovers.remove(key);
            classLogger<CoverImageCache>().warning(QStringLiteral("cover load failed: ") + bookId, error);
            storeCover(key, QImage());
            Q_EMIT updated(bookId);
        });
}

void CoverImageCache::storeCover(const QString &key, const QImage &image)
{
    if (auto it = m_covers.find(key); it != m_covers.end()) {
        m_bytes -= it->bytes;
        m_lru.erase(it->lru);
        m_covers.erase(it);
    }
    m_lru.push_front(key);
    const qint64 bytes = image.sizeInBytes();
    m_covers.insert(key, Entry { image, bytes, m_lru.begin(), m_coverGeneration });
    m_bytes += bytes;
    // The newest entry stays even when it alone is over the budget.
    while (m_bytes > m_budget && m_lru.size() > 1) {
        const QString oldest = m_lru.back();
        m_lru.pop_back();
        m_bytes -= m_covers.value(oldest).bytes;
        m_covers.remove(oldest);
    }
}

std::optional<bool> CoverImageCache::downloaded(const QString &bookId)
{
    const auto it = m_markers.constFind(bookId);
    if (it != m_markers.constEnd() && it->generation == m_markerGeneration)
        return it->present;
    // A state from before forgetMarkers() is drawn until the new check lands, so the sync icons
    // do not blink off on every rebuild of the shelf.
    const std::optional<bool> known = it != m_markers.constEnd() ? std::optional<bool>(it->present) : std::nullopt;
    if (!isBookId(bookId)) {
        m_markers.insert(bookId, { false, m_markerGeneration });
        return false;
    }
    if (m_pendingMarkers.contains(bookId))
        return known;
    m_pendingMarkers.insert(bookId);
    // The books asked for while a view paints are checked by one job after it.
    m_markerBatch << bookId;
    if (m_markerBatch.size() == 1)
        QMetaObject::invokeMethod(this, &CoverImageCache::checkMarkers, Qt::QueuedConnection);
    return known;
}

void CoverImageCache::checkMarkers()
{
    const QStringList ids = std::exchange(m_markerBatch, {});
    if (ids.isEmpty())
        return;
    const quint64 generation = m_markerGeneration;
    whenDone(
        runInBackground([ids] {
            QList<bool> present;
            present.reserve(ids.size());
            for (const QString &id : ids)
                present << BookFolder(id).hasSyncedMarker();
            return present;
        }),
        this,
        [this, ids, generation](const QList<bool> &present) {
            // A check from before forgetMarkers() must not end the one started after it.
            if (generation != m_markerGeneration)
                return;
            for (qsizetype i = 0; i < ids.size(); ++i) {
                const QString &bookId = ids[i];
                m_pendingMarkers.remove(bookId);
                const auto old = m_markers.constFind(bookId);
                const bool changed = old == m_markers.constEnd() || old->present != present[i];
                m_markers.insert(bookId, { present[i], generation });
                if (changed)
                    Q_EMIT updated(bookId);
            }
        },
        [this, ids, generation](std::exception_ptr) {
            if (generation != m_markerGeneration)
                return;
            for (const QString &bookId : ids)
                m_pendingMarkers.remove(bookId);
        });
}

void CoverImageCache::forgetMarkers()
{
    m_pendingMarkers.clear();
    m_markerBatch.clear();
    ++m_markerGeneration;
}

void CoverImageCache::clear()
{
    forgetMarkers();
    // The covers stay until their reloads replace them; loads under way are dropped when they land.
    m_pendingCovers.clear();
    ++m_coverGeneration;
}

CoverRefreshCounter &coverRefreshCounter()
{
    static CoverRefreshCounter *counter = new CoverRefreshCounter;
    return *counter;
}
