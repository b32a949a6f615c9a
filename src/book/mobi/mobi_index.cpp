/*
 * Reads a MOBI index, which spans several records, into labelled entries with numbered tags, and
 * turns such an index into table-of-contents rows. The two public readers only supply records by
 * number, and readIndex does the work. The header record comes first because its tag and label
 * tables are needed to decode the entries, and its counts say where the entry records end and the
 * CNCX string records begin. readNcxEntries then picks tag values by number and looks up their
 * strings in the CNCX map.
 */
#include "book/mobi/mobi_index.h"

#include "app/core/text_codec.h"

#include <algorithm>
#include <functional>

namespace {

struct IndexHeader {
    qint64 headerLength = 0;
    qint64 entryRecordCount = 0;
    qint64 cncxRecordCount = 0;
    TagTable tags;
    OrdtTables ordt;
};

QString magicText(const QByteArray &bytes) { return QString::fromUtf8(bytes); }

void checkIndxMagic(RecordReader &r)
{
    const QByteArray magic = r.readBytes(4);
    if (magic != "INDX")
        throw AppError(QStringLiteral("Invalid INDX identifier: ") + magicText(magic));
}

int bitCount(quint8 v)
{
    int n = 0;
    for (; v; v >>= 1)
        n += v & 1;
    return n;
}

// The reader must stand on the TAGX magic. The section length includes 12 bytes of magic, length
// and control byte count, and each row takes 4 more, so a length of 32 means five rows. The number
// of rows with an end flag must match the control byte count.
TagTable readTagTable(RecordReader &r)
{
    TagTable t;
    r.skip(4);
    const qint64 sectionLength = r.readUInt(4);
    if (sectionLength < 12)
        throw AppError(QStringLiteral("INDX record too short: %1").arg(sectionLength));
    t.controlByteCount = r.readUInt(4);
    const qint64 rowBytes = sectionLength - 12;
    if (r.length() < r.position() + rowBytes)
        throw AppError(QStringLiteral("INDX record too long: %1").arg(rowBytes));
    int ends = 0;
    for (qint64 i = 0; i < rowBytes / 4; ++i) {
        TagxEntry e;
        e.tag = r.readByte();
        e.valuesPerEntry = r.readByte();
        e.mask = r.readByte();
        e.endFlag = r.readByte();
        if (e.endFlag != 0)
            ++ends;
        t.entries.append(e);
    }
    if (ends != t.controlByteCount)
        throw AppError(QStringLiteral("Wrong count of control bytes: %1 != %2").arg(ends).arg(t.controlByteCount));
    t.tagCount = int(t.entries.size());
    return t;
}

// A table without its ORDT magic is not filled in. Without ORDT2, decodeLabel takes label bytes
// unchanged.
void readOrdtTables(RecordReader &r, OrdtTables &o)
{
    if (r.hasMagicAt(o.ordt1Offset, "ORDT")) {
        r.seek(o.ordt1Offset + 4);
        if (r.length() < r.position() + o.count)
            throw AppError(QStringLiteral("ORDT1 section too long: %1").arg(o.count));
        QList<int> values;
        for (qint64 i = 0; i < o.count; ++i)
            values.append(r.readByte());
        o.ordt1 = values;
    }
    if (r.hasMagicAt(o.ordt2Offset, "ORDT")) {
        r.seek(o.ordt2Offset + 4);
        if (r.length() < r.position() + 2 * o.count)
            throw AppError(QStringLiteral("ORDT2 section too long: %1").arg(o.count));
        QList<int> values;
        for (qint64 i = 0; i < o.count; ++i)
            values.append(int(r.readUInt(2)));
        o.ordt2 = values;
    }
}

IndexHeader readIndexHeader(RecordReader &r)
{
    IndexHeader h;
    checkIndxMagic(r);
    h.headerLength = r.readUInt(4);
    if (h.headerLength == 0)
        throw AppError(QStringLiteral("Invalid INDX indx length: 0"));
    // Values that are dropped still have to be read, as each read moves the cursor to the next
    // field.
    r.readUInt(4); // index type
    r.skip(8);
    r.readUInt(4); // IDXT offset
    h.entryRecordCount = r.readUInt(4);
    if (h.entryRecordCount > 10000)
        throw AppError(QStringLiteral("Too many index entries: %1").arg(h.entryRecordCount));
    r.readUInt(4); // encoding
    r.readUInt(4); // language
    const qint64 total = r.readUInt(4);
    if (total > 10000)
        throw AppError(QStringLiteral("Too many total index entries: %1").arg(total));
    r.readUInt(4); // ORDT offset
    r.readUInt(4); // LIGT offset
    r.readUInt(4); // LIGT count
    h.cncxRecordCount = r.readUInt(4);
    if (h.cncxRecordCount > 10000)
        throw AppError(QStringLiteral("Too many CNCX records: %1").arg(h.cncxRecordCount));
    if (h.headerLength >= 180) {
        const qint64 type = r.uintAt(164, 4);
        h.ordt.count = r.uintAt(168, 4);
        h.ordt.ordt1Offset = r.uintAt(172, 4);
        h.ordt.ordt2Offset = r.uintAt(176, 4);
        // Tables that would reach past the header are ignored: a zero count keeps readOrdtTables
        // from being called.
        if ((type != 0 ? 2 : 1) * h.ordt.count + h.ordt.ordt1Offset > h.headerLength
            || 2 * h.ordt.count + h.ordt.ordt2Offset > h.headerLength) {
            h.ordt.count = 0;
            h.ordt.ordt1Offset = 0;
            h.ordt.ordt2Offset = 0;
        }
    }
    // The tag table is looked for right after the header. Without it, entries carry a label and no
    // tags.
    r.seek(h.headerLength);
    if (r.hasMagic("TAGX"))
        h.tags = readTagTable(r);
    if (h.ordt.count > 0)
        readOrdtTables(r, h.ordt);
    return h;
}

// Keys combine the record number and the offset of the string's length prefix: a string at offset
// 0x20 of record 1 gets 0x10020. A zero byte where a length should start ends the record.
void readCncxRecord(const QByteArray &bytes, qint64 j, QMap<qint64, QString> &cncx)
{
    RecordReader r(bytes);
    while (r.position() < r.length() && r.byteAt(r.position()) != 0) {
        const qint64 p = r.position();
        const qint64 n = r.readVarint();
        cncx.insert(j * 0x10000 + p, r.readText(n));
    }
}

// With ORDT2, each label byte is an index into the table, and the value found must itself fit a
// byte because the result is decoded as UTF-8. If entry 5 holds 0x41, byte 5 becomes "A".
QString decodeLabel(const QByteArray &bytes, const OrdtTables &ordt)
{
    QByteArray raw = bytes;
    if (ordt.ordt2) {
        const QList<int> &table = *ordt.ordt2;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            const int b = quint8(bytes[i]);
            if (b >= table.size())
                throw MobiRangeError(QStringLiteral("RangeError: label byte %1 beyond the ORDT2 table").arg(b));
            if (table[b] > 0xFF)
                throw AppError(QStringLiteral("FormatException: ORDT2 value %1 is no UTF-8 byte").arg(table[b]));
            raw[i] = char(table[b]);
        }
    }
    std::optional<QString> label = textcodec::decodeStrict(raw, "UTF-8");
    if (!label)
        throw AppError(QStringLiteral("FormatException: Invalid UTF-8 byte in index label"));
    return *label;
}

