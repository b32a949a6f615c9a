/*
 * Checks that a byte stream decodes to the same text whatever the piece size, and that each text
 * unit keeps the byte offset it came from. One decoder lives through all pieces of an input,
 * carrying a split character over to the next. The second test sets strict decoding, which throws
 * on a bad byte, against lenient decoding, which substitutes.
 */
#include "app/core/app_error.h"
#include "app/core/text_codec.h"

#include <gtest/gtest.h>

namespace {
// Decodes the bytes in pieces of `step` bytes.
QString decodeInPieces(const QByteArray &bytes, const QByteArray &charset, qsizetype step, QList<qint64> &starts)
{
    textcodec::StreamDecoder decoder(charset, true);
    QString text;
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        const qsizetype n = std::min(step, bytes.size() - at);
        // The end flag turns true only with the last piece: 10 bytes in steps of 3 give false,
        // false, false, true.
        decoder.decode(QByteArrayView(bytes).sliced(at, n), at + n >= bytes.size(), text, &starts);
    }
    return text;
}
} // namespace

TEST(StreamDecoder, StartOffsetsSurviveCharactersSplitAcrossPieces)
{
    const QString original = QStringLiteral("第一章\r\nab中文😀x");
    struct Case {
        const char *charset;
        QByteArray bytes;
        qsizetype firstUnitAt;
    };
    // The byte-order mark yields no text unit, so the first unit starts at byte 2.
    QByteArray utf16 = QByteArray("\xFF\xFE", 2) + textcodec::encode(original, "UTF-16LE");
    const Case cases[] = {
        {"UTF-8", original.toUtf8(), 0},
        {"GBK", textcodec::encode(QStringLiteral("第一章\r\nab中文x"), "GBK"), 0},
        {"UTF-16", utf16, 2},
    };
    for (const Case &c : cases) {
        const QString expected = *textcodec::decodeStrict(c.bytes, c.charset);
        for (qsizetype step : {1, 2, 3, 5, 1000}) {
            QList<qint64> starts;
            const QString text = decodeInPieces(c.bytes, c.charset, step, starts);
            ASSERT_EQ(text, expected) << c.charset;
            ASSERT_EQ(starts.size(), text.size());
            EXPECT_EQ(starts[0], c.firstUnitAt) << c.charset << " step " << step;
            // Re-decoding from each unit's start offset gives the rest of the text.
            for (qsizetype i = 1; i < text.size(); ++i) {
                EXPECT_LE(starts[i - 1], starts[i]);
                // A low surrogate cannot begin a decode, and a UTF-16 slice past the mark has lost
                // its byte order.
                if (text[i].isLowSurrogate() || c.firstUnitAt)
                    continue;
                EXPECT_EQ(*textcodec::decodeStrict(c.bytes.mid(starts[i]), c.charset), text.mid(i))
                    << c.charset << " unit " << i << " step " << step;
            }
        }
    }
}

TEST(StreamDecoder, StrictModeNamesTheBadByte)
{
    textcodec::StreamDecoder decoder("UTF-8", true);
    QString text;
    try {
        // The literal is split because \xFFc would be read as one longer hex escape.
        decoder.decode(QByteArrayView("ab\xFF" "c"), true, text);
        FAIL() << "no error";
    } catch (const AppError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("byte 2"))) << e.message().toStdString();
    }
    textcodec::StreamDecoder lenient("UTF-8", false);
    QString out;
    lenient.decode(QByteArrayView("ab\xFF" "c"), true, out);
    EXPECT_EQ(out, QStringLiteral("ab\uFFFDc"));
    EXPECT_THROW(textcodec::StreamDecoder("no-such-charset", true), AppError);
}
