// A chapter cache file: the message decoder and the checks on every value, then the record
// written back.
#include "layout/cache/chapter_cache_codec.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const ChapterContent content =
            decodeChapterCache(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), 0);
        (void)toCacheBytes(content);
    } catch (const std::exception &) {
        // A damaged cache file is an error the loader answers by parsing again.
    }
    return 0;
}
