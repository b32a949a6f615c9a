#pragma once

#include "sync/sync_config.h"
#include "sync/storage/sync_storage.h"

#include <QNetworkRequest>
#include <QUrl>

// A WebDAV store (PROPFIND, GET, PUT, DELETE, MKCOL) under url/folder, with Basic auth.
// The calls block; each makes its own network manager, so any worker thread may call them.
class WebDavStorage : public SyncStorage {
public:
    explicit WebDavStorage(const WebDavConfig &config);
    SyncResult checkConnection() override;
    SyncResult list(const QString &dir, QList<SyncStorageEntry> *entries) override;
    SyncResult read(const QString &path, qint64 maxBytes, QByteArray *bytes) override;
    SyncResult write(const QString &path, const QByteArray &bytes) override;
    SyncResult download(const QString &path, const QString &localFile, qint64 maxBytes,
                        const TransferProgress &progress = {}) override;
    SyncResult upload(const QString &path, const QString &localFile, const TransferProgress &progress = {}) override;
    SyncResult remove(const QString &path) override;

    // The data of a failed result when the server refused the user and password.
    static constexpr const char *kUnauthorized = "unauthorized";

private:
    QUrl urlOf(const QString &path, bool collection = false) const;
    QNetworkRequest request(const QUrl &url) const;
    SyncResult makeCollections(const QString &path);
    SyncResult failure(const QString &what, int status, const QString &error) const;

    QUrl m_base; // ends with '/'
    QByteArray m_authorization;
};
