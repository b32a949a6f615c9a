/*
 * Checks how an EPUB is opened, from the ZIP archive through the container and package documents
 * to the content files. The tests write small archives with writeEpub, open them through openEpub
 * or one layer lower through EpubArchive or epubxml::parse, and compare what was read or how it
 * failed. Failures surface as AppError; for openEpub the exception carries a general message and
 * the cause goes to the log. A content file that is missing from the archive does not stop a book
 * from opening, and shows only when that file is read.
 */
#include "app/core/app_error.h"
#include "book/epub/epub_archive.h"
#include "book/epub/epub_book.h"
#include "book/epub/epub_xml.h"
#include "epub_test_support.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QFile>

#include <gtest/gtest.h>

#include <thread>

#include <zip.h>

using namespace epubtest;

namespace {

QString metadata2() { return QStringLiteral("<dc:title>T</dc:title>"); }
QString manifest1() { return QStringLiteral("<item id=\"c1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"); }
QString spine1() { return QStringLiteral("<spine><itemref idref=\"c1\"/></spine>"); }

// Opens the book and returns the cause that was logged (empty when the open succeeded).
QString openFailure(const QList<ZipEntry> &entries)
{
    // The capture has to exist before the book is opened, since the cause is only logged and the
    // exception says no more than "Failed to load epub".
    testenv::LogCapture log(LogLevel::Warning);
    const QString path = writeEpub(entries);
    try {
        (void)openEpub(path);
        return QString();
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Failed to load epub"));
        for (const QString &line : log.messages()) {
            // The prefix "Failed to load epub : " is 22 characters long, so mid(22) leaves just
            // the cause.
            if (line.startsWith(QStringLiteral("Failed to load epub : ")))
                return line.mid(22);
        }
        ADD_FAILURE() << "no error line was logged";
        return QStringLiteral("?");
    }
}

// Wraps a package document in an otherwise complete book. The chapter lies next to the package in
// OEBPS, so the href "ch1.xhtml" of manifest1() resolves to it.
QList<ZipEntry> withOpf(const QByteArray &opfBytes)
{
    return {{QStringLiteral("META-INF/container.xml"), containerXml()},
            {QStringLiteral("OEBPS/content.opf"), opfBytes},
            {QStringLiteral("OEBPS/ch1.xhtml"), xhtml(QStringLiteral("c"), QStringLiteral("<p>x</p>"))}};
}

} // namespace

