/*
 * Maps the store's file operations onto WebDAV requests, each run as one or more blocking HTTP
 * exchanges. The constructor settles the base URL and the Authorization header; after that urlOf
 * and exchange build every request from them, and failure turns a bad answer into a SyncResult.
 * Operations that take a path refuse an unsafe one before anything is sent. Those that put a file
 * first make the folders above it with makeCollections. replaceIf adds a lock, a read and a
 * comparison around the same PUT that write uses.
 */
#include "sync/storage/webdav_storage.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <QXmlStreamReader>

namespace {

// Asks for just the two properties parseMultistatus reads: a collection element inside
// resourcetype marks a folder, getcontentlength gives the size. A new field in the listing needs a
// change in both places.
const QByteArray kPropfindBody = QByteArrayLiteral(
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:propfind xmlns:d=\"DAV:\"><d:prop>"
    "<d:resourcetype/><d:getcontentlength/></d:prop></d:propfind>");

// An exclusive write lock: while one device holds it, another's LOCK is answered 423, which
// replaceIf takes as the sign to wait.
const QByteArray kLockBody = QByteArrayLiteral(
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:lockinfo xmlns:d=\"DAV:\"><d:lockscope><d:exclusive/></d:lockscope>"
    "<d:locktype><d:write/></d:locktype><d:owner>folimo</d:owner></d:lockinfo>");

// Long enough for a read and a write of a small file; a device that dies holding the lock
// blocks the others no longer than this.
constexpr int kLockSeconds = 120;

// "/dav/books/" gives "books". Without any slash lastIndexOf is -1, so mid(0) returns the whole
// text; "/" alone gives an empty name, which parseMultistatus drops.
QString lastSegment(QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString withoutTrailingSlashes(QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The entries of a multistatus answer, the folder itself left out; none when the text is not a
// whole, well-formed DAV multistatus (a cut answer, a proxy's HTML page).
std::optional<QList<SyncStorageEntry>> parseMultistatus(const QByteArray &xml, const QString &selfPath)
{
    QList<SyncStorageEntry> out;
    QXmlStreamReader r(xml);
    SyncStorageEntry current;
    QString href;
    bool inResponse = false;
    bool rootSeen = false;
    // Servers differ on whether a folder's href ends with a slash, so both sides of the comparison
    // lose it: "/dav/books/" and "/dav/books" count as the same folder.
    const QString self = withoutTrailingSlashes(selfPath);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const auto name = r.name();
            if (!rootSeen) {
                // The first element decides: an HTML page fails here at its html element, before
                // any entry is gathered.
                if (name != QLatin1String("multistatus") || r.namespaceUri() != QLatin1String("DAV:"))
                    return std::nullopt;
                rootSeen = true;
                continue;
            }
            if (r.namespaceUri() != QLatin1String("DAV:"))
                continue;
            if (name == QLatin1String("response")) {
                inResponse = true;
                // Starts each entry from size 0 and not a folder, so a response that omits a
                // property does not inherit it from the previous one.
                current = {};
                href.clear();
            } else if (inResponse && name == QLatin1String("href")) {
                // readElementText also consumes the end tag, and raises a reader error when it
                // meets a child element; the check after the loop then rejects the whole listing.
                href = r.readElementText();
            } else if (inResponse && name == QLatin1String("getcontentlength")) {
                // Empty or non-numeric text, as some servers send for folders, becomes 0.
                current.size = r.readElementText().trimmed().toLongLong();
            } else if (inResponse && name == QLatin1String("collection")) {
                current.isDir = true;
            }
        } else if (r.isEndElement() && r.name() == QLatin1String("response") && r.namespaceUri() == QLatin1String("DAV:")) {
            inResponse = false;
            // An href may be a full URL or only a path, so just the path part is kept. It is taken
            // fully encoded and decoded once: "/dav/a%20b.txt" becomes "/dav/a b.txt", and "%2520"
            // becomes "%20", not a space.
            const QString path = QUrl::fromPercentEncoding(QUrl(href).path(QUrl::FullyEncoded).toUtf8());
            // A Depth 1 answer lists the requested folder along with its children; without this
            // test the folder would appear as its own entry.
            if (path.isEmpty() || withoutTrailingSlashes(path) == self)
                continue;
            current.name = lastSegment(path);
            if (!current.name.isEmpty())
                out << current;
        }
    }
    // The loop also ends on a reader error, including text that stops early, so the entries
    // collected up to then are thrown away instead of passing for the full folder.
    if (r.hasError() || !rootSeen)
        return std::nullopt;
    return out;
}

} // namespace

