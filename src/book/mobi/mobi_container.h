#pragma once

#include "app/core/app_enums.h"
#include "book/mobi/mobi_io.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class MobiDecompressor;

struct PDBRecord {
    qint64 offset = 0;
    quint32 attributes = 0;
    quint32 uniqueId = 0;
    qint64 size = 0;

    QString toString() const;
};

struct PDBHeader {
    QString name;
    quint32 attributes = 0;
    quint32 version = 0;
    quint32 creationDate = 0;
    quint32 modificationDate = 0;
    quint32 lastBackupDate = 0;
    quint32 modificationNumber = 0;
    quint32 appInfoId = 0;
    quint32 sortInfoId = 0;
    QString type;
    QString creator;
    quint32 uniqueIdSeed = 0;
    quint32 nextRecordListId = 0;
    quint32 recordCount = 0;
    QList<PDBRecord> records;

    QString toString() const;
};

struct PalmDocHeader {
    quint32 compression = 0;
    quint32 unused0 = 0;
    quint32 textLength = 0;
    quint32 recordCount = 0;
    quint32 recordSize = 0;
    quint32 encryptionType = 0;
    quint32 unused1 = 0;

    QString toString() const;
};

// 1252, 65001, 65002; anything else throws AppError "Unknown MobiEncoding value: <v>".
MobiEncoding mobiEncodingFromValue(quint32 value);
std::optional<MobiEncoding> mobiEncodingFromValueOrNull(quint32 value);
QString mobiEncodingName(MobiEncoding encoding);

// The EXTH record type number of a value.
quint32 exthTypeNumber(ExthHeaderType type);
std::optional<ExthHeaderType> exthTypeFromValue(quint32 value);

struct ExthRecord {
    quint32 type = 0;
    quint32 dataLength = 0;
    QByteArray data;
};

struct MobiHeader {
    QString mobiMagic;
    qint64 headerLength = 0;
    qint64 mobiType = 0;
    MobiEncoding textEncoding = MobiEncoding::utf8;
    qint64 uid = 0;
    qint64 version = 0;
    qint64 orthIndex = 0;
    qint64 inflIndex = 0;
    qint64 namesIndex = 0;
    qint64 keysIndex = 0;
    QList<qint64> extraIndices;
    qint64 nonTextIndex = 0;
    qint64 fullNameOffset = 0;
    qint64 fullNameLength = 0;
    qint64 locale = 0;
    qint64 dictInputLang = 0;
    qint64 dictOutputLang = 0;
    qint64 minVersion = 0;
    qint64 imageIndex = 0; // the first resource record
    qint64 huffRecIndex = 0;
    qint64 huffRecCount = 0;
    qint64 datpRecIndex = 0;
    qint64 datpRecCount = 0;
    qint64 exthFlags = 0;
    qint64 drmOffset = 0;
    qint64 drmCount = 0;
    qint64 drmSize = 0;
    qint64 drmFlags = 0;
    qint64 firstTextIndex = -1;
    qint64 lastTextIndex = -1;
    qint64 fdstIndex = -1;
    qint64 fdstSectionCount = 0;
    qint64 fcisIndex = 0;
    qint64 fcisCount = 0;
    qint64 flisIndex = 0;
    qint64 flisCount = 0;
    qint64 srcsIndex = 0;
    qint64 srcsCount = 0;
    qint64 extraFlags = 0;
    qint64 ncxIndex = 0;
    qint64 fragmentIndex = -1;
    qint64 skeletonIndex = -1;
    qint64 datpIndex = 0;
    qint64 guideIndex = -1;
    bool kf8Layout = false;
    QString fullName;
    QList<ExthRecord> exthRecords;

    QString toString() const;
};

QString recordTypeName(RecordType type);

struct MobiRecord {
    qint64 offset = 0;
    qint64 size = 0;
    RecordType type = RecordType::unknown;

    QString toString() const;
};

struct MobiContainer {
    MobiHeader mobiHeader;
    PDBHeader pdbHeader;
    PalmDocHeader palmDocHeader;
    QList<MobiRecord> records;
    std::shared_ptr<MobiDecompressor> decompressor;
    qint64 textLength = 0;
    const BookFileHandle *handle = nullptr;

    // Throws MobiRangeError outside the record list.
    const MobiRecord &recordAt(qint64 index) const;
    RecordReader recordReader(qint64 index) const;
    QByteArray recordBytes(qint64 index) const { return recordReader(index).data(); }
};

// Decodes text of the book (EXTH strings, title, HTML) with its encoding, replacing malformed
// bytes. UTF-16 books are not supported by the text pipeline and are read as UTF-8.
QString decodeBookText(const QByteArray &bytes, MobiEncoding encoding);

PDBHeader readPdbHeader(FileCursor &cursor, qint64 fileLength);
PalmDocHeader readPalmDocHeader(RecordReader &reader);
MobiHeader readMobiHeader(RecordReader &reader);
QList<ExthRecord> readExthHeader(RecordReader &reader);
bool isImageMagic(const QByteArray &head);
MobiRecord classifyRecord(const MobiContainer &container, const BookFileHandle &handle, int index);
// PDB header, record 0 headers and the kind of every record; refuses encrypted books with
// ImportError. The decompressor and text length are left for the caller.
MobiContainer readMobiContainer(const BookFileHandle &handle);
const ExthRecord *findExthRecord(const MobiHeader &header, ExthHeaderType type);
// The record of resource number 1 (images, fonts, ...): the header's first resource record, or
// the first image record when the header names none.
qint64 firstResourceRecord(const MobiContainer &container);