TEST(EpubContainer, OpenFailuresNameTheirCause)
{
    // Has the right element names in a wrong namespace, so it fails as an invalid container and
    // not as one without a root file.
    const QByteArray badContainer =
        "<?xml version=\"1.0\"?><container xmlns=\"urn:wrong\"><rootfiles><rootfile full-path=\"a.opf\"/></rootfiles></container>";
    const QByteArray noRootFile =
        "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles/></container>";
    const QString item = QStringLiteral("<item id=\"c1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>");
    // Each entry breaks one thing and names the cause expected for it. When both metadata and
    // manifest are missing the metadata is reported, so the order of the checks is fixed here too.
    // The container's name must match in letter case, unlike the content files looked up later.
    // The UTF-16 sample gives its length of 6 because the zero bytes would otherwise end the
    // string early.
    const struct {
        const char *name;
        QList<ZipEntry> entries;
        QString cause;
    } cases[] = {
        {"no container", {{QStringLiteral("mimetype"), "application/epub+zip"}},
         QStringLiteral("EPUB parsing error: META-INF/container.xml file not found in archive.")},
        {"container in other letter case", {{QStringLiteral("meta-inf/container.xml"), containerXml()}},
         QStringLiteral("EPUB parsing error: META-INF/container.xml file not found in archive.")},
        {"container in a wrong namespace", {{QStringLiteral("META-INF/container.xml"), badContainer}},
         QStringLiteral("EPUB parsing error: Invalid epub container")},
        {"container without rootfile", {{QStringLiteral("META-INF/container.xml"), noRootFile}},
         QStringLiteral("EPUB parsing error: the container names no root file.")},
        {"root file missing", {{QStringLiteral("META-INF/container.xml"), containerXml()}},
         QStringLiteral("EPUB parsing error: root file not found in archive.")},
        {"root element not package", withOpf("<?xml version=\"1.0\"?><book/>"),
         QStringLiteral("EPUB parsing error: package not found in the container.")},
        {"no metadata and no manifest",
         withOpf("<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\"><spine/></package>"),
         QStringLiteral("EPUB parsing error: metadata not found in the package.")},
        {"no manifest",
         withOpf("<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\"><metadata/><spine/></package>"),
         QStringLiteral("EPUB parsing error: manifest not found in the package.")},
        {"item without id",
         withOpf(opf(QStringLiteral("2.0"), metadata2(), QStringLiteral("<item href=\"a\" media-type=\"text/css\"/>"), spine1())),
         QStringLiteral("Incorrect EPUB manifest: item ID is missing")},
        {"item without href",
         withOpf(opf(QStringLiteral("2.0"), metadata2(), QStringLiteral("<item id=\"a\" href=\"\" media-type=\"text/css\"/>"), spine1())),
         QStringLiteral("Incorrect EPUB manifest: item href is missing")},
        {"item without media type",
         withOpf(opf(QStringLiteral("2.0"), metadata2(), QStringLiteral("<item id=\"a\" href=\"a.css\"/>"), spine1())),
         QStringLiteral("Incorrect EPUB manifest: item media type is missing")},
        {"no spine", withOpf(opf(QStringLiteral("2.0"), metadata2(), item, QString())),
         QStringLiteral("EPUB parsing error: spine not found in the package.")},
        {"itemref without idref", withOpf(opf(QStringLiteral("2.0"), metadata2(), item, QStringLiteral("<spine><itemref/></spine>"))),
         QStringLiteral("Incorrect EPUB spine: item ID ref is missing")},
        {"guide reference without type",
         withOpf(opf(QStringLiteral("2.0"), metadata2(), item, spine1(), QStringLiteral("<guide><reference href=\"a\"/></guide>"))),
         QStringLiteral("Incorrect EPUB guide: item type is missing")},
        {"guide reference without href",
         withOpf(opf(QStringLiteral("2.0"), metadata2(), item, spine1(), QStringLiteral("<guide><reference type=\"cover\"/></guide>"))),
         QStringLiteral("Incorrect EPUB guide: item href is missing")},
        {"malformed package", withOpf("<package xmlns=\"http://www.idpf.org/2007/opf\"><metadata>"),
         QStringLiteral("XML document OEBPS/content.opf is not well-formed")},
        {"package in UTF-16", withOpf(QByteArray("\xFF\xFE<\0p\0", 6)),
         QStringLiteral("XML document OEBPS/content.opf is not valid UTF-8")},
        {"package over the size cap", withOpf(QByteArray(int(epubxml::kMaxXmlSize) + 1, ' ')),
         QStringLiteral("XML document OEBPS/content.opf is larger than")},
    };
    for (const auto &c : cases) {
        // An open that succeeds gives an empty cause, which fails the comparison below. Only the
        // start is compared, because some causes go on with details such as the size limit.
        const QString cause = openFailure(c.entries);
        EXPECT_TRUE(cause.startsWith(c.cause)) << c.name << ": " << cause.toStdString();
    }
}

TEST(EpubContainer, NotAZipFails)
{
    const QString path = testenv::makeTempDir() + QStringLiteral("/text.epub");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a zip archive");
    // Closed first, so that the text is on disk when the reader opens the file.
    f.close();
    EXPECT_THROW((void)openEpub(path), AppError);
    // A path that does not exist gives the same kind of error as a file that is no archive.
    EXPECT_THROW((void)openEpub(testenv::makeTempDir() + QStringLiteral("/missing.epub")), AppError);
}

