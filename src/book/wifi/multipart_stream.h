#pragma once

#include "book/wifi/http_message.h"

#include <QByteArray>
#include <QByteArrayView>

// Splits a multipart body (RFC 2046, RFC 7578) as it arrives, handing each part's content on in
// pieces so that no part is ever held whole. Memory stays within one fed piece plus the boundary.
class MultipartStreamParser {
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void partBegin(const HttpHeaders &headers) = 0;
        virtual void partData(QByteArrayView data) = 0;
        virtual void partEnd() = 0;
    };

    explicit MultipartStreamParser(const QByteArray &boundary);

    // Throws AppError on a malformed body (and whatever the handler throws).
    void feed(QByteArrayView data, Handler &handler);
    // True once the closing delimiter has been read; later bytes (the epilogue) are ignored.
    bool complete() const { return m_state == State::done; }

    static constexpr qsizetype maxPartHeaderBytes = 16 * 1024;

private:
    enum class State { preamble, afterDelimiter, headers, body, done };
    void run(Handler &handler);

    QByteArray m_delimiter; // CRLF "--" boundary
    QByteArray m_buffer;
    State m_state = State::preamble;
};
