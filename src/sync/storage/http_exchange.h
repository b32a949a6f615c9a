#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>

#include "sync/storage/sync_storage.h"

#include <atomic>
#include <functional>

class QIODevice;

// One blocking HTTP exchange for the stores, on the calling thread (a worker) with its own
// network manager and event loop. Headers are never logged.
struct HttpAnswer {
    int status = 0;            // 0 when no answer came
    QString error;             // why the exchange failed (no answer, cut short, too slow, ...); empty when whole
    QByteArray body;           // unless streamed to a file
    bool tooLarge = false;     // the body passed maxBytes (the exchange was aborted)
    bool aborted = false;      // the store was aborted meanwhile
    QList<QPair<QByteArray, QByteArray>> headers;

    // A whole 2xx answer.
    bool ok() const { return error.isEmpty() && !tooLarge && status >= 200 && status < 300; }
    QByteArray header(const QByteArray &name) const;
};

struct HttpExchange {
    QByteArray method;
    QNetworkRequest request;
    QByteArray body;               // or
    QIODevice *bodyDevice = nullptr; // streamed up
    QIODevice *sink = nullptr;     // streamed down (only for 2xx answers)
    qint64 maxBytes = -1;          // cap of the answer body; -1 = none
    qint64 expectedBytes = -1;     // size of the answer when known beforehand (downloads), for the deadline
    HttpLimits limits;
    const std::atomic<bool> *abort = nullptr; // set: the exchange ends at once
    std::function<void(qint64)> progress; // bytes of the file streamed down or up so far
};

// Requests that carry credentials (an Authorization header) follow redirects only within their
// own origin; a redirect elsewhere fails naming its host.
HttpAnswer runHttp(HttpExchange &exchange);

inline bool httpOk(int status) { return status >= 200 && status < 300; }

// The result of an answer to a read: too large, not found (data kNotFound), the store's own
// failure (neither of those nor a whole 2xx answer), or ok.
SyncResult readResult(const QString &path, const HttpAnswer &answer, const std::function<SyncResult(const HttpAnswer &)> &failure);

// Streams a remote file into localFile through fetch, which sends the request with the sink it
// is given: the local file is replaced only by a whole 2xx body and otherwise stays as it was.
// failure turns an answer that is neither too large nor 404 into the store's own error.
SyncResult downloadToFile(const QString &path, const QString &localFile, const std::function<HttpAnswer(QIODevice *sink)> &fetch,
                          const std::function<SyncResult(const HttpAnswer &)> &failure);
