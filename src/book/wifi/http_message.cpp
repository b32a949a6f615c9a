/*
 * Parses the head of an HTTP request and builds the bytes of a response. parseRequestHead checks
 * the request line and passes the rest to parseHeaderLines, which the multipart parser also uses
 * for the headers of a part. Malformed heads end in an AppError, while multipartBoundary reports a
 * missing or unusable boundary as nullopt. The functions share no state.
 */
#include "book/wifi/http_message.h"

#include "app/core/app_error.h"

#include <algorithm>

namespace {

// Accepts the token characters of HTTP. The explicit ASCII ranges do not depend on the locale, and
// bytes above 127 fail whether char is signed or not.
bool isTokenChar(char c)
{
    if (c >= 'a' && c <= 'z')
        return true;
    if (c >= 'A' && c <= 'Z')
        return true;
    if (c >= '0' && c <= '9')
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

} // namespace

std::optional<QByteArray> HttpHeaders::value(QByteArrayView name) const
{
    for (const auto &field : m_fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return std::nullopt;
}

// Reveals repeated fields, which value hides: with two Content-Length fields, value gives the
// first and count gives 2.
qsizetype HttpHeaders::count(QByteArrayView name) const
{
    return std::count_if(m_fields.begin(), m_fields.end(),
                         [&](const auto &field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
}

HttpHeaders parseHeaderLines(QByteArrayView block)
{
    HttpHeaders headers;
    qsizetype start = 0;
    while (start < block.size()) {
        qsizetype end = block.indexOf("\r\n", start);
        // The last line may lack its CRLF. For "A: 1", CRLF, "B: 2" the second search fails, end
        // becomes 10 and start 12, which ends the loop.
        if (end < 0)
            end = block.size();
        const QByteArrayView line = block.sliced(start, end - start);
        start = end + 2;
        if (line.isEmpty())
            continue;
        if (line.front() == ' ' || line.front() == '\t')
            throw AppError(QStringLiteral("folded header line"));
        const qsizetype colon = line.indexOf(':');
        // Covers a missing colon (-1) and an empty name (0) in one test.
        if (colon <= 0)
            throw AppError(QStringLiteral("malformed header line"));
        const QByteArrayView name = line.first(colon);
        // A space before the colon is refused here too, as it is no token character.
        for (char c : name) {
            if (!isTokenChar(c))
                throw AppError(QStringLiteral("malformed header name"));
        }
        // The split is at the first colon, so "Host: a:80" keeps the value "a:80".
        headers.add(name.toByteArray(), line.sliced(colon + 1).trimmed().toByteArray());
    }
    return headers;
}

HttpRequestHead parseRequestHead(QByteArrayView head)
{
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QByteArrayView line = lineEnd < 0 ? head : head.first(lineEnd);
    const qsizetype s1 = line.indexOf(' ');
    const qsizetype s2 = s1 < 0 ? -1 : line.indexOf(' ', s1 + 1);
    // Demands exactly two spaces with something before the first and between them. In "GET /a?x
    // HTTP/1.1" s1 is 3 and s2 is 8, which gives the target "/a?x" and the path "/a". A missing
    // second space is -1 and fails the middle test.
    if (s1 <= 0 || s2 <= s1 + 1 || line.indexOf(' ', s2 + 1) >= 0)
        throw AppError(QStringLiteral("malformed request line"));
    HttpRequestHead request;
    request.method = line.first(s1).toByteArray();
    request.target = line.sliced(s1 + 1, s2 - s1 - 1).toByteArray();
    const QByteArrayView version = line.sliced(s2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        throw AppError(QStringLiteral("unsupported protocol version"));
    for (char c : request.method) {
        if (!isTokenChar(c))
            throw AppError(QStringLiteral("malformed request method"));
    }
    // This also refuses the "*" and absolute URL forms of a target.
    if (!request.target.startsWith('/'))
        throw AppError(QStringLiteral("request target is not a path"));
    qsizetype pathEnd = request.target.size();
    // The path ends at whichever of the two comes first.
    for (char stop : {'?', '#'}) {
        const qsizetype at = request.target.indexOf(stop);
        if (at >= 0 && at < pathEnd)
            pathEnd = at;
    }
    request.path = request.target.left(pathEnd);
    if (lineEnd >= 0)
        request.headers = parseHeaderLines(head.sliced(lineEnd + 2));
    return request;
}

std::optional<QByteArray> multipartBoundary(QByteArrayView contentType)
{
    const QList<QByteArray> params = contentType.toByteArray().split(';');
    // Starts at 1 because element 0 is the media type, which is not checked here.
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QByteArray param = params[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().compare("boundary", Qt::CaseInsensitive) != 0)
            continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        // The first boundary parameter decides; an unusable one is not skipped in favour of a
        // later one.
        if (value.isEmpty() || value.size() > 70)
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

QByteArray httpReasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 501: return "Not Implemented";
    default: return "Unknown";
    }
}

QByteArray httpResponse(int status, QByteArrayView contentType, const QByteArray &body, bool withBody,
                        const HttpHeaders &extra)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + httpReasonPhrase(status) + "\r\n";
    out += "Content-Type: " + contentType.toByteArray() + "\r\n";
    // Counts the body even when withBody is false, so a reply to HEAD can state the length that
    // GET would send.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto &field : extra.fields())
        out += field.first + ": " + field.second + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (withBody)
        out += body;
    return out;
}
