/*
 * Reads, writes and deletes files inside a storage folder, and derives the cache folders of a book
 * from its id. Each operation first turns the name into a path through storedFilePath, so the name
 * checks run before the disk is touched. Failures are thrown as AppError, while a missing file is
 * an ordinary result for reading and deleting.
 */
#include "layout/source/stored_files.h"

#include "app/core/app_error.h"
#include "app/core/ids.h"
#include "book/store/book_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Returns the id so that the check can sit inside a base class argument: a bad id throws before it
// becomes part of a folder path. The message quotes at most 64 characters of it.
QString checkedId(const QString &id)
{
    if (!isBookId(id))
        throw AppError(QStringLiteral("not a book id: ") + id.left(64));
    return id;
}

} // namespace

BookCacheFolder::BookCacheFolder(const QString &bookId)
    : CacheFolder(QStringLiteral("books/") + checkedId(bookId)), m_bookId(bookId)
{
}

BookImagesFolder::BookImagesFolder(const QString &bookId)
    : CacheFolder(QStringLiteral("books/") + checkedId(bookId) + QStringLiteral("/images")), m_bookId(bookId)
{
}

QString storedFilePath(const StorageFolder &folder, const QString &name)
{
    return safeJoin(folder.folderPath(), name);
}

bool storedFileExists(const StorageFolder &folder, const QString &name)
{
    return QFileInfo(storedFilePath(folder, name)).isFile();
}

std::optional<QByteArray> readStoredBytes(const StorageFolder &folder, const QString &name)
{
    // An existing empty file gives an empty array, which differs from the nullopt of a missing
    // one.
    const QString path = storedFilePath(folder, name);
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    QByteArray bytes = file.readAll();
    // readAll() has no failure result of its own, so the error state is what tells a broken read
    // from a complete one.
    if (file.error() != QFileDevice::NoError)
        throw AppError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    return bytes;
}

QString writeStoredBytes(const StorageFolder &folder, const QString &name, const QByteArray &bytes, bool overwrite)
{
    const QString path = storedFilePath(folder, name);
    if (!overwrite && QFileInfo::exists(path))
        return path;
    writeStoredText(folder, name, bytes); // atomic: temporary file, then rename
    return path;
}

void writeCacheFile(const StorageFolder &folder, const QString &name, const QByteArray &bytes)
{
    const QString path = storedFilePath(folder, name);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw AppError(QStringLiteral("cannot create the folder of ") + path);
    // The temporary file is made beside the target, keeping the rename within one file system,
    // where it can replace the old file in one step.
    QTemporaryFile temp(path + QStringLiteral(".XXXXXX"));
    // The flush hands Qt's buffer to the system before the rename, so a failed write shows up
    // while the old file is still in place. On a throw the destructor removes the temporary file.
    if (!temp.open() || temp.write(bytes) != bytes.size() || !temp.flush())
        throw AppError(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + temp.errorString());
    // rename() replaces the old file in one step; no sync to disk, the file can be made again.
    if (std::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        throw AppError(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    // The temporary name no longer exists after the rename, so the destructor must not try to
    // remove it.
    temp.setAutoRemove(false);
}

void deleteStoredFile(const StorageFolder &folder, const QString &name)
{
    const QString path = storedFilePath(folder, name);
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw AppError(QStringLiteral("cannot delete ") + path);
}
