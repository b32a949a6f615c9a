#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QUrl>

#include <functional>
#include <optional>

// Rules for fetching an image that a book names by web address.
struct RemoteImageRules {
    int maxRedirects = 3;
    qint64 maxBytes = qint64(10) * 1024 * 1024;
    int timeoutMs = 10000;
    // Whether the host may be contacted; checked for every address the name resolves to, again
    // after every redirect.
    std::function<bool(const QHostAddress &)> addressAllowed;
};

// False for loopback, private, shared, link-local, unspecified and multicast addresses (IPv4,
// IPv6 and IPv4 mapped into IPv6).
bool isPublicAddress(const QHostAddress &address);

// GETs an image over http or https. Gives the body of a 200 answer whose type is an image and
// whose bytes decode; nothing for any other status. Throws AppError for another scheme, a host
// that is not allowed, too many redirects, a body over the cap, a timeout, a type that is not
// an image, undecodable bytes and network errors. Blocks; meant for worker threads.
std::optional<QByteArray> fetchRemoteImage(const QUrl &url, const RemoteImageRules &rules = {});
