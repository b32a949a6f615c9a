/*
 * Reads the structure of a MOBI file: the Palm database header with its record list, then the
 * PalmDoc, MOBI and EXTH headers in record 0, and finally a type for each record.
 * readMobiContainer runs these steps in that order, because each needs results from earlier ones.
 * The three header readers for record 0 share one RecordReader and depend on the position the
 * previous one left. The resulting container keeps a plain pointer to the open file, which
 * recordReader uses to reach record bytes later. The toString methods only produce a text form of
 * the parsed values.
 */
#include "book/mobi/mobi_container.h"

#include "app/core/logger.h"
#include "app/core/text_codec.h"
#include "book/import/import_texts.h"
#include "book/store/import_error.h"

#include <array>

namespace {

const Logger &log() { return Logger::get(QStringLiteral("MobiContainer")); }

// Indexed by the numeric value of ExthHeaderType, so the order here must match the enum: the
// enumerator with value 3 stands for EXTH type 100. A new type has to be added at the same place
// in both, and the array size raised.
constexpr std::array<quint32, 64> kExthNumbers = {
    1,   2,   3,   100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112,
    113, 114, 115, 116, 117, 118, 119, 121, 122, 123, 124, 125, 126, 127, 128, 129,
    200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 300, 401, 402, 403, 404, 405,
    406, 407, 450, 451, 452, 453, 501, 502, 503, 504, 524, 525, 535, 536, 542, 547,
};

// The newline comes before the text, not after it, so callers can chain lines after a heading and
// add the final newline themselves.
QString line(const char *indent, const char *label, const QString &value)
{
    return QLatin1Char('\n') + QLatin1String(indent) + QLatin1String(label) + QStringLiteral(": ") + value;
}

QString num(qint64 v) { return QString::number(v); }

} // namespace

// The strict form, which throws for an unknown number. readMobiHeader uses the other form so that
// it can fall back to UTF-8.
MobiEncoding mobiEncodingFromValue(quint32 value)
{
    if (auto e = mobiEncodingFromValueOrNull(value))
        return *e;
    throw AppError(QStringLiteral("Unknown MobiEncoding value: %1").arg(value));
}

std::optional<MobiEncoding> mobiEncodingFromValueOrNull(quint32 value)
{
    switch (value) {
    case 1252:
        return MobiEncoding::cp1252;
    case 65001:
        return MobiEncoding::utf8;
    case 65002:
        return MobiEncoding::utf16;
    default:
        return std::nullopt;
    }
}

QString mobiEncodingName(MobiEncoding encoding)
{
    switch (encoding) {
    case MobiEncoding::cp1252:
        return QStringLiteral("MobiEncoding.cp1252");
    case MobiEncoding::utf8:
        return QStringLiteral("MobiEncoding.utf8");
    case MobiEncoding::utf16:
        return QStringLiteral("MobiEncoding.utf16");
    }
    return QString();
}

QString decodeBookText(const QByteArray &bytes, MobiEncoding encoding)
{
    // Only cp1252 has its own codec here. utf16 is decoded as UTF-8 too, which is what the warning
    // in readMobiHeader announces.
    return textcodec::decodeLenient(bytes, encoding == MobiEncoding::cp1252 ? QByteArray("windows-1252")
                                                                             : QByteArray("UTF-8"));
}

quint32 exthTypeNumber(ExthHeaderType type) { return kExthNumbers[size_t(type)]; }

// The reverse of exthTypeNumber: 100 is found at index 3 and becomes the enumerator with value 3.
// Numbers outside the table give nothing, so callers must expect types they do not know.
std::optional<ExthHeaderType> exthTypeFromValue(quint32 value)
{
    for (size_t i = 0; i < kExthNumbers.size(); ++i) {
        if (kExthNumbers[i] == value)
            return ExthHeaderType(i);
    }
    return std::nullopt;
}

QString recordTypeName(RecordType type) { return QStringLiteral("RecordType.") + enumName(type); }

QString PDBRecord::toString() const
{
    return QStringLiteral("PDBRecord:\n  Record Offset: %1\n  Unique ID: %2\n  Attributes: %3\n")
        .arg(offset)
        .arg(uniqueId)
        .arg(attributes);
}

