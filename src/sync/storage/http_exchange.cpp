/*
 * Runs one HTTP request to its end on the calling thread and turns the answer into a sync result.
 * runHttp spins a local event loop in which data handlers collect the body and a timer enforces
 * cancellation, a total deadline and a minimum rate. Whatever ends the exchange is condensed into
 * the flags and error text of an HttpAnswer. readResult maps that to a SyncResult, and
 * downloadToFile joins both steps around a file that is replaced only on success.
 */
#include "sync/storage/http_exchange.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>

namespace {

// Errors of the connection itself (no or no whole answer), as opposed to those Qt derives from
// an HTTP status.
bool isTransportError(QNetworkReply::NetworkError error)
{
    // Qt numbers connection and proxy errors 1 to 199 and protocol errors 301 to 399. A 404
    // arrives as ContentNotFoundError, 203, and so does not count as a transport error.
    const int code = int(error);
    return (code >= 1 && code <= 199) || (code >= 301 && code <= 399);
}

QString redirectHost(QNetworkReply *reply)
{
    // Location may be relative, so it is resolved against the address that answered.
    const QUrl target = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
    if (target.host().isEmpty())
        return QStringLiteral("?");
    // port() is -1 when the address names none, so only an explicit port is shown, as in
    // "host:8443".
    return target.port() > 0 ? target.host() + QLatin1Char(':') + QString::number(target.port()) : target.host();
}

} // namespace

QByteArray HttpAnswer::header(const QByteArray &name) const
{
    // Header names are case-insensitive in HTTP. The first match wins, and a missing header looks
    // the same as an empty one.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

HttpAnswer runHttp(HttpExchange &x)
{
    HttpAnswer answer;
    // Checked before anything is sent, so a sync already cancelled causes no traffic.
    if (x.abort && x.abort->load()) {
        answer.aborted = true;
        answer.error = QStringLiteral("sync cancelled");
        return answer;
    }
    QNetworkAccessManager manager;
    // Qt copies raw headers onto a redirected request: credentials must not leave their origin.
    const auto policy = x.request.hasRawHeader("Authorization") ? QNetworkRequest::SameOriginRedirectPolicy
                                                                 : QNetworkRequest::NoLessSafeRedirectPolicy;
    manager.setRedirectPolicy(policy);
    // The attribute on the request takes precedence over the manager's policy, so it is set as
    // well, replacing one the caller may have left there.
    x.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy);
    // A stall ends the reply with OperationCanceledError, code 5, which is reported as a transport
    // error below.
    x.request.setTransferTimeout(x.limits.inactivityMs);
    // The device is read while the loop runs, so it must stay open until this function returns;
    // body is ignored when a device is set.
    QNetworkReply *reply = x.bodyDevice ? manager.sendCustomRequest(x.request, x.method, x.bodyDevice)
                                        : manager.sendCustomRequest(x.request, x.method, x.body);
    qint64 received = 0;
    qint64 sent = 0;
    const qint64 upSize = x.bodyDevice ? x.bodyDevice->size() : x.body.size();
    // -1 means no length was announced and turns off the check for a short answer; 0 is a real
    // announcement of an empty body.
    qint64 announced = -1; // Content-Length of the answer
    QString givenUp;       // why the exchange was ended here
    QElapsedTimer clock;
    clock.start();
    qint64 windowStart = 0;
    qint64 movedAtWindowStart = 0;
    QEventLoop loop;
    // Keeps the first reason given. Aborting makes the reply emit finished, which quits the loop.
    const auto end = [&](const QString &why) {
        if (givenUp.isEmpty())
            givenUp = why;
        reply->abort();
    };
    // The loop is the context object of these connections. It is destroyed before the manager and
    // its reply, so no handler can run on locals that are gone.
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (announced < 0 && reply->hasRawHeader("Content-Length"))
            announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        // Tested before the chunk is stored: with maxBytes 1000 and 900 bytes received, a chunk of
        // 200 is dropped whole. A negative maxBytes means no cap.
        if (x.maxBytes >= 0 && received > x.maxBytes) {
            answer.tooLarge = true;
            reply->abort();
            return;
        }
        // Only a 2xx body goes to the sink; an error page lands in answer.body, where it cannot
        // end up in the target file.
        if (x.sink && status >= 200 && status < 300) {
            x.sink->write(chunk);
            if (x.progress)
                x.progress(received);
        } else {
            answer.body.append(chunk);
        }
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, [&](qint64 done, qint64) {
        sent = done;
        if (x.bodyDevice && x.progress && done > 0)
            x.progress(done);
    });
    // The total deadline grows with the size; each window must move at least the minimum rate.
    QTimer tick;
    // The abort flag is polled, so a cancellation is noticed after about 50 ms.
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (x.abort && x.abort->load()) {
            answer.aborted = true;
            return end(QStringLiteral("sync cancelled"));
        }
        // The largest size known so far counts, so a transfer that outgrows its estimate earns
        // more time. With a base of 30000 ms and 100000 bytes per second, 5000000 bytes add 50000
        // ms, giving a deadline of 80000 ms.
        const qint64 size = std::max({ x.expectedBytes, announced, upSize, received, sent, qint64(0) });
        const qint64 deadline = x.limits.baseDeadlineMs + size * 1000 / std::max<qint64>(1, x.limits.deadlineBytesPerSecond);
        const qint64 now = clock.elapsed();
        if (now > deadline)
            return end(QStringLiteral("the server took too long (%1 s)").arg(deadline / 1000));
        if (now - windowStart >= x.limits.rateWindowMs) {
            const qint64 moved = received + sent - movedAtWindowStart;
            // Cross-multiplied to avoid rounding. At a minimum of 1000 bytes per second, a window
            // of 10000 ms that moved 9000 bytes compares 9000000 with 10000000 and ends the
            // exchange; exactly 10000 bytes would pass. Both directions count.
            if (moved * 1000 < x.limits.minBytesPerSecond * (now - windowStart))
                return end(QStringLiteral("the server is too slow (%1 bytes in %2 s)").arg(moved).arg((now - windowStart) / 1000));
            windowStart = now;
            movedAtWindowStart = received + sent;
        }
    });
    tick.start();
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply has already finished, its signal will not come again and exec would never
    // return.
    if (!reply->isFinished())
        loop.exec();
    tick.stop();
    // Read again because an answer without a body may finish without readyRead ever firing.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (announced < 0 && reply->hasRawHeader("Content-Length"))
        announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    // Picks up bytes not yet delivered through readyRead, under the same cap and routing. After an
    // early end the remainder is unwanted.
    if (!answer.tooLarge && givenUp.isEmpty()) {
        const QByteArray rest = reply->readAll();
        received += rest.size();
        if (x.maxBytes >= 0 && received > x.maxBytes)
            answer.tooLarge = true;
        else if (x.sink && status >= 200 && status < 300) {
            x.sink->write(rest);
            if (x.progress && !rest.isEmpty())
                x.progress(received);
        } else {
            answer.body.append(rest);
        }
    }
    answer.status = status;
    for (const auto &pair : reply->rawHeaderPairs())
        answer.headers << pair;
    // Our own abort also leaves an error on the reply, so givenUp and tooLarge are tested before
    // it. A complete 404 leaves the error empty and is judged by status. The length check skips
    // encoded answers, since Qt may have unpacked the bytes counted, and HEAD, 204 and 304, which
    // may announce a length without sending a body.
    if (!givenUp.isEmpty()) {
        answer.error = givenUp;
    } else if (answer.tooLarge) {
        // the caller names it
    } else if (reply->error() == QNetworkReply::InsecureRedirectError) {
        answer.error = QStringLiteral("redirected to another host: ") + redirectHost(reply);
    } else if (status == 0 || isTransportError(reply->error())) {
        answer.error = reply->errorString();
    } else if (announced >= 0 && received != announced && reply->rawHeader("Content-Encoding").isEmpty()
               && x.method != "HEAD" && status != 204 && status != 304) {
        // Qt reports no error when the connection closes before the announced length.
        answer.error = QStringLiteral("the answer was cut short (%1 of %2 bytes)").arg(received).arg(announced);
    }
    reply->deleteLater();
    return answer;
}

