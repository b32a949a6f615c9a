// The HTML pipeline of a section: parse, style with a sheet, process and flatten into chapter
// content, then write it as a cache record. Input: the sheet and the page (two pieces, see
// fuzz_input.h). Resources resolve to nothing, so no image is fetched or stored.
#include "fuzz_files.h"
#include "fuzz_input.h"
#include "layout/cache/chapter_cache_codec.h"
#include "layout/html/styled_tree_flatten.h"
#include "layout/parser/book_parser.h"
#include "layout/source/stored_files.h"

#include <exception>

namespace {
class NoResources final : public BookParser {
public:
    std::optional<QByteArray> loadResource(const QString &) const override { return std::nullopt; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)fuzzScratch();
    const QList<QByteArray> pieces = splitFuzzInput(data, size, 1);
    const QString css = QString::fromUtf8(pieces.value(0));
    const QString html = QString::fromUtf8(pieces.value(1));
    try {
        const ChapterContent content = htmlSectionToChapterContent(
            NoResources(), html, QStringList{css}, 0, QStringLiteral("s.xhtml"),
            BookImagesFolder(QStringLiteral("00112233445566778899AABBCCDDEEFF")));
        (void)decodeChapterCache(toCacheBytes(content), 0);
    } catch (const std::exception &) {
        // Values the pipeline refuses end in an error; only crashes, hangs and leaks count.
    }
    return 0;
}
