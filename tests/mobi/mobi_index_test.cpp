/*
 * Checks how MOBI index records are decoded into labelled entries with tag values, into a table of
 * strings, and into a sorted table of contents. An IndexSpec describes the tag table, entries and
 * strings; buildIndexRecords turns it into a header record, entry records and string records,
 * which the index reader then parses. Failure tests change single bytes of such records and
 * compare the error text. In hex values a byte with its high bit set is a complete varint, so 85
 * is 5.
 */
#include "book/mobi/mobi_index.h"
#include "mobi/support/mobi_writer.h"

#include <gtest/gtest.h>

using namespace mobitest;

namespace {

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

std::string errorOf(const QList<QByteArray> &records)
{
    try {
        readMobiIndexFromRecords(records);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no error";
}

// The result is dereferenced without a check, so ask only for tags that the entry really has.
const IndexTag *tagOf(const MobiIndex &index, int entry, int tag) { return index.entries[entry].tag(tag); }

TEST(MobiIndex, ControlBytesSelectValueGroupsAndOpenLengths)
{
    IndexSpec spec;
    // Each row is a tag number, the values per group, a mask for the control byte and an end flag.
    // The last row closes the control byte.
    spec.tagx = {{1, 1, 0x03, 0}, {2, 2, 0x04, 0}, {0, 0, 0, 1}};
    // The control byte comes first. In "one group" 05 & 03 = 1 gives tag 1 one group, the value 7.
    // Then 05 & 04 = 4, shifted down to 1, gives tag 2 one group of two values, 8 and 9. A filled
    // mask of a single bit is therefore just one group, not an open length.
    spec.entries = {
        {"two groups", hex("02") + hex("8586")},              // mask 0x03, value 0x02: 2 groups
        {"open length", hex("03") + hex("82") + hex("8182")}, // value == mask with 2 bits: byte length
        {"one group", hex("05") + hex("87") + hex("8889")},   // tag 1 one group, tag 2 one group of 2
        {"no tags", hex("00")},
    };
    const MobiIndex index = readMobiIndexFromRecords(buildIndexRecords(spec));
    ASSERT_EQ(index.entries.size(), 4);
    EXPECT_EQ(index.entries[0].label, QStringLiteral("two groups"));
    EXPECT_EQ(tagOf(index, 0, 1)->values, (QList<qint64>{5, 6}));
    EXPECT_EQ(tagOf(index, 1, 1)->values, (QList<qint64>{1, 2}));
    EXPECT_EQ(tagOf(index, 2, 1)->values, (QList<qint64>{7}));
    EXPECT_EQ(tagOf(index, 2, 2)->values, (QList<qint64>{8, 9}));
    EXPECT_EQ(index.entries[2].tagCount, 2);
    EXPECT_TRUE(index.entries[3].tags.isEmpty());
}

TEST(MobiIndex, EndFlagMovesToTheNextControlByte)
{
    IndexSpec spec;
    // Both tags use mask 0x01, but the end flag between them moves tag 2 to the second control
    // byte. In 01 01 87 88 each tag gets one value, 7 and 8.
    spec.tagx = {{1, 1, 0x01, 0}, {0, 0, 0, 1}, {2, 1, 0x01, 0}, {0, 0, 0, 1}};
    spec.controlBytes = 2;
    spec.entries = {{"e", hex("0101") + hex("8788")}};
    const MobiIndex index = readMobiIndexFromRecords(buildIndexRecords(spec));
    EXPECT_EQ(tagOf(index, 0, 1)->values, (QList<qint64>{7}));
    EXPECT_EQ(tagOf(index, 0, 2)->values, (QList<qint64>{8}));

    // controlBytes is still 2, but the table now has a single end flag, and the reader refuses the
    // mismatch.
    spec.tagx = {{1, 1, 0x01, 0}, {0, 0, 0, 1}};
    EXPECT_EQ(errorOf(buildIndexRecords(spec)), "Wrong count of control bytes: 1 != 2");
}

TEST(MobiIndex, CncxStringsAreKeyedByRecordAndOffset)
{
    IndexSpec spec;
    spec.tagx = {{3, 1, 0x01, 0}, {0, 0, 0, 1}};
    spec.entries = {{"a", hex("01") + hex("80")}};
    spec.cncxStrings = {"first", "second"};
    QList<QByteArray> records = buildIndexRecords(spec);
    // The header must announce the second string record, which is appended below.
    records[0].replace(52, 4, be32(2)); // two CNCX records
    // Each string follows its varint length, and its key is the string record number times 0x10000
    // plus the offset of that length. The lengths lie at 0, 3, 7 and 10 here, so "tent" has the
    // key 0x1000A. In the first record "first" takes 1 + 5 bytes, which puts "second" at 6.
    records.append(QByteArray("\x82zz\x83zzz\x82zz") + forwardVarint(4) + "tent");
    const MobiIndex index = readMobiIndexFromRecords(records);
    EXPECT_EQ(index.cncx.value(0), QStringLiteral("first"));
    EXPECT_EQ(index.cncx.value(6), QStringLiteral("second"));
    EXPECT_EQ(index.cncx.value(0x10000), QStringLiteral("zz"));
    EXPECT_EQ(index.cncx.value(0x10003), QStringLiteral("zzz"));
    EXPECT_EQ(index.cncx.value(0x1000A), QStringLiteral("tent"));
}

TEST(MobiIndex, NcxEntriesTakeTagsDefaultsAndSortByPosition)
{
    IndexSpec spec;
    // The values of an entry follow the order of these rows, not the tag numbers, so tag 21 is
    // read before tag 6.
    spec.tagx = {{1, 1, 0x01, 0}, {2, 1, 0x02, 0}, {3, 1, 0x04, 0}, {5, 1, 0x08, 0}, {21, 1, 0x10, 0},
                 {6, 2, 0x20, 0}, {0, 0, 0, 1}};
    spec.cncxStrings = {"Title B", "chapter"};
    // Entry b sets all six bits: position 10, length 11, text at 0, kind at 8, parent 0 and the
    // pair 1, 2. The kind is at 8 because "Title B" takes 1 + 7 bytes.
    spec.entries = {
        {"b", hex("3f") + hex("8a") + hex("8b") + hex("80") + hex("88") + hex("80") + hex("8182")},
        {"a", hex("07") + hex("85") + hex("86") + hex("8f")}, // noffs names no string; no kind
        {"c", hex("01") + hex("81")},                         // no text tag at all
    };
    const QList<MobiToc> toc = readNcxEntries(readMobiIndexFromRecords(buildIndexRecords(spec)));
    ASSERT_EQ(toc.size(), 3);
    // Sorting is by position, 1, 5 and 10, which reverses the order c, a, b had in the index. num
    // keeps the original place, so c is still 2.
    EXPECT_EQ(toc[0].name, QStringLiteral("c"));
    EXPECT_EQ(toc[0].num, 2);
    EXPECT_EQ(toc[0].text, QStringLiteral("Unknown Text"));
    EXPECT_EQ(toc[0].len, 0);
    // Without a parent tag the value is -1, because 0 is a real entry number, as b shows.
    EXPECT_EQ(toc[0].parent, -1);
    EXPECT_EQ(toc[1].name, QStringLiteral("a"));
    EXPECT_EQ(toc[1].pos, 5);
    EXPECT_EQ(toc[1].noffs, 15);
    EXPECT_EQ(toc[1].text, QStringLiteral("Unknown Text"));
    EXPECT_EQ(toc[1].kind, QStringLiteral("Unknown Kind"));
    EXPECT_EQ(toc[2].name, QStringLiteral("b"));
    EXPECT_EQ(toc[2].num, 0);
    EXPECT_EQ(toc[2].pos, 10);
    EXPECT_EQ(toc[2].len, 11);
    EXPECT_EQ(toc[2].text, QStringLiteral("Title B"));
    EXPECT_EQ(toc[2].kind, QStringLiteral("chapter"));
    EXPECT_EQ(toc[2].parent, 0);
    EXPECT_EQ(toc[2].posFid, 1);
}

TEST(MobiIndex, OrdtFieldsThatDoNotFitAreIgnored)
{
    IndexSpec spec;
    spec.tagx = {{1, 1, 0x01, 0}, {0, 0, 0, 1}};
    spec.entries = {{"label", hex("01") + hex("81")}};
    QList<QByteArray> records = buildIndexRecords(spec);
    records[0].replace(168, 4, be32(5));   // ORDT count
    records[0].replace(172, 4, be32(190)); // 190 + 5 > header length 192
    records[0].replace(176, 4, be32(100));
    // The label is decoded as if the table were not there; fields that do not fit cause no error.
    EXPECT_EQ(readMobiIndexFromRecords(records).entries[0].label, QStringLiteral("label"));
}

TEST(MobiIndex, EntryRecordLimits)
{
    IndexSpec spec;
    spec.tagx = {{1, 1, 0x01, 0}, {0, 0, 0, 1}};
    const QList<QByteArray> empty = buildIndexRecords(spec); // an entry record without entries
    QList<QByteArray> records{empty[0]};
    // The count must match the number of entry records added below, and 10000 is the highest one
    // accepted.
    records[0].replace(24, 4, be32(10000));
    for (int i = 0; i < 10000; ++i)
        records.append(empty[1]);
    EXPECT_EQ(readMobiIndexFromRecords(records).entries.size(), 0);
    // One more than the limit, with still 10000 entry records present. The message shows that the
    // count is checked before the missing record is read.
    records[0].replace(24, 4, be32(10001));
    EXPECT_EQ(errorOf(records), "Too many index entries: 10001");
}

TEST(MobiIndex, MalformedRecords)
{
    IndexSpec spec;
    spec.tagx = {{1, 1, 0x01, 0}, {0, 0, 0, 1}};
    spec.entries = {{"e", hex("01") + hex("81")}};
    const QList<QByteArray> good = buildIndexRecords(spec);
    // record 0 is the header and record 1 the entries; at is the offset inside that record. The
    // tag table starts at 192, so its length is at 196. It includes 12 header bytes: 8 is too
    // short, and 4000 is reported as 4000 - 12 = 3988.
    struct Case {
        const char *name;
        int record;
        qint64 at;
        QByteArray bytes;
        const char *error;
    } cases[] = {
        {"header magic", 0, 0, "INDY", "Invalid INDX identifier: INDY"},
        {"header length", 0, 4, be32(0), "Invalid INDX indx length: 0"},
        {"total entries", 0, 36, be32(10001), "Too many total index entries: 10001"},
        {"cncx records", 0, 52, be32(10001), "Too many CNCX records: 10001"},
        {"tagx too short", 0, 196, be32(8), "INDX record too short: 8"},
        {"tagx too long", 0, 196, be32(4000), "INDX record too long: 3988"},
        {"entry magic", 1, 0, "XNDX", "Invalid INDX identifier: XNDX"},
        {"missing idxt", 1, 20, be32(0), "Missing IDXT offset"},
        {"idxt magic", 1, 20, be32(192), "Invalid IDXT identifier: "},
        {"entries past the record", 1, 24, be32(3), "RangeError"},
    };
    for (const Case &c : cases) {
        // Starts from the good records each time, so one case cannot affect the next.
        QList<QByteArray> records = good;
        records[c.record].replace(c.at, c.bytes.size(), c.bytes);
        const std::string error = errorOf(records);
        // Compares the beginning alone, since the range and IDXT errors continue with details that
        // depend on the data.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
    }
}

} // namespace