QString PDBHeader::toString() const
{
    QString s = QStringLiteral("PDBHeader:\n");
    auto add = [&s](const char *label, const QString &value) {
        s += QStringLiteral("  ") + QLatin1String(label) + QStringLiteral(": ") + value + QLatin1Char('\n');
    };
    add("Name", name);
    add("Attributes", num(attributes));
    add("Version", num(version));
    add("Creation Date", num(creationDate));
    add("Modification Date", num(modificationDate));
    add("Last Backup Date", num(lastBackupDate));
    add("Modification Number", num(modificationNumber));
    add("App Info ID", num(appInfoId));
    add("Sort Info ID", num(sortInfoId));
    add("Type", type);
    add("Creator", creator);
    add("Unique ID Seed", num(uniqueIdSeed));
    add("Next Record List ID", num(nextRecordListId));
    add("Record Count", num(recordCount));
    s += QStringLiteral("  Records: \n");
    for (const PDBRecord &r : records) {
        s += QStringLiteral("    PDBRecord:\n      Record Offset: %1\n      Unique ID: %2\n      Attributes: %3\n")
                 .arg(r.offset)
                 .arg(r.uniqueId)
                 .arg(r.attributes);
    }
    return s;
}

QString PalmDocHeader::toString() const
{
    const char *in = "      ";
    return QStringLiteral("    PalmDocHeader:") + line(in, "Compression", num(compression))
        + line(in, "Unused0", num(unused0)) + line(in, "Text Length", num(textLength))
        + line(in, "Record Count", num(recordCount)) + line(in, "Record Size", num(recordSize))
        + line(in, "Encryption Type", num(encryptionType)) + line(in, "Unused1", num(unused1))
        + QStringLiteral("\n    ");
}

QString MobiHeader::toString() const
{
    const char *in = "      ";
    QStringList extra;
    for (qint64 v : extraIndices)
        extra << num(v);
    QString s = QStringLiteral("    MobiHeader:");
    s += line(in, "mobiMagic", mobiMagic) + line(in, "headerLength", num(headerLength))
        + line(in, "mobiType", num(mobiType)) + line(in, "textEncoding", mobiEncodingName(textEncoding))
        + line(in, "uid", num(uid)) + line(in, "version", num(version)) + line(in, "orthIndex", num(orthIndex))
        + line(in, "inflIndex", num(inflIndex)) + line(in, "namesIndex", num(namesIndex))
        + line(in, "keysIndex", num(keysIndex))
        + line(in, "extraIndices", QLatin1Char('[') + extra.join(QStringLiteral(", ")) + QLatin1Char(']'))
        + line(in, "nonTextIndex", num(nonTextIndex)) + line(in, "fullNameOffset", num(fullNameOffset))
        + line(in, "fullNameLength", num(fullNameLength)) + line(in, "locale", num(locale))
        + line(in, "dictInputLang", num(dictInputLang)) + line(in, "dictOutputLang", num(dictOutputLang))
        + line(in, "minVersion", num(minVersion)) + line(in, "imageIndex", num(imageIndex))
        + line(in, "huffRecIndex", num(huffRecIndex)) + line(in, "huffRecCount", num(huffRecCount))
        + line(in, "datpRecIndex", num(datpRecIndex)) + line(in, "datpRecCount", num(datpRecCount))
        + line(in, "exthFlags", num(exthFlags)) + line(in, "drmOffset", num(drmOffset))
        + line(in, "drmCount", num(drmCount)) + line(in, "drmSize", num(drmSize))
        + line(in, "drmFlags", num(drmFlags)) + line(in, "firstTextIndex", num(firstTextIndex))
        + line(in, "lastTextIndex", num(lastTextIndex)) + line(in, "fdstIndex", num(fdstIndex))
        + line(in, "fdstSectionCount", num(fdstSectionCount)) + line(in, "fcisIndex", num(fcisIndex))
        + line(in, "fcisCount", num(fcisCount)) + line(in, "flisIndex", num(flisIndex))
        + line(in, "flisCount", num(flisCount)) + line(in, "srcsIndex", num(srcsIndex))
        + line(in, "srcsCount", num(srcsCount)) + line(in, "extraFlags", num(extraFlags))
        + line(in, "ncxIndex", num(ncxIndex)) + line(in, "fragmentIndex", num(fragmentIndex))
        + line(in, "skeletonIndex", num(skeletonIndex)) + line(in, "datpIndex", num(datpIndex))
        + line(in, "guideIndex", num(guideIndex)) + line(in, "fullName", fullName) + QStringLiteral("\n    ");
    return s;
}