// Joins URL and folder into a base with exactly one slash at the end, because urlOf appends
// relative paths directly to it. A URL path "/dav//" with folder "/a/b/" gives "/dav/a/b/".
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
        // path() returns decoded text and setPath encodes again, so folder names are used as
        // typed: "100%" is sent as "100%25".
        QString path = url.path();
        for (const QString &segment : folder.split(QLatin1Char('/')))
            path += segment + QLatin1Char('/');
        url.setPath(path);
    }
    m_base = url;
    // A user name or a password alone is enough for the header; with both empty it stays empty and
    // exchange sends none.
    if (!config.username.isEmpty() || !config.password.isEmpty())
        m_authorization = "Basic " + (config.username + QLatin1Char(':') + config.password).toUtf8().toBase64();
}

// Takes the path decoded and lets setPath encode it. An empty path yields the base folder itself,
// which is how list reads the root.
QUrl WebDavStorage::urlOf(const QString &path, bool collection) const
{
    QUrl url = m_base;
    if (!path.isEmpty())
        url.setPath(m_base.path() + path + (collection ? QStringLiteral("/") : QString()));
    return url;
}

// Common start of every request. The abort pointer refers to this store's own flag, so abort()
// reaches a request already running, and the store must outlive the exchange.
HttpExchange WebDavStorage::exchange(const QByteArray &method, const QUrl &url) const
{
    HttpExchange x;
    x.method = method;
    x.request = QNetworkRequest(url);
    if (!m_authorization.isEmpty())
        x.request.setRawHeader("Authorization", m_authorization);
    x.limits = httpLimits();
    x.abort = abortFlag();
    return x;
}

// The order matters: an abort comes first so that callers see kAborted and not some network error,
// and a status counts only when there is no transport error. Only 401 carries kUnauthorized, which
// lets a caller tell wrong credentials from other failures.
SyncResult WebDavStorage::failure(const QString &what, const HttpAnswer &a) const
{
    if (a.aborted)
        return abortedResult();
    if (a.error.isEmpty() && a.status == 401)
        return { false, QStringLiteral("Unauthorized, please check username and password"), QString::fromLatin1(kUnauthorized) };
    if (a.tooLarge)
        return SyncResult::failed(what + QStringLiteral(": the answer is too large"));
    if (!a.error.isEmpty())
        return SyncResult::failed(what + QStringLiteral(": ") + a.error);
    return SyncResult::failed(what + QStringLiteral(": HTTP ") + QString::number(a.status));
}

SyncResult WebDavStorage::checkConnection()
{
    HttpExchange x = exchange("PROPFIND", m_base);
    x.body = kPropfindBody;
    x.request.setRawHeader("Depth", "0");
    x.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml"));
    const HttpAnswer a = runHttp(x);
    // With an empty path makeCollections stops at the base folder's own levels.
    if (a.error.isEmpty() && a.status == 404)
        return makeCollections(QString()); // the sync folder is made on first use, each level in turn
    if (!a.ok())
        return failure(QStringLiteral("cannot reach the WebDAV folder"), a);
    return SyncResult::ok();
}

// Probes each level and creates those that are absent. For base "/dav/sync/" and path
// "books/1/a.epub" the levels are "/dav/", "/dav/sync/", "/dav/sync/books/" and
// "/dav/sync/books/1/". They go from the top down, since MKCOL is refused while the parent is
// missing.
SyncResult WebDavStorage::makeCollections(const QString &path)
{
    // Every level of the base folder, then every folder above the path.
    QStringList levels;
    QString walk;
    for (const QString &segment : m_base.path().split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walk += QLatin1Char('/') + segment;
        levels << walk + QLatin1Char('/');
    }
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Stops before the last part, which is the file's own name and must not become a folder.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        walk += QLatin1Char('/') + parts[i];
        levels << walk + QLatin1Char('/');
    }
    for (const QString &level : levels) {
        QUrl url = m_base;
        url.setPath(level);
        HttpExchange probe = exchange("PROPFIND", url);
        probe.body = kPropfindBody;
        probe.request.setRawHeader("Depth", "0");
        const HttpAnswer p = runHttp(probe);
        if (p.ok())
            continue;
        // Only a clear 404 leads to MKCOL. A refused login or a network error says nothing about
        // whether the folder exists, so it ends the walk.
        if (!p.error.isEmpty() || p.status != 404)
            return failure(QStringLiteral("cannot reach ") + level, p);
        HttpExchange x = exchange("MKCOL", url);
        const HttpAnswer a = runHttp(x);
        if (!a.ok() && !(a.error.isEmpty() && a.status == 405)) // 405: made meanwhile
            return failure(QStringLiteral("cannot make folder ") + level, a);
    }
    return SyncResult::ok();
}

