/*
 * Checks what parseEpubBook makes of whole EPUB files: the list of sections, the flat table of
 * contents that points into it by index, the cover image and the book's own fields. Most tests
 * describe a book to ncxBook, which writes the package, the NCX and the pages into an archive; the
 * EPUB 3 tests assemble theirs directly. Sections start from the spine, and chapters that link to
 * other stored pages add more, which shifts the indexes after them. The last tests cover path and
 * file helpers and the errors raised for spine files that are missing, too large or damaged.
 */
#include "app/core/app_error.h"
#include "book/epub/epub_parser.h"
#include "book/store/book_store.h"
#include "epub_test_support.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace epubtest;

namespace {

// The counter runs on across all tests of the process, so the ids within one book are distinct.
// Their values depend on the order of calls, and no test here reads them.
QString navPoint(const QString &label, const QString &src, const QString &children = QString())
{
    static int counter = 0;
    return QStringLiteral("<navPoint id=\"np") + QString::number(++counter) + QStringLiteral("\"><navLabel><text>") + label
           + QStringLiteral("</text></navLabel><content src=\"") + src + QStringLiteral("\"/>") + children
           + QStringLiteral("</navPoint>");
}

// An EPUB 2 book whose manifest lists `files` (all XHTML, ids f0, f1, ...), whose spine names
// `spine` (ids) and whose NCX holds `points`.
QString ncxBook(const QStringList &files, const QStringList &spine, const QString &points, const QString &extraManifest = QString(),
                const QString &metadata = QStringLiteral("<dc:title>T</dc:title>"), QList<ZipEntry> extraEntries = {})
{
    QString manifest = QStringLiteral("<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>") + extraManifest;
    QList<ZipEntry> entries = {{QStringLiteral("META-INF/container.xml"), containerXml()}};
    // File i gets the id f followed by i, which is how the callers' spine lists refer to it: the
    // third file is f2. Each listed file is also stored, so a page that the archive is to lack
    // must be named through points or extraManifest alone.
    for (int i = 0; i < files.size(); ++i) {
        manifest += QStringLiteral("<item id=\"f") + QString::number(i) + QStringLiteral("\" href=\"") + files[i]
                    + QStringLiteral("\" media-type=\"application/xhtml+xml\"/>");
        entries.append({QStringLiteral("OEBPS/") + files[i], xhtml(files[i], QStringLiteral("<p>") + files[i] + QStringLiteral("</p>"))});
    }
    QString spineXml = QStringLiteral("<spine toc=\"ncx\">");
    for (const QString &id : spine)
        spineXml += QStringLiteral("<itemref idref=\"") + id + QStringLiteral("\"/>");
    spineXml += QStringLiteral("</spine>");
    entries.append({QStringLiteral("OEBPS/content.opf"), opf(QStringLiteral("2.0"), metadata, manifest, spineXml)});
    entries.append({QStringLiteral("OEBPS/toc.ncx"), ncx(points)});
    entries += extraEntries;
    return writeEpub(entries);
}

// A section without a uri is shown as a placeholder, so that it appears as a mismatch in the
// comparison and keeps its position in the list.
QStringList uris(const QList<ContentSection> &sections)
{
    QStringList out;
    for (const auto &s : sections)
        out.append(s.uri.value_or(QStringLiteral("<none>")));
    return out;
}

QList<int> sectionIndexes(const QList<Chapter> &toc)
{
    QList<int> out;
    for (const auto &c : toc)
        out.append(c.sectionIndex);
    return out;
}

} // namespace

class EpubParser : public ::testing::Test {
protected:
    // Parsing stores cover images under the data root, so each test starts from a fresh one;
    // otherwise an image left by one test could upset another's check that nothing was stored.
    void SetUp() override { testenv::useFreshDataRoot(); }
};

