#include "sync/storage/local_folder_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <limits>

namespace {

// Copies in chunks through a save file, so the target is whole or untouched.
SyncResult copyFile(const QString &from, const QString &to, qint64 maxBytes, const QString &name,
                    const TransferProgress &progress)
{
    QFile source(from);
    if (!QFileInfo(from).isFile() || !source.open(QIODevice::ReadOnly))
        return SyncResult::failed(QStringLiteral("file not found: ") + name);
    if (source.size() > maxBytes)
        return SyncResult::failed(QStringLiteral("file too large: ") + name);
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        return SyncResult::failed(QStringLiteral("cannot write: ") + to + QStringLiteral(": ") + target.errorString());
    qint64 copied = 0;
    QByteArray chunk;
    while (!(chunk = source.read(1 << 20)).isEmpty()) {
        copied += chunk.size();
        if (copied > maxBytes) { // grew while copying
            target.cancelWriting();
            return SyncResult::failed(QStringLiteral("file too large: ") + name);
        }
        if (target.write(chunk) != chunk.size())
            break;
        if (progress)
            progress(copied);
    }
    if (source.error() != QFileDevice::NoError || !target.commit())
        return SyncResult::failed(QStringLiteral("cannot copy: ") + name + QStringLiteral(": ") + target.errorString());
    return SyncResult::ok();
}

// The folders above a file to be written; a missing root is not recreated (a share that is
// not mounted must not fill up the local disk).
SyncResult makeParent(const QString &root, const QString &local, const QString &name)
{
    if (!QFileInfo(root).isDir())
        return SyncResult::failed(QStringLiteral("folder not found: ") + root);
    if (!QDir().mkpath(QFileInfo(local).absolutePath()))
        return SyncResult::failed(QStringLiteral("cannot make folder for: ") + name);
    return SyncResult::ok();
}

} // namespace

bool isSafeRemotePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QChar(0)))
        return false;
    for (const QString &segment : path.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

LocalFolderStorage::LocalFolderStorage(QString root) : m_root(QDir::cleanPath(std::move(root))) {}

QString LocalFolderStorage::resolve(const QString &path, bool allowRoot) const
{
    if (allowRoot && path.isEmpty())
        return m_root;
    if (!isSafeRemotePath(path))
        return QString();
    const QString local = m_root + QLatin1Char('/') + path;
    // A link inside the root must not lead out of it: the nearest existing parent decides.
    QFileInfo parent(QFileInfo(local).absolutePath());
    while (!parent.exists() && parent.absoluteFilePath().size() > m_root.size())
        parent = QFileInfo(parent.absolutePath());
    const QString realRoot = QFileInfo(m_root).canonicalFilePath();
    const QString realParent = parent.canonicalFilePath();
    if (realRoot.isEmpty() || realParent.isEmpty())
        return local; // root missing: the call itself fails below
    if (realParent != realRoot && !realParent.startsWith(realRoot + QLatin1Char('/')))
        return QString();
    return local;
}

SyncResult LocalFolderStorage::checkConnection()
{
    const QFileInfo info(m_root);
    if (!info.isDir())
        return SyncResult::failed(QStringLiteral("folder not found: ") + m_root);
    if (!info.isWritable())
        return SyncResult::failed(QStringLiteral("folder not writable: ") + m_root);
    return SyncResult::ok();
}

SyncResult LocalFolderStorage::list(const QString &dir, QList<SyncStorageEntry> *entries)
{
    entries->clear();
    const QString local = resolve(dir, true);
    if (local.isEmpty())
        return SyncResult::failed(QStringLiteral("invalid path: ") + dir);
    const QFileInfo info(local);
    if (!info.exists())
        return SyncResult::ok();
    if (!info.isDir())
        return SyncResult::failed(QStringLiteral("not a folder: ") + dir);
    const QFileInfoList found = QDir(local).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden,
                                                          QDir::Name);
    for (const QFileInfo &f : found) {
        entries->append({f.fileName(), f.isDir() ? 0 : f.size(), f.isDir()});
    }
    return SyncResult::ok();
}

SyncResult LocalFolderStorage::read(const QString &path, qint64 maxBytes, QByteArray *bytes)
{
    bytes->clear();
    const QString local = resolve(path);
    if (local.isEmpty())
        return SyncResult::failed(QStringLiteral("invalid path: ") + path);
    QFile file(local);
    if (!QFileInfo(local).isFile() || !file.open(QIODevice::ReadOnly))
        return SyncResult::failed(QStringLiteral("file not found: ") + path);
    if (file.size() > maxBytes)
        return SyncResult::failed(QStringLiteral("file too large: ") + path);
    *bytes = file.read(maxBytes + 1);
    if (bytes->size() > maxBytes) { // grew while reading
        bytes->clear();
        return SyncResult::failed(QStringLiteral("file too large: ") + path);
    }
    return SyncResult::ok();
}

SyncResult LocalFolderStorage::write(const QString &path, const QByteArray &bytes)
{
    const QString local = resolve(path);
    if (local.isEmpty())
        return SyncResult::failed(QStringLiteral("invalid path: ") + path);
    if (const SyncResult made = makeParent(m_root, local, path); !made.success)
        return made;
    QSaveFile file(local);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return SyncResult::failed(QStringLiteral("cannot write: ") + path + QStringLiteral(": ") + file.errorString());
    return SyncResult::ok();
}

SyncResult LocalFolderStorage::download(const QString &path, const QString &localFile, qint64 maxBytes,
                                    const TransferProgress &progress)
{
    const QString local = resolve(path);
    if (local.isEmpty())
        return SyncResult::failed(QStringLiteral("invalid path: ") + path);
    return copyFile(local, localFile, maxBytes, path, progress);
}

SyncResult LocalFolderStorage::upload(const QString &path, const QString &localFile, const TransferProgress &progress)
{
    const QString local = resolve(path);
    if (local.isEmpty())
        return SyncResult::failed(QStringLiteral("invalid path: ") + path);
    if (const SyncResult made = makeParent(m_root, local, path); !made.success)
        return made;
    return copyFile(localFile, local, std::numeric_limits<qint64>::max(), path, progress);
}

SyncResult LocalFolderStorage::remove(const QString &path)
{
    const QString local = resolve(path);
    if (local.isEmpty())
        return SyncResult::failed(QStringLiteral("invalid path: ") + path);
    const QFileInfo info(local);
    if (!info.exists() && !info.isSymLink())
        return SyncResult::ok();
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(local).removeRecursively() : QFile::remove(local);
    return removed ? SyncResult::ok() : SyncResult::failed(QStringLiteral("cannot delete: ") + path);
}