TEST(EpubPackage, VersionNamespaceAndMetadata)
{
    const struct {
        const char *version;
        EpubVersion expected;
    } versions[] = {{"3.0", EpubVersion::Epub3}, {"3.1", EpubVersion::Epub2}, {"2.0.1", EpubVersion::Epub2}, {"", EpubVersion::Epub2}};
    // Only "3.0" counts as version 3. Anything else tried here, even "3.1" and an empty version,
    // is read as version 2.
    for (const auto &v : versions) {
        const QString path = writeEpub(withOpf(opf(QString::fromUtf8(v.version), metadata2(), manifest1(), spine1())));
        EXPECT_EQ(openEpub(path).structure.package.version, v.expected) << v.version;
    }

    // A package in no namespace is read, its parts in any namespace.
    const QByteArray loose =
        "<package version=\"2.0\"><x:metadata xmlns:x=\"urn:other\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:title>Loose</dc:title></x:metadata><manifest><item id=\"c1\" href=\"ch1.xhtml\" "
        "media-type=\"application/xhtml+xml\"/></manifest><spine><itemref idref=\"c1\"/></spine></package>";
    const EpubBook looseBook = openEpub(writeEpub(withOpf(loose)));
    EXPECT_EQ(looseBook.title, QStringLiteral("Loose"));
    ASSERT_EQ(looseBook.structure.package.spine.itemRefs.size(), 1);

    const QString metadata = QStringLiteral(
        "<dc:title>First <![CDATA[Title]]></dc:title><dc:title>Second</dc:title>"
        "<dc:creator opf:file-as=\"Writer, Ann\" opf:role=\"aut\">Ann Writer</dc:creator><dc:creator>Bo Second</dc:creator>"
        "<dc:description>old</dc:description><dc:description>Book &amp; more</dc:description>"
        "<dc:date opf:event=\"publication\">2020</dc:date><dc:language>en</dc:language>"
        "<dc:identifier id=\"uid\" opf:scheme=\"UUID\">1234</dc:identifier>"
        "<meta name=\"cover\" content=\"img\">ignored text</meta><meta property=\"dcterms:modified\" id=\"m\">2021</meta>");
    // The same metadata is read under both versions. The first title wins, with its text and CDATA
    // parts joined; all creators are joined with a comma; and of the descriptions the last one
    // wins.
    for (const QString &version : {QStringLiteral("2.0"), QStringLiteral("3.0")}) {
        const EpubBook book = openEpub(writeEpub(withOpf(opf(version, metadata, manifest1(), spine1()))));
        const EpubMetadata &m = book.structure.package.metadata;
        EXPECT_EQ(book.title, QStringLiteral("First Title"));
        EXPECT_EQ(book.author, QStringLiteral("Ann Writer, Bo Second"));
        EXPECT_EQ(book.description, QStringLiteral("Book & more"));
        EXPECT_EQ(m.creators.first().fileAs, QStringLiteral("Writer, Ann"));
        EXPECT_EQ(m.creators.first().role, QStringLiteral("aut"));
        // The event attribute sits in the OPF namespace, not in the date element's own.
        EXPECT_EQ(m.dates.first(), (EpubMetadataDate{QStringLiteral("2020"), std::nullopt}));
        EXPECT_EQ(m.identifiers.first().scheme, QStringLiteral("UUID"));
        ASSERT_EQ(m.metaItems.size(), 2);
        EXPECT_EQ(m.metaItems[0].name, QStringLiteral("cover"));
        EXPECT_EQ(m.metaItems[0].content, QStringLiteral("img"));
        // In version 3 a meta element keeps its property and its other attributes; in version 2
        // the same element yields neither.
        if (version == QStringLiteral("3.0")) {
            EXPECT_EQ(m.metaItems[1].property, QStringLiteral("dcterms:modified"));
            EXPECT_EQ(m.metaItems[1].content, std::nullopt); // never the element's text
            EXPECT_EQ(m.metaItems[1].attributes.value(QStringLiteral("id")), QStringLiteral("m"));
        } else {
            EXPECT_EQ(m.metaItems[1].property, std::nullopt);
            EXPECT_TRUE(m.metaItems[1].attributes.isEmpty());
        }
    }

    // A missing title or author is no error and gives empty strings.
    const EpubBook untitled = openEpub(writeEpub(withOpf(opf(QStringLiteral("2.0"), QString(), manifest1(), spine1()))));
    EXPECT_EQ(untitled.title, QString());
    EXPECT_EQ(untitled.author, QString());
}