TEST_F(EpubParser, ChaptersShareTheSectionOfTheirFile)
{
    // The nested points come back as a flat list with each parent ahead of its children: One, Two,
    // Two B. The part after # becomes the anchor, so ch2.xhtml#s2 and ch2.xhtml#s3 share section 1
    // and differ only in where they open.
    const QString path = ncxBook({QStringLiteral("ch1.xhtml"), QStringLiteral("ch2.xhtml"), QStringLiteral("ch3.xhtml")},
                                 {QStringLiteral("f0"), QStringLiteral("f1"), QStringLiteral("f2")},
                                 navPoint(QStringLiteral("One"), QStringLiteral("ch1.xhtml"))
                                     + navPoint(QStringLiteral("Two"), QStringLiteral("ch2.xhtml#s2"),
                                                navPoint(QStringLiteral("Two B"), QStringLiteral("ch2.xhtml#s3"))));
    const BookInfo info = parseEpubBook(path);
    EXPECT_EQ(uris(info.sections), (QStringList{QStringLiteral("ch1.xhtml"), QStringLiteral("ch2.xhtml"), QStringLiteral("ch3.xhtml")}));
    ASSERT_EQ(info.toc.size(), 3);
    EXPECT_EQ(sectionIndexes(info.toc), (QList<int>{0, 1, 1}));
    EXPECT_EQ(info.toc[0].anchor, std::nullopt);
    EXPECT_EQ(info.toc[1].anchor, QStringLiteral("s2"));
    EXPECT_EQ(info.toc[2].anchor, QStringLiteral("s3"));
    // The parent is given as a position in this same toc list, not as a section index; here both
    // happen to be 1.
    EXPECT_EQ(info.toc[2].parentIndex, 1);
    EXPECT_EQ(info.toc[1].parentIndex, std::nullopt);
    EXPECT_EQ(info.toc[2].title, QStringLiteral("Two B"));
    EXPECT_EQ(info.toc[2].url, QStringLiteral("ch2.xhtml"));
    EXPECT_EQ(info.toc[2].bookId, *info.id);
}

TEST_F(EpubParser, ChaptersOutsideTheSpineGetSections)
{
    const QStringList files = {QStringLiteral("a.xhtml"), QStringLiteral("b.xhtml"), QStringLiteral("c.xhtml"), QStringLiteral("extra.xhtml")};
    const QStringList spine = {QStringLiteral("f0"), QStringLiteral("f1"), QStringLiteral("f2")};
    // A page outside the spine goes in after the section of the chapter before it. In the first
    // case B is section 1, so extra becomes 2 and C moves from 2 to 3. In the second no chapter
    // has matched yet, so extra goes in after the first section: the toc order Extra, A, C gives
    // 1, 0, 3, and b.xhtml keeps its section although no chapter names it.
    const struct {
        const char *name;
        QString points;
        QStringList sections;
        QList<int> indexes;
    } cases[] = {
        {"after the second section",
         navPoint(QStringLiteral("A"), QStringLiteral("a.xhtml")) + navPoint(QStringLiteral("B"), QStringLiteral("b.xhtml"))
             + navPoint(QStringLiteral("Extra"), QStringLiteral("extra.xhtml")) + navPoint(QStringLiteral("C"), QStringLiteral("c.xhtml")),
         {QStringLiteral("a.xhtml"), QStringLiteral("b.xhtml"), QStringLiteral("extra.xhtml"), QStringLiteral("c.xhtml")},
         {0, 1, 2, 3}},
        {"before any match",
         navPoint(QStringLiteral("Extra"), QStringLiteral("extra.xhtml")) + navPoint(QStringLiteral("A"), QStringLiteral("a.xhtml"))
             + navPoint(QStringLiteral("C"), QStringLiteral("c.xhtml")),
         {QStringLiteral("a.xhtml"), QStringLiteral("extra.xhtml"), QStringLiteral("b.xhtml"), QStringLiteral("c.xhtml")},
         {1, 0, 3}},
    };
    for (const auto &c : cases) {
        const BookInfo info = parseEpubBook(ncxBook(files, spine, c.points));
        EXPECT_EQ(uris(info.sections), c.sections) << c.name;
        EXPECT_EQ(sectionIndexes(info.toc), c.indexes) << c.name;
        // An added section carries the title of the chapter that brought it in; its position is
        // taken from the expected list.
        const qsizetype extra = c.sections.indexOf(QStringLiteral("extra.xhtml"));
        EXPECT_EQ(info.sections[extra].title, QStringLiteral("Extra")) << c.name;
    }

    // With no spine at all the added sections start the list instead of failing.
    const BookInfo empty = parseEpubBook(ncxBook(files, {}, navPoint(QStringLiteral("A"), QStringLiteral("a.xhtml"))
                                                                + navPoint(QStringLiteral("B"), QStringLiteral("b.xhtml"))));
    EXPECT_EQ(uris(empty.sections), (QStringList{QStringLiteral("a.xhtml"), QStringLiteral("b.xhtml")}));
    EXPECT_EQ(sectionIndexes(empty.toc), (QList<int>{0, 1}));
}

