/*
 * Downloads one web image while blocking the calling thread, and decides which network addresses
 * may be contacted. The fetch loop takes each URL through an address check and then a single GET
 * to the address that check returned; a redirect sends the new URL through the same two steps. One
 * clock spans all hops, so redirects share a single time budget. The default address check unwraps
 * IPv4 addresses carried inside IPv6 ones and judges those instead of the outer address.
 */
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

#include <algorithm>
#include <memory>

namespace {

// The address the request for the URL goes to: every address the name resolves to must be
// allowed, and the connection is made to the first of them, so a second look-up cannot move it.
QHostAddress checkUrl(const QUrl &url, const RemoteImageRules &rules)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw AppError(QStringLiteral("web image refused, not http or https: ") + url.toDisplayString().left(200));
    const QString host = url.host();
    if (host.isEmpty())
        throw AppError(QStringLiteral("web image refused, no host: ") + url.toDisplayString().left(200));
    QList<QHostAddress> addresses;
    QHostAddress literal;
    // A host written as an IP address needs no look-up, but it still passes through the same
    // address check as resolved ones.
    if (literal.setAddress(host)) {
        addresses << literal;
    } else if (rules.resolve) {
        addresses = rules.resolve(host);
    } else {
        const QHostInfo info = QHostInfo::fromName(host);
        if (info.error() == QHostInfo::NoError)
            addresses = info.addresses();
    }
    if (addresses.isEmpty())
        throw AppError(QStringLiteral("web image host not found: ") + host);
    const auto allowed = rules.addressAllowed ? rules.addressAllowed : isPublicAddress;
    // One refused address rejects the whole host, even when the first address, the one to be
    // contacted, would pass.
    for (const QHostAddress &a : addresses) {
        if (!allowed(a))
            throw AppError(QStringLiteral("web image refused, host is not public: ") + host);
    }
    return addresses.first();
}

// What one GET gave: status stays 0 when no HTTP answer arrived, and location is already absolute.
struct Answer {
    int status = 0;
    QByteArray body;
    QUrl location;
    QString contentType;
};

// Turns the asynchronous reply into a blocking call with a local event loop. The handlers only
// record a failure text and abort the reply, which ends the loop through finished; the exception
// is thrown after the loop has returned. The loop is the context of every connection and is
// destroyed before the reply, so no handler outlives the locals it captures.
Answer getOnce(QNetworkAccessManager &manager, const QUrl &url, const QHostAddress &address,
               const RemoteImageRules &rules, int remainingMs)
{
    // To the checked address; the name still goes in the Host header and, over TLS, in the
    // server name and the certificate check.
    QUrl target = url;
    const bool named = QHostAddress(url.host()).isNull();
    if (named)
        target.setHost(address.toString());
    QNetworkRequest request(target);
    if (named) {
        // The port is added only when the URL names one: port 8080 gives "host:8080", the scheme's
        // default port gives just "host".
        request.setRawHeader("Host", QUrl::toAce(url.host())
                                         + (url.port() < 0 ? QByteArray() : ':' + QByteArray::number(url.port())));
        request.setPeerVerifyName(url.host());
    }
    // A redirect must come back as a plain answer, because its target has to pass checkUrl before
    // anything connects to it.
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
    // Stops early when the server announces too large a body; the length may be absent, so the
    // received bytes are counted as well.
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
    // Tested before the reply's own error, since an abort sets one too and would hide the real
    // reason.
    if (!failure.isEmpty())
        throw AppError(failure);
    // Bytes that no readyRead handler took are collected here, so the cap has to be tested once
    // more.
    answer.body += reply->readAll();
    if (answer.body.size() > rules.maxBytes)
        throw AppError(QStringLiteral("web image too large: ") + url.toDisplayString().left(200));
    // Statuses such as 404 also set a reply error, but they did bring an answer; only an error
    // without a status throws here, the rest is left to the caller.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (answer.status == 0 && reply->error() != QNetworkReply::NoError)
        throw AppError(QStringLiteral("web image download failed: ") + reply->errorString());
    answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const QByteArray location = reply->rawHeader("Location");
    // Relative targets are resolved against the URL with the host name, not against the one
    // rewritten to the numeric address.
    if (!location.isEmpty())
        answer.location = url.resolved(QUrl::fromEncoded(location));
    return answer;
}

using Subnet = QPair<QHostAddress, int>;

QList<Subnet> subnets(std::initializer_list<const char *> texts)
{
    QList<Subnet> out;
    for (const char *text : texts)
        out << QHostAddress::parseSubnet(QLatin1String(text));
    return out;
}

bool inAny(const QHostAddress &address, const QList<Subnet> &list)
{
    return std::any_of(list.begin(), list.end(), [&](const Subnet &s) { return address.isInSubnet(s); });
}