TEST(EpubPackage, SpineAndGuide)
{
    const QString manifest = QStringLiteral(
        "<item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"b\" href=\"b.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"c\" href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/>");
    const QString spine = QStringLiteral(
        "<spine page-progression-direction=\"rtl\"><itemref idref=\"a\" linear=\"NO\"/>"
        "<itemref idref=\"b\" linear=\"yes\" properties=\"page-spread-left\"/><itemref idref=\"c\"/></spine>");
    const QString guide = QStringLiteral("<guide><reference type=\"cover\" title=\"Cover\" href=\"a.xhtml\"/></guide>");
    const EpubPackage package = openEpub(writeEpub(withOpf(opf(QStringLiteral("2.0"), metadata2(), manifest, spine, guide))))
                                    .structure.package;
    // "rtl" turns ltr off. The linear attribute is compared without regard to case, so "NO"
    // excludes the first item, while the third has no such attribute and counts as linear.
    EXPECT_FALSE(package.spine.ltr);
    ASSERT_EQ(package.spine.itemRefs.size(), 3);
    EXPECT_FALSE(package.spine.itemRefs[0].linear);
    EXPECT_TRUE(package.spine.itemRefs[1].linear);
    EXPECT_EQ(package.spine.itemRefs[1].properties, QStringLiteral("page-spread-left"));
    EXPECT_TRUE(package.spine.itemRefs[2].linear);
    ASSERT_TRUE(package.guide.has_value());
    EXPECT_EQ(toString(package.guide->references.first()), QStringLiteral("Type: cover, Href: a.xhtml"));

    // The direction is matched in any letter case, and a value other than "ltr", such as
    // "default", gives false.
    for (const auto &[direction, ltr] : {std::pair{"LTR", true}, std::pair{"default", false}}) {
        const QString s = QStringLiteral("<spine page-progression-direction=\"") + QLatin1String(direction)
                          + QStringLiteral("\"><itemref idref=\"a\"/></spine>");
        EXPECT_EQ(openEpub(writeEpub(withOpf(opf(QStringLiteral("2.0"), metadata2(), manifest, s)))).structure.package.spine.ltr, ltr);
    }
}

TEST(EpubContent, MapsLookupAndReading)
{
    const QString manifest = QStringLiteral(
        "<item id=\"c1\" href=\"Text/Ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"sp\" href=\"Text/two%20words.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"css\" href=\"Styles/a.css\" media-type=\"text/css\"/>"
        "<item id=\"jpg\" href=\"Images/a.jpg\" media-type=\"IMAGE/JPEG\"/>"
        "<item id=\"odd\" href=\"Images/b.jpg\" media-type=\"image/jpg\"/>"
        "<item id=\"font\" href=\"Fonts/f.otf\" media-type=\"font/opentype\"/>"
        "<item id=\"dup\" href=\"Styles/a.css\" media-type=\"text/css\" properties=\"later\"/>"
        "<item id=\"gone\" href=\"Text/missing.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"pct\" href=\"Text/literal%2520escape.xhtml\" media-type=\"application/xhtml+xml\"/>");
    // Only some of the manifest's files are put into the archive: the book has to open although
    // Text/missing.xhtml is declared and absent.
    QList<ZipEntry> entries = withOpf(opf(QStringLiteral("2.0"), metadata2(), manifest,
                                          QStringLiteral("<spine><itemref idref=\"c1\"/></spine>")));
    entries.append({QStringLiteral("OEBPS/text/ch1.XHTML"), "chapter \xE4 one"}); // stored in other letter case
    entries.append({QStringLiteral("OEBPS/Text/two words.xhtml"), "spaced"});
    entries.append({QStringLiteral("OEBPS/Styles/a.css"), "p{}"});
    entries.append({QStringLiteral("OEBPS/Text/literal%20escape.xhtml"), "percent in the name"});
    const EpubBook book = openEpub(writeEpub(entries));

    // The keys are the hrefs relative to the package's folder, percent-decoded and in manifest
    // order. They keep the manifest's spelling even where the archive uses another letter case.
    EXPECT_EQ(book.content.html.keys(),
              (QStringList{QStringLiteral("Text/Ch1.xhtml"), QStringLiteral("Text/two words.xhtml"), QStringLiteral("Text/missing.xhtml"),
                           QStringLiteral("Text/literal%20escape.xhtml")}));
    EXPECT_EQ(book.content.css.keys(), QStringList{QStringLiteral("Styles/a.css")});
    // "IMAGE/JPEG" is recognised in any letter case, but "image/jpg" is not a known type, so b.jpg
    // is missing here and is listed as OTHER below.
    EXPECT_EQ(book.content.images.keys(), QStringList{QStringLiteral("Images/a.jpg")});
    EXPECT_EQ(book.content.fonts.keys(), QStringList{QStringLiteral("Fonts/f.otf")});
    // The manifest has nine items, and the two for Styles/a.css share one key.
    EXPECT_EQ(book.content.allFiles.size(), 8);
    EXPECT_EQ(book.content.allFiles.find(QStringLiteral("Images/b.jpg"))->contentType, EpubContentType::OTHER);
    // The later duplicate replaced the earlier one and kept its place.
    EXPECT_EQ(book.content.allFiles.keys().indexOf(QStringLiteral("Styles/a.css")), 2);

    const EpubContentFile &ch1 = *book.content.html.find(QStringLiteral("Text/Ch1.xhtml"));
    // The href says Text/Ch1.xhtml and the archive holds text/ch1.XHTML, so the lookup ignores
    // letter case. The byte E4 followed by a blank is not valid UTF-8 and becomes the replacement
    // character U+FFFD instead of failing the read.
    EXPECT_EQ(readEpubTextFile(ch1), QStringLiteral("chapter ") + QChar(0xFFFD) + QStringLiteral(" one"));
    EXPECT_EQ(readContentAsBytes(*book.content.html.find(QStringLiteral("Text/two words.xhtml"))), QByteArray("spaced"));
    // "%2520" names a file whose name holds "%20": the href is decoded once, not twice.
    EXPECT_EQ(readContentAsBytes(*book.content.html.find(QStringLiteral("Text/literal%20escape.xhtml"))),
              QByteArray("percent in the name"));
    const EpubContentFile &gone = *book.content.html.find(QStringLiteral("Text/missing.xhtml"));
    // The same absent file gives nullopt through this call and an error through readEpubTextFile,
    // so callers choose how to treat a gap. The message names the full path inside the archive,
    // with OEBPS in front.
    EXPECT_EQ(readContentBytesOrNull(gone), std::nullopt);
    try {
        (void)readEpubTextFile(gone);
        FAIL();
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("EPUB parsing error: file OEBPS/Text/missing.xhtml not found in archive."));
    }
}

