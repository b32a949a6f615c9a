/*
 * Replaces the download and upload of the local store so that a test decides when data moves. Both
 * end in copy(), which waits at a semaphore before writing a chunk and then reports the running
 * total. Since copy() blocks its thread, allow() has to come beforehand or from another thread.
 * putInStore fills the folders directly on disk and needs no permission.
 */
#pragma once

// A store that moves files in fixed chunks, each only once the test lets it, and reports each
// chunk; everything else goes to a local folder store.
#include "sync/handlers/file_sync.h"
#include "sync/storage/local_folder_storage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSemaphore>

#include <memory>

class ChunkedStore : public LocalFolderStorage {
public:
    ChunkedStore(const QString &root, qint64 chunk) : LocalFolderStorage(root), m_root(root), m_chunk(chunk) {}

    // Lets n more chunks move.
    void allow(int n) { m_gate.release(n); }

    SyncResult download(const QString &path, const QString &localFile, qint64 maxBytes, const TransferProgress &progress) override
    {
        return copy(m_root + QLatin1Char('/') + path, localFile, maxBytes, progress);
    }
    SyncResult upload(const QString &path, const QString &localFile, const TransferProgress &progress) override
    {
        const QString target = m_root + QLatin1Char('/') + path;
        // QSaveFile does not create missing folders.
        QDir().mkpath(QFileInfo(target).absolutePath());
        return copy(localFile, target, std::numeric_limits<qint64>::max(), progress);
    }

private:
    // A 10 byte file with chunks of 4 needs three permits and reports 4, 8 and 10. An empty file
    // needs none and reports nothing.
    SyncResult copy(const QString &from, const QString &to, qint64 maxBytes, const TransferProgress &progress)
    {
        QFile source(from);
        // A file of exactly maxBytes passes; a larger one fails before a byte moves.
        if (!source.open(QIODevice::ReadOnly) || source.size() > maxBytes)
            return SyncResult::failed(QStringLiteral("cannot read ") + from);
        // Writes to a temporary file until commit(), so a transfer held at the gate does not show
        // under the target name.
        QSaveFile target(to);
        if (!target.open(QIODevice::WriteOnly))
            return SyncResult::failed(QStringLiteral("cannot write ") + to);
        qint64 done = 0;
        QByteArray chunk;
        while (!(chunk = source.read(m_chunk)).isEmpty()) {
            m_gate.acquire();
            target.write(chunk);
            done += chunk.size();
            if (progress)
                progress(done);
        }
        return target.commit() ? SyncResult::ok() : SyncResult::failed(QStringLiteral("cannot write ") + to);
    }

    QString m_root;
    qint64 m_chunk;
    // Starts at 0: no chunk moves before the first allow().
    QSemaphore m_gate;
};

// Puts a file into the store's fonts/ (or books/) folder with its index entry.
inline void putInStore(const QString &root, const QString &type, const QString &id, const QByteArray &bytes)
{
    const QString folder = filesync::remoteFolder(type);
    QDir().mkpath(root + QLatin1Char('/') + folder);
    QFile file(root + QLatin1Char('/') + folder + QLatin1Char('/') + id);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
    filesync::Index index;
    // Size and hash come from the same bytes as the file, so entry and content agree.
    index.insert(id, { id, bytes.size(), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()) });
    // The index is written anew with this one entry; a second call for the same type replaces the
    // entry of the first.
    QFile indexFile(root + QLatin1Char('/') + folder + QStringLiteral("/index.json"));
    indexFile.open(QIODevice::WriteOnly);
    indexFile.write(QJsonDocument(filesync::indexToJson(index)).toJson());
}
