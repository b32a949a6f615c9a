/*
 * Turns the text records of a MOBI book back into bytes, by plain copy, PalmDOC back-references or
 * HUFF/CDIC dictionary codes. chooseDecompressor picks the decoder from the PalmDoc header and,
 * for HUFF/CDIC, loads the code table record and then the dictionary records in order, which must
 * happen before any text is decoded. That decoder expands a dictionary phrase on first use and
 * keeps the result, so its phrase table changes during decoding and later records reuse earlier
 * work. Output sizes are capped against corrupt input.
 */
#include "book/mobi/mobi_decompress.h"

#include "book/mobi/mobi_container.h"
#include "book/mobi/mobi_io.h"

#include <cstring>

CompressionType compressionTypeFromValue(quint32 value)
{
    switch (value) {
    case 1:
        return CompressionType::none;
    case 2:
        return CompressionType::palmDoc;
    case 17480:
        return CompressionType::huffCDic;
    default:
        throw AppError(QStringLiteral("Unknown CompressionType value: %1").arg(value));
    }
}

QByteArray MobiDecompressor::decompressRecord(const QByteArray &record)
{
    if (record.size() > kMaxRecordOutput)
        throw AppError(QStringLiteral("MOBI text record too large: %1 bytes").arg(record.size()));
    return QByteArray(record.constData(), record.size());
}

QByteArray MobiPalmDocDecoder::decompressRecord(const QByteArray &record) { return decodePalmDoc(record); }

QByteArray decodePalmDoc(const QByteArray &input)
{
    const auto *in = reinterpret_cast<const quint8 *>(input.constData());
    const qint64 n = input.size();
    QByteArray out;
    out.reserve(std::min<qint64>(n * 2, kMaxRecordOutput));
    qint64 i = 0;
    while (i < n) {
        if (out.size() > kMaxRecordOutput)
            throw AppError(QStringLiteral("MOBI text record decodes to more than %1 bytes").arg(kMaxRecordOutput));
        const quint8 c = in[i];
        // Values 1 to 8 count the literal bytes that follow: 3 copies the next three unchanged. A
        // run that would pass the end of the input stops decoding and keeps the output so far.
        if (c >= 0x01 && c <= 0x08) {
            if (i + 1 + c > n)
                break;
            out.append(reinterpret_cast<const char *>(in + i + 1), c);
            i += 1 + c;
        } else if (c <= 0x7F) {
            out.append(char(c));
            i += 1;
        } else if (c >= 0xC0) {
            // One byte stands for a space and a character: 0xE1 gives a space and 0x61, "a".
            out.append(' ');
            out.append(char(c ^ 0x80));
            i += 1;
        } else {
            if (i + 2 > n)
                break;
            // Bytes 0x80 to 0xBF start a two-byte back-reference with 11 bits of distance and 3
            // bits of length less 3. For 0x80 0x29, p is 0x8029, so d is 5 and m is 4.
            const quint32 p = (quint32(c) << 8) | in[i + 1];
            const qint64 d = (p >> 3) & 0x7FF;
            const qint64 m = (p & 7) + 3;
            if (d == 0 || d > out.size())
                break;
            // The source may overlap the bytes being written, so k wraps at d: after "ab", a d of
            // 2 and an m of 5 append "ababa".
            const qint64 s = out.size() - d;
            for (qint64 k = 0; k < m; ++k)
                out.append(out.at(s + (k % d)));
            i += 2;
        }
    }
    return out;
}

