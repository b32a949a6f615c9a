/*
 * Keeps the store as ordinary files below one root folder. Remote paths pass through resolve
 * first, which gives the local path or an empty string as a refusal, so callers test for empty
 * before touching the disk. Content is written through QSaveFile and takes its final name only on
 * commit. replaceIf combines read and write under a lock file, so that devices sharing the folder
 * can compare and replace in one step.
 */
#include "sync/storage/local_folder_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>
#include <QUuid>

#include <limits>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Copies in chunks through a save file, so the target is whole or untouched.
SyncResult copyFile(const QString &from, const QString &to, qint64 maxBytes, const QString &name,
                    const TransferProgress &progress, const std::atomic<bool> &aborted)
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
    // An empty chunk means the end of the file or a read error alike, which is why source.error()
    // is asked after the loop, before anything is committed.
    while (!(chunk = source.read(1 << 20)).isEmpty()) {
        copied += chunk.size();
        if (copied > maxBytes) { // grew while copying
            target.cancelWriting();
            return SyncResult::failed(QStringLiteral("file too large: ") + name);
        }
        // QSaveFile remembers a failed write, so commit() below returns false and the old target
        // stays.
        if (target.write(chunk) != chunk.size())
            break;
        if (progress)
            progress(copied);
        if (aborted.load()) {
            target.cancelWriting();
            return { false, QStringLiteral("sync cancelled"), QString::fromLatin1(SyncStorage::kAborted) };
        }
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

// Puts `from` back at `to` unless something is there by now (a hard link never replaces).
void restoreWithoutReplacing(const QString &from, const QString &to)
{
#ifdef Q_OS_UNIX
    ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData());
#else
    // `from` stays in place on either branch; the caller removes it.
    if (!QFileInfo::exists(to))
        QFile::copy(from, to);
#endif
}

} // namespace

// Judges the text alone, segment by segment: "a/b..c" passes, while "a//b", "a/" and "a/../b"
// fail, the first two because they split into an empty segment. Backslashes are refused because
// Windows takes them as separators.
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

// cleanPath drops a trailing slash ("/mnt/s/" becomes "/mnt/s"), so resolve can append "/" and the
// path.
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
    // Folders still to be made have no canonical path, so this climbs to one that exists. With
    // root "/mnt/s", path "a/b/c.txt" and only "a" present, it goes from "/mnt/s/a/b" to
    // "/mnt/s/a"; the length test ends the climb at the root.
    while (!parent.exists() && parent.absoluteFilePath().size() > m_root.size())
        parent = QFileInfo(parent.absolutePath());
    const QString realRoot = QFileInfo(m_root).canonicalFilePath();
    const QString realParent = parent.canonicalFilePath();
    if (realRoot.isEmpty() || realParent.isEmpty())
        return local; // root missing: the call itself fails below
    // Both sides are canonical, so a root that is itself a link still matches. The added slash
    // keeps a sibling such as "/mnt/s2" from passing as part of "/mnt/s".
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
    // Absence gets its own data value because replaceIf must tell a missing file, which it may
    // create, from one that cannot be read.
    if (!QFileInfo::exists(local))
        return { false, QStringLiteral("file not found: ") + path, QString::fromLatin1(kNotFound) };
    if (!QFileInfo(local).isFile() || !file.open(QIODevice::ReadOnly))
        return SyncResult::failed(QStringLiteral("cannot read: ") + path);
    if (file.size() > maxBytes)
        return SyncResult::failed(QStringLiteral("file too large: ") + path);
    *bytes = file.read(maxBytes + 1);
    // One byte more than allowed was asked for: with maxBytes 10, getting 11 bytes shows that the
    // file is too large.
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

