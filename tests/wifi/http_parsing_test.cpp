/*
 * Checks the request head parser, the boundary lookup and the streaming multipart parser on
 * literal input. The multipart tests go through one helper, which cuts a body into pieces of a
 * chosen size and feeds them in order to a parser; the parser reports to a collector that records
 * the parts and checks the order of the callbacks. Malformed heads and part headers are expected
 * to throw AppError, while a body that merely stops early is told apart by the parser's completion
 * flag.
 */
#include "app/core/app_error.h"
#include "book/wifi/http_message.h"
#include "book/wifi/multipart_stream.h"
#include "wifi_test_util.h"

#include <gtest/gtest.h>

namespace {

struct CollectedPart {
    QByteArray disposition;
    QByteArray content;
    // Number of partData calls, which shows whether content was streamed or gathered first.
    int pieces = 0;
};

class Collector : public MultipartStreamParser::Handler {
public:
    QList<CollectedPart> parts;
    // True between partBegin and partEnd; the callbacks use it to catch nested parts, stray data
    // and unmatched ends.
    bool open = false;
    void partBegin(const HttpHeaders &headers) override
    {
        EXPECT_FALSE(open);
        open = true;
        // "-" marks a part without a Content-Disposition header, which differs from one whose
        // header is empty.
        parts.append({headers.value("content-disposition").value_or("-"), {}, 0});
    }
    void partData(QByteArrayView data) override
    {
        EXPECT_TRUE(open);
        EXPECT_FALSE(data.isEmpty());
        parts.back().content += data.toByteArray();
        ++parts.back().pieces;
    }
    void partEnd() override
    {
        EXPECT_TRUE(open);
        open = false;
    }
};

// Feeds the body in pieces of the given size; throws what the parser throws.
Collector parse(const QByteArray &boundary, const QByteArray &body, qsizetype piece, bool *complete = nullptr)
{
    MultipartStreamParser parser(boundary);
    Collector collector;
    // The last piece may be shorter: 12 bytes in pieces of 5 are fed as 5, 5 and 2.
    for (qsizetype at = 0; at < body.size(); at += piece)
        parser.feed(QByteArrayView(body).sliced(at, std::min(piece, body.size() - at)), collector);
    // Written only after the whole body was fed, so a throwing parse leaves the caller's flag
    // untouched.
    if (complete)
        *complete = parser.complete();
    return collector;
}

} // namespace

TEST(HttpParsing, RequestHead)
{
    const HttpRequestHead r = parseRequestHead("POST /tok/api/upload?x=1 HTTP/1.1\r\nHost: a:1\r\ncontent-TYPE:  text/x \r\nX: 1");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/tok/api/upload?x=1");
    EXPECT_EQ(r.path, "/tok/api/upload");
    // Names match in any case, and the blanks around the value are dropped.
    EXPECT_EQ(r.headers.value("Content-Type"), QByteArray("text/x"));
    EXPECT_EQ(r.headers.value("host"), QByteArray("a:1"));
    EXPECT_FALSE(r.headers.value("Origin").has_value());

    // Each entry breaks one rule, among them a double space, an absolute target, a folded header
    // line, and a blank in or lack of a header name.
    for (const char *bad : {"GET / HTTP/2", "GET  / HTTP/1.1", "GET http://x/ HTTP/1.1", "GET /", "G T / HTTP/1.1 x",
                            "GET / HTTP/1.1\r\nno colon", "GET / HTTP/1.1\r\nA: 1\r\n folded", "GET / HTTP/1.1\r\nA B: 1",
                            "GET / HTTP/1.1\r\n: empty"})
        EXPECT_THROW(parseRequestHead(bad), AppError) << bad;
}

