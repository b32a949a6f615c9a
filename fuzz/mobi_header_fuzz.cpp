// The container reader on any bytes: PDB header, record 0 headers, EXTH, record kinds, then
// the decompressor choice, the text and the KF8 tables and the NCX index.
#include "book/mobi/mobi_container.h"
#include "book/mobi/mobi_decompress.h"
#include "book/mobi/mobi_text.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto reader = RandomFileReader::inMemory(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    try {
        reader->open();
        BookFileHandle handle(*reader);
        MobiContainer container = readMobiContainer(handle);
        (void)container.mobiHeader.toString();
        container.decompressor = chooseDecompressor(container);
        buildMobiParts(container);
    } catch (const std::exception &) {
        // Malformed books are refused with an error; only crashes and hangs count.
    }
    return 0;
}
