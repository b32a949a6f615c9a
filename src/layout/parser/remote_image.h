#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QUrl>

#include <functional>
#include <optional>

// Rules for fetching an image that a book names by web address.
struct RemoteImageRules {
    int maxRedirects = 3;
    qint64 maxBytes = qint64(10) * 1024 * 1024;
    int timeoutMs = 10000;
    // Whether the host may be contacted; checked for every address the name resolves to, again
    // after every redirect. The request then goes to the first of those addresses.
    std::function<bool(const QHostAddress &)> addressAllowed;
    // The addresses of a host name; the system's resolver when not set.
    std::function<QList<QHostAddress>(const QString &host)> resolve;
};

// False for every block of the IANA special-purpose address registries (IPv4 and IPv6), for
// multicast and reserved space, and for IPv6 addresses that carry such an IPv4 address
// (compatible, mapped, translated, NAT64, 6to4, Teredo).
bool isPublicAddress(const QHostAddress &address);

// GETs an image over http or https. Gives the body of a 200 answer whose type is an image and
// whose bytes decode; nothing for any other status. Throws AppError for another scheme, a host
// that is not allowed, too many redirects, a body over the cap, a timeout, a type that is not
// an image, undecodable bytes and network errors. Blocks; meant for worker threads.
std::optional<QByteArray> fetchRemoteImage(const QUrl &url, const RemoteImageRules &rules = {});
