#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

struct zip;

// One entry of an EPUB archive under its normalised name (see normalizeArchiveName).
struct EpubArchiveEntry {
    QString name;
    qint64 index = -1;  // position in the ZIP directory
    qint64 size = 0;    // uncompressed size as the directory declares it
    bool isDirectory = false;
    // Stored or deflated without encryption: its compressed bytes are copied under the archive's
    // lock and inflated outside it, so several threads read one archive at once.
    bool inflatesOutside = false;
    bool deflated = false;
    qint64 compressedSize = 0;
    std::optional<quint32> crc;

    bool operator==(const EpubArchiveEntry &) const = default;
};

// Largest uncompressed entry the reader inflates; a larger one is refused rather than
// decompressed, whatever the archive claims.
inline constexpr qint64 kMaxEpubEntrySize = qint64(256) * 1024 * 1024;

// A ZIP archive opened for reading: the directory is read once, an entry's bytes are inflated
// when asked for. One archive can be shared between threads: the archive itself is read by one
// at a time, the inflating of stored and deflated entries runs in each reader's thread.
class EpubArchive {
public:
    // Throws AppError when the file is missing or is no ZIP archive.
    static std::shared_ptr<EpubArchive> open(const QString &path, qint64 maxEntrySize = kMaxEpubEntrySize);
    ~EpubArchive();
    EpubArchive(const EpubArchive &) = delete;
    EpubArchive &operator=(const EpubArchive &) = delete;

    const QString &path() const { return m_path; }
    qint64 maxEntrySize() const { return m_maxEntrySize; }
    // In archive order. Names that would climb above the archive's top are left out.
    const QList<EpubArchiveEntry> &entries() const { return m_entries; }

    // The first entry whose name is exactly the given one.
    const EpubArchiveEntry *entryNamed(const QString &name) const;
    // The first entry whose name equals the normalised path without regard to case.
    const EpubArchiveEntry *findEntry(const QString &path) const;

    // The entry's uncompressed bytes; a directory reads as empty. Throws AppError when the
    // entry is larger than the cap, is damaged, or cannot be inflated.
    QByteArray read(const EpubArchiveEntry &entry) const;
    // Inflates the entry through a small buffer and drops the bytes: throws as read does, so a
    // damaged entry (a failing checksum, a wrong size) is found without holding it in memory.
    void verify(const EpubArchiveEntry &entry) const;

private:
    EpubArchive() = default;
    // The entry's bytes when `keep`, else none after checking them; inflated under the lock.
    QByteArray inflate(const EpubArchiveEntry &entry, bool keep) const;
    // The entry's bytes from its compressed data, inflated outside the lock.
    QByteArray inflateOutside(const EpubArchiveEntry &entry) const;

    QString m_path;
    qint64 m_maxEntrySize = kMaxEpubEntrySize;
    zip *m_zip = nullptr;
    mutable std::mutex m_mutex;
    QList<EpubArchiveEntry> m_entries;
    QHash<QString, qsizetype> m_byName;
    QHash<QString, qsizetype> m_byLowerName;
};
