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
    SyncResult download(const QString &path, const QString &localFile, qint64 maxBytes,
                        const TransferProgress &progress = {}) override;
    SyncResult upload(const QString &path, const QString &localFile, const TransferProgress &progress = {}) override;
    SyncResult remove(const QString &path) override;

private:
    // The local path of a remote one, or empty when it would leave the root.
    QString resolve(const QString &path, bool allowRoot = false) const;
    QString m_root;
};