// One of the two measures is set and the other stays -1. The row points into the header's tag
// table, which must outlive this.
struct PendingTag {
    const TagxEntry *row;
    qint64 groups = -1;     // known number of value groups
    qint64 byteLength = -1; // or the byte length of an open value list
};

// An entry holds a length-prefixed label, the control bytes, the byte lengths of open lists and
// then the values. Those lengths all come before the first value, so one pass over the tag table
// collects what to read and a second reads it in the same order.
IndexEntry decodeIndexEntry(RecordReader &r, qint64 start, qint64 end, const IndexHeader &h)
{
    if (start < 0 || start > end)
        throw MobiRangeError(QStringLiteral("RangeError: index entry bounds %1..%2").arg(start).arg(end));
    r.seek(start);
    if (end >= r.length())
        throw AppError(QStringLiteral("Entry length too long: %1").arg(end - start));
    IndexEntry e;
    const qint64 labelLength = r.readByte();
    e.label = decodeLabel(r.readBytes(labelLength), h.ordt);
    const qint64 control = r.position();
    r.skip(h.tags.controlByteCount);
    if (h.tags.entries.isEmpty())
        return e;
    QList<PendingTag> pending;
    qint64 c = control;
    for (const TagxEntry &row : h.tags.entries) {
        // A row with end flag 1 has no values; it moves on to the next control byte for the rows
        // after it.
        if (row.endFlag == 1) {
            ++c;
            continue;
        }
        quint8 v = r.byteAt(c) & row.mask;
        if (v == 0)
            continue;
        PendingTag t{&row};
        // When all bits of a wider mask are set, the control byte holds no count and a byte length
        // follows instead.
        if (v == row.mask && bitCount(row.mask) > 1) {
            t.byteLength = r.readVarint();
        } else if (v == row.mask) {
            t.groups = 1;
        } else {
            // Shifts the masked bits down to a plain count: mask 0x0C with v 0x08 gives 2 groups.
            // The loop ends because a nonzero v implies a nonzero mask.
            quint8 mask = row.mask;
            while ((mask & 1) == 0) {
                mask >>= 1;
                v >>= 1;
            }
            t.groups = v;
        }
        pending.append(t);
    }
    for (const PendingTag &t : pending) {
        IndexTag tag;
        tag.tag = t.row->tag;
        if (t.groups >= 0) {
            // Two groups of three values mean six varints; reading stops at 100.
            const qint64 count = t.groups * t.row->valuesPerEntry;
            for (qint64 i = 0; i < count && tag.values.size() < 100; ++i)
                tag.values.append(r.readVarint());
        } else {
            const qint64 begin = r.position();
            while (r.position() - begin < t.byteLength && tag.values.size() < 100)
                tag.values.append(r.readVarint());
        }
        // Storing no empty tag lets readNcxEntries take the first value without a check.
        if (!tag.values.isEmpty()) {
            e.tags.append(tag);
            ++e.tagCount;
        }
    }
    return e;
}

