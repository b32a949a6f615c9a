#pragma once

#include "data/database/rows.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <list>
#include <optional>

// Where a book's cover comes from, and what a worker decoded from it.
struct CoverSource {
    QString bookId;
    std::optional<QString> coverUrl;
    std::optional<QString> coverThumb;
    static CoverSource of(const BookEntry &book) { return { book.id, book.coverUrl, book.coverThumb }; }
    // The text the cache files the decoded image under.
    QString cacheKey() const;
};

// The cover file of books/<id>/images/<coverUrl> when the id is a book id and the name is a bare
// MD5 (32 hexadecimal digits); none otherwise.
std::optional<QString> coverFilePath(const QString &bookId, const std::optional<QString> &coverUrl);
// The cover as the shelf draws it: the file when it exists and decodes, else the thumbnail when
// it is not blank and decodes, else a null image (the default cover). Scaled down to fit
// maxSize. Runs on a worker.
QImage loadCoverImage(const CoverSource &source, const QSize &maxSize);

// Decoded covers and book-file markers for the shelf views. Painting asks; what is not known
// yet is loaded on the worker pool and announced with `updated`, so nothing touches the disk
// while a view paints. Covers are kept least-recently-used within a byte budget.
class CoverImageCache : public QObject {
    Q_OBJECT
public:
    explicit CoverImageCache(QObject *parent = nullptr, qint64 byteBudget = 96ll * 1024 * 1024);

    // The decoded cover (a null image means the default cover), or none while it loads.
    std::optional<QImage> cover(const BookEntry &book) { return cover(CoverSource::of(book)); }
    std::optional<QImage> cover(const CoverSource &source);
    // Whether books/<id>/<id>.synced exists, or none while it is checked for the first time.
    std::optional<bool> downloaded(const QString &bookId);
    // Checks the markers again (the files may have changed); until a check lands the last state
    // stands. Covers stay, keyed by their source.
    void forgetMarkers();
    // Reads every cover again (files of a book were written or removed); until its reload lands
    // a cover shows as it was.
    void clear();

    int cachedCovers() const { return int(m_covers.size()); }
    int pendingLoads() const { return int(m_pendingCovers.size() + m_pendingMarkers.size()); }
    static QSize maxCoverSize() { return { 300, 390 }; }

Q_SIGNALS:
    void updated(const QString &bookId);

private:
    void loadCover(const QString &key, const CoverSource &source);
    void storeCover(const QString &key, const QImage &image);
    void checkMarkers();

    struct Entry {
        QImage image;
        qint64 bytes = 0;
        std::list<QString>::iterator lru;
        quint64 generation = 0; // m_coverGeneration when it was loaded
    };
    qint64 m_budget;
    qint64 m_bytes = 0;
    QHash<QString, Entry> m_covers;
    std::list<QString> m_lru; // most recently used first
    QSet<QString> m_pendingCovers;
    struct Marker {
        bool present = false;
        quint64 generation = 0; // m_markerGeneration when it was checked
    };
    QHash<QString, Marker> m_markers;
    QSet<QString> m_pendingMarkers;
    QStringList m_markerBatch; // pending, not yet handed to a job
    quint64 m_markerGeneration = 0;
    quint64 m_coverGeneration = 0;
};

// coverRefreshCounter: a process-wide counter the shelf's cover views reload on (closing the
// reader adds one: the book just read may have new cover and marker files).
class CoverRefreshCounter : public QObject {
    Q_OBJECT
public:
    int value() const { return m_value; }
    void bump()
    {
        ++m_value;
        Q_EMIT changed(m_value);
    }
Q_SIGNALS:
    void changed(int value);

private:
    int m_value = 0;
};
CoverRefreshCounter &coverRefreshCounter();