QString MobiRecord::toString() const
{
    return QStringLiteral("    MobiRecord:\n      Offset: %1\n      Size: %2\n      Type: %3\n    ")
        .arg(offset)
        .arg(size)
        .arg(recordTypeName(type));
}

// Throws for an index outside the list instead of letting it reach QList, whose own access does
// not report the error to the caller.
const MobiRecord &MobiContainer::recordAt(qint64 index) const
{
    if (index < 0 || index >= records.size())
        throw MobiRangeError(QStringLiteral("RangeError: record %1 is outside 0..%2").arg(index).arg(records.size()));
    return records[index];
}

RecordReader MobiContainer::recordReader(qint64 index) const
{
    const MobiRecord &r = recordAt(index);
    // The handle is only set while the file is open; openMobiBook clears it after the conversion.
    if (!handle)
        throw AppError("MOBI container has no open file");
    return handle->rangeReader(r.offset, r.size);
}

// Reads the fields in file order, so the cursor must stand at the start of the header. The fixed
// fields take 78 bytes and the record list follows directly.
PDBHeader readPdbHeader(FileCursor &cursor, qint64 fileLength)
{
    PDBHeader h;
    // Names in old files carry any bytes; they only serve the text form.
    h.name = QString::fromUtf8(cursor.read(32));
    h.attributes = cursor.readUInt(2);
    h.version = cursor.readUInt(2);
    h.creationDate = cursor.readUInt(4);
    h.modificationDate = cursor.readUInt(4);
    h.lastBackupDate = cursor.readUInt(4);
    h.modificationNumber = cursor.readUInt(4);
    h.appInfoId = cursor.readUInt(4);
    h.sortInfoId = cursor.readUInt(4);
    h.type = QString::fromUtf8(cursor.read(4));
    h.creator = QString::fromUtf8(cursor.read(4));
    h.uniqueIdSeed = cursor.readUInt(4);
    h.nextRecordListId = cursor.readUInt(4);
    h.recordCount = cursor.readUInt(2);
    // The whole list in one read, so a count beyond the file fails before anything else.
    const QByteArray list = cursor.read(qint64(h.recordCount) * 8);
    h.records.reserve(h.recordCount);
    qint64 previous = 0;
    for (quint32 i = 0; i < h.recordCount; ++i) {
        // Each entry is 8 bytes: a 4-byte offset, 1 byte of attributes and a 3-byte id. The quint8
        // cast keeps an attribute byte of 0x80 or more from turning negative where char is signed.
        const char *p = list.constData() + i * 8;
        PDBRecord r;
        r.offset = readBigEndian(p, 4);
        r.attributes = quint8(p[4]);
        r.uniqueId = readBigEndian(p + 5, 3);
        // Offsets may repeat but not go back or pass the end of the file. The size calculation
        // below relies on this to never give a negative size; two equal offsets simply make an
        // empty record.
        if (r.offset < previous || r.offset > fileLength)
            throw MobiRangeError(QStringLiteral("Invalid PDB record offset: %1 (record %2, file length %3)")
                                     .arg(r.offset)
                                     .arg(i)
                                     .arg(fileLength));
        previous = r.offset;
        h.records.append(r);
    }
    // The file stores no sizes, so a record runs up to the next offset, and the last one to the
    // end of the file. Offsets 100 and 300 in a file of 450 bytes give sizes 200 and 150.
    for (int i = 0; i < h.records.size(); ++i) {
        const qint64 next = i + 1 < h.records.size() ? h.records[i + 1].offset : fileLength;
        h.records[i].size = next - h.records[i].offset;
    }
    return h;
}

