/*
 * Cuts a multipart body into parts while its bytes arrive in pieces of any size. feed appends to
 * m_buffer, and run takes as many steps as the buffered bytes allow, cycling through delimiter,
 * headers and body until the closing delimiter. For a part the handler sees partBegin, any number
 * of partData calls and then partEnd. A body that is cut short raises no error here, so the caller
 * has to ask complete() once the input ends.
 */
#include "book/wifi/multipart_stream.h"

#include "app/core/app_error.h"

// With the boundary "ab" the delimiter is the 6 bytes CRLF "--ab"; the seeded CRLF lets a body
// that starts with "--ab" match at index 0.
MultipartStreamParser::MultipartStreamParser(const QByteArray &boundary)
    : m_delimiter("\r\n--" + boundary), m_buffer("\r\n") // the first delimiter may open the body
{
}

void MultipartStreamParser::feed(QByteArrayView data, Handler &handler)
{
    if (m_state == State::done)
        return;
    m_buffer.append(data);
    run(handler);
}

void MultipartStreamParser::run(Handler &handler)
{
    for (;;) {
        switch (m_state) {
        case State::preamble:
        case State::body: {
            const qsizetype at = m_buffer.indexOf(m_delimiter);
            const qsizetype keep = m_delimiter.size() - 1;
            if (at < 0) {
                // Hold back what could be the start of a delimiter split across pieces.
                const qsizetype ready = m_buffer.size() - keep;
                // With a 6-byte delimiter and 100 buffered bytes, 95 are passed on and 5 stay. The
                // view points into m_buffer and is valid only during the call, since the bytes are
                // removed right after.
                if (ready > 0) {
                    if (m_state == State::body)
                        handler.partData(QByteArrayView(m_buffer).first(ready));
                    m_buffer.remove(0, ready);
                }
                return;
            }
            if (m_state == State::body) {
                if (at > 0)
                    handler.partData(QByteArrayView(m_buffer).first(at));
                handler.partEnd();
            }
            // The CRLF before the dashes belongs to the delimiter, so it never reaches the part's
            // content.
            m_buffer.remove(0, at + m_delimiter.size());
            m_state = State::afterDelimiter;
            break;
        }
        case State::afterDelimiter: {
            // Two bytes are needed to tell the closing "--" from a line break.
            if (m_buffer.size() < 2)
                return;
            if (m_buffer.startsWith("--")) {
                m_state = State::done;
                m_buffer.clear();
                return;
            }
            // Transport padding, then the line break before the part's headers.
            qsizetype i = 0;
            while (i < m_buffer.size() && (m_buffer[i] == ' ' || m_buffer[i] == '\t'))
                ++i;
            if (m_buffer.size() - i < 2) {
                // Bounds the padding that can collect while the line break has not arrived.
                if (m_buffer.size() > 256)
                    throw AppError(QStringLiteral("malformed multipart delimiter"));
                return;
            }
            if (m_buffer.mid(i, 2) != "\r\n")
                throw AppError(QStringLiteral("malformed multipart delimiter"));
            m_buffer.remove(0, i + 2);
            m_state = State::headers;
            break;
        }
        case State::headers: {
            qsizetype headerEnd;
            qsizetype skip;
            // A part without headers starts directly with the empty line, so there is no double
            // CRLF to search for.
            if (m_buffer.startsWith("\r\n")) {
                headerEnd = 0;
                skip = 2;
            } else {
                headerEnd = m_buffer.indexOf("\r\n\r\n");
                skip = 4;
            }
            if (headerEnd < 0) {
                if (m_buffer.size() > maxPartHeaderBytes)
                    throw AppError(QStringLiteral("multipart part headers too long"));
                return;
            }
            // The check above covers headers still arriving; this one covers an overlong block
            // that came complete with its end.
            if (headerEnd > maxPartHeaderBytes)
                throw AppError(QStringLiteral("multipart part headers too long"));
            // The parsed headers hold their own copies, so the buffer can be cut before partBegin
            // receives them.
            const HttpHeaders headers = parseHeaderLines(QByteArrayView(m_buffer).first(headerEnd));
            m_buffer.remove(0, headerEnd + skip);
            m_state = State::body;
            handler.partBegin(headers);
            break;
        }
        case State::done:
            return;
        }
    }
}
