// Input: a HUFF record, up to two CDIC records, then two text records (see fuzz_input.h).
#include "book/mobi/mobi_decompress.h"
#include "fuzz_input.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> pieces = splitFuzzInput(data, size, 4);
    MobiHuffCdicDecoder decoder;
    try {
        // QList::value(0) yields an empty record when the split gives no pieces, where operator[]
        // would be out of range.
        decoder.loadHuffRecord(pieces.value(0));
        for (int i = 1; i < 3 && i < pieces.size(); ++i) {
            if (!pieces[i].isEmpty())
                decoder.loadCdicRecord(pieces[i]);
        }
    } catch (const std::exception &) {
        return 0;
    }
    // Each text record has its own try, so a refusal of the first still lets the second run on the
    // same loaded decoder.
    for (int i = 3; i < pieces.size(); ++i) {
        try {
            const QByteArray out = decoder.decompressRecord(pieces[i]);
            if (out.size() > kMaxRecordOutput)
                __builtin_trap();
        } catch (const std::exception &) {
        }
    }
    return 0;
}
