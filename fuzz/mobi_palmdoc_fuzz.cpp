#include "book/mobi/mobi_decompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray out = decodePalmDoc(input);
    // Each input byte yields at most 10 output bytes.
    if (out.size() > qint64(size) * 10)
        __builtin_trap();
    return 0;
}
