/*
 * Builds small EPUB archives and checks the table of contents that openEpub reads from them,
 * either from an NCX or from an EPUB 3 navigation document. Each test composes XML as strings, a
 * helper adds the container and package file and writes the archive, and the test examines the
 * navigation part of the opened book. The EPUB 3 helper gives its NCX a title of its own, so the
 * titles that come back show which source was read. No chapter file is stored, since only the
 * contents are examined.
 */
#include "book/epub/epub_book.h"
#include "epub_test_support.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace epubtest;

namespace {

// The arguments go into the XML unescaped, so a label must not hold a bare < or &. The children
// are finished navPoint markup and land inside this point, after its content element, which makes
// the nesting.
QString point(const QString &id, const QString &label, const QString &src, const QString &children = QString())
{
    return QStringLiteral("<navPoint id=\"") + id + QStringLiteral("\"><navLabel><text>") + label
           + QStringLiteral("</text></navLabel><content src=\"") + src + QStringLiteral("\"/>") + children
           + QStringLiteral("</navPoint>");
}

// EPUB 2 book with the given NCX body and spine toc attribute.
EpubNavigation ncxNavigation(const QByteArray &ncxBytes, const QString &spineToc = QStringLiteral("ncx"),
                             const QString &ncxId = QStringLiteral("ncx"))
{
    // Only a null string leaves the toc attribute out, so a test passes QString() for a spine that
    // names no NCX. An empty but non-null string would still write the attribute.
    const QString spine = spineToc.isNull() ? QStringLiteral("<spine><itemref idref=\"c1\"/></spine>")
                                            : QStringLiteral("<spine toc=\"") + spineToc + QStringLiteral("\"><itemref idref=\"c1\"/></spine>");
    // The manifest href is relative to the folder of content.opf, so toc.ncx there is
    // OEBPS/toc.ncx in the archive. The item id and the spine's toc value come from separate
    // arguments, so a test can make them disagree.
    return openEpub(writeEpub({
                        {QStringLiteral("META-INF/container.xml"), containerXml()},
                        {QStringLiteral("OEBPS/content.opf"),
                         opf(QStringLiteral("2.0"), QStringLiteral("<dc:title>T</dc:title>"),
                             QStringLiteral("<item id=\"") + ncxId
                                 + QStringLiteral("\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
                                                  "<item id=\"c1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"),
                             spine)},
                        {QStringLiteral("OEBPS/toc.ncx"), ncxBytes},
                    }))
        .structure.navigation;
}

struct Epub3Files {
    QString navProperties = QStringLiteral("nav");
    // The place in the archive, while navHref is the manifest's link to it from OEBPS/content.opf.
    // The two must change together: nav.xhtml at the archive root goes with ../nav.xhtml.
    QString navPath = QStringLiteral("OEBPS/nav.xhtml");
    QString navHref = QStringLiteral("nav.xhtml");
    QByteArray nav;
    bool withNcx = true;
    // A finished piece of markup with its leading space, not a bare id as in ncxNavigation,
    // because it is pasted directly into the spine tag.
    QString spineToc = QStringLiteral(" toc=\"ncx\"");
};

EpubNavigation epub3Navigation(const Epub3Files &f)
{
    QString manifest = QStringLiteral("<item id=\"nav\" href=\"") + f.navHref + QStringLiteral("\" properties=\"")
                       + f.navProperties + QStringLiteral("\" media-type=\"application/xhtml+xml\"/>"
                                                          "<item id=\"c1\" href=\"Text/ch1.xhtml\" media-type=\"application/xhtml+xml\"/>");
    if (f.withNcx)
        manifest += QStringLiteral("<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>");
    QList<ZipEntry> entries = {
        {QStringLiteral("META-INF/container.xml"), containerXml()},
        {QStringLiteral("OEBPS/content.opf"),
         opf(QStringLiteral("3.0"), QStringLiteral("<dc:title>Three</dc:title>"), manifest,
             QStringLiteral("<spine") + f.spineToc + QStringLiteral("><itemref idref=\"c1\"/></spine>"))},
        {f.navPath, f.nav},
    };
    if (f.withNcx)
        entries.append({QStringLiteral("OEBPS/toc.ncx"), ncx(point(QStringLiteral("n1"), QStringLiteral("From NCX"), QStringLiteral("Text/ch1.xhtml")))});
    return openEpub(writeEpub(entries)).structure.navigation;
}

// Looks at the top level only, so a child lifted into its parent's place shows up here and a
// nested one does not. Each point must have a label, because first() may not be called on an empty
// list.
QStringList titles(const QList<EpubNavPoint> &points)
{
    QStringList out;
    for (const auto &p : points)
        out.append(p.labels.first().text);
    return out;
}

} // namespace