// Builds the tables in locals and moves them in at the end, so an exception part-way leaves the
// decoder's earlier tables untouched.
void MobiHuffCdicDecoder::loadHuffRecord(const QByteArray &record)
{
    static const char magic[8] = {'H', 'U', 'F', 'F', 0, 0, 0, 0x18};
    if (record.size() < 16 || std::memcmp(record.constData(), magic, 8) != 0)
        throw MobiDecodeError();
    RecordReader r(record);
    const qint64 codeOffset = r.uintAt(8, 4);
    const qint64 lengthOffset = r.uintAt(12, 4);
    std::vector<CodeEntry> codes(256);
    for (int i = 0; i < 256; ++i) {
        const quint64 v = r.uintAt(codeOffset + 4 * i, 4);
        // The low 5 bits are the code length, bit 7 says that this length is final, and the upper
        // 24 bits are the highest code. maxCode is left-aligned to 32 bits with ones below: length
        // 8 and value 0x41 give 0x41FFFFFF.
        CodeEntry &e = codes[i];
        e.codeLength = int(v & 0x1F);
        e.terminal = (v & 0x80) != 0;
        e.maxCode = (((v >> 8) + 1) << (32 - e.codeLength)) - 1;
    }
    std::vector<quint64> minCodes(33, 0);
    std::vector<quint64> maxCodes(33, 0);
    for (int c = 1; c <= 32; ++c) {
        const quint64 low = r.uintAt(lengthOffset + 8 * (c - 1), 4);
        const quint64 high = r.uintAt(lengthOffset + 8 * (c - 1) + 4, 4);
        minCodes[c] = low << (32 - c);
        maxCodes[c] = ((high + 1) << (32 - c)) - 1;
    }
    m_codes = std::move(codes);
    m_minCodes = std::move(minCodes);
    m_maxCodes = std::move(maxCodes);
}

void MobiHuffCdicDecoder::loadCdicRecord(const QByteArray &record)
{
    static const char magic[8] = {'C', 'D', 'I', 'C', 0, 0, 0, 0x10};
    if (record.size() < 16 || std::memcmp(record.constData(), magic, 8) != 0)
        throw MobiDecodeError();
    RecordReader r(record);
    const qint64 phrases = r.uintAt(8, 4);
    const qint64 bits = r.uintAt(12, 4);
    const qint64 room = bits >= 63 ? 0 : (qint64(1) << bits);
    // The phrase total covers all CDIC records together, while one record holds at most 2^bits.
    // With a total of 2500 and 10 bits, three records give 1024, 1024 and 452.
    const qint64 n = std::min(room, phrases - qint64(m_phrases.size()));
    for (qint64 k = 0; k < n; ++k) {
        const qint64 offset = r.uintAt(16 + 2 * k, 2);
        // Offsets count from byte 16. The top bit of the two-byte head marks plain text and the
        // rest is the length: 0x8005 is five plain bytes, 0x0005 five bytes that are themselves
        // coded.
        const quint32 h = r.uintAt(16 + offset, 2);
        Phrase p;
        p.bytes = r.bytesAt(18 + offset, h & 0x7FFF);
        p.expanded = (h & 0x8000) != 0;
        m_phrases.push_back(std::move(p));
        m_expanding.push_back(false);
    }
}

namespace {
// One record or phrase being decoded: the 64-bit window over its bytes and its output.
struct Frame {
    QByteArray input; // with 8 zero bytes appended
    qint64 bitsLeft = 0;
    qint64 pos = 0;
    quint64 window = 0;
    int shift = 32;
    QByteArray output;
    qint64 phrase = -1; // the phrase this frame expands, -1 for the record itself

    quint64 load(qint64 at) const
    {
        if (at < 0 || at + 8 > input.size())
            throw MobiRangeError(QStringLiteral("RangeError: HUFF window past the record"));
        quint64 v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | quint8(input[at + i]);
        return v;
    }
};

Frame makeFrame(const QByteArray &bytes, qint64 phrase)
{
    Frame f;
    f.input = bytes;
    f.input.append(QByteArray(8, '\0'));
    f.bitsLeft = 8 * qint64(bytes.size());
    f.window = f.load(0);
    f.phrase = phrase;
    return f;
}
} // namespace

