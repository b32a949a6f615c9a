/*
 * Keeps the store as objects in an S3 bucket, reached by requests signed with AWS Signature
 * Version 4. The constructor reduces the configuration to a scheme, a host, a base path and a key
 * prefix, from which objectTarget and bucketTarget build the address of a request. send signs that
 * target and runs the exchange, and failure turns a bad answer into an error for the user. URL and
 * signature must agree byte for byte, so both use uriEncode and the same host, date and payload
 * hash. Operations that take a path check it before anything is sent.
 */
#include "sync/storage/s3_storage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

QByteArray sha256Hex(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

// Takes the key first, while Qt's function takes the message first. The result is raw bytes, since
// authorization feeds it back in as the next key.
QByteArray hmac(const QByteArray &key, const QByteArray &message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

// Requests without a body must state a payload hash as well; the GET and DELETE calls below use
// this one.
const QByteArray kEmptyHash = sha256Hex(QByteArray());

} // namespace

namespace sigv4 {

// Percent-encodes the UTF-8 bytes as the signature demands: only letters, digits and "-_.~" stay,
// and hex digits are upper case. "a b/é" becomes "a%20b/%C3%A9" with keepSlash and
// "a%20b%2F%C3%A9" without.
QByteArray uriEncode(const QByteArray &bytes, bool keepSlash)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        // char may be signed; without the cast a byte such as 0xC3 could turn negative and index
        // outside the hex table.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'
            || c == '~' || (keepSlash && c == '/')) {
            out.append(char(c));
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 15]);
        }
    }
    return out;
}

// Builds the text that the server rebuilds from the request it receives, so order, case and
// spacing all count. Any difference gives another hash and the request is refused.
QByteArray canonicalRequest(const QByteArray &method, const QByteArray &encodedPath, const QList<QPair<QString, QString>> &query,
                            const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &payloadHash)
{
    QList<QPair<QByteArray, QByteArray>> q;
    for (const auto &[k, v] : query)
        q << qMakePair(uriEncode(k.toUtf8(), false), uriEncode(v.toUtf8(), false));
    // Sorted after encoding, because the order is defined on the encoded names: b=2 and a=1 become
    // "a=1&b=2".
    std::sort(q.begin(), q.end());
    QByteArrayList queryParts;
    for (const auto &[k, v] : q)
        queryParts << k + '=' + v;
    QList<QPair<QByteArray, QByteArray>> h;
    // Lower-cased before the sort, as the order goes by lower-case names; simplified() trims the
    // value and folds runs of blanks into one.
    for (const auto &[k, v] : headers)
        h << qMakePair(k.toLower(), v.simplified());
    std::sort(h.begin(), h.end());
    QByteArray canonicalHeaders;
    QByteArrayList names;
    for (const auto &[k, v] : h) {
        canonicalHeaders += k + ':' + v + '\n';
        names << k;
    }
    // Each header line already ends in a newline, so the extra one makes the blank line required
    // before the list of names. An empty path is signed as "/".
    return method + '\n' + (encodedPath.isEmpty() ? QByteArray("/") : encodedPath) + '\n' + queryParts.join('&') + '\n'
        + canonicalHeaders + '\n' + names.join(';') + '\n' + payloadHash;
}

// Gives 16 characters, of which the first eight are the day that authorization cuts out for the
// scope.
QByteArray amzDate(const QDateTime &utc) { return utc.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1(); }

// Needs x-amz-date among the headers: the date is taken from there, so the signed text, the scope
// and the header sent cannot disagree.
QByteArray authorization(const QByteArray &method, const QByteArray &encodedPath, const QList<QPair<QString, QString>> &query,
                         const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &payloadHash,
                         const QString &accessKey, const QString &secretKey, const QString &region, const QString &service)
{
    QByteArray date;
    QByteArrayList names;
    for (const auto &[k, v] : headers) {
        if (k.toLower() == "x-amz-date")
            date = v;
        names << k.toLower();
    }
    // Must give the same names in the same order as canonicalRequest, which sorts its own copy.
    std::sort(names.begin(), names.end());
    const QByteArray day = date.left(8);
    const QByteArray scope = day + '/' + region.toUtf8() + '/' + service.toUtf8() + "/aws4_request";
    const QByteArray request = canonicalRequest(method, encodedPath, query, headers, payloadHash);
    const QByteArray toSign = "AWS4-HMAC-SHA256\n" + date + '\n' + scope + '\n' + sha256Hex(request);
    // Derives the signing key step by step, each result being the key of the next HMAC: day,
    // region, service, then the fixed ending. The secret itself is never sent, and the derived key
    // is good only for that day, region and service. Only the final signature is turned into hex.
    QByteArray key = hmac("AWS4" + secretKey.toUtf8(), day);
    key = hmac(key, region.toUtf8());
    key = hmac(key, service.toUtf8());
    key = hmac(key, "aws4_request");
    const QByteArray signature = hmac(key, toSign).toHex();
    return "AWS4-HMAC-SHA256 Credential=" + accessKey.toUtf8() + '/' + scope + ", SignedHeaders=" + names.join(';')
        + ", Signature=" + signature;
}

} // namespace sigv4

