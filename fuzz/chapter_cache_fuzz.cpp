// A chapter cache file: the message decoder and the checks on every value, then the record
// written back; the reader of the text stored beside the elements.
#include "layout/cache/chapter_cache_codec.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const ChapterContent content = decodeChapterCache(bytes, 0);
        (void)toCacheBytes(content);
    } catch (const std::exception &) {
        // A damaged cache file is an error the loader answers by parsing again.
    }
    try {
        if (const std::optional<CachedSectionText> text = decodeCachedSectionText(bytes))
            for (std::size_t p = 0; p < text->text.paragraphEnds.size(); ++p)
                (void)text->text.paragraph(p);
    } catch (const std::exception &) {
    }
    return 0;
}
