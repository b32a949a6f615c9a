/*
 * Checks how a text file's encoding is found and how the file is turned into UTF-8 without a byte
 * order mark. Detection starts from a sample of the first lines, so several inputs hide their
 * telling bytes further down. Conversion reports whether it wrote a target, and can count the
 * sequences it had to replace. Inputs are built as raw bytes, written to temporary files and
 * compared byte for byte afterwards.
 */
#include "app/core/text_codec.h"
#include "book/txt/txt_encoding.h"
#include "txt_fixtures.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using txtfixtures::readAll;
using txtfixtures::writeTemp;

namespace {

QByteArray englishText()
{
    QByteArray text;
    for (int i = 0; i < 20; ++i)
        text += "Line " + QByteArray::number(i) + " of plain ASCII text.\r\n";
    text += QStringLiteral("\u201CCaf\u00E9,\u201D she said \u2014 na\u00EFve \u2018r\u00E9sum\u00E9\u2019.\n").toUtf8();
    return text;
}
} // namespace

TEST(TxtEncoding, DetectsTheEncodingOfAFile)
{
    const QString chinese = QStringLiteral("第一章 开始\n　　少年说：“你好。”\n");
    // With 25 ASCII lines the Chinese text also lies beyond the 20-line sample. Answering us-ascii
    // from the sample alone would be wrong here.
    QByteArray asciiThenGbk;
    for (int i = 0; i < 25; ++i)
        asciiThenGbk += "ascii line\n";
    asciiThenGbk += textcodec::encode(chinese, "GBK");
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *codec;
        int bom;
    };
    // The UTF-32 little-endian mark begins with FF FE, the whole UTF-16 mark, so the longer one
    // must be tested first or the length would be 2 instead of 4. Those marks contain zero bytes,
    // hence the explicit length 4: a plain C string would end at the first zero. GB18030 text is
    // reported as gbk, and the UTF-16 and UTF-32 names do not tell the byte order.
    const Case cases[] = {
        {"empty", QByteArray(), "us-ascii", 0},
        {"ascii", "hello\nworld\n", "us-ascii", 0},
        {"utf8", chinese.toUtf8(), "utf-8", 0},
        {"utf8 bom", "\xEF\xBB\xBF" + chinese.toUtf8(), "utf-8", 3},
        {"gbk", textcodec::encode(chinese, "GBK"), "gbk", 0},
        {"gb18030 four-byte characters", textcodec::encode(chinese + QString::fromUcs4(U"\U00020000\u3400\u00E9"), "GB18030"), "gbk", 0},
        {"ascii sample, later English accents", englishText(), "utf-8", 0},
        {"ascii sample, later GBK", asciiThenGbk, "gbk", 0},
        {"utf16 be", "\xFE\xFF" + textcodec::encode(chinese, "UTF-16BE"), "utf-16", 2},
        {"utf16 le", "\xFF\xFE" + textcodec::encode(chinese, "UTF-16LE"), "utf-16", 2},
        {"utf32 be", QByteArray("\0\0\xFE\xFF", 4) + textcodec::encode(chinese, "UTF-32BE"), "utf-32", 4},
        {"utf32 le", QByteArray("\xFF\xFE\0\0", 4) + textcodec::encode(chinese, "UTF-32LE"), "utf-32", 4},
        {"garbage", QByteArray("\xFF\xFF\xFF\x80\x80\n", 6), "utf-8", 0},
    };
    for (const Case &c : cases) {
        const QString path = writeTemp(QStringLiteral("a.txt"), c.bytes);
        EXPECT_EQ(detectFileEncoding(path).name, QString::fromLatin1(c.codec)) << c.name;
        EXPECT_EQ(detectBomLength(path), c.bom) << c.name;
    }
}

TEST(TxtEncoding, SampleIsTheFirstTwentyLines)
{
    QByteArray many;
    for (int i = 0; i < 30; ++i)
        many += "l" + QByteArray::number(i) + (i % 2 ? "\r\n" : "\n");
    // Odd lines end in CRLF in the input but in LF here, since the sampler normalises line ends.
    // Lines l0 to l19 remain, joined by LF, with none after l19.
    QByteArray expected;
    for (int i = 0; i < 20; ++i)
        expected += "l" + QByteArray::number(i) + (i < 19 ? "\n" : "");
    EXPECT_EQ(readNLine(writeTemp(QStringLiteral("m.txt"), many)), expected);
    // CR alone is no break for the sampler: the whole file is one line.
    EXPECT_EQ(readNLine(writeTemp(QStringLiteral("cr.txt"), "a\rb\rc")), QByteArray("a\rb\rc\n"));
    // An empty file and a missing one both give an empty sample, so the result cannot tell them
    // apart.
    EXPECT_EQ(readNLine(writeTemp(QStringLiteral("e.txt"), QByteArray())), QByteArray());
    EXPECT_EQ(readNLine(QStringLiteral("/no/such/file")), QByteArray());
}