TEST(EpubArchive, NamesStayInsideTheArchive)
{
    // Five names covering what gets normalised and what gets dropped. "a/../../evil2.xhtml" goes
    // down one folder and up two, so it ends above the root just like "../evil.xhtml".
    const QString path = writeEpub({{QStringLiteral("../evil.xhtml"), "x"},
                                    {QStringLiteral("a/../../evil2.xhtml"), "x"},
                                    {QStringLiteral("/OEBPS/./Text//a.xhtml"), "a"},
                                    {QStringLiteral("dir/"), QByteArray()},
                                    {QStringLiteral("OEBPS\\b.xhtml"), "b"}});
    const auto archive = EpubArchive::open(path);
    QStringList names;
    for (const auto &e : archive->entries())
        names.append(e.name);
    // The two names that climb out are dropped. The rest lose leading and double slashes, "."
    // parts and the trailing slash, and backslashes become slashes.
    EXPECT_EQ(names, (QStringList{QStringLiteral("OEBPS/Text/a.xhtml"), QStringLiteral("dir"), QStringLiteral("OEBPS/b.xhtml")}));
    EXPECT_EQ(archive->findEntry(QStringLiteral("../evil.xhtml")), nullptr);
    // A name that climbs out is left out altogether, not cut down to its last part, so
    // "evil.xhtml" must not be found either.
    EXPECT_EQ(archive->findEntry(QStringLiteral("evil.xhtml")), nullptr);
    ASSERT_NE(archive->findEntry(QStringLiteral("oebps/text/A.XHTML")), nullptr);
    EXPECT_EQ(archive->read(*archive->findEntry(QStringLiteral("OEBPS/b.xhtml"))), QByteArray("b"));
    // A folder is an entry too, and reading it gives no bytes rather than an error.
    EXPECT_EQ(archive->read(*archive->entryNamed(QStringLiteral("dir"))), QByteArray());
}

