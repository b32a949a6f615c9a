#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <optional>

// Header fields in the order they came; names compare without regard to case.
class HttpHeaders {
public:
    void add(QByteArray name, QByteArray value) { m_fields.append({std::move(name), std::move(value)}); }
    // The first field of that name, its value trimmed.
    std::optional<QByteArray> value(QByteArrayView name) const;
    bool contains(QByteArrayView name) const { return value(name).has_value(); }
    qsizetype count(QByteArrayView name) const;
    const QList<QPair<QByteArray, QByteArray>> &fields() const { return m_fields; }

private:
    QList<QPair<QByteArray, QByteArray>> m_fields;
};

// Parses "Name: value" lines separated by CRLF (no empty line at the end); throws AppError on a
// line without a colon, an empty name or a name with spaces, and on folded lines.
HttpHeaders parseHeaderLines(QByteArrayView block);

struct HttpRequestHead {
    QByteArray method;
    QByteArray target; // as sent: path and query
    QByteArray path;   // target up to "?" or "#"
    HttpHeaders headers;
};

// The request line and header fields of one request, without the empty line that ends them.
// Throws AppError when they are malformed.
HttpRequestHead parseRequestHead(QByteArrayView head);

// The boundary parameter of a multipart Content-Type value (quoted or not, 1 to 70 characters).
std::optional<QByteArray> multipartBoundary(QByteArrayView contentType);

// A whole response for a connection that closes after it.
QByteArray httpResponse(int status, QByteArrayView contentType, const QByteArray &body, bool withBody = true,
                        const HttpHeaders &extra = {});
QByteArray httpReasonPhrase(int status);
