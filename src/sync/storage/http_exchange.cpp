#include "sync/storage/http_exchange.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>

HttpAnswer runHttp(HttpExchange &x)
{
    QNetworkAccessManager manager;
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    x.request.setTransferTimeout(x.timeoutMs);
    QNetworkReply *reply = x.bodyDevice ? manager.sendCustomRequest(x.request, x.method, x.bodyDevice)
                                        : manager.sendCustomRequest(x.request, x.method, x.body);
    HttpAnswer answer;
    qint64 received = 0;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (x.maxBytes >= 0 && received > x.maxBytes) {
            answer.tooLarge = true;
            reply->abort();
            return;
        }
        if (x.sink && status >= 200 && status < 300) {
            x.sink->write(chunk);
            if (x.progress)
                x.progress(received);
        } else {
            answer.body.append(chunk);
        }
    });
    if (x.bodyDevice && x.progress) {
        QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, [&](qint64 sent, qint64) {
            if (sent > 0)
                x.progress(sent);
        });
    }
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    if (!answer.tooLarge) {
        const QByteArray rest = reply->readAll();
        received += rest.size();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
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
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (answer.status == 0)
        answer.error = reply->errorString();
    for (const auto &pair : reply->rawHeaderPairs())
        answer.headers << pair;
    reply->deleteLater();
    return answer;
}

SyncResult readResult(const QString &path, const HttpAnswer &answer, const std::function<SyncResult(const HttpAnswer &)> &failure)
{
    if (answer.tooLarge)
        return SyncResult::failed(QStringLiteral("file too large: ") + path);
    if (answer.status == 404)
        return SyncResult::failed(QStringLiteral("file not found: ") + path);
    if (!httpOk(answer.status))
        return failure(answer);
    return SyncResult::ok();
}

SyncResult downloadToFile(const QString &path, const QString &localFile, const std::function<HttpAnswer(QIODevice *sink)> &fetch,
                          const std::function<SyncResult(const HttpAnswer &)> &failure)
{
    QSaveFile target(localFile);
    if (!target.open(QIODevice::WriteOnly))
        return SyncResult::failed(QStringLiteral("cannot write: ") + localFile);
    const HttpAnswer a = fetch(&target);
    if (SyncResult result = readResult(path, a, failure); !result.success) {
        target.cancelWriting();
        return result;
    }
    if (!target.commit())
        return SyncResult::failed(QStringLiteral("cannot write: ") + localFile);
    return SyncResult::ok();
}