// These fields fill the first 16 bytes of record 0. The reader is left at byte 16, where
// readMobiHeader continues without seeking.
PalmDocHeader readPalmDocHeader(RecordReader &reader)
{
    PalmDocHeader h;
    reader.seek(0);
    h.compression = reader.readUInt(2);
    h.unused0 = reader.readUInt(2);
    h.textLength = reader.readUInt(4);
    h.recordCount = reader.readUInt(2);
    h.recordSize = reader.readUInt(2);
    h.encryptionType = reader.readUInt(2);
    h.unused1 = reader.readUInt(2);
    return h;
}

// Expects the reader at byte 16 of record 0. The fields are read strictly in sequence, so even
// reads whose result is dropped matter: removing one would shift all the fields after it.
MobiHeader readMobiHeader(RecordReader &reader)
{
    MobiHeader h;
    h.mobiMagic = reader.readText(4);
    h.headerLength = reader.readUInt(4);
    h.mobiType = reader.readUInt(4);
    // Type 2 is accepted whatever its magic says; any other type needs the magic MOBI.
    if (h.mobiType != 2 && h.mobiMagic != QLatin1String("MOBI"))
        throw AppError(QStringLiteral("Unsupported MOBI type: %1 magic: ").arg(h.mobiType) + h.mobiMagic);
    const quint32 encoding = reader.readUInt(4);
    // An unknown encoding number does not stop the import; the text is read as UTF-8 and a warning
    // is logged.
    if (auto e = mobiEncodingFromValueOrNull(encoding)) {
        h.textEncoding = *e;
    } else {
        log().warning(QStringLiteral("Unknown MobiEncoding value: %1, reading the text as UTF-8").arg(encoding));
        h.textEncoding = MobiEncoding::utf8;
    }
    if (h.textEncoding == MobiEncoding::utf16)
        log().warning(QStringLiteral("UTF-16 MOBI text is read as UTF-8"));
    h.uid = reader.readUInt(4);
    h.version = reader.readUInt(4);
    // Decides how several later fields are understood. Version 8 alone is not enough, since a
    // header of 232 bytes ends before the fragment, skeleton and guide fields.
    h.kf8Layout = h.version == 8 && h.headerLength > 232;
    h.orthIndex = reader.readUInt(4);
    h.inflIndex = reader.readUInt(4);
    h.namesIndex = reader.readUInt(4);
    h.keysIndex = reader.readUInt(4);
    for (int i = 0; i < 6; ++i)
        h.extraIndices.append(reader.readUInt(4));
    h.nonTextIndex = reader.readUInt(4);
    h.fullNameOffset = reader.readUInt(4);
    h.fullNameLength = reader.readUInt(4);
    h.locale = reader.readUInt(4);
    h.dictInputLang = reader.readUInt(4);
    h.dictOutputLang = reader.readUInt(4);
    h.minVersion = reader.readUInt(4);
    h.imageIndex = reader.readUInt(4);
    h.huffRecIndex = reader.readUInt(4);
    h.huffRecCount = reader.readUInt(4);
    h.datpRecIndex = reader.readUInt(4);
    h.datpRecCount = reader.readUInt(4);
    h.exthFlags = reader.readUInt(4);
    reader.skip(32);
    reader.readUInt(4);
    h.drmOffset = reader.readUInt(4);
    h.drmCount = reader.readUInt(4);
    h.drmSize = reader.readUInt(4);
    h.drmFlags = reader.readUInt(4);
    reader.skip(8);
    // The same four bytes hold either one 32-bit index or two 16-bit ones. Both branches consume
    // four bytes, so the fields that follow stay aligned.
    if (h.kf8Layout) {
        h.fdstIndex = reader.readUInt(4);
    } else {
        h.firstTextIndex = reader.readUInt(2);
        h.lastTextIndex = reader.readUInt(2);
    }
    h.fdstSectionCount = reader.readUInt(4);
    h.fcisIndex = reader.readUInt(4);
    h.fcisCount = reader.readUInt(4);
    h.flisIndex = reader.readUInt(4);
    h.flisCount = reader.readUInt(4);
    reader.skip(8);
    reader.readUInt(4);
    h.srcsIndex = reader.readUInt(4);
    h.srcsCount = reader.readUInt(4);
    reader.readUInt(4);
    h.extraFlags = reader.readUInt(4);
    h.ncxIndex = reader.readUInt(4);
    // These start at byte 248 of record 0, which is 16 + 232, just past the end of a 232-byte
    // header. There the bytes belong to whatever follows the header, so they are read to keep the
    // position but stored only for the KF8 layout.
    const quint32 fragment = reader.readUInt(4);
    const quint32 skeleton = reader.readUInt(4);
    h.datpIndex = reader.readUInt(4);
    const quint32 guide = reader.readUInt(4);
    if (h.kf8Layout) {
        h.fragmentIndex = fragment;
        h.skeletonIndex = skeleton;
        h.guideIndex = guide;
    }
    for (int i = 0; i < 4; ++i)
        reader.readUInt(4);
    // The name lies outside the fixed fields, at an offset within record 0. It is decoded with the
    // encoding chosen above, and a zero offset or length leaves it unset.
    if (h.fullNameLength > 0 && h.fullNameOffset > 0)
        h.fullName = decodeBookText(reader.bytesAt(h.fullNameOffset, h.fullNameLength), h.textEncoding);
    // headerLength counts from byte 16, so a length of 232 puts the EXTH block at byte 248. The
    // seek is needed because the reads above run to byte 280 whatever the length says.
    reader.seek(h.headerLength + 16);
    // This flag bit says whether an EXTH block is present; without it the record list stays empty.
    if (h.exthFlags & 0x40)
        h.exthRecords = readExthHeader(reader);
    return h;
}