SyncResult WebDavStorage::list(const QString &dir, QList<SyncStorageEntry> *entries)
{
    // Cleared before any check, so a failed call leaves an empty list and not the caller's old
    // entries.
    entries->clear();
    if (!dir.isEmpty() && !isSafeRemotePath(dir))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + dir);
    const QUrl url = urlOf(dir, true);
    HttpExchange x = exchange("PROPFIND", url);
    x.body = kPropfindBody;
    x.request.setRawHeader("Depth", "1");
    x.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml"));
    // Caps the listing at 64 MiB (67,108,864 bytes), as the answer is held in memory for parsing.
    x.maxBytes = 64LL << 20;
    const HttpAnswer a = runHttp(x);
    if (a.error.isEmpty() && !a.tooLarge && a.status == 404)
        return SyncResult::ok();
    // Only a whole 207 multistatus lists a folder; anything else would read as a partial one.
    if (!a.ok() || a.status != 207)
        return failure(QStringLiteral("cannot list ") + dir, a);
    // The folder's own path is decoded the same way as the hrefs; otherwise a folder with a space
    // in its name would not be recognised as itself.
    const auto parsed = parseMultistatus(a.body, QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8()));
    if (!parsed)
        return SyncResult::failed(QStringLiteral("cannot list ") + dir + QStringLiteral(": the answer is not a whole WebDAV listing"));
    *entries = *parsed;
    return SyncResult::ok();
}

SyncResult WebDavStorage::read(const QString &path, qint64 maxBytes, QByteArray *bytes)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    HttpExchange x = exchange("GET", urlOf(path));
    x.maxBytes = maxBytes;
    const HttpAnswer a = runHttp(x);
    const SyncResult result = readResult(path, a, [&](const HttpAnswer &answer) {
        return failure(QStringLiteral("cannot read ") + path, answer);
    });
    // The caller's buffer is touched only on success.
    if (result.success)
        *bytes = a.body;
    return result;
}

// Without headers this overwrites whatever is there. With If-Match or If-None-Match the server
// checks the condition itself and answers 412 when it fails, which becomes kConflict.
SyncResult WebDavStorage::putBytes(const QString &path, const QByteArray &bytes, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    HttpExchange x = exchange("PUT", urlOf(path));
    x.body = bytes;
    x.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    for (const auto &[name, value] : headers)
        x.request.setRawHeader(name, value);
    const HttpAnswer a = runHttp(x);
    if (a.error.isEmpty() && a.status == 412)
        return { false, QStringLiteral("changed meanwhile: ") + path, QString::fromLatin1(kConflict) };
    if (!a.ok())
        return failure(QStringLiteral("cannot write ") + path, a);
    return SyncResult::ok();
}

SyncResult WebDavStorage::write(const QString &path, const QByteArray &bytes)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    // A PUT does not create parent folders, so they have to exist first.
    if (SyncResult made = makeCollections(path); !made.success)
        return made;
    return putBytes(path, bytes, {});
}

// Turns a missing file into a success with no content, so replaceIf can compare the result
// directly with its expected value. The ETag is set only when the file exists.
SyncResult WebDavStorage::readCurrent(const QString &path, qint64 maxBytes, std::optional<QByteArray> *content, QByteArray *etag)
{
    HttpExchange x = exchange("GET", urlOf(path));
    x.maxBytes = maxBytes;
    const HttpAnswer a = runHttp(x);
    const SyncResult r = readResult(path, a, [&](const HttpAnswer &answer) { return failure(QStringLiteral("cannot read ") + path, answer); });
    if (isNotFound(r)) {
        content->reset();
        return SyncResult::ok();
    }
    if (!r.success)
        return r;
    *content = a.body;
    *etag = a.header("ETag");
    return SyncResult::ok();
}