S3Storage::S3Storage(const S3Config &config) : m_config(config)
{
    // The region is part of the signed scope, so a blank one needs a value.
    if (m_config.region.trimmed().isEmpty())
        m_config.region = QStringLiteral("us-east-1");
    const QUrl endpoint(config.endpoint.trimmed());
    m_scheme = endpoint.scheme().isEmpty() ? QStringLiteral("https") : endpoint.scheme();
    QString host = endpoint.host();
    // Bucket "photos" on host "store" is addressed as "photos.store" with an empty base path, or
    // in path style as "store" with the base path "/photos".
    if (!config.pathStyle)
        host = config.bucket + QLatin1Char('.') + host;
    // The scheme's own port is left out, as signers and servers canonicalise the host; the
    // Host header is then set to exactly what was signed.
    const int defaultPort = m_scheme == QLatin1String("http") ? 80 : m_scheme == QLatin1String("https") ? 443 : -1;
    // port() is -1 when the endpoint names none. On https, 443 is dropped and 9000 gives
    // "store:9000"; the bucket has to be in front by now so that the port ends up last.
    if (endpoint.port() > 0 && endpoint.port() != defaultPort)
        host += QLatin1Char(':') + QString::number(endpoint.port());
    m_host = host;
    if (config.pathStyle)
        m_basePath = '/' + sigv4::uriEncode(config.bucket.toUtf8(), false);
    QString folder = config.folder.trimmed();
    while (folder.startsWith(QLatin1Char('/')))
        folder.remove(0, 1);
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    // m_prefix is either empty or ends in exactly one slash ("/a/b/" gives "a/b/"), so keys are
    // formed by plain joining.
    if (!folder.isEmpty() && isSafeRemotePath(folder))
        m_prefix = folder + QLatin1Char('/');
}

QString S3Storage::objectKey(const QString &path) const { return m_prefix + path; }

S3Storage::Target S3Storage::objectTarget(const QString &path) const
{
    // Slashes stay, as they separate the parts of the key: base "/photos", prefix "sync/" and path
    // "a b.txt" give "/photos/sync/a%20b.txt". The path is encoded here once and for all; encoding
    // it again would sign a different key.
    return { m_basePath + '/' + sigv4::uriEncode(objectKey(path).toUtf8(), true), {} };
}

S3Storage::Target S3Storage::bucketTarget(const QList<QPair<QString, QString>> &query) const
{
    // The query stays unencoded here; send encodes it for the URL and canonicalRequest for the
    // signature.
    return { m_basePath + '/', query };
}