// Expects the reader at the EXTH magic. The loop follows the record count; the block length is
// used only for the check that it covers its own 12 bytes of magic, length and count.
QList<ExthRecord> readExthHeader(RecordReader &reader)
{
    const QString magic = reader.readText(4);
    // Held in a signed 64-bit value so that length - 12 can go below zero and be caught, where an
    // unsigned one would wrap around.
    const qint64 length = reader.readUInt(4);
    const quint32 count = reader.readUInt(4);
    if (magic != QLatin1String("EXTH") || length - 12 < 0)
        throw AppError(QStringLiteral("EXTHHeader parse error. invalid magic: ") + magic
                       + QStringLiteral(", extLength: %1").arg(length - 12));
    QList<ExthRecord> records;
    for (quint32 i = 0; i < count; ++i) {
        ExthRecord r;
        r.type = reader.readUInt(4);
        const qint64 recordLength = reader.readUInt(4);
        // The stored length includes the 8 bytes of type and length, so 20 means 12 bytes of data.
        // Anything below 8 would wrap to a huge size in the unsigned subtraction that follows.
        if (recordLength < 8)
            throw MobiRangeError(QStringLiteral("RangeError: EXTH record length %1 is below 8").arg(recordLength));
        r.dataLength = quint32(recordLength - 8);
        r.data = reader.readBytes(r.dataLength);
        records.append(std::move(r));
    }
    return records;
}

// Recognises images by their first bytes, such as GI for GIF, 0x89 P for PNG and 0xFF 0xD8 for
// JPEG. Two bytes settle these formats; only the last test needs four. Shorter input is never an
// image.
bool isImageMagic(const QByteArray &head)
{
    if (head.size() < 2)
        return false;
    // Unsigned copies, because a signed char holding 0x89 would compare as a negative number and
    // never match.
    const quint8 a = quint8(head[0]);
    const quint8 b = quint8(head[1]);
    if ((a == 'G' && b == 'I') || (a == 0x89 && b == 'P') || (a == 0xFF && (b == 0xD8 || b == 0xD9))
        || (a == 'B' && b == 'M') || (a == 'M' && b == 'M') || (a == 'I' && b == 'I') || (a == '8' && b == 'B')
        || (a == 'P' && b >= '1' && b <= '6'))
        return true;
    return head.size() >= 4 && a == 0x97 && b == 'J' && head[2] == 'B' && head[3] == '2';
}