TEST(TxtEncoding, ConvertsToUtf8WithoutMark)
{
    const QString chinese = txtfixtures::chineseNovel(3000);
    const QByteArray utf8 = chinese.toUtf8();
    struct Case {
        const char *name;
        QByteArray bytes;
        bool written;
    };
    // Text that is already UTF-8 without a mark needs no copy, so the call returns false and
    // leaves no target. The same text with a mark is written, because the mark has to go.
    const Case cases[] = {
        {"gbk", textcodec::encode(chinese, "GBK"), true},
        {"utf8 bom", "\xEF\xBB\xBF" + utf8, true},
        {"utf16 le", "\xFF\xFE" + textcodec::encode(chinese, "UTF-16LE"), true},
        {"utf16 be", "\xFE\xFF" + textcodec::encode(chinese, "UTF-16BE"), true},
        {"utf32 be", QByteArray("\0\0\xFE\xFF", 4) + textcodec::encode(chinese, "UTF-32BE"), true},
        {"utf32 le", QByteArray("\xFF\xFE\0\0", 4) + textcodec::encode(chinese, "UTF-32LE"), true},
        {"utf8", utf8, false},
    };
    for (const Case &c : cases) {
        const QString source = writeTemp(QStringLiteral("in.txt"), c.bytes);
        // The "out" folder does not exist yet, so the conversion has to create it.
        const QString target = QFileInfo(source).absolutePath() + QStringLiteral("/out/copy.txt");
        EXPECT_EQ(convertFileToUtf8(source, target), c.written) << c.name;
        if (c.written)
            EXPECT_EQ(readAll(target), utf8) << c.name;
        else
            EXPECT_FALSE(QFileInfo::exists(target)) << c.name;
    }
    // Pure ASCII is copied unchanged.
    const QString ascii = writeTemp(QStringLiteral("a.txt"), "plain\n");
    // Returns true, unlike the plain UTF-8 case above: ASCII is detected under its own name and
    // does get a copy. A missing source returns false and does not throw.
    EXPECT_TRUE(convertFileToUtf8(ascii, ascii + QStringLiteral(".out")));
    EXPECT_EQ(readAll(ascii + QStringLiteral(".out")), QByteArray("plain\n"));
    EXPECT_FALSE(convertFileToUtf8(QStringLiteral("/no/such.txt"), ascii + QStringLiteral(".x")));
}

TEST(TxtEncoding, Utf8WithAFewBrokenSequencesIsCopiedWithReplacements)
{
    const QByteArray novel = txtfixtures::chineseNovel(3000).toUtf8();
    struct Case {
        const char *name;
        QByteArray bytes;
        qsizetype replaced; // -1: refused
    };
    QByteArray sixteen = novel;
    QByteArray seventeen = novel;
    // Going upwards, each insert leaves the earlier ones in place, so the stray bytes end up at
    // 100, 197, 294 and so on. A lone 0x80 costs one replacement whether it falls between two
    // three-byte characters or inside one. Sixteen are accepted and seventeen refused, which pins
    // the limit for this text.
    for (int i = 0; i < 17; ++i) {
        if (i < 16)
            sixteen.insert(100 + i * 97, '\x80');
        seventeen.insert(100 + i * 97, '\x80');
    }
    const Case cases[] = {
        {"mark and bad bytes in the sample", QByteArray("\xEF\xBB\xBFok\n\xFF\xFE\xFD", 9), 3},
        {"one bad byte after the sample", novel + "\xC3" + novel, 1},
        {"sixteen", sixteen, 16},
        {"seventeen", seventeen, -1},
        {"garbage", QByteArray("\xFF\xFF\xFF\x80\x80\n", 6).repeated(10), -1},
    };
    for (const Case &c : cases) {
        const QString source = writeTemp(QStringLiteral("b.txt"), c.bytes);
        const QString target = source + QStringLiteral(".out");
        // A start value no conversion would report, so a count that was never set fails the
        // comparison.
        qsizetype replaced = -5;
        if (c.replaced < 0) {
            // Refusal must come without a target file, or a caller could mistake a partial copy
            // for a finished one.
            EXPECT_THROW(convertFileToUtf8(source, target, &replaced), UnrecognisedEncodingError) << c.name;
            EXPECT_FALSE(QFileInfo::exists(target)) << c.name;
            continue;
        }
        EXPECT_TRUE(convertFileToUtf8(source, target, &replaced)) << c.name;
        EXPECT_EQ(replaced, c.replaced) << c.name;
        const QByteArray copy = readAll(target);
        EXPECT_FALSE(copy.startsWith("\xEF\xBB\xBF")) << c.name;
        // The novel contains no U+FFFD of its own, so each one found in the copy stands for a
        // replaced sequence.
        EXPECT_EQ(QString::fromUtf8(copy).count(QChar(0xFFFD)), c.replaced) << c.name;
        EXPECT_EQ(QString::fromUtf8(copy).toUtf8(), copy) << c.name; // valid UTF-8 throughout
    }
}
