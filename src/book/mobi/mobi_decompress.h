#pragma once

#include "app/core/app_error.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <memory>
#include <vector>

struct MobiContainer;

enum class CompressionType { none, palmDoc, huffCDic };
// 1, 2, 17480; anything else throws AppError "Unknown CompressionType value: <v>".
CompressionType compressionTypeFromValue(quint32 value);

// A bad HUFF or CDIC record, or a HUFF/CDIC text record that cannot be decoded.
class MobiDecodeError : public AppError {
public:
    MobiDecodeError() : AppError("MobiDecodeError") {}
};

// Decoded bytes of one record are never more than this; real records hold 4096.
inline constexpr qint64 kMaxRecordOutput = 1 << 20;

// The decompressor of compression type none: bytes pass unchanged.
class MobiDecompressor {
public:
    virtual ~MobiDecompressor() = default;
    // The record without its trailing entries; returns a new array.
    virtual QByteArray decompressRecord(const QByteArray &record);
};

class MobiPalmDocDecoder : public MobiDecompressor {
public:
    QByteArray decompressRecord(const QByteArray &record) override;
};

// PalmDOC LZ77: stops quietly at the first malformed instruction; output is capped.
QByteArray decodePalmDoc(const QByteArray &input);

class MobiHuffCdicDecoder : public MobiDecompressor {
public:
    struct CodeEntry {
        int codeLength = 0;
        bool terminal = false;
        quint64 maxCode = 0;
    };
    struct Phrase {
        QByteArray bytes;
        bool expanded = false;
    };

    // Throws MobiDecodeError for a record without the "HUFF" magic.
    void loadHuffRecord(const QByteArray &record);
    // Throws MobiDecodeError for a record without the "CDIC" magic.
    void loadCdicRecord(const QByteArray &record);

    QByteArray decompressRecord(const QByteArray &record) override;

    const std::vector<CodeEntry> &firstByteTable() const { return m_codes; }
    const std::vector<quint64> &minCodes() const { return m_minCodes; }
    const std::vector<quint64> &maxCodes() const { return m_maxCodes; }
    const std::vector<Phrase> &phraseTable() const { return m_phrases; }

    // Phrases may nest; deeper nesting than this is taken for a corrupt dictionary.
    static constexpr int kMaxNesting = 256;
    // Expanded phrases kept for the whole book are limited to this many bytes together.
    static constexpr qint64 kMaxDictionaryBytes = qint64(64) << 20;

private:
    std::vector<CodeEntry> m_codes;
    std::vector<quint64> m_minCodes;
    std::vector<quint64> m_maxCodes;
    std::vector<Phrase> m_phrases;
    std::vector<bool> m_expanding;
    qint64 m_expandedBytes = 0;
};

// The decompressor that record 0's compression field names; loads the HUFF/CDIC tables.
std::shared_ptr<MobiDecompressor> chooseDecompressor(const MobiContainer &container);
