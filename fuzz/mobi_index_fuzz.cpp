// Input: up to five index records (header, entry records, CNCX records; see fuzz_input.h).
#include "book/mobi/mobi_index.h"
#include "fuzz_input.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> records = splitFuzzInput(data, size, 4);
    try {
        const MobiIndex index = readMobiIndexFromRecords(records);
        for (const MobiToc &t : readNcxEntries(index))
            (void)t.toString();
    } catch (const std::exception &) {
    }
    return 0;
}
