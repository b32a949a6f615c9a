#pragma once

#include "app/core/app_folders.h"

#include <QByteArray>
#include <QString>

#include <optional>

// books/<id> under the cache root: the chapter cache files (named by section index) and
// layouts.json. Everything in it can be generated again.
class BookCacheFolder : public CacheFolder {
public:
    // Throws AppError unless the id is a book id.
    explicit BookCacheFolder(const QString &bookId);
    const QString &bookId() const { return m_bookId; }

private:
    QString m_bookId;
};

// books/<id>/images under the cache root: section images named by the MD5 of their bytes.
class BookImagesFolder : public CacheFolder {
public:
    explicit BookImagesFolder(const QString &bookId);
    const QString &bookId() const { return m_bookId; }

private:
    QString m_bookId;
};

// File operations on a storage folder. A name is a relative path inside the folder; one that is
// absolute, holds "..", a backslash or leads out of the folder through a link throws AppError.
bool storedFileExists(const StorageFolder &folder, const QString &name);
// The whole file, or nothing when it does not exist.
std::optional<QByteArray> readStoredBytes(const StorageFolder &folder, const QString &name);
// Writes through a temporary file and a rename, creating missing folders; with overwrite false an
// existing file is left alone. Returns the file path.
QString writeStoredBytes(const StorageFolder &folder, const QString &name, const QByteArray &bytes,
                         bool overwrite = true);
// A missing file is no error.
// Writes a file that can always be made again (chapter caches): atomically, through a temporary
// file renamed over the old one, but with no sync to disk.
void writeCacheFile(const StorageFolder &folder, const QString &name, const QByteArray &bytes);
void deleteStoredFile(const StorageFolder &folder, const QString &name);
// The path of a file of the folder after the checks above.
QString storedFilePath(const StorageFolder &folder, const QString &name);
