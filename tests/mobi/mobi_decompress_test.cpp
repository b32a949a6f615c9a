/*
 * Runs the text decoders of MOBI books on hand-built records: PalmDOC instructions, HUFF/CDIC
 * phrase tables, and the choice of decoder from a parsed container. The helpers build HUFF and
 * CDIC records with codes of one fixed length, so a test can name phrases by index and work out
 * the output by hand. A decoder gets one HUFF record, then CDIC records that append to its phrase
 * table, and after that it decodes text records. Expanded phrases are stored in the decoder, so
 * the order of calls on one object matters.
 */
#include "book/mobi/mobi_container.h"
#include "book/mobi/mobi_decompress.h"
#include "mobi/support/mobi_writer.h"

#include <gtest/gtest.h>

using namespace mobitest;

namespace {

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

TEST(PalmDoc, Instructions)
{
    // A byte with its top bits 11 is a space plus the byte with bit 7 cleared. A back reference
    // takes two bytes: 8012 leaves 0x12 after the top bits, which is distance 0x12 >> 3 = 2 and
    // length (0x12 & 7) + 3 = 5, so "ab" grows to "abababa". The copy may overlap its own output,
    // which is why distance 1 repeats a byte. A damaged instruction ends decoding, and the output
    // so far is kept.
    struct Case {
        const char *name;
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"empty", {}, {}},
        {"space pair", hex("c1"), " A"},
        {"literal run keeps any byte", hex("0380c109"), hex("80c109")},
        {"plain bytes", "abc\x09\x7f", "abc\x09\x7f"},
        {"back reference", "ab" + hex("8012"), "abababa"},
        {"distance 1 repeats the last byte", "a" + hex("800f"), QByteArray(11, 'a')},
        {"distance equal to the output", "abc" + hex("8018"), "abcabc"},
        {"distance 0 stops", "ab" + hex("8002") + "cd", "ab"},
        {"distance beyond the output stops", "a" + hex("8010") + "cd", "a"},
        {"short literal run stops", "x" + hex("05") + "abcd", "x"},
        {"reference without its second byte stops", "xy" + hex("80"), "xy"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodePalmDoc(c.in), c.out) << c.name;
}

TEST(PalmDoc, RoundTripOfTheTestCompressor)
{
    QByteArray text;
    // The values spread from 0 to 251, so the text includes bytes that cannot stand for themselves
    // and need literal runs. The repeated words added next give the compressor back references.
    for (int i = 0; i < 3000; ++i)
        text.append(char((i * 7919) % 251 + (i % 3 == 0 ? 0 : 1)));
    text += QByteArray("the same words again and again and again ").repeated(20);
    const QByteArray compressed = compressPalmDoc(text);
    EXPECT_LT(compressed.size(), text.size());
    EXPECT_EQ(MobiPalmDocDecoder().decompressRecord(compressed), text);
}

// HUFF record whose first-byte table makes every code `bits` long (8 or 16, terminal), so the
// code value v selects phrase (2^bits - 1 - v).
QByteArray fixedLengthHuff(int bits, int firstByteLength = -1)
{
    // A negative firstByteLength means "use bits". Zero is passed through, which the test of a
    // code without bits relies on.
    const quint32 length = firstByteLength >= 0 ? quint32(firstByteLength) : quint32(bits);
    const quint32 high = (1u << bits) - 1;
    // The header is 24 bytes: magic, header length, the offsets of the two tables and eight zero
    // bytes. The first table has 256 entries of 4 bytes, so the second starts at 24 + 1024.
    QByteArray r = QByteArray("HUFF") + be32(0x18) + be32(24) + be32(24 + 1024) + QByteArray(8, '\0');
    // Each entry holds the highest code in its upper 24 bits, the terminal flag 0x80 and the
    // length in the low bits. For 16 bits that is 0xFFFF90. The shift by 8 limits bits to 24.
    for (int i = 0; i < 256; ++i)
        r += be32((high << 8) | 0x80 | length);
    for (int l = 1; l <= 32; ++l)
        r += be32(0) + be32(0);
    return r;
}

// With decoded set, bytes are final text. Otherwise they are codes that must be decoded themselves
// to get the text.
struct Phrase {
    QByteArray bytes;
    bool decoded;
};

// Builds one CDIC record. total counts the phrases of all CDIC records together, and bits says
// that one record supplies at most 2^bits of them.
QByteArray cdic(const QList<Phrase> &phrases, quint32 total, quint32 bits)
{
    QByteArray offsets, data;
    for (const Phrase &p : phrases) {
        // Offsets count from the end of the 16-byte header and must be taken before the phrase is
        // appended. For "a" and "b" they are 4 and 7: two offsets of two bytes, then a length
        // field and one byte for "a".
        offsets += be16(quint32(2 * phrases.size() + data.size()));
        // The top bit of the length field marks final text, so "A" is stored as 8001 41. The
        // length has the other 15 bits.
        data += be16((p.decoded ? 0x8000 : 0) | quint32(p.bytes.size())) + p.bytes;
    }
    return QByteArray("CDIC") + be32(0x10) + be32(total) + be32(bits) + offsets + data;
}

// Code bytes selecting the phrases with 8-bit codes.
QByteArray codes8(std::initializer_list<int> phrases)
{
    QByteArray out;
    for (int p : phrases)
        out.append(char(255 - p));
    return out;
}

// The same mapping for 16-bit codes: phrase 0 is ffff and phrase 1 is fffe.
QByteArray codes16(std::initializer_list<int> phrases)
{
    QByteArray out;
    for (int p : phrases)
        out += be16(quint32(65535 - p));
    return out;
}

// Loads seven phrases, indexes 0 to 6, so 7 is the first index out of range. Phrase 3 reaches text
// through two levels, and phrase 2 contains its own code.
MobiHuffCdicDecoder nestedDecoder()
{
    MobiHuffCdicDecoder d;
    d.loadHuffRecord(fixedLengthHuff(8));
    d.loadCdicRecord(cdic({{"A", true},
                           {codes8({0, 0}), false},      // "AA"
                           {codes8({1, 2, 0}), false},   // uses itself: "AA" + nothing + "A"
                           {codes8({1, 4}), false},      // nested twice: "AA" + "B!"
                           {codes8({5, 6}), false},      // "B" + "!"
                           {"B", true},
                           {"!", true}},
                          7, 8));
    return d;
}

TEST(HuffCdic, NestedPhrasesExpandOnceAndSelfUseYieldsNothing)
{
    MobiHuffCdicDecoder d = nestedDecoder();
    // Phrase 3 gives "AA" + "B!", phrase 1 gives "AA" and phrase 0 gives "A". Phrase 1 is needed
    // twice, once inside phrase 3.
    EXPECT_EQ(d.decompressRecord(codes8({3, 1, 0})), "AAB!AAA");
    EXPECT_TRUE(d.phraseTable()[1].expanded);
    EXPECT_EQ(d.phraseTable()[1].bytes, "AA");
    EXPECT_EQ(d.phraseTable()[3].bytes, "AAB!");
    // A later record uses the stored expansion.
    EXPECT_EQ(d.decompressRecord(codes8({3})), "AAB!");
    // Inside phrase 2 its own code adds nothing, so the result is "AA" + "A". The decoder must
    // notice a phrase that is still being expanded, or this would recurse without end.
    EXPECT_EQ(d.decompressRecord(codes8({2})), "AAA");
    EXPECT_EQ(d.phraseTable()[2].bytes, "AAA");
}

TEST(HuffCdic, EdgesOfTheBitStream)
{
    MobiHuffCdicDecoder d = nestedDecoder();
    EXPECT_EQ(d.decompressRecord(QByteArray()), QByteArray());
    MobiHuffCdicDecoder sixteen;
    sixteen.loadHuffRecord(fixedLengthHuff(16));
    sixteen.loadCdicRecord(cdic({{"x", true}, {"y", true}}, 2, 8));
    // Eight trailing bits are too few for a 16-bit code and produce nothing.
    EXPECT_EQ(sixteen.decompressRecord(codes16({1, 0, 1}) + hex("ff")), "yxy");
}

TEST(HuffCdic, Errors)
{
    // Without loaded tables even an empty record is an error, whereas the loaded decoder in
    // EdgesOfTheBitStream returns empty output for it.
    EXPECT_THROW(MobiHuffCdicDecoder().decompressRecord(QByteArray()), MobiDecodeError);
    EXPECT_THROW(MobiHuffCdicDecoder().loadHuffRecord(QByteArray("HUFX") + be32(0x18) + QByteArray(1400, '\0')),
                 MobiDecodeError);
    EXPECT_THROW(MobiHuffCdicDecoder().loadCdicRecord(QByteArray("CDIC") + be32(0x11) + be32(0) + be32(0)),
                 MobiDecodeError);
    MobiHuffCdicDecoder d = nestedDecoder();
    EXPECT_THROW(d.decompressRecord(codes8({7})), MobiDecodeError) << "index equal to the phrase count";

    // A code length of 0 would use up no input, so the decoder has to throw rather than loop on
    // the same byte.
    MobiHuffCdicDecoder zero;
    zero.loadHuffRecord(fixedLengthHuff(8, 0));
    zero.loadCdicRecord(cdic({{"x", true}}, 1, 8));
    EXPECT_THROW(zero.decompressRecord(hex("ff")), MobiDecodeError) << "a code of no bits never ends";
}

TEST(HuffCdic, NestingDepthIsCapped)
{
    // Builds depth phrases that each lead to the next, plus the final "Z". With 10 bits one record
    // can supply 1024 phrases, so the 201 of chain(200) all load.
    auto chain = [](int depth) {
        // Phrase k is the code of phrase k + 1; the last is the text.
        QList<Phrase> phrases;
        for (int k = 0; k < depth; ++k)
            phrases.append({be16(quint32(65535 - (k + 1))), false});
        phrases.append({"Z", true});
        MobiHuffCdicDecoder d;
        d.loadHuffRecord(fixedLengthHuff(16));
        d.loadCdicRecord(cdic(phrases, quint32(phrases.size()), 10));
        return d;
    };
    MobiHuffCdicDecoder shallow = chain(200);
    EXPECT_EQ(shallow.decompressRecord(codes16({0})), "Z");
    MobiHuffCdicDecoder deep = chain(MobiHuffCdicDecoder::kMaxNesting + 10);
    EXPECT_THROW(deep.decompressRecord(codes16({0})), MobiDecodeError);
}

TEST(HuffCdic, DoublingPhrasesHitTheOutputCap)
{
    // Phrase k is phrase k + 1 twice: 40 levels would be a terabyte of text.
    QList<Phrase> phrases;
    for (int k = 0; k < 40; ++k)
        phrases.append({codes16({k + 1, k + 1}), false});
    phrases.append({"ab", true});
    MobiHuffCdicDecoder d;
    d.loadHuffRecord(fixedLengthHuff(16));
    d.loadCdicRecord(cdic(phrases, quint32(phrases.size()), 8));
    // Phrase 35 lies five doublings above phrase 40, which is "ab", so it yields 2^5 = 32 copies.
    EXPECT_EQ(d.decompressRecord(codes16({35})), QByteArray("ab").repeated(32));
    // Forty levels are within the depth that chain(200) shows to be allowed, so it is the output
    // size that stops this one.
    EXPECT_THROW(d.decompressRecord(codes16({0})), AppError);
}

TEST(HuffCdic, CdicAddsOnlyTheMissingPhrases)
{
    MobiHuffCdicDecoder d;
    d.loadHuffRecord(fixedLengthHuff(8));
    // The table now holds 2 of 3 phrases. The next record offers three, but only its first, "c",
    // is taken.
    d.loadCdicRecord(cdic({{"a", true}, {"b", true}}, 3, 1));      // 2^1 = 2 phrases
    d.loadCdicRecord(cdic({{"c", true}, {"d", true}, {"e", true}}, 3, 8)); // 1 missing
    ASSERT_EQ(d.phraseTable().size(), 3u);
    EXPECT_EQ(d.phraseTable()[2].bytes, "c");
    // The table has already reached its total here, and 2^70 would not fit a 64-bit integer. The
    // record is accepted without an error.
    d.loadCdicRecord(cdic({{"f", true}}, 3, 70)); // too many bits: nothing
    EXPECT_EQ(d.phraseTable().size(), 3u);
}

TEST(HuffCdic, TestEncoderRecordsDecodeToTheirText)
{
    QList<QByteArray> records;
    const QByteArray words = "alpha beta gamma delta alpha beta epsilon gamma delta alpha beta zeta eta theta ";
    // The records differ in length and in their digit, so decoding the wrong one would show. The
    // bytes at the end are multi-byte UTF-8 characters.
    for (int i = 0; i < 4; ++i)
        records.append(words.repeated(10 + i) + QByteArray::number(i) + "\xe2\x80\x94 caf\xc3\xa9 ");
    const HuffBook book = compressHuffCdic(records, 7);
    // These checks are about the test data: without nested phrases, codes over 8 bits and a second
    // CDIC record, the round trip below would prove much less.
    EXPECT_GT(book.nestedPhrases, 0);
    EXPECT_GT(book.maxCodeLength, 8) << "some codes need the walk up the code lengths";
    EXPECT_GE(book.cdic.size(), 2);
    MobiHuffCdicDecoder d;
    d.loadHuffRecord(book.huff);
    // Phrases are appended in the order of loading and codes refer to them by index, so the CDIC
    // records must be loaded in sequence.
    for (const QByteArray &c : book.cdic)
        d.loadCdicRecord(c);
    for (int i = 0; i < records.size(); ++i)
        EXPECT_EQ(d.decompressRecord(book.records[i]), records[i]) << i;
}

TEST(Decompressor, ChoiceFollowsTheCompressionField)
{
    EXPECT_EQ(compressionTypeFromValue(1), CompressionType::none);
    EXPECT_EQ(compressionTypeFromValue(2), CompressionType::palmDoc);
    EXPECT_EQ(compressionTypeFromValue(17480), CompressionType::huffCDic);
    try {
        compressionTypeFromValue(3);
        FAIL();
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unknown CompressionType value: 3"));
    }
    EXPECT_EQ(MobiDecompressor().decompressRecord("as is"), "as is");

    TestBook book;
    book.compression = Compression::huffCdic;
    book.chapters = {{QStringLiteral("One"), QStringLiteral("<p>words words words and more words</p>"), -1}};
    QByteArray file = writeMobi6(book);
    const qint64 record0 = readBigEndian(file.constData() + 78, 4);
    // The reader and handle end with the lambda while the decoder is returned, so callers check
    // its type and do not decode with it.
    auto open = [](const QByteArray &bytes) {
        auto reader = RandomFileReader::inMemory(bytes);
        reader->open();
        BookFileHandle handle(*reader);
        MobiContainer c = readMobiContainer(handle);
        return chooseDecompressor(c);
    };
    // The cast gives null for any other kind of decoder, so this checks which class was chosen.
    EXPECT_NE(std::dynamic_pointer_cast<MobiHuffCdicDecoder>(open(file)), nullptr);
    QByteArray wrongRecord = file;
    // The field at 112 holds the index of the HUFF record, and the one at 116 the number of HUFF
    // and CDIC records. A wrong index fails on the magic, a count of 5000 on the range of the
    // record list.
    wrongRecord.replace(record0 + 112, 4, be32(1)); // a text record has no HUFF magic
    EXPECT_THROW(open(wrongRecord), MobiDecodeError);
    QByteArray pastTheEnd = file;
    pastTheEnd.replace(record0 + 116, 4, be32(5000));
    EXPECT_THROW(open(pastTheEnd), MobiRangeError);
}

} // namespace
