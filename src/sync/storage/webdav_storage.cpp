#include "sync/storage/webdav_storage.h"

#include "sync/storage/http_exchange.h"

#include <QFile>
#include <QXmlStreamReader>

namespace {

const QByteArray kPropfindBody = QByteArrayLiteral(
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:propfind xmlns:d=\"DAV:\"><d:prop>"
    "<d:resourcetype/><d:getcontentlength/></d:prop></d:propfind>");

QString lastSegment(QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The entries of a multistatus answer, the folder itself left out.
QList<SyncStorageEntry> parseMultistatus(const QByteArray &xml, const QString &selfPath)
{
    QList<SyncStorageEntry> out;
    QXmlStreamReader r(xml);
    SyncStorageEntry current;
    QString href;
    bool inResponse = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const auto name = r.name();
            if (name == QLatin1String("response")) {
                inResponse = true;
                current = {};
                href.clear();
            } else if (inResponse && name == QLatin1String("href")) {
                href = r.readElementText();
            } else if (inResponse && name == QLatin1String("getcontentlength")) {
                current.size = r.readElementText().trimmed().toLongLong();
            } else if (inResponse && name == QLatin1String("collection")) {
                current.isDir = true;
            }
        } else if (r.isEndElement() && r.name() == QLatin1String("response")) {
            inResponse = false;
            const QString path = QUrl::fromPercentEncoding(QUrl(href).path(QUrl::FullyEncoded).toUtf8());
            QString a = path, b = selfPath;
            while (a.endsWith(QLatin1Char('/')))
                a.chop(1);
            while (b.endsWith(QLatin1Char('/')))
                b.chop(1);
            if (a == b || path.isEmpty())
                continue;
            current.name = lastSegment(path);
            if (!current.name.isEmpty())
                out << current;
        }
    }
    return out;
}

} // namespace

WebDavStorage::WebDavStorage(const WebDavConfig &config)
{
    QString base = config.url.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString folder = config.folder.trimmed();
    while (folder.startsWith(QLatin1Char('/')))
        folder.remove(0, 1);
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    QUrl url(base + QLatin1Char('/'));
    url.setUserInfo(QString()); // credentials travel only in the header
    if (!folder.isEmpty() && isSafeRemotePath(folder)) {
        QString path = url.path();
        for (const QString &segment : folder.split(QLatin1Char('/')))
            path += segment + QLatin1Char('/');
        url.setPath(path);
    }
    m_base = url;
    if (!config.username.isEmpty() || !config.password.isEmpty())
        m_authorization = "Basic " + (config.username + QLatin1Char(':') + config.password).toUtf8().toBase64();
}

QUrl WebDavStorage::urlOf(const QString &path, bool collection) const
{
    QUrl url = m_base;
    if (!path.isEmpty())
        url.setPath(m_base.path() + path + (collection ? QStringLiteral("/") : QString()));
    return url;
}

QNetworkRequest WebDavStorage::request(const QUrl &url) const
{
    QNetworkRequest req(url);
    if (!m_authorization.isEmpty())
        req.setRawHeader("Authorization", m_authorization);
    return req;
}

SyncResult WebDavStorage::failure(const QString &what, int status, const QString &error) const
{
    if (status == 401)
        return { false, QStringLiteral("Unauthorized, please check username and password"), QString::fromLatin1(kUnauthorized) };
    if (status == 0)
        return SyncResult::failed(what + QStringLiteral(": ") + error);
    return SyncResult::failed(what + QStringLiteral(": HTTP ") + QString::number(status));
}

SyncResult WebDavStorage::checkConnection()
{
    HttpExchange x { "PROPFIND", request(m_base), kPropfindBody };
    x.request.setRawHeader("Depth", "0");
    x.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml"));
    const HttpAnswer a = runHttp(x);
    if (a.status == 404) {
        // The sync folder is made on first use, each level in turn.
        QString rel;
        const SyncResult made = makeCollections(QString());
        return made;
    }
    if (!httpOk(a.status))
        return failure(QStringLiteral("cannot reach the WebDAV folder"), a.status, a.error);
    return SyncResult::ok();
}

