#include "epub_test_support.h"

#include "book/epub/epub_parser.h"
#include "layout/html/epub_section.h"
#include "layout/parser/book_parser.h"
#include "layout/source/stored_files.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

using namespace epubtest;

namespace {

// Two chapters linking a small sheet and a second one of the given bytes.
QList<ZipEntry> sheetBookEntries(const QByteArray &bigSheet)
{
    QList<ZipEntry> entries = minimalEpub2();
    entries[2] = {QStringLiteral("OEBPS/content.opf"),
                  opf(QStringLiteral("2.0"), QStringLiteral("<dc:title>Sheets</dc:title>"),
                      QStringLiteral("<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
                                     "<item id=\"c1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"
                                     "<item id=\"c2\" href=\"ch2.xhtml\" media-type=\"application/xhtml+xml\"/>"
                                     "<item id=\"s\" href=\"small.css\" media-type=\"text/css\"/>"
                                     "<item id=\"b\" href=\"big.css\" media-type=\"text/css\"/>"),
                      QStringLiteral("<spine toc=\"ncx\"><itemref idref=\"c1\"/><itemref idref=\"c2\"/></spine>"))};
    const QString head = QStringLiteral("<link href=\"small.css\" rel=\"stylesheet\"/><link href=\"big.css\" rel=\"stylesheet\"/>");
    for (const char *name : {"ch1", "ch2"}) {
        const QByteArray page = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
            + head.toUtf8() + "</head><body><p>words</p></body></html>";
        entries.append({QStringLiteral("OEBPS/") + QLatin1String(name) + QStringLiteral(".xhtml"), page});
    }
    entries.append({QStringLiteral("OEBPS/small.css"), "p { color: red }"});
    entries.append({QStringLiteral("OEBPS/big.css"), bigSheet});
    return entries;
}

QString bookWithSheets(const QByteArray &bigSheet) { return writeEpub(sheetBookEntries(bigSheet)); }

const QStringList kLinks{QStringLiteral("small.css"), QStringLiteral("big.css")};

} // namespace

TEST(EpubStyleSheets, EachSheetIsReadOncePerBook)
{
    const EpubBookParser parser(openEpub(bookWithSheets("p { margin: 0 }")));
    const std::vector<PreparedStyleSheet> first = parser.linkedStyleSheetRules(kLinks);
    const std::vector<PreparedStyleSheet> second = parser.linkedStyleSheetRules(kLinks);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first, second); // the same shared rules, not a second parse
    EXPECT_EQ(first[0]->size(), 1u);
    EXPECT_EQ(first[1]->size(), 1u);
}

TEST(EpubStyleSheets, SheetsLargerThanTheCapAreSkippedWithAWarning)
{
    // Far above the cap of real sheets: twenty megabytes of NUL, which compress to a few KB.
    const QByteArray nul(20 * 1024 * 1024, '\0');
    const EpubBookParser parser(openEpub(bookWithSheets(nul)));
    testenv::LogCapture log;
    const std::vector<PreparedStyleSheet> sheets = parser.linkedStyleSheetRules(kLinks);
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0]->size(), 1u);
    EXPECT_TRUE(sheets[1]->empty());
    EXPECT_TRUE(log.contains(QStringLiteral("big.css"), LogLevel::Warning));
    EXPECT_EQ(linkedStyleSheets(parser.book().content.css, kLinks).size(), 1);

    // The book still loads, styled by the small sheet.
    const ChapterContent content = loadEpubSectionContent(parser, QStringLiteral("ch1.xhtml"), 0,
                                                          BookImagesFolder(QStringLiteral("00112233445566778899aabbccddeeff")));
    EXPECT_FALSE(content.elements().empty());
}

TEST(EpubStyleSheets, SheetsTheArchiveLacksOrCannotInflateAreSkippedWithAWarning)
{
    // The manifest lists big.css; the archive either lacks it or holds it under another name.
    for (const char *damage : {"missing", "renamed"}) {
        QList<ZipEntry> entries;
        for (const ZipEntry &entry : sheetBookEntries("p { margin: 0 }")) {
            if (entry.name != QStringLiteral("OEBPS/big.css"))
                entries.append(entry);
            else if (QLatin1String(damage) == QLatin1String("renamed"))
                entries.append({QStringLiteral("OEBPS/big.css.bak"), entry.data});
        }
        const EpubBookParser parser(openEpub(writeEpub(entries)));
        testenv::LogCapture log;
        const std::vector<PreparedStyleSheet> sheets = parser.linkedStyleSheetRules(kLinks);
        ASSERT_EQ(sheets.size(), 2u) << damage;
        EXPECT_EQ(sheets[0]->size(), 1u) << damage;
        EXPECT_TRUE(sheets[1]->empty()) << damage;
        EXPECT_TRUE(log.contains(QStringLiteral("big.css"), LogLevel::Warning)) << damage;
        EXPECT_EQ(linkedStyleSheets(parser.book().content.css, kLinks), QStringList{QStringLiteral("p { color: red }")})
            << damage;

        // The section loads, styled by the sheet that is there.
        const ChapterContent content = loadEpubSectionContent(parser, QStringLiteral("ch1.xhtml"), 0,
                                                              BookImagesFolder(QStringLiteral("00112233445566778899aabbccddeeff")));
        ASSERT_FALSE(content.elements().empty()) << damage;
        EXPECT_EQ(content.elements().front()->style->color, qRgb(255, 0, 0)) << damage;
    }
}
