// Any bytes as an EPUB file: the ZIP directory, the container, package and navigation.
#include "epub_book_walk.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    walkFuzzEpub(writeFuzzFile(QStringLiteral("book.epub"),
                               QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))));
    return 0;
}