TEST_F(EpubParser, SameFileNameInDifferentFolders)
{
    // Both files end in chapter.xhtml, so matching by file name alone would send both chapters to
    // section 0.
    const QStringList files = {QStringLiteral("part1/chapter.xhtml"), QStringLiteral("part2/chapter.xhtml"), QStringLiteral("notes.xhtml")};
    const QString points = navPoint(QStringLiteral("Part 1"), QStringLiteral("part1/chapter.xhtml"))
                           + navPoint(QStringLiteral("Part 2"), QStringLiteral("part2/chapter.xhtml"));
    // Without completion and with it (a chapter outside the spine forces it): both files keep a
    // section of their own and each chapter points at its own file.
    for (const bool withExtra : {false, true}) {
        const QString all = points + (withExtra ? navPoint(QStringLiteral("Notes"), QStringLiteral("notes.xhtml")) : QString());
        const BookInfo info = parseEpubBook(ncxBook(files, {QStringLiteral("f0"), QStringLiteral("f1")}, all));
        // Only the first two entries are compared, because the run with Notes adds a third section
        // and a third chapter.
        EXPECT_EQ(info.sections.mid(0, 2), (QList<ContentSection>{{QStringLiteral("part1/chapter.xhtml")}, {QStringLiteral("part2/chapter.xhtml")}}))
            << withExtra;
        EXPECT_EQ(sectionIndexes(info.toc).mid(0, 2), (QList<int>{0, 1})) << withExtra;
    }
}

TEST_F(EpubParser, LinklessHeadingsAndUnknownIdrefs)
{
    const QString nav = QStringLiteral(
        "<nav epub:type=\"toc\"><ol><li><a href=\"a.xhtml\">A</a></li>"
        "<li><span>Part II</span><ol><li><a href=\"b.xhtml#x\">B</a></li></ol></li>"
        "<li><span>Trailing</span></li></ol></nav>");
    const QString manifest = QStringLiteral(
        "<item id=\"nav\" href=\"nav.xhtml\" properties=\"nav\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"b\" href=\"b.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"c\" href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/>");
    // The idref ghost names no manifest item, and c is marked as non-linear and has no chapter
    // pointing at it.
    const QString spine = QStringLiteral("<spine><itemref idref=\"a\"/><itemref idref=\"ghost\"/><itemref idref=\"b\"/>"
                                         "<itemref idref=\"c\" linear=\"no\"/></spine>");
    const BookInfo info = parseEpubBook(writeEpub({{QStringLiteral("META-INF/container.xml"), containerXml()},
                                                   {QStringLiteral("OEBPS/content.opf"), opf(QStringLiteral("3.0"), QStringLiteral("<dc:title>Three</dc:title>"), manifest, spine)},
                                                   {QStringLiteral("OEBPS/nav.xhtml"), navXhtml(nav)},
                                                   {QStringLiteral("OEBPS/a.xhtml"), xhtml(QStringLiteral("A"), QStringLiteral("<p>a</p>"))},
                                                   {QStringLiteral("OEBPS/b.xhtml"), xhtml(QStringLiteral("B"), QStringLiteral("<p id=\"x\">b</p>"))},
                                                   {QStringLiteral("OEBPS/c.xhtml"), xhtml(QStringLiteral("C"), QStringLiteral("<p>c</p>"))}}));
    // The unknown idref gives no section; the non-linear item is a section like the others.
    EXPECT_EQ(uris(info.sections), (QStringList{QStringLiteral("a.xhtml"), QStringLiteral("b.xhtml"), QStringLiteral("c.xhtml")}));
    ASSERT_EQ(info.toc.size(), 4);
    EXPECT_EQ(info.toc[1].title, QStringLiteral("Part II"));
    EXPECT_EQ(info.toc[1].url, std::nullopt);
    // The heading opens where its first linked chapter does; a trailing one at the last section.
    EXPECT_EQ(sectionIndexes(info.toc), (QList<int>{0, 1, 1, 2}));
    // The chapter url is the archive path from the navigation document, with the fragment cut off,
    // while the section's uri is the manifest href b.xhtml. The parser has to match these two
    // forms to arrive at section 1. With an NCX the url is the link as written.
    EXPECT_EQ(info.toc[2].url, QStringLiteral("OEBPS/b.xhtml"));
    EXPECT_EQ(info.toc[2].parentIndex, 1);
}

