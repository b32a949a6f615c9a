#pragma once

#include "sync/sync_config.h"
#include "sync/storage/http_exchange.h"
#include "sync/storage/sync_storage.h"

#include <QNetworkRequest>
#include <QUrl>

#include <optional>

// A WebDAV store (PROPFIND, GET, PUT, DELETE, MKCOL, LOCK) under url/folder, with Basic auth.
// The calls block; each makes its own network manager, so any worker thread may call them.
class WebDavStorage : public SyncStorage {
public:
    explicit WebDavStorage(const WebDavConfig &config);
    SyncResult checkConnection() override;
    SyncResult list(const QString &dir, QList<SyncStorageEntry> *entries) override;
    SyncResult read(const QString &path, qint64 maxBytes, QByteArray *bytes) override;
    SyncResult write(const QString &path, const QByteArray &bytes) override;
    // Under a WebDAV lock of "<path>.lock" (which expires on the server when a device dies
    // holding it); a server without locks gets a PUT with If-Match / If-None-Match instead.
    SyncResult replaceIf(const QString &path, const QByteArray &bytes, const std::optional<QByteArray> &expected) override;
    SyncResult download(const QString &path, const QString &localFile, qint64 maxBytes,
                        const TransferProgress &progress = {}) override;
    SyncResult upload(const QString &path, const QString &localFile, const TransferProgress &progress = {}) override;
    SyncResult remove(const QString &path) override;

    // The data of a failed result when the server refused the user and password.
    static constexpr const char *kUnauthorized = "unauthorized";
    // How long replaceIf waits for another device's lock.
    void setLockWaitMs(int ms) { m_lockWaitMs = ms; }

private:
    QUrl urlOf(const QString &path, bool collection = false) const;
    HttpExchange exchange(const QByteArray &method, const QUrl &url) const;
    SyncResult makeCollections(const QString &path);
    SyncResult failure(const QString &what, const HttpAnswer &answer) const;
    // The file's content (none when missing) and its ETag.
    SyncResult readCurrent(const QString &path, qint64 maxBytes, std::optional<QByteArray> *content, QByteArray *etag);
    SyncResult putBytes(const QString &path, const QByteArray &bytes, const QList<QPair<QByteArray, QByteArray>> &headers);

    QUrl m_base; // ends with '/'
    QByteArray m_authorization;
    int m_lockWaitMs = 30000;
};