// Every block of the IANA IPv4 special-purpose address registry, with multicast: none of them
// is a place a book's picture lives.
bool isPublicV4(quint32 a)
{
    static const QList<Subnet> special = subnets({
        "0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
        "192.0.0.0/24", "192.0.2.0/24", "192.31.196.0/24", "192.52.193.0/24", "192.88.99.0/24", "192.168.0.0/16",
        "192.175.48.0/24", "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/4", "240.0.0.0/4",
    });
    return !inAny(QHostAddress(a), special);
}

// Reads four bytes in network order: 10, 0, 0, 1 become 0x0A000001. The caller keeps at + 3 within
// the 16 bytes.
quint32 v4At(const Q_IPV6ADDR &a, int at)
{
    return (quint32(a[at]) << 24) | (quint32(a[at + 1]) << 16) | (quint32(a[at + 2]) << 8) | quint32(a[at + 3]);
}

// The IPv4 addresses that an IPv6 address carries and that its packets end up at: compatible,
// mapped, translated, behind the NAT64 well-known prefix, 6to4, and Teredo's server and client.
QList<quint32> embeddedV4(const QHostAddress &address)
{
    static const Subnet compatible = QHostAddress::parseSubnet(QStringLiteral("::/96"));
    static const Subnet mapped = QHostAddress::parseSubnet(QStringLiteral("::ffff:0:0/96"));
    static const Subnet translated = QHostAddress::parseSubnet(QStringLiteral("::ffff:0:0:0/96"));
    static const Subnet nat64 = QHostAddress::parseSubnet(QStringLiteral("64:ff9b::/96"));
    static const Subnet sixToFour = QHostAddress::parseSubnet(QStringLiteral("2002::/16"));
    static const Subnet teredo = QHostAddress::parseSubnet(QStringLiteral("2001::/32"));
    const Q_IPV6ADDR a = address.toIPv6Address();
    // These four forms hold the IPv4 address in their last 32 bits, bytes 12 to 15.
    for (const Subnet *last32 : { &compatible, &mapped, &translated, &nat64 }) {
        if (address.isInSubnet(*last32))
            return { v4At(a, 12) };
    }
    // The IPv4 address follows the 16-bit prefix directly, in bytes 2 to 5.
    if (address.isInSubnet(sixToFour))
        return { v4At(a, 2) };
    // The server stands in bytes 4 to 7; the client stands inverted in the last four, so
    // 0xF5FFFFFE there means 0x0A000001.
    if (address.isInSubnet(teredo))
        return { v4At(a, 4), ~v4At(a, 12) };
    return {};
}

} // namespace

bool isPublicAddress(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return isPublicV4(address.toIPv4Address());
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    if (const QList<quint32> inside = embeddedV4(address); !inside.isEmpty())
        return std::all_of(inside.begin(), inside.end(), isPublicV4);
    // Only global unicast space can be public (loopback, unspecified, discard, NAT64 local use,
    // SRv6, unique and link local and multicast lie outside it); inside it, the blocks of the
    // IANA IPv6 special-purpose address registry are not.
    static const Subnet global = QHostAddress::parseSubnet(QStringLiteral("2000::/3"));
    static const QList<Subnet> special = subnets({ "2001::/23", "2001:db8::/32", "2620:4f:8000::/48", "3fff::/20" });
    return address.isInSubnet(global) && !inAny(address, special);
}

std::optional<QByteArray> fetchRemoteImage(const QUrl &start, const RemoteImageRules &rules)
{
    QNetworkAccessManager manager;
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QElapsedTimer clock;
    clock.start();
    QUrl url = start;
    // With the default limit of 3, three redirects are followed and a fourth one throws, so at
    // most four requests are sent.
    for (int redirects = 0;; ++redirects) {
        const QHostAddress address = checkUrl(url, rules);
        // Taken after checkUrl, so the time spent resolving the name is charged to the budget too.
        const int remaining = rules.timeoutMs - int(clock.elapsed());
        if (remaining <= 0)
            throw AppError(QStringLiteral("web image timed out: ") + start.toDisplayString().left(200));
        const Answer answer = getOnce(manager, url, address, rules, remaining);
        const bool redirect = answer.status == 301 || answer.status == 302 || answer.status == 303
                              || answer.status == 307 || answer.status == 308;
        // A redirect status without a usable Location falls through to the status test and gives
        // nothing.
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
        // The decoded image is dropped; decoding only proves the bytes, and the caller receives
        // them as downloaded.
        if (!decodeImageCapped(answer.body))
            throw AppError(QStringLiteral("web image does not decode: ") + url.toDisplayString().left(200));
        return answer.body;
    }
}