SyncResult readResult(const QString &path, const HttpAnswer &answer, const std::function<SyncResult(const HttpAnswer &)> &failure)
{
    // Comes first because a cancelled answer also carries an error text and would otherwise reach
    // failure as an ordinary fault.
    if (answer.aborted)
        return { false, QStringLiteral("sync cancelled"), QString::fromLatin1(SyncStorage::kAborted) };
    if (answer.tooLarge)
        return SyncResult::failed(QStringLiteral("file too large: ") + path);
    // Only a fully received 404 means the file is absent; one that was cut short goes to failure
    // instead.
    if (answer.error.isEmpty() && answer.status == 404)
        return { false, QStringLiteral("file not found: ") + path, QString::fromLatin1(SyncStorage::kNotFound) };
    if (!answer.ok())
        return failure(answer);
    return SyncResult::ok();
}

SyncResult downloadToFile(const QString &path, const QString &localFile, const std::function<HttpAnswer(QIODevice *sink)> &fetch,
                          const std::function<SyncResult(const HttpAnswer &)> &failure)
{
    // QSaveFile writes to a temporary file and renames it on commit, so an existing localFile
    // stays intact until the download has succeeded.
    QSaveFile target(localFile);
    if (!target.open(QIODevice::WriteOnly))
        return SyncResult::failed(QStringLiteral("cannot write: ") + localFile);
    const HttpAnswer a = fetch(&target);
    if (SyncResult result = readResult(path, a, failure); !result.success) {
        target.cancelWriting();
        return result;
    }
    // Commit also fails if an earlier write to the sink did, for example on a full disk, so such
    // errors surface here.
    if (!target.commit())
        return SyncResult::failed(QStringLiteral("cannot write: ") + localFile);
    return SyncResult::ok();
}