// Tests position first and content second, so the order of the checks matters. palmDocHeader must
// already be filled in, since its record count sets the range of text records.
MobiRecord classifyRecord(const MobiContainer &container, const BookFileHandle &handle, int index)
{
    const PDBRecord &pdb = container.pdbHeader.records[index];
    MobiRecord r;
    r.offset = pdb.offset;
    r.size = pdb.size;
    const qint64 textRecords = container.palmDocHeader.recordCount;
    // Text records are known by position alone: with a count of 50 they are records 1 to 50. Their
    // bytes are not examined, because text data could happen to begin like an image or a magic.
    if (index >= 1 && index <= textRecords) {
        r.type = RecordType::content;
        return r;
    }
    // Only the record's own bytes are looked at, so a short record never reads into the next.
    const QByteArray head = handle.reader().readAt(pdb.offset, std::min<qint64>(4, pdb.size));
    // Two zero bytes directly after the last text record mark the end of the text. The size is
    // tested first, so head is not indexed for an empty record.
    if (index == textRecords + 1 && pdb.size == 2 && head[0] == 0 && head[1] == 0) {
        r.type = RecordType::endOfText;
        return r;
    }
    if (isImageMagic(head)) {
        r.type = RecordType::image;
        return r;
    }
    static const std::pair<const char *, RecordType> magics[] = {
        {"INDX", RecordType::indx}, {"FLIS", RecordType::flis}, {"FCIS", RecordType::fcis},
        {"TAGX", RecordType::tagx}, {"FDST", RecordType::fdst}, {"DATP", RecordType::datp},
        {"SRCS", RecordType::srcs}, {"CMET", RecordType::cmet}, {"AUDI", RecordType::audi},
        {"VIDE", RecordType::vide},
    };
    // memcmp reads four bytes, so shorter records skip the table and keep the default type.
    if (head.size() == 4) {
        for (const auto &[magic, type] : magics) {
            if (std::memcmp(head.constData(), magic, 4) == 0) {
                r.type = type;
                return r;
            }
        }
    }
    return r;
}

MobiContainer readMobiContainer(const BookFileHandle &handle)
{
    MobiContainer c;
    // Not owned: the handle must outlive the use of recordReader on this container, or be cleared
    // first as openMobiBook does.
    c.handle = &handle;
    FileCursor cursor = handle.cursor();
    c.pdbHeader = readPdbHeader(cursor, handle.reader().length());
    // An empty list has to be caught here, because first() below requires at least one element.
    if (c.pdbHeader.records.isEmpty())
        throw MobiRangeError(QStringLiteral("RangeError: the book has no record 0"));
    const PDBRecord &first = c.pdbHeader.records.first();
    RecordReader record0 = handle.rangeReader(first.offset, first.size);
    c.palmDocHeader = readPalmDocHeader(record0);
    // Checked before the MOBI header is parsed, so a protected book is reported as such even if
    // the rest of record 0 cannot be read.
    if (c.palmDocHeader.encryptionType != 0)
        throw ImportError(importtexts::drmProtected());
    c.mobiHeader = readMobiHeader(record0);
    c.records.reserve(c.pdbHeader.records.size());
    // Appends one entry per database record in the same order, so an index means the same record
    // in both lists.
    for (int i = 0; i < c.pdbHeader.records.size(); ++i)
        c.records.append(classifyRecord(c, handle, i));
    return c;
}

// Returns the first match, so when a type occurs several times the later ones are ignored. The
// pointer leads into the header's own list and is valid only while that list lives unchanged.
const ExthRecord *findExthRecord(const MobiHeader &header, ExthHeaderType type)
{
    const quint32 number = exthTypeNumber(type);
    for (const ExthRecord &r : header.exthRecords) {
        if (r.type == number)
            return &r;
    }
    return nullptr;
}

// Uses the header's index when it falls inside the record list, and otherwise looks for the first
// image record. For example, 0xFFFFFFFF in a book of 200 records fails the range test and starts
// the search. Index 0 is refused too, as that record holds the headers.
qint64 firstResourceRecord(const MobiContainer &c)
{
    const qint64 first = c.mobiHeader.imageIndex;
    if (first > 0 && first < c.records.size())
        return first;
    for (int i = 0; i < c.records.size(); ++i) {
        if (c.records[i].type == RecordType::image)
            return i;
    }
    // The record count stands for no resource found, so callers must check the bound before
    // indexing.
    return c.records.size();
}