TEST(EpubNcx, ReadsTreeHeadAndLists)
{
    QByteArray doc = ncx(point(QStringLiteral("p1"), QStringLiteral("One"), QStringLiteral("ch1.xhtml"),
                               point(QStringLiteral("p1a"), QStringLiteral(" One A "), QStringLiteral("ch1.xhtml#a")))
                         + point(QStringLiteral("p2"), QStringLiteral("Two"), QStringLiteral("Text/ch%202.xhtml")));
    // The page list and the navigation list are spliced in after the map, because ncx() is given
    // only the points.
    doc.replace("</navMap>",
                "</navMap><pageList><pageTarget id=\"pg1\" type=\"Front\" value=\"1\"><navLabel><text>i</text></navLabel>"
                "<content src=\"ch1.xhtml#p1\"/></pageTarget><pageTarget id=\"pg2\" type=\"other\"><navLabel><text>2</text>"
                "</navLabel></pageTarget></pageList><navList id=\"ill\"><navLabel><text>Figures</text></navLabel>"
                "<navTarget id=\"f1\"><navLabel><text>Fig 1</text></navLabel><content src=\"ch1.xhtml#f1\"/></navTarget></navList>");
    const EpubNavigation nav = ncxNavigation(doc);
    // ASSERT is needed here and at the sizes below, because the lines that follow dereference the
    // optional or index the list.
    ASSERT_TRUE(nav.head.has_value());
    EXPECT_EQ(nav.head->metadata.first().name, QStringLiteral("dtb:uid"));
    EXPECT_EQ(nav.docTitle.titles, QStringList{QStringLiteral("Doc Title")});
    ASSERT_EQ(nav.navMap.points.size(), 2);
    const EpubNavPoint &one = nav.navMap.points[0];
    EXPECT_EQ(toString(one), QStringLiteral("Id: p1, Content.Source: ch1.xhtml"));
    ASSERT_EQ(one.children.size(), 1);
    EXPECT_EQ(one.children[0].labels.first().text, QStringLiteral(" One A ")); // NCX labels stay untrimmed
    EXPECT_EQ(nav.navMap.points[1].content.source, QStringLiteral("Text/ch%202.xhtml")); // as written
    // NCX links stay relative and the folder is reported beside them: OEBPS and ch1.xhtml together
    // give OEBPS/ch1.xhtml.
    EXPECT_EQ(nav.sourceDirectory, QStringLiteral("OEBPS"));
    ASSERT_TRUE(nav.pageList.has_value());
    ASSERT_EQ(nav.pageList->targets.size(), 2);
    // The document says Front, so the type is matched without regard to case. The type of the
    // second target, other, is left unset, yet the target itself is kept.
    EXPECT_EQ(nav.pageList->targets[0].type, EpubNavigationPageTargetType::FRONT);
    EXPECT_EQ(nav.pageList->targets[1].type, std::nullopt);
    ASSERT_EQ(nav.navLists.size(), 1);
    EXPECT_EQ(nav.navLists[0].labels.first().text, QStringLiteral("Figures"));
    EXPECT_EQ(nav.navLists[0].targets.first().id, QStringLiteral("f1"));
}

TEST(EpubNcx, FindsTheDocument)
{
    const QByteArray doc = ncx(point(QStringLiteral("p1"), QStringLiteral("One"), QStringLiteral("ch1.xhtml")));
    // The toc attribute matches the item id without regard to case.
    EXPECT_EQ(ncxNavigation(doc, QStringLiteral("NCX"), QStringLiteral("ncx")).navMap.points.size(), 1);
    // A spine without toc still finds the NCX by its href.
    EXPECT_EQ(ncxNavigation(doc, QString()).navMap.points.size(), 1);
    // A toc id naming no item, the NCX found by its href.
    EXPECT_EQ(ncxNavigation(doc, QStringLiteral("nothing"), QStringLiteral("other")).navMap.points.size(), 1);
}