TEST(EpubArchive, SizeCapAndForgedSizes)
{
    const QByteArray big(64 * 1024, 'z');
    const QString path = writeEpub({{QStringLiteral("small.txt"), "small"}, {QStringLiteral("big.txt"), big}});
    // The limit of 1024 bytes applies to each entry when it is read. The archive still opens with
    // a 65536-byte entry in it, and the small entry stays readable.
    const auto capped = EpubArchive::open(path, 1024);
    EXPECT_EQ(capped->read(*capped->entryNamed(QStringLiteral("small.txt"))), QByteArray("small"));
    EXPECT_THROW((void)capped->read(*capped->entryNamed(QStringLiteral("big.txt"))), AppError);

    // Forge the directory so that the big entry claims to be 100 bytes long: the reader must
    // not inflate past what the header declares.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // The size as the bytes that stand in the ZIP headers, which are little-endian: 65536 is 00 00
    // 01 00, and the forged 100 is 64 00 00 00.
    const quint32 realSize = quint32(big.size());
    const QByteArray realLe(reinterpret_cast<const char *>(&realSize), 4);
    const quint32 fakeSize = 100;
    const QByteArray fakeLe(reinterpret_cast<const char *>(&fakeSize), 4);
    int patched = 0;
    // The replacement is as long as the original, so the offsets stored in the archive stay right.
    // The search goes on behind each patched place.
    for (qsizetype at = bytes.indexOf(realLe); at >= 0; at = bytes.indexOf(realLe, at + 4)) {
        bytes.replace(at, 4, fakeLe);
        ++patched;
    }
    ASSERT_GE(patched, 2); // local header and central directory
    // readAll() left the position at the end of the file, so without this the forged copy would be
    // appended instead of written over the original.
    f.seek(0);
    f.write(bytes);
    f.close();
    const auto forged = EpubArchive::open(path);
    const EpubArchiveEntry *entry = forged->entryNamed(QStringLiteral("big.txt"));
    ASSERT_NE(entry, nullptr);
    // Opening takes over the declared size; the contradiction is found while reading, when the
    // data turns out to be longer than the 100 bytes.
    EXPECT_EQ(entry->size, 100);
    EXPECT_THROW((void)forged->read(*entry), AppError);
}

