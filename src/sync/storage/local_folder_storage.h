#pragma once

#include "sync/storage/sync_storage.h"

// A store in a local folder (a mounted share, a synced folder of another tool).
class LocalFolderStorage : public SyncStorage {
public:
    explicit LocalFolderStorage(QString root);
    SyncResult checkConnection() override;
    SyncResult list(const QString &dir, QList<SyncStorageEntry> *entries) override;
    SyncResult read(const QString &path, qint64 maxBytes, QByteArray *bytes) override;
    SyncResult write(const QString &path, const QByteArray &bytes) override;
    // Under a lock file "<path>.lock" made with an exclusive create; one older than its expiry
    // (left by a device that died holding it) is broken.
    SyncResult replaceIf(const QString &path, const QByteArray &bytes, const std::optional<QByteArray> &expected) override;
    SyncResult download(const QString &path, const QString &localFile, qint64 maxBytes,
                        const TransferProgress &progress = {}) override;
    SyncResult upload(const QString &path, const QString &localFile, const TransferProgress &progress = {}) override;
    SyncResult remove(const QString &path) override;

    // How long replaceIf waits for another device's lock, and how long a lock holds.
    void setLockTimes(int waitMs, int expiryMs)
    {
        m_lockWaitMs = waitMs;
        m_lockExpiryMs = expiryMs;
    }

private:
    // The local path of a remote one, or empty when it would leave the root.
    QString resolve(const QString &path, bool allowRoot = false) const;
    QString m_root;
    int m_lockWaitMs = 30000;
    int m_lockExpiryMs = 120000;
};