// Expects payloadHash to be the SHA-256 of exactly what is sent, be it body or the content of
// bodyDevice. maxBytes limits the answer, not the upload.
HttpAnswer S3Storage::send(const QByteArray &method, const Target &target, const QByteArray &body, QIODevice *bodyDevice,
                           const QByteArray &payloadHash, QIODevice *sink, qint64 maxBytes,
                           const TransferProgress &progress, const QList<QPair<QByteArray, QByteArray>> &extraHeaders) const
{
    QByteArray url = m_scheme.toLatin1() + "://" + m_host.toUtf8() + target.encodedPath;
    if (!target.query.isEmpty()) {
        // The order of the parameters in the URL does not matter, since both signer and server
        // sort them for the signature.
        QByteArrayList parts;
        for (const auto &[k, v] : target.query)
            parts << sigv4::uriEncode(k.toUtf8(), false) + '=' + sigv4::uriEncode(v.toUtf8(), false);
        url += '?' + parts.join('&');
    }
    // Read once, so that the header and the signature carry the same second.
    const QByteArray date = sigv4::amzDate(QDateTime::currentDateTimeUtc());
    const QList<QPair<QByteArray, QByteArray>> headers { { "host", m_host.toUtf8() },
                                                         { "x-amz-content-sha256", payloadHash },
                                                         { "x-amz-date", date } };
    HttpExchange x;
    x.method = method;
    // The URL is already encoded; parsing it as such keeps the escapes the way they are signed.
    x.request = QNetworkRequest(QUrl::fromEncoded(url, QUrl::StrictMode));
    x.body = body;
    x.bodyDevice = bodyDevice;
    x.sink = sink;
    x.maxBytes = maxBytes;
    x.progress = progress;
    x.limits = httpLimits();
    x.abort = abortFlag();
    x.request.setRawHeader("Host", m_host.toUtf8());
    // Extra headers are sent but not signed. Being set first, they cannot replace the hash, date
    // and authorization set below.
    for (const auto &[name, value] : extraHeaders)
        x.request.setRawHeader(name, value);
    x.request.setRawHeader("x-amz-content-sha256", payloadHash);
    x.request.setRawHeader("x-amz-date", date);
    x.request.setRawHeader("Authorization", sigv4::authorization(method, target.encodedPath, target.query, headers, payloadHash,
                                                                 m_config.accessKey, m_config.secretKey, m_config.region));
    // size() counts the whole device, so the caller must hand it over positioned at its start.
    if (bodyDevice)
        x.request.setHeader(QNetworkRequest::ContentLengthHeader, bodyDevice->size());
    if (method == "PUT")
        x.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    return runHttp(x);
}

// For answers that are not ok. The order matters: an abort or a broken exchange is reported as
// such before status and body are looked at, as these may be missing or incomplete then.
SyncResult S3Storage::failure(const QString &what, const HttpAnswer &a) const
{
    if (a.aborted)
        return abortedResult();
    if (!a.error.isEmpty())
        return SyncResult::failed(what + QStringLiteral(": ") + a.error);
    if (a.tooLarge)
        return SyncResult::failed(what + QStringLiteral(": the answer is too large"));
    QString code;
    QXmlStreamReader r(a.body);
    // S3 names the cause in a Code element. Parsing also ends on malformed XML, so a body of
    // another kind just leaves code empty.
    while (!r.atEnd() && code.isEmpty()) {
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == QLatin1String("Code"))
            code = r.readElementText().trimmed();
    }
    // Comes before the status test because S3 sends this code with a 403, which would otherwise be
    // blamed on the keys.
    if (code == QLatin1String("RequestTimeTooSkewed"))
        return SyncResult::failed(what + QStringLiteral(": the clock of this device differs too much from the server's; set the clock right"));
    if (a.status == 403 || a.status == 401)
        return { false, what + QStringLiteral(": access denied, check the keys"), QStringLiteral("unauthorized") };
    // Reads for example "cannot write a.txt: HTTP 503 SlowDown"; the code comes from the server,
    // hence the limit on its length.
    return SyncResult::failed(what + QStringLiteral(": HTTP ") + QString::number(a.status) + (code.isEmpty() ? QString() : QStringLiteral(" ") + code.left(64)));
}

SyncResult S3Storage::checkConnection()
{
    // Asks for at most one key below the prefix. This tries out address, keys and the right to
    // list without needing any object to exist; the right to write is not tested.
    const HttpAnswer a = send("GET", bucketTarget({ { QStringLiteral("list-type"), QStringLiteral("2") },
                                                    { QStringLiteral("max-keys"), QStringLiteral("1") },
                                                    { QStringLiteral("prefix"), m_prefix } }),
                              {}, nullptr, kEmptyHash, nullptr, 1 << 20);
    if (!a.ok())
        return failure(QStringLiteral("cannot reach the bucket"), a);
    return SyncResult::ok();
}

