/*
 * Checks how MOBI files held in memory are parsed, from single byte reads up to the container with
 * its headers and record list. The container tests build a book with the fixture writers,
 * overwrite chosen bytes through patch at offsets counted from record0, then parse the result
 * through open or errorOf. Both end in readBytes, which opens a reader, wraps it in a handle and
 * parses. No state passes between tests, because each builds its own bytes.
 */
#include "book/mobi/mobi_container.h"
#include "book/store/import_error.h"
#include "mobi/support/book_fixtures.h"

#include <gtest/gtest.h>

using namespace mobitest;

namespace {

// Gives the absolute offset of record 0. The record list starts at byte 78 with 8-byte entries,
// and the first four bytes of an entry are the big-endian offset of its record. Adding 16 to the
// result skips the PalmDOC header and lands on the MOBI magic.
qint64 record0(const QByteArray &file) { return readBigEndian(file.constData() + 78, 4); }

// Overwrites exactly as many bytes as it is given, so the file length and every later offset stay
// valid and a test changes one field at a time.
void patch(QByteArray &file, qint64 at, const QByteArray &bytes) { file.replace(at, bytes.size(), bytes); }

// Hands the reader and handle back through the parameters, so the caller decides how long they
// live beside the container parsed from them. The reader has to be open before the handle is built
// on it.
MobiContainer readBytes(const QByteArray &bytes, std::unique_ptr<RandomFileReader> &reader,
                        std::unique_ptr<BookFileHandle> &handle)
{
    reader = RandomFileReader::inMemory(bytes);
    reader->open();
    handle = std::make_unique<BookFileHandle>(*reader);
    return readMobiContainer(*handle);
}

// Keeps the reader and handle alive for as long as the container. Members are destroyed in reverse
// order of declaration, so the handle goes before the reader it was built on; reordering the
// fields would break that.
struct Opened {
    std::unique_ptr<RandomFileReader> reader;
    std::unique_ptr<BookFileHandle> handle;
    MobiContainer container;
};

// Returning the struct by value is fine for the handle: the reader sits on the heap, so its
// address does not change when the unique_ptr moves.
Opened open(const QByteArray &bytes)
{
    Opened o;
    o.container = readBytes(bytes, o.reader, o.handle);
    return o;
}

// Turns the outcome of a parse into text, so that accepted and refused files can share one table
// of cases. Accepted input gives "no error"; anything not derived from std::exception escapes and
// fails the test.
std::string errorOf(const QByteArray &bytes)
{
    try {
        open(bytes);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no error";
}

TEST(MobiReaders, BytesToUintTakesUpToFourBigEndianBytes)
{
    // No bytes at all count as zero rather than as an error.
    EXPECT_EQ(bytesToUint(QByteArray()), 0u);
    EXPECT_EQ(bytesToUint(QByteArray::fromHex("01")), 1u);
    EXPECT_EQ(bytesToUint(QByteArray::fromHex("0102")), 0x102u);
    EXPECT_EQ(bytesToUint(QByteArray::fromHex("ffffffff")), 4294967295u);
    // The inner handler checks the message and then rethrows, because EXPECT_THROW still has to
    // see the exception to check its type.
    EXPECT_THROW(
        {
            try {
                bytesToUint(QByteArray::fromHex("0102030405"));
            } catch (const AppError &e) {
                EXPECT_EQ(e.message(), QStringLiteral("Byte array too long to convert to int."));
                throw;
            }
        },
        AppError);
}

TEST(MobiReaders, RecordReaderChecksEveryRead)
{
    // Varints run forward, seven bits per byte, and end at the byte with the high bit set. 05 81
    // gives 5 * 128 + 1 = 641, the next 81 gives 1, and the last two bytes read as 0x102. That
    // leaves the position at 5, the end of the data.
    RecordReader r(QByteArray::fromHex("0581810102"));
    EXPECT_EQ(r.readVarint(), 641);
    EXPECT_EQ(r.readVarint(), 1);
    EXPECT_EQ(r.readUInt(2), 0x102u);
    EXPECT_THROW(r.readBytes(1), MobiRangeError);
    // Offset 3 plus length 3 is 6, one more than the five bytes present.
    EXPECT_THROW(r.bytesAt(3, 3), MobiRangeError);
    EXPECT_THROW(r.seek(6), MobiRangeError);
    // 05 lacks the high bit, so the varint has no last byte and the read must fail instead of
    // returning 5.
    EXPECT_THROW(RecordReader(QByteArray::fromHex("05")).readVarint(), MobiRangeError);
    // The offset is absolute: the position is already at the end, yet bytes 1 and 2 are compared.
    // A magic that does not fit gives false, unlike the reads above, which throw.
    EXPECT_TRUE(r.hasMagicAt(1, "\x81\x81"));
    EXPECT_FALSE(r.hasMagicAt(4, "\x02\x01")); // runs past the end
}

TEST(MobiReaders, ReadPastTheFileNamesPositionAndLength)
{
    auto reader = RandomFileReader::inMemory(QByteArray(10, 'x'));
    reader->open();
    // A read that ends exactly at the end of the file, 6 + 4 = 10, is allowed; 8 + 4 = 12 below is
    // not.
    EXPECT_EQ(reader->readAt(6, 4), QByteArray(4, 'x'));
    try {
        reader->readAt(8, 4);
        FAIL();
    } catch (const MobiRangeError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Read file error. Position: 8, Length: 4."));
        EXPECT_FALSE(e.stackTrace().isEmpty()); // kept for the log only
    }
}

TEST(MobiContainer, ReadsHeadersRecordKindsAndTheLastRecordToTheEndOfTheFile)
{
    const TestBook book = sampleBook();
    const QByteArray file = writeMobi6(book);
    const Opened o = open(file);
    const MobiContainer &c = o.container;
    EXPECT_EQ(c.pdbHeader.type, QStringLiteral("BOOK"));
    EXPECT_EQ(c.pdbHeader.creator, QStringLiteral("MOBI"));
    EXPECT_EQ(c.pdbHeader.records.size(), c.records.size());
    EXPECT_EQ(c.palmDocHeader.compression, 2u);
    EXPECT_EQ(c.mobiHeader.mobiMagic, QStringLiteral("MOBI"));
    EXPECT_EQ(c.mobiHeader.headerLength, 232);
    EXPECT_EQ(c.mobiHeader.version, 6);
    EXPECT_FALSE(c.mobiHeader.kf8Layout);
    EXPECT_EQ(c.mobiHeader.fullName, book.title);
    EXPECT_EQ(c.mobiHeader.firstTextIndex, 1);
    // A field that this header layout does not have is reported as -1, while orthIndex keeps the
    // stored 0xFFFFFFFF as a positive number. Code that tests for a missing index must not mix up
    // the two.
    EXPECT_EQ(c.mobiHeader.fdstIndex, -1);
    EXPECT_EQ(c.mobiHeader.orthIndex, 4294967295ll);
    // Stops the test here if the record is missing, since the next line dereferences the pointer.
    ASSERT_NE(findExthRecord(c.mobiHeader, ExthHeaderType::author), nullptr);
    EXPECT_EQ(findExthRecord(c.mobiHeader, ExthHeaderType::author)->data, book.author->toUtf8());

    // Record 0 holds the headers, so the text records are 1 to recordCount and the end-of-text
    // record comes right after them.
    const qint64 text = c.palmDocHeader.recordCount;
    for (qint64 i = 1; i <= text; ++i)
        EXPECT_EQ(c.records[i].type, RecordType::content);
    EXPECT_EQ(c.records[text + 1].type, RecordType::endOfText);
    EXPECT_EQ(c.records[c.mobiHeader.ncxIndex].type, RecordType::indx);
    // From imageIndex on, the fixture lays out a font, two images, FLIS and FCIS. The font shows
    // that a record in the image range is classified by its content and not by its position.
    const qint64 first = c.mobiHeader.imageIndex;
    EXPECT_EQ(c.records[first].type, RecordType::unknown); // the font
    EXPECT_EQ(c.records[first + 1].type, RecordType::image);
    EXPECT_EQ(c.records[first + 2].type, RecordType::image);
    EXPECT_EQ(c.records[first + 3].type, RecordType::flis);
    EXPECT_EQ(c.records[first + 4].type, RecordType::fcis);
    // The record list stores offsets without sizes. A record's size comes from the next offset,
    // and for the last one from the file length.
    EXPECT_EQ(c.records.last().size, 4) << "the end-of-file record runs to the end of the file";
    EXPECT_EQ(c.records.last().offset + c.records.last().size, file.size());
}

// Version 8 alone does not select the KF8 layout; the header must also be longer than 232 bytes.
// Otherwise the old fields are used and the KF8 indexes stay at -1.
TEST(MobiContainer, Kf8HeaderUsesItsOwnLayoutOnlyAbove232Bytes)
{
    const Opened kf8 = open(writeKf8(sampleBook()));
    EXPECT_TRUE(kf8.container.mobiHeader.kf8Layout);
    EXPECT_GT(kf8.container.mobiHeader.fdstIndex, 0);
    EXPECT_GT(kf8.container.mobiHeader.skeletonIndex, 0);
    EXPECT_EQ(kf8.container.mobiHeader.firstTextIndex, -1);

    QByteArray file = writeMobi6(sampleBook());
    patch(file, record0(file) + 36, be32(8)); // version 8 with a 232-byte header
    const Opened o = open(file);
    EXPECT_EQ(o.container.mobiHeader.version, 8);
    EXPECT_FALSE(o.container.mobiHeader.kf8Layout);
    EXPECT_EQ(o.container.mobiHeader.firstTextIndex, 1);
    EXPECT_EQ(o.container.mobiHeader.fdstIndex, -1);
    EXPECT_EQ(o.container.mobiHeader.fragmentIndex, -1);
    EXPECT_EQ(o.container.mobiHeader.skeletonIndex, -1);
    EXPECT_EQ(o.container.mobiHeader.guideIndex, -1);
}

// Type 2 is accepted whatever the magic says, while type 3 also needs the magic MOBI. Each case
// patches a fresh file, at 16 for the magic and 24 for the type.
TEST(MobiContainer, MagicAndTypeRules)
{
    struct Case {
        quint32 type;
        const char *magic;
        const char *error; // nullptr: accepted
    } cases[] = {
        {2, "XXXX", nullptr},
        {3, "MOBI", nullptr},
        {3, "XXXX", "Unsupported MOBI type: 3 magic: XXXX"},
    };
    for (const Case &c : cases) {
        QByteArray file = writeMobi6(sampleBook());
        patch(file, record0(file) + 16, QByteArray(c.magic));
        patch(file, record0(file) + 24, be32(c.type));
        EXPECT_EQ(errorOf(file), c.error ? c.error : "no error") << c.type << c.magic;
    }
}

TEST(MobiContainer, FaultyFieldsAndRecordLists)
{
    // One change to a good file and the expected outcome. Only the start of the error is compared,
    // because range errors go on with details of the read.
    struct Case {
        const char *name;
        std::function<void(QByteArray &)> change;
        const char *errorStart; // nullptr: accepted
    };
    // Offsets after record0 include the 16-byte PalmDOC header, so the EXTH block behind a
    // 232-byte header starts at 16 + 232 = 248. Offsets from 78 address the record list: 78 + 8 *
    // 2 is the entry of record 2.
    const Case cases[] = {
        {"exth flag clear", [](QByteArray &f) { patch(f, record0(f) + 128, be32(0)); }, nullptr},
        {"no title", [](QByteArray &f) { patch(f, record0(f) + 84, be32(0)); }, nullptr},
        {"unknown encoding", [](QByteArray &f) { patch(f, record0(f) + 28, be32(7)); }, nullptr},
        {"title outside record 0", [](QByteArray &f) { patch(f, record0(f) + 84, be32(0x7FFFFFF0)); }, "RangeError"},
        {"bad exth", [](QByteArray &f) { patch(f, record0(f) + 248, QByteArray("EXTX")); },
         "EXTHHeader parse error. invalid magic: EXTX"},
        {"decreasing offsets", [](QByteArray &f) { patch(f, 78 + 8 * 2, be32(100)); }, "Invalid PDB record offset"},
        {"offset past the file", [](QByteArray &f) { patch(f, 78 + 8 * 3, be32(0x7FFFFFFF)); }, "Invalid PDB record offset"},
        {"record list past the file", [](QByteArray &f) { f.truncate(120); }, "Read file error. Position: 78"},
        {"short record 0", [](QByteArray &f) {
             // Record 0 ends after the PalmDOC header and 100 header bytes.
             const qint64 r1 = record0(f) + 116;
             // Record 0 ends where record 1 begins, so moving the second list entry is enough to
             // shorten it.
             patch(f, 78 + 8, be32(quint32(r1)));
         },
         "RangeError"},
    };
    for (const Case &c : cases) {
        QByteArray file = writeMobi6(sampleBook());
        c.change(file);
        const std::string error = errorOf(file);
        // rfind with position 0 can match at the start alone, so a result of 0 means that the
        // error begins with errorStart.
        if (c.errorStart)
            EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << c.name << ": " << error;
        else
            EXPECT_EQ(error, "no error") << c.name;
    }
    // The three patches pile up on one file, which is parsed again after each, so the later checks
    // also run without EXTH records and then without a title.
    QByteArray file = writeMobi6(sampleBook());
    patch(file, record0(file) + 128, be32(0));
    EXPECT_TRUE(open(file).container.mobiHeader.exthRecords.isEmpty());
    patch(file, record0(file) + 84, be32(0));
    EXPECT_EQ(open(file).container.mobiHeader.fullName, QString());
    // The header reader falls back to UTF-8 for an encoding it does not know, while the conversion
    // function itself throws for the same value.
    patch(file, record0(file) + 28, be32(7));
    EXPECT_EQ(open(file).container.mobiHeader.textEncoding, MobiEncoding::utf8);
    EXPECT_THROW(mobiEncodingFromValue(7), AppError);
}

TEST(MobiContainer, EncryptedBookIsRefused)
{
    TestBook book = sampleBook();
    book.encrypted = true;
    // Checks the exception type directly, because errorOf would keep the text and lose the type.
    EXPECT_THROW(open(writeMobi6(book)), ImportError);
}

TEST(MobiContainer, ImageMagics)
{
    // The number of bytes that matter varies: ffd9 is enough with two, while 974a4232 and 974a4233
    // differ in the fourth. A single byte is too short to match and gives false.
    struct Case {
        QByteArray head;
        bool image;
    } cases[] = {
        {"GIF8", true},   {QByteArray::fromHex("89504e47"), true}, {QByteArray::fromHex("ffd8ffe0"), true},
        {QByteArray::fromHex("ffd9"), true}, {"BM..", true}, {"MM..", true}, {"II..", true}, {"8BPS", true},
        {"P4..", true},   {"P7..", false}, {QByteArray::fromHex("974a4232"), true},
        {QByteArray::fromHex("974a4233"), false}, {"FONT", false}, {"G", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isImageMagic(c.head), c.image) << c.head.toHex().toStdString();
}

TEST(MobiContainer, ExthTypesCarryTheirNumbers)
{
    EXPECT_EQ(exthTypeNumber(ExthHeaderType::author), 100u);
    EXPECT_EQ(exthTypeNumber(ExthHeaderType::description), 103u);
    EXPECT_EQ(exthTypeNumber(ExthHeaderType::coverOffset), 201u);
    EXPECT_EQ(exthTypeNumber(ExthHeaderType::kf8Boundary), 121u);
    EXPECT_EQ(exthTypeNumber(ExthHeaderType::inMemory547), 547u);
    EXPECT_EQ(exthTypeFromValue(524), ExthHeaderType::language);
    // A number without an enumerator gives an empty optional and does not throw, so a caller can
    // pass over it.
    EXPECT_EQ(exthTypeFromValue(120), std::nullopt);
}

} // namespace