TEST(EpubArchive, ThreadsReadOneArchiveAtOnceAndDamageIsFound)
{
    // Deflated, stored and empty entries, read by several threads at the same time.
    QByteArray text;
    // Numbers that keep changing, so the entry stays sizeable after compression and its data
    // reaches well beyond the byte damaged below.
    for (int i = 0; i < 20000; ++i)
        text += QByteArray::number(i * 7919 % 10007) + (i % 13 ? " " : "\n");
    const QByteArray stored = "stored bytes, kept as they are";
    const QString path = writeEpub({{QStringLiteral("text.txt"), text}, {QStringLiteral("empty.txt"), QByteArray()}});
    {
        int code = 0;
        // Adds the third entry through libzip itself, because it must be stored without
        // compression.
        zip_t *za = zip_open(QFile::encodeName(path).constData(), 0, &code);
        ASSERT_NE(za, nullptr);
        // The last argument 0 leaves the buffer with the caller. libzip reads it only in
        // zip_close, so the bytes must live until then.
        zip_source_t *source = zip_source_buffer(za, stored.constData(), zip_uint64_t(stored.size()), 0);
        const zip_int64_t at = zip_file_add(za, "stored.txt", source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(at, 0);
        ASSERT_EQ(zip_set_file_compression(za, zip_uint64_t(at), ZIP_CM_STORE, 0), 0);
        // This call writes the archive, so it has to come before EpubArchive opens the path.
        ASSERT_EQ(zip_close(za), 0);
    }
    const auto archive = EpubArchive::open(path);
    // The pointers lead into the archive's own entry list, so the archive has to stay alive as
    // long as this list is used.
    const QList<std::pair<const EpubArchiveEntry *, QByteArray>> expected = {
        {archive->entryNamed(QStringLiteral("text.txt")), text},
        {archive->entryNamed(QStringLiteral("empty.txt")), QByteArray()},
        {archive->entryNamed(QStringLiteral("stored.txt")), stored}};
    for (const auto &[entry, bytes] : expected)
        ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(expected[0].first->deflated && expected[0].first->inflatesOutside);
    EXPECT_TRUE(!expected[2].first->deflated && expected[2].first->inflatesOutside);
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread gets its own copy of t, because the loop variable moves on while the threads
        // run.
        threads.emplace_back([&, t] {
            for (int k = 0; k < 30; ++k) {
                // Each thread starts at a different place in the list, so different entries are
                // read at the same moment: thread 0 begins with the deflated one, thread 1 with
                // the empty one. With three entries and thirty rounds, each thread reads each
                // entry ten times.
                const auto &[entry, bytes] = expected[(t + k) % expected.size()];
                try {
                    if (archive->read(*entry) != bytes)
                        ++wrong;
                } catch (const std::exception &) {
                    // An exception that left the thread function would end the whole process, so
                    // it is counted as a wrong read.
                    ++wrong;
                }
            }
        });
    }
    // Joined before the counter is read and before the archive can go away.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);

    // A changed byte inside either entry's data is refused, never returned.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray original = f.readAll();
    f.close();
    // The stored entry lies uncompressed in the file, so its data can be found by searching for
    // the text itself.
    const qsizetype storedAt = original.indexOf(stored);
    ASSERT_GT(storedAt, 0);
    // A local header has 30 fixed bytes followed by the name. With the 8 characters of "text.txt"
    // the packed data starts at 38, and the byte damaged below is at 78.
    const qint64 packedAt = 30 + QByteArray("text.txt").size(); // first local header, no extra field
    for (const auto &[at, name] : {std::pair(qint64(storedAt + 3), "stored.txt"), std::pair(packedAt + 40, "text.txt")}) {
        // Each round starts from the undamaged bytes, so only one entry is broken at a time.
        QByteArray damaged = original;
        // XOR with a non-zero value changes the byte whatever it was. The stored entry keeps its
        // length, so only its checksum can give the damage away.
        damaged[at] = char(damaged[at] ^ 0x5A);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(damaged);
        out.close();
        const auto opened = EpubArchive::open(path);
        // Opening still succeeds, because the directory is untouched; the error comes from reading
        // the entry.
        EXPECT_THROW((void)opened->read(*opened->entryNamed(QLatin1String(name))), AppError) << name;
    }
}

TEST(EpubXml, ParsedTheSafeWay)
{
    // An external entity naming a local file is never loaded, and no DTD is fetched.
    const QString secretPath = testenv::makeTempDir() + QStringLiteral("/secret.txt");
    QFile secret(secretPath);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("TOP-SECRET");
    secret.close();
    const QByteArray external = "<?xml version=\"1.0\"?><!DOCTYPE t [<!ENTITY e SYSTEM \"file://" + secretPath.toUtf8()
                                + "\">]><t>a&e;b</t>";
    QString value;
    // Both outcomes are accepted: the parser may refuse the document, which leaves the value
    // empty, or it may parse it without the file's text.
    try {
        value = epubxml::text(epubxml::parse(external, QStringLiteral("x"))->root());
    } catch (const AppError &) {
    }
    EXPECT_FALSE(value.contains(QStringLiteral("TOP-SECRET")));

    // Nested internal entities are not expanded.
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE t [<!ENTITY a0 \"lol\">";
    // Each entity names the one before it ten times, so a9 would expand to 10^9 copies of "lol",
    // about three billion characters.
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY a" + QByteArray::number(i) + " \"" + QByteArray("&a" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
    laughs += "]><t>&a9;</t>";
    QString expanded;
    try {
        expanded = epubxml::text(epubxml::parse(laughs, QStringLiteral("x"))->root());
    } catch (const AppError &) {
    }
    // Holds as well when the parser threw, since the text is then empty. What must not happen is
    // text that grows with the nesting.
    EXPECT_LT(expanded.size(), 1000);

    // One byte over the limit is refused. The next line shows that mismatched tags are an error
    // too and are not repaired.
    EXPECT_THROW((void)epubxml::parse(QByteArray(int(epubxml::kMaxXmlSize) + 1, ' '), QStringLiteral("big")), AppError);
    EXPECT_THROW((void)epubxml::parse("<a><b></a>", QStringLiteral("bad")), AppError);
}