// A defect in one point must not cost the rest of the map, and one that spoils the whole document
// must give an empty map, not an exception.
TEST(EpubNcx, BrokenTablesGivePartialContents)
{
    const QString good = point(QStringLiteral("g"), QStringLiteral("Good"), QStringLiteral("ch1.xhtml"));
    const struct {
        const char *name;
        QByteArray doc;
        // Titles expected at the top level. In the second case x has no label and is dropped, and
        // its child moves up into its place, so Good stands alone. The last three documents have
        // no usable map: one lacks the NCX namespace, one has no navMap, and one ends with its
        // elements still open.
        QStringList titles;
    } cases[] = {
        {"point without id",
         ncx(QStringLiteral("<navPoint><navLabel><text>No id</text></navLabel><content src=\"ch1.xhtml\"/></navPoint>") + good),
         {QStringLiteral("No id"), QStringLiteral("Good")}},
        {"point without label keeps its children",
         ncx(QStringLiteral("<navPoint id=\"x\"><content src=\"ch1.xhtml\"/>") + good + QStringLiteral("</navPoint>")),
         {QStringLiteral("Good")}},
        {"label without text element",
         ncx(QStringLiteral("<navPoint id=\"x\"><navLabel/><content src=\"ch1.xhtml\"/></navPoint>") + good),
         {QStringLiteral("Good")}},
        {"point without content",
         ncx(QStringLiteral("<navPoint id=\"x\"><navLabel><text>Heading</text></navLabel></navPoint>") + good),
         {QStringLiteral("Heading"), QStringLiteral("Good")}},
        {"page target of type undefined",
         QByteArray(ncx(good)).replace("</navMap>", "</navMap><pageList><pageTarget type=\"undefined\"/></pageList>"),
         {QStringLiteral("Good")}},
        {"no ncx element", "<?xml version=\"1.0\"?><ncx><navMap/></ncx>", {}},
        {"no navMap", "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><head/><docTitle/></ncx>", {}},
        {"malformed", "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>", {}},
    };
    for (const auto &c : cases) {
        // A new capture for each case, so that a warning from an earlier case cannot satisfy the
        // check for this one.
        testenv::LogCapture log(LogLevel::Warning);
        const EpubNavigation nav = ncxNavigation(c.doc);
        EXPECT_EQ(titles(nav.navMap.points), c.titles) << c.name;
        EXPECT_FALSE(log.messages().isEmpty()) << c.name << ": the problem is logged";
    }
    // Index 3 is the case "point without content"; a case inserted before it must move this
    // number. The heading stays in the map with its source unset.
    const EpubNavigation noContent = ncxNavigation(cases[3].doc);
    EXPECT_EQ(noContent.navMap.points[0].content.source, std::nullopt);
}

TEST(EpubNav, ReadsTheNavigationDocument)
{
    // With the default paths the navigation document lies in OEBPS, so Text/ch1.xhtml becomes
    // OEBPS/Text/ch1.xhtml and ../up.xhtml becomes up.xhtml at the archive root.
    Epub3Files f;
    f.nav = navXhtml(QStringLiteral(
        "<nav epub:type=\"landmarks\"><ol><li><a href=\"Text/ch1.xhtml\">Start</a></li></ol></nav>"
        "<nav epub:type=\"toc\" id=\"toc\"><h1>Contents</h1><ol>"
        "<li><a href=\"Text/ch1.xhtml\">  One  </a><ol><li><a href=\"Text/ch1.xhtml#s1\">One <b>A</b></a></li></ol></li>"
        "<li><span>Part</span><ol><li><a href=\"OEBPS/Text/ch2.xhtml\">Two</a></li></ol></li>"
        "<li>only text<ol><li><a href=\"../up.xhtml\">Three</a></li></ol></li>"
        "</ol></nav>"));
    const EpubNavigation nav = epub3Navigation(f);
    EXPECT_EQ(nav.docTitle.titles, QStringList{QStringLiteral("Three")});
    // Empty because the sources below are already full archive paths, unlike those of an NCX,
    // which still need their folder.
    EXPECT_EQ(nav.sourceDirectory, QString());
    // The toc nav wins over the landmarks before it; the text-only li gives way to its children.
    EXPECT_EQ(titles(nav.navMap.points), (QStringList{QStringLiteral("One"), QStringLiteral("Part"), QStringLiteral("Three")}));
    const EpubNavPoint &one = nav.navMap.points[0];
    EXPECT_EQ(one.content.source, QStringLiteral("OEBPS/Text/ch1.xhtml"));
    // Markup inside the link is flattened to its text. The spaces around One in the parent are
    // trimmed too, which an NCX label would keep.
    EXPECT_EQ(one.children.first().labels.first().text, QStringLiteral("One A"));
    EXPECT_EQ(one.children.first().content.source, QStringLiteral("OEBPS/Text/ch1.xhtml#s1"));
    EXPECT_EQ(nav.navMap.points[1].content.source, std::nullopt); // a span links nowhere
    EXPECT_EQ(nav.navMap.points[1].children.first().content.source, QStringLiteral("OEBPS/Text/ch2.xhtml"));
    EXPECT_EQ(nav.navMap.points[2].content.source, QStringLiteral("up.xhtml"));
}