void readIndexEntryRecord(const QByteArray &bytes, const IndexHeader &h, QList<IndexEntry> &entries)
{
    RecordReader r(bytes);
    checkIndxMagic(r);
    if (r.readUInt(4) == 0)
        throw AppError(QStringLiteral("Invalid INDX indx length: 0"));
    r.readUInt(4);
    r.skip(8);
    const qint64 idxt = r.readUInt(4);
    const qint64 count = r.readUInt(4);
    if (count > 10000)
        throw AppError(QStringLiteral("Too many index entries: %1").arg(count));
    if (idxt == 0)
        throw AppError(QStringLiteral("Missing IDXT offset"));
    r.seek(idxt);
    const QByteArray magic = r.readBytes(4);
    if (magic != "IDXT")
        throw AppError(QStringLiteral("Invalid IDXT identifier: ") + magicText(magic));
    QList<qint64> offsets;
    for (qint64 i = 0; i < count; ++i)
        offsets.append(r.readUInt(2));
    // The last entry ends where the IDXT section starts. Offsets 192 and 210 with IDXT at 240 give
    // entries 192 to 210 and 210 to 240.
    offsets.append(idxt);
    // The limit counts the entries of earlier records too, and is tested before decoding this
    // record's.
    if (entries.size() + count > kMaxIndexEntries)
        throw AppError(QStringLiteral("Too many index entries: %1").arg(entries.size() + count));
    for (qint64 i = 0; i < count; ++i)
        entries.append(decodeIndexEntry(r, offsets[i], offsets[i + 1], h));
}

