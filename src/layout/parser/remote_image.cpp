#include "layout/parser/remote_image.h"

#include "app/core/app_error.h"
#include "layout/parser/image_guard.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace {

void checkUrl(const QUrl &url, const RemoteImageRules &rules)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw AppError(QStringLiteral("web image refused, not http or https: ") + url.toDisplayString().left(200));
    const QString host = url.host();
    if (host.isEmpty())
        throw AppError(QStringLiteral("web image refused, no host: ") + url.toDisplayString().left(200));
    QList<QHostAddress> addresses;
    QHostAddress literal;
    if (literal.setAddress(host)) {
        addresses << literal;
    } else {
        const QHostInfo info = QHostInfo::fromName(host);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            throw AppError(QStringLiteral("web image host not found: ") + host);
        addresses = info.addresses();
    }
    const auto allowed = rules.addressAllowed ? rules.addressAllowed : isPublicAddress;
    for (const QHostAddress &a : addresses) {
        if (!allowed(a))
            throw AppError(QStringLiteral("web image refused, host is not public: ") + host);
    }
}

struct Answer {
    int status = 0;
    QByteArray body;
    QUrl location;
    QString contentType;
};

Answer getOnce(QNetworkAccessManager &manager, const QUrl &url, const RemoteImageRules &rules, int remainingMs)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept", "image/*");
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QString failure;
    Answer answer;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        failure = QStringLiteral("web image timed out: ") + url.toDisplayString().left(200);
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > rules.maxBytes) {
            failure = QStringLiteral("web image too large: ") + url.toDisplayString().left(200);
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        answer.body += reply->readAll();
        if (answer.body.size() > rules.maxBytes) {
            failure = QStringLiteral("web image too large: ") + url.toDisplayString().left(200);
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(qMax(1, remainingMs));
    if (!reply->isFinished())
        loop.exec();
    timer.stop();
    if (!failure.isEmpty())
        throw AppError(failure);
    answer.body += reply->readAll();
    if (answer.body.size() > rules.maxBytes)
        throw AppError(QStringLiteral("web image too large: ") + url.toDisplayString().left(200));
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (answer.status == 0 && reply->error() != QNetworkReply::NoError)
        throw AppError(QStringLiteral("web image download failed: ") + reply->errorString());
    answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const QByteArray location = reply->rawHeader("Location");
    if (!location.isEmpty())
        answer.location = url.resolved(QUrl::fromEncoded(location));
    return answer;
}

bool inV4(quint32 a, quint32 net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); }

} // namespace

bool isPublicAddress(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4); // also unwraps IPv4 mapped into IPv6
    if (isV4) {
        return !(inV4(v4, 0x00000000, 8) || inV4(v4, 0x0A000000, 8) || inV4(v4, 0x7F000000, 8)
                 || inV4(v4, 0x64400000, 10) || inV4(v4, 0xA9FE0000, 16) || inV4(v4, 0xAC100000, 12)
                 || inV4(v4, 0xC0A80000, 16) || inV4(v4, 0xE0000000, 4) || v4 == 0xFFFFFFFF);
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR a = address.toIPv6Address();
    if (address.isLoopback() || address == QHostAddress::AnyIPv6)
        return false;
    if ((a[0] & 0xFE) == 0xFC)                   // fc00::/7 unique local
        return false;
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80)   // fe80::/10 link-local
        return false;
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0)   // fec0::/10 old site-local
        return false;
    if (a[0] == 0xFF)                            // multicast
        return false;
    return true;
}

std::optional<QByteArray> fetchRemoteImage(const QUrl &start, const RemoteImageRules &rules)
{
    QNetworkAccessManager manager;
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QElapsedTimer clock;
    clock.start();
    QUrl url = start;
    for (int redirects = 0;; ++redirects) {
        checkUrl(url, rules);
        const int remaining = rules.timeoutMs - int(clock.elapsed());
        if (remaining <= 0)
            throw AppError(QStringLiteral("web image timed out: ") + start.toDisplayString().left(200));
        const Answer answer = getOnce(manager, url, rules, remaining);
        const bool redirect = answer.status == 301 || answer.status == 302 || answer.status == 303
                              || answer.status == 307 || answer.status == 308;
        if (redirect && answer.location.isValid()) {
            if (redirects >= rules.maxRedirects)
                throw AppError(QStringLiteral("web image: too many redirects: ") + start.toDisplayString().left(200));
            url = answer.location;
            continue;
        }
        if (answer.status != 200)
            return std::nullopt;
        if (!answer.contentType.trimmed().toLower().startsWith(QLatin1String("image/")))
            throw AppError(QStringLiteral("web image is not an image: ") + answer.contentType.left(100));
        if (!decodeImageCapped(answer.body))
            throw AppError(QStringLiteral("web image does not decode: ") + url.toDisplayString().left(200));
        return answer.body;
    }
}
