// The container and the package document from the input (two pieces, see fuzz_input.h), in a
// well-formed archive with a small navigation file.
#include "epub_book_walk.h"
#include "fuzz_files.h"
#include "fuzz_input.h"

// Puts the two input pieces in as container and package, writes the archive to scratch and walks
// it. The other entries have fixed names, so the input has to name OEBPS/content.opf in its
// container, and toc.ncx and ch1.xhtml in its package, for the walk to reach them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An input too short for a length prefix gives one piece, and the package is then empty.
    const QList<QByteArray> pieces = splitFuzzInput(data, size, 1);
    const QByteArray ncx = "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>"
                           "<navPoint id=\"p\"><navLabel><text>One</text></navLabel><content src=\"ch1.xhtml\"/></navPoint>"
                           "</navMap></ncx>";
    const QByteArray page = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>one</p></body></html>";
    const QString path = writeFuzzZip(QStringLiteral("package.epub"),
                                      {{QStringLiteral("mimetype"), "application/epub+zip"},
                                       {QStringLiteral("META-INF/container.xml"), pieces.value(0)},
                                       {QStringLiteral("OEBPS/content.opf"), pieces.value(1)},
                                       {QStringLiteral("OEBPS/toc.ncx"), ncx},
                                       {QStringLiteral("OEBPS/ch1.xhtml"), page}});
    if (!path.isEmpty())
        walkFuzzEpub(path);
    return 0;
}