TEST(EpubNav, LinksResolveAgainstTheDocumentFolder)
{
    // In the second case the link already starts with the folder and must not become
    // OEBPS/OEBPS/Text/ch1.xhtml. In the third the navigation document sits at the archive root,
    // so nothing is put in front although the package file is in OEBPS. In the fourth the base is
    // OEBPS/a.
    const struct {
        const char *navPath;
        const char *navHref;
        const char *link;
        const char *source;
    } cases[] = {
        {"OEBPS/nav.xhtml", "nav.xhtml", "Text/ch1.xhtml", "OEBPS/Text/ch1.xhtml"},
        {"OEBPS/nav.xhtml", "nav.xhtml", "OEBPS/Text/ch1.xhtml", "OEBPS/Text/ch1.xhtml"},
        {"nav.xhtml", "../nav.xhtml", "Text/ch1.xhtml", "Text/ch1.xhtml"},
        {"OEBPS/a/nav.xhtml", "a/nav.xhtml", "ch1.xhtml", "OEBPS/a/ch1.xhtml"},
    };
    for (const auto &c : cases) {
        Epub3Files f;
        f.navPath = QString::fromUtf8(c.navPath);
        f.navHref = QString::fromUtf8(c.navHref);
        f.nav = navXhtml(QStringLiteral("<nav epub:type=\"toc\"><ol><li><a href=\"") + QString::fromUtf8(c.link)
                         + QStringLiteral("\">x</a></li></ol></nav>"));
        const EpubNavigation nav = epub3Navigation(f);
        ASSERT_EQ(nav.navMap.points.size(), 1) << c.navPath;
        EXPECT_EQ(nav.navMap.points[0].content.source, QString::fromUtf8(c.source)) << c.navPath << " " << c.link;
    }
}

TEST(EpubNav, FallsBackToTheNcx)
{
    const QByteArray goodNav = navXhtml(QStringLiteral("<nav epub:type=\"toc\"><ol><li><a href=\"Text/ch1.xhtml\">From nav</a></li></ol></nav>"));
    // The first two rows hold the same good document and differ only in the properties: without
    // the word nav it is passed over, although the manifest lists it. The last row shows that a
    // landmarks nav is still preferred to the NCX when there is no toc nav.
    const struct {
        const char *name;
        QString properties;
        QByteArray nav;
        QStringList titles;
    } cases[] = {
        {"properties split on white space", QStringLiteral("scripted  nav"), goodNav, {QStringLiteral("From nav")}},
        {"no nav item", QStringLiteral("scripted"), goodNav, {QStringLiteral("From NCX")}},
        {"no nav element", QStringLiteral("nav"), navXhtml(QStringLiteral("<p>none</p>")), {QStringLiteral("From NCX")}},
        {"nav without list", QStringLiteral("nav"), navXhtml(QStringLiteral("<nav epub:type=\"toc\"><p/></nav>")), {QStringLiteral("From NCX")}},
        {"malformed nav", QStringLiteral("nav"), "<html><head></head><body><nav>", {QStringLiteral("From NCX")}},
        {"only landmarks", QStringLiteral("nav"),
         navXhtml(QStringLiteral("<nav epub:type=\"landmarks\"><ol><li><a href=\"Text/ch1.xhtml\">Start</a></li></ol></nav>")),
         {QStringLiteral("Start")}},
    };
    for (const auto &c : cases) {
        Epub3Files f;
        f.navProperties = c.properties;
        f.nav = c.nav;
        EXPECT_EQ(titles(epub3Navigation(f).navMap.points), c.titles) << c.name;
    }

    // Neither a usable navigation document nor an NCX: the book opens with no contents.
    Epub3Files none;
    none.nav = navXhtml(QStringLiteral("<p>none</p>"));
    none.withNcx = false;
    // The toc attribute goes together with the NCX, or the spine would name an item that the
    // manifest does not have.
    none.spineToc = QString();
    EXPECT_TRUE(epub3Navigation(none).navMap.points.isEmpty());
}