TEST_F(EpubParser, NavigationLinkOutsideTheSpineLoadsByManifestKey)
{
    const QString manifest = QStringLiteral(
        "<item id=\"nav\" href=\"Text/nav.xhtml\" properties=\"nav\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"a\" href=\"Text/a.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"x\" href=\"Text/extra.xhtml\" media-type=\"application/xhtml+xml\"/>");
    // The links are relative to OEBPS/Text, so extra.xhtml means OEBPS/Text/extra.xhtml. The
    // section added for it must still carry the manifest href Text/extra.xhtml, the same form as
    // the sections that come from the spine.
    const QString nav = QStringLiteral("<nav epub:type=\"toc\"><ol><li><a href=\"a.xhtml\">A</a></li>"
                                       "<li><a href=\"extra.xhtml\">Extra</a></li></ol></nav>");
    const BookInfo info = parseEpubBook(writeEpub({{QStringLiteral("META-INF/container.xml"), containerXml()},
                                                   {QStringLiteral("OEBPS/content.opf"), opf(QStringLiteral("3.0"), QString(), manifest, QStringLiteral("<spine><itemref idref=\"a\"/></spine>"))},
                                                   {QStringLiteral("OEBPS/Text/nav.xhtml"), navXhtml(nav)},
                                                   {QStringLiteral("OEBPS/Text/a.xhtml"), xhtml(QStringLiteral("A"), QStringLiteral("<p>a</p>"))},
                                                   {QStringLiteral("OEBPS/Text/extra.xhtml"), xhtml(QStringLiteral("X"), QStringLiteral("<p>x</p>"))}}));
    EXPECT_EQ(uris(info.sections), (QStringList{QStringLiteral("Text/a.xhtml"), QStringLiteral("Text/extra.xhtml")}));
    EXPECT_EQ(sectionIndexes(info.toc), (QList<int>{0, 1}));
}

