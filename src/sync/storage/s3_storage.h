#pragma once

#include "sync/sync_config.h"
#include "sync/storage/http_exchange.h"
#include "sync/storage/sync_storage.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>

// AWS Signature Version 4 of one request. The path is the encoded path of the URL as sent,
// query pairs are given decoded; headers must hold host, x-amz-date and x-amz-content-sha256.
namespace sigv4 {

// RFC 3986 encoding as the signature wants it: unreserved characters kept, the rest %XX upper
// case; '/' kept when asked (paths).
QByteArray uriEncode(const QByteArray &bytes, bool keepSlash);
QByteArray canonicalRequest(const QByteArray &method, const QByteArray &encodedPath,
                            const QList<QPair<QString, QString>> &query,
                            const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &payloadHash);
// The value of the Authorization header.
QByteArray authorization(const QByteArray &method, const QByteArray &encodedPath, const QList<QPair<QString, QString>> &query,
                         const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &payloadHash,
                         const QString &accessKey, const QString &secretKey, const QString &region,
                         const QString &service = QStringLiteral("s3"));
QByteArray amzDate(const QDateTime &utc); // yyyyMMddTHHmmssZ

} // namespace sigv4

// An S3-compatible bucket, objects under folder/, path-style or virtual-hosted addressing,
// every request signed with Signature Version 4. The calls block (any worker thread).
class S3Storage : public SyncStorage {
public:
    explicit S3Storage(const S3Config &config);
    SyncResult checkConnection() override;
    SyncResult list(const QString &dir, QList<SyncStorageEntry> *entries) override;
    SyncResult read(const QString &path, qint64 maxBytes, QByteArray *bytes) override;
    SyncResult write(const QString &path, const QByteArray &bytes) override;
    // A PUT with If-Match (the ETag read just before) or If-None-Match, then a read-back that
    // the content is ours, for stores that ignore the condition.
    SyncResult replaceIf(const QString &path, const QByteArray &bytes, const std::optional<QByteArray> &expected) override;
    SyncResult download(const QString &path, const QString &localFile, qint64 maxBytes,
                        const TransferProgress &progress = {}) override;
    SyncResult upload(const QString &path, const QString &localFile, const TransferProgress &progress = {}) override;
    SyncResult remove(const QString &path) override;

private:
    struct Target {
        QByteArray encodedPath;
        QList<QPair<QString, QString>> query;
    };
    Target objectTarget(const QString &path) const;
    Target bucketTarget(const QList<QPair<QString, QString>> &query) const;
    QString objectKey(const QString &path) const;
    // Runs one signed request; body or bodyDevice (with its payload hash) up, sink down.
    HttpAnswer send(const QByteArray &method, const Target &target, const QByteArray &body, QIODevice *bodyDevice,
                    const QByteArray &payloadHash, QIODevice *sink, qint64 maxBytes,
                    const TransferProgress &progress = {}, const QList<QPair<QByteArray, QByteArray>> &extraHeaders = {}) const;
    SyncResult failure(const QString &what, const HttpAnswer &answer) const;

    S3Config m_config;
    QString m_scheme;
    QString m_host; // host[:port] as sent and signed; a default port is left out
    QByteArray m_basePath; // "/bucket" for path style, "" otherwise (encoded)
    QString m_prefix;      // folder + "/", or empty
};
