// The whole conversion on any bytes: container, text, sections, anchors, links and the
// written pages, images and style sheets (into a scratch folder emptied after each input).
#include "book/mobi/mobi_container.h"
#include "book/mobi/mobi_decompress.h"
#include "book/mobi/mobi_sections.h"

#include <QDir>
#include <QTemporaryDir>

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/fuzz-mobi-book-XXXXXX"));
    auto reader = RandomFileReader::inMemory(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    try {
        reader->open();
        BookFileHandle handle(*reader);
        MobiContainer container = readMobiContainer(handle);
        container.decompressor = chooseDecompressor(container);
        convertMobiToHtml(scratch.path() + QStringLiteral("/out"), container);
    } catch (const std::exception &) {
    }
    QDir(scratch.path() + QStringLiteral("/out")).removeRecursively();
    return 0;
}