TEST_F(EpubParser, ChapterLinksToPagesTheArchiveLacksAddNoSection)
{
    const QStringList files = {QStringLiteral("a.xhtml"), QStringLiteral("b.xhtml"), QStringLiteral("c.xhtml")};
    const QStringList spine = {QStringLiteral("f0"), QStringLiteral("f1"), QStringLiteral("f2")};
    // listed.xhtml is in the manifest but not in the archive.
    const QString listed = QStringLiteral("<item id=\"l\" href=\"listed.xhtml\" media-type=\"application/xhtml+xml\"/>");
    // Each link is close to something real, so a loose match would show. The link a.xht is the
    // start of a.xhtml, and b%20.xhtml decodes to a name with a space that is not b.xhtml. A wrong
    // match would change the chapter's index and an added section would change the list.
    const struct {
        const char *name;
        QString missing;
    } cases[] = {
        {"a page no list names", QStringLiteral("ghost.xhtml")},
        {"a page only the manifest names", QStringLiteral("listed.xhtml")},
        {"a cut link", QStringLiteral("a.xht")},
        {"an encoded name", QStringLiteral("b%20.xhtml")},
    };
    for (const auto &c : cases) {
        const QString points = navPoint(QStringLiteral("A"), QStringLiteral("a.xhtml"))
                               + navPoint(QStringLiteral("B"), QStringLiteral("b.xhtml"))
                               + navPoint(QStringLiteral("Missing"), c.missing)
                               + navPoint(QStringLiteral("C"), QStringLiteral("c.xhtml"));
        BookInfo info;
        // A page that only the contents name must not make the import fail, whereas a missing
        // spine file does. The variable is declared outside the macro so that the checks below can
        // use it.
        ASSERT_NO_THROW(info = parseEpubBook(ncxBook(files, spine, points, listed))) << c.name;
        EXPECT_EQ(uris(info.sections), files) << c.name;
        // The chapter stays in the contents and opens where the chapter before it does.
        ASSERT_EQ(info.toc.size(), 4) << c.name;
        EXPECT_EQ(info.toc[2].title, QStringLiteral("Missing")) << c.name;
        EXPECT_EQ(sectionIndexes(info.toc), (QList<int>{0, 1, 1, 2})) << c.name;
    }
}