// Takes the lock, compares the present content with `expected`, writes, and releases the lock. An
// empty optional means that the file must not exist yet. The lock binds only callers that ask for
// it; write, upload and remove do not look at it.
SyncResult LocalFolderStorage::replaceIf(const QString &path, const QByteArray &bytes, const std::optional<QByteArray> &expected)
{
    const QString local = resolve(path);
    if (local.isEmpty())
        return SyncResult::failed(QStringLiteral("invalid path: ") + path);
    if (const SyncResult made = makeParent(m_root, local, path); !made.success)
        return made;
    // The lock file holds its owner's token and expiry: "token expiryMs".
    const QString lockPath = local + QStringLiteral(".lock");
    // New for each call, so a lock can be recognised as this call's own. It holds no space, which
    // lets the content split into exactly two parts.
    const QByteArray token = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    // With the default times a call waits 30 s while a lock holds for 120 s. A call made just
    // after a device died with the lock therefore gives up, and one made after the expiry takes
    // over.
    const QDeadlineTimer wait(m_lockWaitMs);
    for (;;) {
        QFile lock(lockPath);
        // The exclusive create is the taking of the lock: it fails when the file is already there.
        if (lock.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const QByteArray content = token + ' ' + QByteArray::number(QDateTime::currentMSecsSinceEpoch() + m_lockExpiryMs);
            const bool written = lock.write(content) == content.size() && lock.flush();
            lock.close();
            // Without the removal, a lock nobody holds would keep the other devices waiting until
            // it expired.
            if (!written) {
                QFile::remove(lockPath);
                return SyncResult::failed(QStringLiteral("cannot write the lock of ") + path);
            }
            break;
        }
        QFile held(lockPath);
        const QByteArray seen = held.open(QIODevice::ReadOnly) ? held.readAll() : QByteArray();
        const QList<QByteArray> parts = seen.split(' ');
        qint64 expiry = parts.size() == 2 ? parts[1].trimmed().toLongLong() : 0;
        if (expiry <= 0) // being written, or left half-written: its age decides
            expiry = QFileInfo(lockPath).lastModified().toMSecsSinceEpoch() + m_lockExpiryMs;
        // A lock released since the create attempt has no age to go by; the exists test keeps it
        // from being treated as stale.
        if (QFileInfo::exists(lockPath) && QDateTime::currentMSecsSinceEpoch() > expiry) {
            // Stale: move it aside and drop it only if it is still the lock that was read; had
            // another device taken it over meanwhile, it goes back (unless a newer one is there).
            const QString aside = lockPath + QStringLiteral(".stale-") + QString::fromLatin1(token);
            if (QFile::rename(lockPath, aside)) {
                QFile moved(aside);
                const QByteArray now = moved.open(QIODevice::ReadOnly) ? moved.readAll() : QByteArray();
                moved.close();
                if (now != seen)
                    restoreWithoutReplacing(aside, lockPath);
                // Where the lock was put back by a hard link, this drops only the second name and
                // the lock itself remains.
                QFile::remove(aside);
            }
            continue;
        }
        // Tested after the stale check, so even a wait of 0 ms can still break an expired lock.
        if (wait.hasExpired())
            return SyncResult::failed(QStringLiteral("the store is locked by another device; try again later"));
        if (aborted())
            return abortedResult();
        // Sleeps 5 to 24 ms; the random part keeps waiting devices from retrying in step.
        QThread::msleep(5 + QRandomGenerator::global()->bounded(20));
    }
    // The lock is held from here on. Failures are gathered in result instead of returned, so that
    // the release at the end is reached.
    SyncResult result = SyncResult::ok();
    std::optional<QByteArray> current;
    QByteArray bytesNow;
    // The margin of 1 MiB lets a file that has grown somewhat be read and reported as a conflict.
    // For 500 new and 300 expected bytes the cap is 500 + 1048576 = 1049076; a larger file fails
    // as too large.
    const qint64 cap = std::max<qint64>(bytes.size(), expected ? expected->size() : 0) + (1 << 20);
    if (const SyncResult r = read(path, cap, &bytesNow); r.success)
        current = bytesNow;
    else if (!isNotFound(r))
        result = r;
    // Two empty optionals are equal, and an empty one differs from a file of zero bytes, so
    // "missing" and "empty" are not mixed up.
    if (result.success && current != expected)
        result = { false, QStringLiteral("changed meanwhile: ") + path, QString::fromLatin1(kConflict) };
    if (result.success)
        result = write(path, bytes);
    // Only our own lock is removed.
    QFile mine(lockPath);
    // Work that outlasts the expiry can find another device's lock here; removing that one would
    // let a third device in beside it.
    if (mine.open(QIODevice::ReadOnly) && mine.readAll().startsWith(token + ' ')) {
        mine.close();
        QFile::remove(lockPath);
    }
    return result;
}

SyncResult LocalFolderStorage::download(const QString &path, const QString &localFile, qint64 maxBytes,
                                    const TransferProgress &progress)
{
    const QString local = resolve(path);
    if (local.isEmpty())
        return SyncResult::failed(QStringLiteral("invalid path: ") + path);
    return copyFile(local, localFile, maxBytes, path, progress, *abortFlag());
}

SyncResult LocalFolderStorage::upload(const QString &path, const QString &localFile, const TransferProgress &progress)
{
    const QString local = resolve(path);
    if (local.isEmpty())
        return SyncResult::failed(QStringLiteral("invalid path: ") + path);
    if (const SyncResult made = makeParent(m_root, local, path); !made.success)
        return made;
    // The highest qint64 as cap switches the size tests of copyFile off.
    return copyFile(localFile, local, std::numeric_limits<qint64>::max(), path, progress, *abortFlag());
}

SyncResult LocalFolderStorage::remove(const QString &path)
{
    const QString local = resolve(path);
    if (local.isEmpty())
        return SyncResult::failed(QStringLiteral("invalid path: ") + path);
    const QFileInfo info(local);
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to get that
    // deleted too. A path already gone counts as removed.
    if (!info.exists() && !info.isSymLink())
        return SyncResult::ok();
    // A link to a folder loses only the link; a real folder goes with all it contains.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(local).removeRecursively() : QFile::remove(local);
    return removed ? SyncResult::ok() : SyncResult::failed(QStringLiteral("cannot delete: ") + path);
}
