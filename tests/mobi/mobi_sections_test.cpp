#include "book/mobi/mobi_book.h"
#include "book/mobi/mobi_sections.h"
#include "book/store/book_store.h"
#include "mobi/support/book_fixtures.h"
#include "support/test_env.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace mobitest;

namespace {


TEST(MobiSections, ExtractBody)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"<html><head/><body class=\"x\">A</body></html>", "<body class=\"x\">A</body>"},
        {"text</body></html>", "text"},
        {"<p><body>rest", "rest"},
        {"plain", "plain"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(extractBody(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

MobiToc entry(int num, qint64 pos, qint64 len, qint64 parent = -1, qint64 childn = -1)
{
    MobiToc t;
    t.num = num;
    t.pos = pos;
    t.len = len;
    t.text = QStringLiteral("E%1").arg(num);
    t.parent = parent;
    t.childn = childn;
    return t;
}

QByteArray paragraphs(int size)
{
    QByteArray out;
    while (out.size() < size)
        out += "<p>words</p>";
    return out.left(size);
}

TEST(MobiSections, CutAlongTheContents)
{
    MobiLayout layout;
    layout.parts.append(partOf(paragraphs(900)));
    struct Range {
        qint64 start, end, num;
    };
    auto ranges = [](const QList<MobiSection> &sections) {
        QList<QList<qint64>> out;
        for (const MobiSection &s : sections)
            out.append({s.start, s.end, s.num, s.index});
        return out;
    };
    EXPECT_EQ(ranges(cutMobiSections(layout, {})), (QList<QList<qint64>>{{0, 900, -2, 0}}));
    EXPECT_EQ(ranges(cutMobiSections(layout, {entry(0, 100, 50), entry(1, 500, 1000)})),
              (QList<QList<qint64>>{{0, 100, -2, 0}, {100, 150, 0, 1}, {500, 900, 1, 2}}));
    EXPECT_EQ(ranges(cutMobiSections(layout, {entry(0, 100, 50), entry(1, 500, 50)})),
              (QList<QList<qint64>>{{0, 100, -2, 0}, {100, 150, 0, 1}, {500, 550, 1, 2}, {550, 900, -1, 3}}));
    // A parent runs to its first child whatever its own length.
    EXPECT_EQ(ranges(cutMobiSections(layout, {entry(0, 100, 50, -1, 1), entry(1, 300, 50, 0)})),
              (QList<QList<qint64>>{{0, 100, -2, 0}, {100, 300, 0, 1}, {300, 350, 1, 2}, {350, 900, -1, 3}}));
    // Blank text before the first entry makes no section.
    MobiLayout blank;
    blank.parts.append(partOf(QByteArray("<html><body>   ") + paragraphs(200)));
    EXPECT_EQ(cutMobiSections(blank, {entry(0, 15, 500)}).size(), 1);
    EXPECT_THROW(cutMobiSections(layout, {entry(0, 900, 10)}), AppError);
}

TEST(MobiSections, ImageSourcesNameResources)
{
    MobiLayout layout;
    MobiPart svg = partOf(QByteArray("<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><image xlink:href=\"kindle:embed:0005?mime=image/jpeg\"/></svg>"));
    svg.index = 3;
    svg.type = MobiPartType::svg;
    layout.svgFlows.append(svg);
    auto doc = parseHtml(QStringLiteral(
        "<img recindex=\"00004\" src=\"kindle:embed:0001\"><img src=\"kindle:embed:000A?mime=image/jpeg\">"
        "<img src=\"kindle:embed:0010\"><img src=\"kindle:flow:0003?mime=image/svg+xml\">"
        "<img src=\"kindle:flow:0009?mime=image/svg+xml\"><img src=\"cover.jpg\">"));
    rewriteImageSources(documentBody(*doc), layout);
    QStringList sources;
    for (DomNode *img : doc->elementsByName(u"img"))
        sources << *img->attribute(u"src");
    EXPECT_EQ(sources, (QStringList{"images/4.jpg", "images/10.jpg", "images/32.jpg", "images/5.jpg",
                                    "kindle:flow:0009?mime=image/svg+xml", "cover.jpg"}));
    EXPECT_EQ(doc->elementsByName(u"img")[0]->attribute(u"recindex"), nullptr);
}

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(MobiSections, StyleAndSvgFlowsKeepTheirNumbersPastADroppedInlineFlow)
{
    testenv::useFreshDataRoot();
    TestBook book = sampleBook();
    book.inlineCssFlow = true; // flow 1 is dropped, the style sheet is flow 2
    book.svgFlow = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                                  "<image xlink:href=\"kindle:embed:0003?mime=image/gif\"/></svg>");
    book.chapters[4].bodyHtml += QStringLiteral("<p><img src=\"kindle:flow:0003?mime=image/svg+xml\"/></p>");
    const QString out = testenv::makeTempDir(QStringLiteral("out"));
    const BookInfo info = parseMobiBook(writeTempFile(QStringLiteral("b.azw3"), writeKf8(book)), out);
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/style/1.css")));
    EXPECT_EQ(readText(out + QStringLiteral("/style/2.css")), book.css);
    const QString last = readText(out + QLatin1Char('/') + *info.sections.last().uri);
    EXPECT_TRUE(last.contains(QLatin1String("href=\"style/2.css\"")));
    EXPECT_TRUE(last.contains(QLatin1String("src=\"images/3.jpg\""))) << last.toStdString();
}

TEST(MobiSections, EntryWithoutAFileTakesItsFirstDescendant)
{
    testenv::useFreshDataRoot();
    TestBook book = sampleBook();
    book.chapters[1].heading = false; // "Part Two" has no text of its own
    book.chapters[1].bodyHtml.clear();
    book.chapters.insert(1, {QStringLiteral("   "), QStringLiteral("<p>Untitled interlude.</p>"), -1});
    for (TestChapter &c : book.chapters) {
        if (c.parent >= 1)
            ++c.parent;
    }
    const QString out = testenv::makeTempDir(QStringLiteral("out"));
    const BookInfo info = parseMobiBook(writeTempFile(QStringLiteral("b.azw3"), writeKf8(book)), out);
    QStringList titles;
    for (const Chapter &c : info.toc)
        titles << c.title;
    // The blank title is no entry and leaves no gap in the numbering.
    EXPECT_EQ(titles, (QStringList{"Chapter One", "Part Two", "Section 2.1", "Section 2.2", "Epilogue"}));
    ASSERT_EQ(info.sections.size(), 5); // the blank-titled section has a file, "Part Two" has none
    EXPECT_EQ(info.toc[1].url, std::nullopt);
    EXPECT_EQ(info.toc[1].sectionIndex, 2);
    EXPECT_EQ(info.toc[2].sectionIndex, 2);
    EXPECT_EQ(info.toc[2].parentIndex, 1);
    EXPECT_EQ(info.toc[4].index, 4);
    EXPECT_EQ(info.toc[4].parentIndex, std::nullopt);
}

TEST(MobiBook, CoverAndMetadataEdges)
{
    testenv::useFreshDataRoot();
    struct Case {
        const char *name;
        std::optional<quint32> coverOffset;
        bool hasCover;
    } cases[] = {
        {"no cover record", std::nullopt, false},
        {"none", 0xFFFFFFFF, false},
        {"past the resources", 7, false},
        {"names the font, not an image", 0, false},
        {"second image", 2, true},
    };
    for (const Case &c : cases) {
        TestBook book = sampleBook();
        book.coverOffset = c.coverOffset;
        const QString out = testenv::makeTempDir(QStringLiteral("out"));
        const BookInfo info = parseMobiBook(writeTempFile(QStringLiteral("b.mobi"), writeMobi6(book)), out);
        EXPECT_EQ(info.coverUrl.has_value(), c.hasCover) << c.name;
        if (c.hasCover) {
            EXPECT_EQ(info.coverUrl, md5HexOfBytes(book.resources[2])) << c.name;
        }
    }
    TestBook book = sampleBook();
    book.author.reset();
    book.description.reset();
    const BookInfo info = parseMobiBook(writeTempFile(QStringLiteral("b.mobi"), writeMobi6(book)),
                                        testenv::makeTempDir(QStringLiteral("out")));
    EXPECT_EQ(info.author, std::nullopt);
    EXPECT_EQ(info.description, std::nullopt);
}

TEST(MobiBook, FileNameTest)
{
    struct Name {
        const char *path;
        bool mobi;
    } names[] = {{"a.mobi", true}, {"A.AZW3", true}, {"b.Azw", true}, {"c.azw4", false}, {"dmobi", false}, {"e.epub", false}};
    for (const Name &n : names)
        EXPECT_EQ(isMobiFileName(QString::fromLatin1(n.path)), n.mobi) << n.path;
}

} // namespace