TEST_F(EpubParser, Covers)
{
    // The space after \xE0 ends the escape; without it the f of fake would be read as another hex
    // digit. The bytes are no real picture, so a cover is expected to be stored without being
    // decoded.
    const QByteArray jpeg = "\xFF\xD8\xFF\xE0 fake jpeg bytes";
    const auto image = [&](const QString &path) { return ZipEntry{path, jpeg}; };
    // The id is in capitals so that the first case, whose meta says img01, tests a match that
    // ignores case.
    const QString jpegItem = QStringLiteral("<item id=\"IMG01\" href=\"Images/c.jpg\" media-type=\"image/jpeg\"/>");
    // A cover needs a meta element or the cover-image property; an item whose id merely reads
    // cover-image does not count. When the meta names a page, the image is taken from inside it
    // and resolved against the page's folder: ../Images/c.jpg seen from OEBPS/Text gives
    // OEBPS/Images/c.jpg. A src in single quotes is not picked up, and a missing image leaves the
    // book without a cover but does not stop the import.
    const struct {
        const char *name;
        QString metadata;
        QString manifest;
        QList<ZipEntry> entries;
        bool found;
    } cases[] = {
        {"meta names the item, id in other case", QStringLiteral("<meta name=\"cover\" content=\"img01\"/>"), jpegItem,
         {image(QStringLiteral("OEBPS/Images/c.jpg"))}, true},
        {"no meta at all", QString(), QStringLiteral("<item id=\"cover-image\" href=\"Images/c.jpg\" media-type=\"image/jpeg\"/>"),
         {image(QStringLiteral("OEBPS/Images/c.jpg"))}, false},
        {"cover-image property", QString(),
         QStringLiteral("<item id=\"i\" href=\"Images/c.jpg\" properties=\"cover-image\" media-type=\"image/jpeg\"/>"),
         {image(QStringLiteral("OEBPS/Images/c.jpg"))}, true},
        {"image entry missing", QStringLiteral("<meta name=\"cover\" content=\"IMG01\"/>"), jpegItem, {}, false},
        {"cover page resolved against its folder", QStringLiteral("<meta name=\"cover\" content=\"cp\"/>"),
         QStringLiteral("<item id=\"cp\" href=\"Text/cover.xhtml\" media-type=\"application/xhtml+xml\"/>") + jpegItem,
         {image(QStringLiteral("OEBPS/Images/c.jpg")),
          {QStringLiteral("OEBPS/Text/cover.xhtml"), xhtml(QStringLiteral("c"), QStringLiteral("<img alt=\"\" src=\"../Images/c.jpg\"/>"))}},
         true},
        {"cover page with an SVG image", QStringLiteral("<meta name=\"cover\" content=\"cp\"/>"),
         QStringLiteral("<item id=\"cp\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"/>") + jpegItem,
         {image(QStringLiteral("OEBPS/Images/c.jpg")),
          {QStringLiteral("OEBPS/cover.xhtml"),
           xhtml(QStringLiteral("c"), QStringLiteral("<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><image width=\"1\" xlink:href=\"Images/c.jpg\"/></svg>"))}},
         true},
        {"cover page src in single quotes", QStringLiteral("<meta name=\"cover\" content=\"cp\"/>"),
         QStringLiteral("<item id=\"cp\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"/>") + jpegItem,
         {image(QStringLiteral("OEBPS/Images/c.jpg")),
          {QStringLiteral("OEBPS/cover.xhtml"), xhtml(QStringLiteral("c"), QStringLiteral("<img src='Images/c.jpg'/>"))}},
         false},
    };
    for (const auto &c : cases) {
        // SetUp runs once for the whole test, not for each case. Without a new root here, the
        // image stored by the first case would still be there when a later case expects an empty
        // folder.
        testenv::useFreshDataRoot();
        const QString path = ncxBook({QStringLiteral("ch1.xhtml")}, {QStringLiteral("f0")}, navPoint(QStringLiteral("One"), QStringLiteral("ch1.xhtml")),
                                     c.manifest, QStringLiteral("<dc:title>T</dc:title>") + c.metadata, c.entries);
        const BookInfo info = parseEpubBook(path);
        const QString imagesDir = SharedImagesFolder().folderPath();
        if (c.found) {
            // coverUrl holds only a name, the MD5 of the image bytes in hex without an extension.
            // The folder has to be put in front of it to open the file.
            EXPECT_EQ(info.coverUrl, md5HexOfBytes(jpeg)) << c.name;
            QFile stored(imagesDir + QLatin1Char('/') + md5HexOfBytes(jpeg));
            ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << c.name;
            EXPECT_EQ(stored.readAll(), jpeg) << c.name;
        } else {
            EXPECT_EQ(info.coverUrl, std::nullopt) << c.name;
            EXPECT_TRUE(QDir(imagesDir).isEmpty()) << c.name;
        }
    }
}

TEST_F(EpubParser, BookInfoFields)
{
    const QString path = ncxBook({QStringLiteral("ch1.xhtml")}, {QStringLiteral("f0")}, navPoint(QStringLiteral("One"), QStringLiteral("ch1.xhtml")),
                                 QString(), QStringLiteral("<dc:title>The Title</dc:title><dc:creator>Ann</dc:creator><dc:creator>Bo</dc:creator>"));
    const BookInfo info = parseEpubBook(path);
    // The id is the MD5 of the whole file, so it depends on the content and not on the path.
    EXPECT_EQ(info.id, md5HexOfFile(path));
    EXPECT_EQ(info.title, QStringLiteral("The Title"));
    // Several creators are joined with a comma and a space, in the order of the package file.
    EXPECT_EQ(info.author, QStringLiteral("Ann, Bo"));
    EXPECT_EQ(info.description, QStringLiteral("Doc Title")); // no description: the NCX document title
    EXPECT_EQ(info.url, path);
    EXPECT_EQ(info.type, QStringLiteral("epub"));
    EXPECT_TRUE(info.isLocal);
    EXPECT_EQ(info.charset, std::nullopt);
    EXPECT_EQ(info.wordCount, std::nullopt);
    EXPECT_EQ(info.sections.first(), ContentSection{QStringLiteral("ch1.xhtml")});

    // An archive holding nothing but the mimetype entry has no container.xml to lead to a package,
    // and the import must report that as an AppError with this general text.
    try {
        (void)parseEpubBook(writeEpub({{QStringLiteral("mimetype"), "application/epub+zip"}}));
        FAIL();
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Failed to load epub"));
    }
}

TEST(EpubHelpers, PredicatesAndFileReads)
{
    // The ending must include the dot and stand last, in either case of letters: bookepub and
    // book.epub.zip both fail.
    for (const auto &[path, yes] : {std::pair{"BOOK.EPUB", true}, std::pair{"book.epub", true}, std::pair{"book.epub.zip", false},
                                    std::pair{"bookepub", false}})
        EXPECT_EQ(isEpubPath(QString::fromUtf8(path)), yes) << path;

    // The first helper compares only the last part of the entry's path, so a name with a folder in
    // front finds nothing. The second compares the end of the whole path and accepts it.
    EXPECT_TRUE(archiveEntryByFileName({QStringLiteral("OEBPS/Images/a.png")}, QStringLiteral("a.png")));
    EXPECT_FALSE(archiveEntryByFileName({QStringLiteral("OEBPS/Images/a.png")}, QStringLiteral("Images/a.png")));
    EXPECT_TRUE(archiveEntryByNameSuffix({QStringLiteral("OEBPS/Images/a.png")}, QStringLiteral("Images/a.png")));
    // A plain test of the ending that does not ask for a path boundary, so item-ch1.xhtml matches
    // ch1.xhtml.
    EXPECT_TRUE(hrefEndsWithFilter({QStringLiteral("item-ch1.xhtml")}, QStringLiteral("ch1.xhtml")));
    EXPECT_FALSE(hrefEndsWithFilter({QStringLiteral("item1")}, QStringLiteral("ch1.xhtml")));

    const QString dir = testenv::makeTempDir();
    QDir().mkpath(dir + QStringLiteral("/book/images"));
    QFile inside(dir + QStringLiteral("/book/images/1.jpg"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.write("img");
    inside.close();
    // This file really exists next to the book folder, so the empty results below come from its
    // place outside the folder and not from its absence.
    QFile outside(dir + QStringLiteral("/secret"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("secret");
    outside.close();
    const QString folder = dir + QStringLiteral("/book");
    EXPECT_EQ(readFileIfExists(folder, QStringLiteral("images/1.jpg")), QByteArray("img"));
    // Dots in the path are allowed as long as the resolved path stays inside the folder: this one
    // comes back to images/1.jpg, while ../secret leaves the folder and gives nothing. An absolute
    // path to that file, a missing file and a directory give nothing either.
    EXPECT_EQ(readFileIfExists(folder, QStringLiteral("./images/../images/1.jpg")), QByteArray("img"));
    EXPECT_EQ(readFileIfExists(folder, QStringLiteral("images/2.jpg")), std::nullopt);
    EXPECT_EQ(readFileIfExists(folder, QStringLiteral("../secret")), std::nullopt);
    EXPECT_EQ(readFileIfExists(folder, dir + QStringLiteral("/secret")), std::nullopt);
    EXPECT_EQ(readFileIfExists(folder, QStringLiteral("images")), std::nullopt);
}

TEST_F(EpubParser, BrokenSpineFilesAreFoundAtImportFromTheDirectory)
{
    // The directory is all that is read: a size the directory overstates is caught unread.
    const auto overstate = [](QByteArray zip, const QByteArray &name) {
        // The uncompressed size of the entry's central directory record, set to 2 GiB - 1.
        for (qsizetype i = zip.indexOf("PK\x01\x02"); i >= 0; i = zip.indexOf("PK\x01\x02", i + 4)) {
            // In a central directory record the name length is a little-endian 16-bit number at
            // offset 28, and the name follows the 46 fixed bytes. OEBPS/ch1.xhtml has 15
            // characters, stored as 0f 00. The cast to quint8 matters because char may be signed,
            // and a byte above 7f would then spoil the sum.
            const int nameLength = quint8(zip[i + 28]) | quint8(zip[i + 29]) << 8;
            if (zip.mid(i + 46, nameLength) == name) {
                // Offsets 24 to 27 hold the uncompressed size, lowest byte first, so ff ff ff 7f
                // reads as 0x7fffffff. No byte is added or removed, so the other offsets in the
                // archive stay valid.
                for (int b = 0; b < 4; ++b)
                    zip[i + 24 + b] = char(b == 3 ? 0x7f : 0xff);
            }
        }
        return zip;
    };
    QList<ZipEntry> good = minimalEpub2();
    const QString goodPath = writeEpub(good);
    // The untouched book must load first; otherwise the failures below would not prove that the
    // changes cause them.
    EXPECT_EQ(parseEpubBook(goodPath).sections.size(), 1);

    QList<ZipEntry> missing = minimalEpub2();
    // Relies on minimalEpub2 putting the chapter last. The package still lists it, so the spine
    // now points at a file that the archive does not have.
    missing.removeLast(); // OEBPS/ch1.xhtml
    QFile big(writeEpub(good, QStringLiteral("big.epub")));
    ASSERT_TRUE(big.open(QIODevice::ReadWrite));
    const QByteArray bigBytes = overstate(big.readAll(), "OEBPS/ch1.xhtml");
    // Reading left the position at the end, so without this the changed bytes would be appended.
    // The new content has the same length as the old and so replaces it completely.
    big.seek(0);
    big.write(bigBytes);
    // Closing flushes the buffered bytes before the parser opens the file by its path.
    big.close();
    // A spine file whose data no longer matches its checksum: a byte of its text changed.
    QList<ZipEntry> stored = minimalEpub2();
    QFile damaged(writeEpub(stored, QStringLiteral("damaged.epub")));
    ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
    QByteArray damagedBytes = damaged.readAll();
    const qsizetype local = damagedBytes.indexOf("PK\x03\x04\x14");
    qsizetype dataAt = -1;
    for (qsizetype i = local; i >= 0; i = damagedBytes.indexOf("PK\x03\x04", i + 4)) {
        // The local header keeps its name and extra lengths at offsets 26 and 28, and the data
        // starts after 30 fixed bytes plus both. For the 15-character name and no extra field that
        // is 45 bytes past the signature.
        const int nameLength = quint8(damagedBytes[i + 26]) | quint8(damagedBytes[i + 27]) << 8;
        const int extraLength = quint8(damagedBytes[i + 28]) | quint8(damagedBytes[i + 29]) << 8;
        if (damagedBytes.mid(i + 30, nameLength) == "OEBPS/ch1.xhtml")
            dataAt = i + 30 + nameLength + extraLength;
    }
    // The offset stays at -1 when no local header carries the chapter's name, and the write below
    // would then hit the wrong place.
    ASSERT_GE(dataAt, 0);
    // XOR with a non-zero value changes the byte whatever it was. The length stays the same and
    // the recorded checksum is left alone, so the two no longer agree.
    damagedBytes[dataAt + 5] = char(damagedBytes[dataAt + 5] ^ 0x5a);
    damaged.seek(0);
    damaged.write(damagedBytes);
    damaged.close();
    struct Case {
        const char *what;
        QString path;
        // Only the start of the message is compared, so whatever follows, such as the details
        // after "larger than", may change freely. The file is named by its manifest href and not
        // by its archive path.
        const char *text;
    };
    const Case cases[] = {
        {"missing", writeEpub(missing), "EPUB parsing error: file ch1.xhtml not found in archive."},
        {"over the cap", big.fileName(), "EPUB parsing error: file ch1.xhtml is larger than"},
        {"failing its checksum", damaged.fileName(), "EPUB parsing error: file ch1.xhtml is damaged"},
    };
    for (const Case &c : cases) {
        try {
            parseEpubBook(c.path);
            // Reached only when nothing was thrown. ADD_FAILURE records that and lets the
            // remaining cases run, where FAIL would leave the test.
            ADD_FAILURE() << c.what;
        } catch (const AppError &e) {
            EXPECT_TRUE(e.message().startsWith(QString::fromUtf8(c.text))) << c.what << ": " << e.message().toStdString();
        }
    }
}