SyncResult S3Storage::list(const QString &dir, QList<SyncStorageEntry> *entries)
{
    entries->clear();
    if (!dir.isEmpty() && !isSafeRemotePath(dir))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + dir);
    // The closing slash keeps folder "a" from matching keys such as "ab/x".
    const QString prefix = m_prefix + (dir.isEmpty() ? QString() : dir + QLatin1Char('/'));
    QString token;
    // Bounds the paging should a server hand out tokens without end. When a later page fails,
    // entries still holds the earlier ones, so the result has to be checked first.
    for (int page = 0; page < 1000; ++page) {
        QList<QPair<QString, QString>> query { { QStringLiteral("list-type"), QStringLiteral("2") },
                                               { QStringLiteral("delimiter"), QStringLiteral("/") },
                                               { QStringLiteral("prefix"), prefix } };
        if (!token.isEmpty())
            query << qMakePair(QStringLiteral("continuation-token"), token);
        const HttpAnswer a = send("GET", bucketTarget(query), {}, nullptr, kEmptyHash, nullptr, 64LL << 20);
        if (!a.ok())
            return failure(QStringLiteral("cannot list ") + dir, a);
        QXmlStreamReader r(a.body);
        bool truncated = false;
        token.clear();
        SyncStorageEntry entry;
        // The stack of open elements. It is needed because Prefix occurs both at the top of the
        // answer, repeating the request, and inside CommonPrefixes, where it names a folder.
        QStringList path;
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement()) {
                path << r.name().toString();
                const QString n = path.last();
                if (n == QLatin1String("IsTruncated")) {
                    truncated = r.readElementText() == QLatin1String("true");
                    // readElementText has consumed the end tag, so the branch for end elements
                    // will not see it and the name must be taken off here; the same goes for the
                    // branches below.
                    path.removeLast();
                } else if (n == QLatin1String("NextContinuationToken")) {
                    token = r.readElementText();
                    path.removeLast();
                } else if (n == QLatin1String("Key") || n == QLatin1String("Prefix") || n == QLatin1String("Size")) {
                    const QString parent = path.size() >= 2 ? path[path.size() - 2] : QString();
                    const QString text = r.readElementText();
                    path.removeLast();
                    if (parent == QLatin1String("Contents") && n == QLatin1String("Key"))
                        entry.name = text.mid(prefix.size());
                    else if (parent == QLatin1String("Contents") && n == QLatin1String("Size"))
                        entry.size = text.toLongLong();
                    else if (parent == QLatin1String("CommonPrefixes") && n == QLatin1String("Prefix")) {
                        // The delimiter makes the server fold deeper keys into one prefix. Listing
                        // "a" with m_prefix "sync/", the key "sync/a/b/y.txt" arrives as
                        // "sync/a/b/", which is cut to "b/" and then "b".
                        QString name = text.mid(prefix.size());
                        if (name.endsWith(QLatin1Char('/')))
                            name.chop(1);
                        if (!name.isEmpty())
                            *entries << SyncStorageEntry { name, 0, true };
                    }
                } else if (n == QLatin1String("Contents")) {
                    // Starts afresh, so that nothing of the previous object carries over.
                    entry = {};
                }
            } else if (r.isEndElement()) {
                if (!path.isEmpty()) {
                    // An empty name is the object whose key equals the prefix itself, a
                    // placeholder for the folder. A name with a slash lies deeper than this level.
                    if (path.last() == QLatin1String("Contents") && !entry.name.isEmpty() && !entry.name.contains(QLatin1Char('/')))
                        *entries << entry;
                    path.removeLast();
                }
            }
        }
        // The loop also ends on broken XML; a partial listing must not pass for a complete one.
        if (r.hasError())
            return SyncResult::failed(QStringLiteral("cannot read the bucket listing"));
        if (!truncated || token.isEmpty())
            return SyncResult::ok();
    }
    return SyncResult::failed(QStringLiteral("bucket listing does not end"));
}

SyncResult S3Storage::read(const QString &path, qint64 maxBytes, QByteArray *bytes)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    const HttpAnswer a = send("GET", objectTarget(path), {}, nullptr, kEmptyHash, nullptr, maxBytes);
    const SyncResult result = readResult(path, a, [&](const HttpAnswer &answer) {
        return failure(QStringLiteral("cannot read ") + path, answer);
    });
    // On failure bytes is left as it was, not cleared.
    if (result.success)
        *bytes = a.body;
    return result;
}

SyncResult S3Storage::write(const QString &path, const QByteArray &bytes)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    const HttpAnswer a = send("PUT", objectTarget(path), bytes, nullptr, sha256Hex(bytes), nullptr, 1 << 20);
    if (!a.ok())
        return failure(QStringLiteral("cannot write ") + path, a);
    return SyncResult::ok();
}

