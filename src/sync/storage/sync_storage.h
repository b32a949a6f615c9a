#pragma once

#include "sync/sync_types.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// One entry of a remote folder.
struct SyncStorageEntry {
    QString name;
    qint64 size = 0;
    bool isDir = false;
    bool operator==(const SyncStorageEntry &) const = default;
};

// Told the bytes moved so far after each chunk of a download or upload (on the worker).
using TransferProgress = std::function<void(qint64 done)>;

// A remote store. Paths are relative, '/'-separated, below the store's root; the calls block,
// so they run on a worker.
class SyncStorage {
public:
    virtual ~SyncStorage() = default;
    virtual SyncResult checkConnection() = 0;
    // A missing folder lists as empty.
    virtual SyncResult list(const QString &dir, QList<SyncStorageEntry> *entries) = 0;
    // Fails when the file is missing or larger than maxBytes.
    virtual SyncResult read(const QString &path, qint64 maxBytes, QByteArray *bytes) = 0;
    // Readers see the old content or the new one, never a part; missing folders are made.
    virtual SyncResult write(const QString &path, const QByteArray &bytes) = 0;
    // Files too large to hold in memory (books): the remote file into a local one (written
    // whole or not at all, refused above maxBytes), and a local file up.
    virtual SyncResult download(const QString &path, const QString &localFile, qint64 maxBytes,
                                const TransferProgress &progress = {}) = 0;
    virtual SyncResult upload(const QString &path, const QString &localFile, const TransferProgress &progress = {}) = 0;
    // Removing what is not there succeeds.
    virtual SyncResult remove(const QString &path) = 0;
};

// Whether a remote path is one this system writes: relative, no empty, "." or ".." segment, no
// backslash or NUL.
bool isSafeRemotePath(const QString &path);