TEST(HttpParsing, MultipartBoundary)
{
    const std::pair<const char *, std::optional<QByteArray>> cases[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"multipart/form-data; charset=utf-8; BOUNDARY=\"a b\"", "a b"},
        {"multipart/form-data; boundary=\"quoted\"", "quoted"},
        {"text/plain; boundary=x", "x"}, // the media type plays no part
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[header, expected] : cases)
        EXPECT_EQ(multipartBoundary(header), expected) << header;
    // 70 characters is the longest boundary the multipart standard allows, so 70 passes and 71
    // does not.
    EXPECT_EQ(multipartBoundary("m; boundary=" + QByteArray(70, 'b')), QByteArray(70, 'b'));
    EXPECT_EQ(multipartBoundary("m; boundary=" + QByteArray(71, 'b')), std::nullopt);
}

TEST(MultipartStream, PartsSurviveEverySplitOfTheBody)
{
    const QByteArray boundary = "XyZ";
    // Content that holds near-delimiters: CRLF, "--XyZ" without CRLF, a CRLF-- prefix cut short.
    const QByteArray tricky = "line\r\n--XyXyZ\r\n-\r\n--Xy\r\n\r\n--";
    const QByteArray body = "preamble text\r\n--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + tricky
        + "\r\n--XyZ  \r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n--XyZ\r\n\r\nno headers"
          "\r\n--XyZ--\r\nepilogue --XyZ\r\n";
    // The delimiter with its leading CRLF is 7 bytes long, so the small pieces cut it at every
    // position, and the last size feeds the body whole.
    for (qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7), qsizetype(64), body.size()}) {
        bool complete = false;
        const Collector c = parse(boundary, body, piece, &complete);
        EXPECT_TRUE(complete) << piece;
        ASSERT_EQ(c.parts.size(), 3) << piece;
        EXPECT_EQ(c.parts[0].disposition, "form-data; name=\"a\"");
        EXPECT_EQ(c.parts[0].content, tricky) << piece;
        EXPECT_EQ(c.parts[1].content, "");
        EXPECT_EQ(c.parts[2].disposition, "-");
        EXPECT_EQ(c.parts[2].content, "no headers");
    }
}

TEST(MultipartStream, LargePartIsHandedOnInPieces)
{
    // 3 MiB in feeds of 64 KiB makes 48 full feeds and a short one; the bound of 40 leaves room
    // for feeds that yield no data.
    const QByteArray content(3 * 1024 * 1024, 'z');
    const QByteArray body = wifitest::multipartBody("b0undary", {wifitest::filePart(QStringLiteral("x.txt"), content)});
    const Collector c = parse("b0undary", body, 64 * 1024);
    ASSERT_EQ(c.parts.size(), 1);
    EXPECT_EQ(c.parts[0].content.size(), content.size());
    EXPECT_GE(c.parts[0].pieces, 40); // never collected whole before being handed on
}

TEST(MultipartStream, MalformedBodies)
{
    const QByteArray b = "B";
    struct Case {
        const char *what;
        QByteArray body;
        bool throws;
    };
    // Missing ends do not throw but leave the body incomplete. The oversized header never ends its
    // line, so the parser must give up by size alone.
    const Case cases[] = {
        {"no closing delimiter", "--B\r\n\r\ndata\r\n--B\r\n\r\nmore", false},
        {"no delimiter at all", "just text", false},
        {"garbage after delimiter", "--Bxx\r\n\r\n", true},
        {"header without colon", "--B\r\nbroken header\r\n\r\nx\r\n--B--", true},
        {"endless part headers", "--B\r\nA: " + QByteArray(MultipartStreamParser::maxPartHeaderBytes + 10, 'a'), true},
    };
    for (const Case &c : cases) {
        // Starts as true so that the check for false proves parse() wrote it.
        bool complete = true;
        if (c.throws) {
            EXPECT_THROW(parse(b, c.body, 5, &complete), AppError) << c.what;
        } else {
            EXPECT_NO_THROW(parse(b, c.body, 5, &complete)) << c.what;
            EXPECT_FALSE(complete) << c.what;
        }
    }
}