// Each pass reads one code of the top frame, then appends a ready phrase or pushes a frame to
// expand a coded one. A finished frame hands its output to the one below, and the record's own
// frame finishes last.
QByteArray MobiHuffCdicDecoder::decompressRecord(const QByteArray &record)
{
    // An explicit stack instead of recursion: nested phrases cannot exhaust the call stack.
    std::vector<Frame> stack;
    stack.push_back(makeFrame(record, -1));
    auto finishPhrase = [this](Frame &done) {
        m_expandedBytes += done.output.size();
        if (m_expandedBytes > kMaxDictionaryBytes)
            throw AppError(QStringLiteral("MOBI dictionary expands to more than %1 bytes").arg(kMaxDictionaryBytes));
        m_phrases[done.phrase].bytes = done.output;
        m_phrases[done.phrase].expanded = true;
        m_expanding[done.phrase] = false;
    };
    try {
        for (;;) {
            Frame &f = stack.back();
            // A code takes at most 32 bits, so one step of 4 bytes always brings shift back above
            // zero.
            if (f.shift <= 0) {
                f.pos += 4;
                f.window = f.load(f.pos);
                f.shift += 32;
            }
            const quint64 code = (f.window >> f.shift) & 0xFFFFFFFFull;
            if (m_codes.empty() || m_minCodes.empty() || m_maxCodes.empty() || m_phrases.empty())
                throw MobiDecodeError();
            const CodeEntry &entry = m_codes[code >> 24];
            int length = entry.codeLength;
            quint64 maxCode = entry.maxCode;
            // The first byte does not settle this length, so it grows until the code reaches the
            // smallest one of that length.
            if (!entry.terminal) {
                while (code < m_minCodes[length]) {
                    ++length;
                    if (length > 32)
                        throw MobiRangeError(QStringLiteral("RangeError: HUFF code length past 32"));
                }
                maxCode = m_maxCodes[length];
            }
            // A code of no bits would never advance the window.
            if (length == 0)
                throw MobiDecodeError();
            // Taken before any push, so this frame resumes after the code once the phrase is
            // expanded.
            f.shift -= length;
            f.bitsLeft -= length;
            // The zero padding is read as codes too; the first code that needs more bits than
            // remain marks the end and is dropped.
            if (f.bitsLeft < 0) {
                Frame done = std::move(stack.back());
                stack.pop_back();
                if (done.phrase >= 0)
                    finishPhrase(done);
                if (stack.empty())
                    return done.output;
                Frame &parent = stack.back();
                parent.output.append(done.output);
                if (parent.output.size() > kMaxRecordOutput)
                    throw AppError(QStringLiteral("MOBI text record decodes to more than %1 bytes").arg(kMaxRecordOutput));
                continue;
            }
            if (maxCode < code)
                throw MobiRangeError(QStringLiteral("RangeError: negative HUFF phrase index"));
            // Phrases are numbered downwards from the highest code. With length 2 and maxCode
            // 0xFFFFFFFF, a code starting with bits 11 gives index 0 and one starting with 10
            // gives index 1.
            const quint64 index = (maxCode - code) >> (32 - length);
            if (index >= m_phrases.size())
                throw MobiDecodeError();
            Phrase &phrase = m_phrases[index];
            if (phrase.expanded) {
                f.output.append(phrase.bytes);
            } else if (!m_expanding[index]) {
                // A phrase used inside its own expansion contributes nothing there.
                if (int(stack.size()) > kMaxNesting)
                    throw MobiDecodeError();
                m_expanding[index] = true;
                QByteArray coded = phrase.bytes;
                phrase.bytes.clear();
                stack.push_back(makeFrame(coded, qint64(index)));
            }
            // The push may move the frames and leave f dangling, so the top frame is looked up
            // again.
            if (stack.back().output.size() > kMaxRecordOutput)
                throw AppError(QStringLiteral("MOBI text record decodes to more than %1 bytes").arg(kMaxRecordOutput));
        }
    } catch (...) {
        // Phrases left half-expanded read as empty and unexpanded, as after the failed use.
        for (const Frame &f : stack) {
            if (f.phrase >= 0)
                m_expanding[f.phrase] = false;
        }
        throw;
    }
}

std::shared_ptr<MobiDecompressor> chooseDecompressor(const MobiContainer &container)
{
    switch (compressionTypeFromValue(container.palmDocHeader.compression)) {
    case CompressionType::huffCDic: {
        auto decoder = std::make_shared<MobiHuffCdicDecoder>();
        const qint64 first = container.mobiHeader.huffRecIndex;
        const qint64 count = container.mobiHeader.huffRecCount;
        // Checking both ends first makes a bad record range fail before any table is loaded.
        container.recordAt(first);
        if (count > 1)
            container.recordAt(first + count - 1);
        decoder->loadHuffRecord(container.recordBytes(first));
        for (qint64 i = first + 1; i < first + count; ++i)
            decoder->loadCdicRecord(container.recordBytes(i));
        return decoder;
    }
    case CompressionType::palmDoc:
        return std::make_shared<MobiPalmDocDecoder>();
    case CompressionType::none:
        return std::make_shared<MobiDecompressor>();
    }
    return std::make_shared<MobiDecompressor>();
}