// Runs as folders, lock, read, compare, write, unlock. The folders come first because the lock
// file needs its parent too. Once the lock is taken, every outcome must pass through the unlock at
// the end, so do not return early after the loop.
SyncResult WebDavStorage::replaceIf(const QString &path, const QByteArray &bytes, const std::optional<QByteArray> &expected)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    if (SyncResult made = makeCollections(path); !made.success)
        return made;
    // The larger of the new and expected contents plus 1 MiB: 300 new and 500 expected bytes give
    // 1,049,076. A current file above that fails the read.
    const qint64 cap = std::max<qint64>(bytes.size(), expected ? expected->size() : 0) + (1 << 20);
    // Locking a separate name leaves the file itself unlocked, so its PUT needs no lock token. It
    // holds off only writers that take the same lock.
    const QUrl lockUrl = urlOf(path + QStringLiteral(".lock"));
    QByteArray token;
    bool lockable = true;
    // Checked only after a 423, so at least one LOCK is tried however short the wait.
    const QDeadlineTimer wait(m_lockWaitMs);
    for (;;) {
        HttpExchange x = exchange("LOCK", lockUrl);
        x.body = kLockBody;
        x.request.setRawHeader("Depth", "0");
        x.request.setRawHeader("Timeout", "Second-" + QByteArray::number(kLockSeconds));
        x.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml"));
        const HttpAnswer a = runHttp(x);
        if (a.ok() && !a.header("Lock-Token").isEmpty()) {
            // Kept as received, angle brackets included, because UNLOCK expects the token in the
            // same form.
            token = a.header("Lock-Token").trimmed();
            break;
        }
        // A success without a token counts as no locking too, since such a lock could not be
        // released.
        if (a.error.isEmpty() && (a.status == 405 || a.status == 501 || (a.ok() && a.header("Lock-Token").isEmpty()))) {
            lockable = false; // a server without locks
            break;
        }
        if (a.error.isEmpty() && a.status == 423) {
            if (wait.hasExpired())
                return SyncResult::failed(QStringLiteral("the store is locked by another device; try again later"));
            // Sleeps 100 to 249 ms; the random part keeps waiting devices from retrying in step.
            QThread::msleep(100 + QRandomGenerator::global()->bounded(150));
            if (aborted())
                return abortedResult();
            continue;
        }
        return failure(QStringLiteral("cannot lock ") + path, a);
    }
    std::optional<QByteArray> current;
    QByteArray etag;
    // Read only after the lock is held, so a device that waited sees what the previous holder
    // wrote.
    SyncResult result = readCurrent(path, cap, &current, &etag);
    if (result.success) {
        // An absent value equals only another absent value: a file that exists but is empty does
        // not match "must not exist".
        if (current != expected) {
            result = { false, QStringLiteral("changed meanwhile: ") + path, QString::fromLatin1(kConflict) };
        } else if (lockable) {
            result = putBytes(path, bytes, {});
        } else if (current) {
            // The ETag ties the PUT to the content just compared; a change in between gives 412
            // and so kConflict.
            result = etag.isEmpty() ? putBytes(path, bytes, {}) : putBytes(path, bytes, { { "If-Match", etag } });
        } else {
            result = putBytes(path, bytes, { { "If-None-Match", "*" } });
        }
    }
    // Also reached after a conflict or a failed write. The outcome of the unlock does not alter
    // the result.
    if (!token.isEmpty()) {
        HttpExchange x = exchange("UNLOCK", lockUrl);
        x.request.setRawHeader("Lock-Token", token);
        x.abort = nullptr; // a lock left behind would hold off the other devices
        // The DELETE waits for a successful UNLOCK, as it carries no token and the lock would
        // still refuse it.
        if (runHttp(x).ok()) {
            // The empty file the lock made; a device that locked it meanwhile keeps it (423).
            HttpExchange drop = exchange("DELETE", lockUrl);
            runHttp(drop);
        }
    }
    return result;
}

SyncResult WebDavStorage::download(const QString &path, const QString &localFile, qint64 maxBytes,
                                    const TransferProgress &progress)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    // downloadToFile supplies the sink that the GET streams into, so the book never sits in memory
    // whole; the second callback words the failure.
    return downloadToFile(
        path, localFile,
        [&](QIODevice *sink) {
            HttpExchange x = exchange("GET", urlOf(path));
            x.sink = sink;
            x.maxBytes = maxBytes;
            x.progress = progress;
            return runHttp(x);
        },
        [&](const HttpAnswer &a) { return failure(QStringLiteral("cannot read ") + path, a); });
}

SyncResult WebDavStorage::upload(const QString &path, const QString &localFile, const TransferProgress &progress)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    // Opened before any request, so a missing local file creates no remote folders.
    QFile source(localFile);
    if (!source.open(QIODevice::ReadOnly))
        return SyncResult::failed(QStringLiteral("file not found: ") + localFile);
    if (SyncResult made = makeCollections(path); !made.success)
        return made;
    HttpExchange x = exchange("PUT", urlOf(path));
    // The device is read while the request runs; source stays open long enough because runHttp
    // blocks.
    x.bodyDevice = &source;
    x.progress = progress;
    x.request.setHeader(QNetworkRequest::ContentLengthHeader, source.size());
    x.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    const HttpAnswer a = runHttp(x);
    if (!a.ok())
        return failure(QStringLiteral("cannot write ") + path, a);
    return SyncResult::ok();
}

SyncResult WebDavStorage::remove(const QString &path)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    HttpExchange x = exchange("DELETE", urlOf(path));
    const HttpAnswer a = runHttp(x);
    // A 404 counts as done, so a removal can be repeated after an unclear failure.
    if (a.ok() || (a.error.isEmpty() && a.status == 404))
        return SyncResult::ok();
    return failure(QStringLiteral("cannot delete ") + path, a);
}
