// The NCX and the navigation document from the input (two pieces, see fuzz_input.h), under a
// fixed package that names both.
#include "epub_book_walk.h"
#include "fuzz_files.h"
#include "fuzz_input.h"

// Builds a small two-chapter EPUB around the input and walks it as a reader would. The first piece
// becomes the NCX and the second the navigation document, while the container, package and
// chapters never change, so an input spends its bytes on the table of contents alone. The archive
// is written to the scratch folder first because the parser opens a path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One length-prefixed piece and the rest: the bytes 00 03 a b c d e give "abc" and "de". A
    // length beyond the end is cut to what is there, and an input under two bytes gives a single
    // piece, so the second is read as empty.
    const QList<QByteArray> pieces = splitFuzzInput(data, size, 1);
    const QByteArray container = "<?xml version=\"1.0\"?><container version=\"1.0\" "
                                 "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                                 "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
                                 "</rootfiles></container>";
    const QByteArray opf = "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
                           "unique-identifier=\"uid\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                           "<dc:title>T</dc:title></metadata><manifest>"
                           "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
                           "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
                           "<item id=\"c1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"
                           "<item id=\"c2\" href=\"ch2.xhtml\" media-type=\"application/xhtml+xml\"/>"
                           "</manifest><spine toc=\"ncx\"><itemref idref=\"c1\"/><itemref idref=\"c2\"/></spine></package>";
    // The paragraph id gives links such as ch1.xhtml#a a real target.
    const QByteArray page = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p id=\"a\">one</p></body></html>";
    const QString path = writeFuzzZip(QStringLiteral("navigation.epub"),
                                      {{QStringLiteral("mimetype"), "application/epub+zip"},
                                       {QStringLiteral("META-INF/container.xml"), container},
                                       {QStringLiteral("OEBPS/content.opf"), opf},
                                       {QStringLiteral("OEBPS/toc.ncx"), pieces.value(0)},
                                       {QStringLiteral("OEBPS/nav.xhtml"), pieces.value(1)},
                                       {QStringLiteral("OEBPS/ch1.xhtml"), page},
                                       {QStringLiteral("OEBPS/ch2.xhtml"), page}});
    // An empty path means the archive could not be written, so there is nothing to walk.
    if (!path.isEmpty())
        walkFuzzEpub(path);
    return 0;
}