// Record 0 is the header, records 1 to N hold entries and the CNCX records follow: with three
// entry records, the first CNCX record is number 4.
MobiIndex readIndex(const std::function<QByteArray(qint64)> &record)
{
    RecordReader header(record(0));
    const IndexHeader h = readIndexHeader(header);
    MobiIndex index;
    index.entryRecordCount = h.entryRecordCount;
    index.cncxRecordCount = h.cncxRecordCount;
    for (qint64 j = 0; j < h.cncxRecordCount; ++j)
        readCncxRecord(record(h.entryRecordCount + 1 + j), j, index.cncx);
    for (qint64 k = 1; k <= h.entryRecordCount; ++k)
        readIndexEntryRecord(record(k), h, index.entries);
    return index;
}

} // namespace

const IndexTag *IndexEntry::tag(int number) const
{
    for (const IndexTag &t : tags) {
        if (t.tag == number)
            return &t;
    }
    return nullptr;
}

QString MobiToc::toString() const
{
    return QStringLiteral("MobiToc{name: ") + name + QStringLiteral(", pos: %1, len: %2, noffs: %3, text: ").arg(pos).arg(len).arg(noffs)
        + text + QStringLiteral(", hlvl: %1, kind: ").arg(hlvl) + kind + QStringLiteral(", posFid: ")
        + (posFid ? QString::number(*posFid) : QStringLiteral("null"))
        + QStringLiteral(", parent: %1, child1: %2, childn: %3, num: %4}").arg(parent).arg(child1).arg(childn).arg(num);
}

MobiIndex readMobiIndex(const MobiContainer &container, qint64 headerRecord)
{
    return readIndex([&](qint64 k) { return container.recordBytes(headerRecord + k); });
}

MobiIndex readMobiIndexFromRecords(const QList<QByteArray> &records)
{
    return readIndex([&](qint64 k) {
        if (k < 0 || k >= records.size())
            throw MobiRangeError(QStringLiteral("RangeError: index record %1 is outside 0..%2").arg(k).arg(records.size()));
        return records[k];
    });
}

QList<MobiToc> readNcxEntries(const MobiIndex &index)
{
    QList<MobiToc> out;
    for (const IndexEntry &e : index.entries) {
        MobiToc t;
        t.name = e.label;
        // Taken before the sort, so num keeps the entry's place in the index, not in the returned
        // list.
        t.num = int(out.size());
        auto first = [&e](int number) -> std::optional<qint64> {
            const IndexTag *tag = e.tag(number);
            return tag ? std::optional<qint64>(tag->values.first()) : std::nullopt;
        };
        if (auto v = first(1))
            t.pos = *v;
        if (auto v = first(2))
            t.len = *v;
        if (auto v = first(3)) {
            t.noffs = *v;
            // A string missing from the CNCX map gets a placeholder instead of failing the whole
            // read.
            t.text = index.cncx.value(*v, QStringLiteral("Unknown Text"));
        }
        if (auto v = first(4))
            t.hlvl = *v;
        if (auto v = first(5))
            t.kind = index.cncx.value(*v, QStringLiteral("Unknown Kind"));
        // Stays empty when the tag is absent, which differs from a value of 0.
        t.posFid = first(6);
        if (auto v = first(21))
            t.parent = *v;
        if (auto v = first(22))
            t.child1 = *v;
        if (auto v = first(23))
            t.childn = *v;
        out.append(t);
    }
    // The sort is stable, so entries that share a position keep their index order.
    std::stable_sort(out.begin(), out.end(), [](const MobiToc &a, const MobiToc &b) { return a.pos < b.pos; });
    return out;
}