SyncResult WebDavStorage::makeCollections(const QString &path)
{
    // Every level of the base folder, then every folder above the path.
    QStringList levels;
    QString basePath = m_base.path();
    QUrl root = m_base;
    QString walk;
    for (const QString &segment : basePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walk += QLatin1Char('/') + segment;
        levels << walk + QLatin1Char('/');
    }
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        walk += QLatin1Char('/') + parts[i];
        levels << walk + QLatin1Char('/');
    }
    for (const QString &level : levels) {
        QUrl url = root;
        url.setPath(level);
        HttpExchange probe { "PROPFIND", request(url), kPropfindBody };
        probe.request.setRawHeader("Depth", "0");
        const HttpAnswer p = runHttp(probe);
        if (httpOk(p.status))
            continue;
        if (p.status != 404)
            return failure(QStringLiteral("cannot reach ") + level, p.status, p.error);
        HttpExchange x { "MKCOL", request(url) };
        const HttpAnswer a = runHttp(x);
        if (!httpOk(a.status) && a.status != 405) // 405: made meanwhile
            return failure(QStringLiteral("cannot make folder ") + level, a.status, a.error);
    }
    return SyncResult::ok();
}

SyncResult WebDavStorage::list(const QString &dir, QList<SyncStorageEntry> *entries)
{
    entries->clear();
    if (!dir.isEmpty() && !isSafeRemotePath(dir))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + dir);
    const QUrl url = urlOf(dir, true);
    HttpExchange x { "PROPFIND", request(url), kPropfindBody };
    x.request.setRawHeader("Depth", "1");
    x.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml"));
    x.maxBytes = 64LL << 20;
    const HttpAnswer a = runHttp(x);
    if (a.status == 404)
        return SyncResult::ok();
    if (a.status != 207 && !httpOk(a.status))
        return failure(QStringLiteral("cannot list ") + dir, a.status, a.error);
    *entries = parseMultistatus(a.body, QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8()));
    return SyncResult::ok();
}

SyncResult WebDavStorage::read(const QString &path, qint64 maxBytes, QByteArray *bytes)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    HttpExchange x { "GET", request(urlOf(path)) };
    x.maxBytes = maxBytes;
    const HttpAnswer a = runHttp(x);
    const SyncResult result = readResult(path, a, [&](const HttpAnswer &answer) {
        return failure(QStringLiteral("cannot read ") + path, answer.status, answer.error);
    });
    if (result.success)
        *bytes = a.body;
    return result;
}

SyncResult WebDavStorage::write(const QString &path, const QByteArray &bytes)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    if (SyncResult made = makeCollections(path); !made.success)
        return made;
    HttpExchange x { "PUT", request(urlOf(path)), bytes };
    x.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    const HttpAnswer a = runHttp(x);
    if (!httpOk(a.status))
        return failure(QStringLiteral("cannot write ") + path, a.status, a.error);
    return SyncResult::ok();
}

SyncResult WebDavStorage::download(const QString &path, const QString &localFile, qint64 maxBytes,
                                    const TransferProgress &progress)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    return downloadToFile(
        path, localFile,
        [&](QIODevice *sink) {
            HttpExchange x { "GET", request(urlOf(path)) };
            x.sink = sink;
            x.maxBytes = maxBytes;
            x.progress = progress;
            return runHttp(x);
        },
        [&](const HttpAnswer &a) { return failure(QStringLiteral("cannot read ") + path, a.status, a.error); });
}

SyncResult WebDavStorage::upload(const QString &path, const QString &localFile, const TransferProgress &progress)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    QFile source(localFile);
    if (!source.open(QIODevice::ReadOnly))
        return SyncResult::failed(QStringLiteral("file not found: ") + localFile);
    if (SyncResult made = makeCollections(path); !made.success)
        return made;
    HttpExchange x { "PUT", request(urlOf(path)) };
    x.bodyDevice = &source;
    x.progress = progress;
    x.request.setHeader(QNetworkRequest::ContentLengthHeader, source.size());
    x.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    const HttpAnswer a = runHttp(x);
    if (!httpOk(a.status))
        return failure(QStringLiteral("cannot write ") + path, a.status, a.error);
    return SyncResult::ok();
}

SyncResult WebDavStorage::remove(const QString &path)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    HttpExchange x { "DELETE", request(urlOf(path)) };
    const HttpAnswer a = runHttp(x);
    if (a.status == 404 || httpOk(a.status))
        return SyncResult::ok();
    return failure(QStringLiteral("cannot delete ") + path, a.status, a.error);
}
