#include "epub_test_support.h"

#include "support/test_env.h"

#include <QFile>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <zip.h>

namespace epubtest {

void writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    QFile::remove(path);
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za)
        throw std::runtime_error("cannot create zip");
    for (const ZipEntry &entry : entries) {
        // libzip copies nothing until close, so the bytes are kept alive by a heap copy it frees.
        void *copy = malloc(size_t(entry.data.size()) + 1);
        memcpy(copy, entry.data.constData(), size_t(entry.data.size()));
        zip_source_t *source = zip_source_buffer(za, copy, zip_uint64_t(entry.data.size()), 1);
        if (!source || zip_file_add(za, entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            zip_discard(za);
            throw std::runtime_error("cannot add zip entry");
        }
    }
    if (zip_close(za) != 0)
        throw std::runtime_error("cannot write zip");
}

QString writeEpub(const QList<ZipEntry> &entries, const QString &fileName)
{
    const QString path = testenv::makeTempDir(QStringLiteral("epub")) + QLatin1Char('/') + fileName;
    writeZip(path, entries);
    return path;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray containerXml(const QString &rootFile)
{
    return (QStringLiteral("<?xml version=\"1.0\"?>\n"
                           "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
                           "<rootfiles><rootfile full-path=\"")
            + rootFile + QStringLiteral("\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>"))
        .toUtf8();
}

QByteArray opf(const QString &version, const QString &metadata, const QString &manifest, const QString &spine,
               const QString &extra)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\"")
            + (version.isEmpty() ? QString() : QStringLiteral(" version=\"") + version + QLatin1Char('"'))
            + QStringLiteral(" unique-identifier=\"uid\">"
                             "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">")
            + metadata + QStringLiteral("</metadata><manifest>") + manifest + QStringLiteral("</manifest>") + spine + extra
            + QStringLiteral("</package>"))
        .toUtf8();
}

QByteArray ncx(const QString &navPoints, const QString &docTitle)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">"
                           "<head><meta name=\"dtb:uid\" content=\"uid\"/></head><docTitle><text>")
            + docTitle + QStringLiteral("</text></docTitle><navMap>") + navPoints + QStringLiteral("</navMap></ncx>"))
        .toUtf8();
}

QByteArray navXhtml(const QString &body)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
                           "<head><title>nav</title></head><body>")
            + body + QStringLiteral("</body></html>"))
        .toUtf8();
}

QByteArray xhtml(const QString &title, const QString &body)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                           "<head><title>")
            + title + QStringLiteral("</title></head><body>") + body + QStringLiteral("</body></html>"))
        .toUtf8();
}

QList<ZipEntry> minimalEpub2(const QString &navPoints)
{
    const QString points = navPoints.isEmpty()
                               ? QStringLiteral("<navPoint id=\"p1\" playOrder=\"1\"><navLabel><text>One</text></navLabel>"
                                                "<content src=\"ch1.xhtml\"/></navPoint>")
                               : navPoints;
    return {
        {QStringLiteral("mimetype"), "application/epub+zip"},
        {QStringLiteral("META-INF/container.xml"), containerXml()},
        {QStringLiteral("OEBPS/content.opf"),
         opf(QStringLiteral("2.0"), QStringLiteral("<dc:title>Minimal</dc:title><dc:creator>A. Writer</dc:creator>"),
             QStringLiteral("<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
                            "<item id=\"c1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"),
             QStringLiteral("<spine toc=\"ncx\"><itemref idref=\"c1\"/></spine>"))},
        {QStringLiteral("OEBPS/toc.ncx"), ncx(points)},
        {QStringLiteral("OEBPS/ch1.xhtml"), xhtml(QStringLiteral("One"), QStringLiteral("<p>one</p>"))},
    };
}

} // namespace epubtest