// Reads the object and compares it with `expected`, then makes the write depend on the version
// just read, and finally reads it back. An empty optional means that the object must not exist
// yet.
SyncResult S3Storage::replaceIf(const QString &path, const QByteArray &bytes, const std::optional<QByteArray> &expected)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    const qint64 cap = std::max<qint64>(bytes.size(), expected ? expected->size() : 0) + (1 << 20);
    const auto conflict = [&] { return SyncResult { false, QStringLiteral("changed meanwhile: ") + path, QString::fromLatin1(kConflict) }; };
    const HttpAnswer current = send("GET", objectTarget(path), {}, nullptr, kEmptyHash, nullptr, cap);
    const SyncResult read = readResult(path, current, [&](const HttpAnswer &answer) { return failure(QStringLiteral("cannot read ") + path, answer); });
    if (!read.success && !isNotFound(read))
        return read;
    const std::optional<QByteArray> now = read.success ? std::optional<QByteArray>(current.body) : std::nullopt;
    if (now != expected)
        return conflict();
    // Closes the gap between the GET and the PUT: If-Match lets the write through only while the
    // object still has the ETag just read, and If-None-Match with "*" only while there is no
    // object.
    const QByteArray condition = now ? QByteArrayLiteral("If-Match") : QByteArrayLiteral("If-None-Match");
    const QByteArray value = now ? current.header("ETag") : QByteArrayLiteral("*");
    // Can only happen for an existing object. Without the ETag the write could not be tied to what
    // was compared.
    if (value.isEmpty())
        return SyncResult::failed(QStringLiteral("cannot write ") + path + QStringLiteral(": the store gives no ETag"));
    HttpAnswer a = send("PUT", objectTarget(path), bytes, nullptr, sha256Hex(bytes), nullptr, 1 << 20, {}, { { condition, value } });
    // 412: the condition failed; 409: another conditional write ran at the same time.
    if (a.error.isEmpty() && (a.status == 412 || a.status == 409))
        return conflict();
    // A store that refuses conditions outright gets a plain write, checked by the read below.
    if (a.error.isEmpty() && a.status == 501)
        a = send("PUT", objectTarget(path), bytes, nullptr, sha256Hex(bytes), nullptr, 1 << 20);
    if (!a.ok())
        return failure(QStringLiteral("cannot write ") + path, a);
    // A store that ignores the condition may have let another device's write follow ours.
    QByteArray back;
    // `this->` is needed because the local result named read hides the method.
    const SyncResult again = this->read(path, cap, &back);
    if (!again.success && !isNotFound(again))
        return again;
    // A conflict here does not mean that nothing was written: our bytes may have been stored and
    // then replaced or removed.
    return again.success && back == bytes ? SyncResult::ok() : conflict();
}

SyncResult S3Storage::download(const QString &path, const QString &localFile, qint64 maxBytes,
                                    const TransferProgress &progress)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    return downloadToFile(
        path, localFile,
        [&](QIODevice *sink) {
            return send("GET", objectTarget(path), {}, nullptr, kEmptyHash, sink, maxBytes, progress);
        },
        [&](const HttpAnswer &a) { return failure(QStringLiteral("cannot read ") + path, a); });
}

SyncResult S3Storage::upload(const QString &path, const QString &localFile, const TransferProgress &progress)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    QFile source(localFile);
    if (!source.open(QIODevice::ReadOnly))
        return SyncResult::failed(QStringLiteral("file not found: ") + localFile);
    // The hash goes into the signed headers ahead of the body, so the file is read twice: once for
    // the hash and, after seek(0), once for sending. It is never held in memory whole. A file that
    // changes in between no longer matches its hash, and S3 refuses it.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&source) || !source.seek(0))
        return SyncResult::failed(QStringLiteral("cannot read: ") + localFile);
    const HttpAnswer a = send("PUT", objectTarget(path), {}, &source, hash.result().toHex(), nullptr, 1 << 20, progress);
    if (!a.ok())
        return failure(QStringLiteral("cannot write ") + path, a);
    return SyncResult::ok();
}

SyncResult S3Storage::remove(const QString &path)
{
    if (!isSafeRemotePath(path))
        return SyncResult::failed(QStringLiteral("unsafe path: ") + path);
    const HttpAnswer a = send("DELETE", objectTarget(path), {}, nullptr, kEmptyHash, nullptr, 1 << 20);
    // An object already gone counts as deleted, so a repeated remove succeeds. Only this exact key
    // is deleted; keys below it as a folder stay.
    if (a.ok() || (a.error.isEmpty() && a.status == 404))
        return SyncResult::ok();
    return failure(QStringLiteral("cannot delete ") + path, a);
}
