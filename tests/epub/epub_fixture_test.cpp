// Books written by independent tools (pandoc) and by hand (src/make_fixtures.py), checked
// against the metadata and headings their sources were written with.
#include "app/core/app_error.h"
#include "book/epub/epub_parser.h"
#include "book/store/book_store.h"
#include "epub_test_support.h"
#include "support/log_capture.h"
#include "support/test_env.h"


#include <gtest/gtest.h>

using namespace epubtest;

namespace {

// One contents entry as the parser should report it. The test compares it field by field with the
// Chapter at the same position, so the order of the entries is checked too.
struct ExpectedChapter {
    QString title;
    int sectionIndex;
    // Position of the parent in the same toc list, not a section number. "A Program for the Tides"
    // has 2 because "The Log Book" is entry 2, while both lie in section 4.
    std::optional<int> parentIndex;
    // Unset when the entry opens a whole file rather than a place inside it.
    std::optional<QString> anchor;
};

struct ExpectedBook {
    const char *file;
    QString title;
    QString author;
    QString description;
    // In reading order. Each sectionIndex in toc counts from 0 in this list, so adding a section
    // here shifts the numbers of the chapters after it.
    QStringList sections;
    QList<ExpectedChapter> toc;
    const char *coverSource; // nullptr: no cover
};

// The expected values are spelled out by hand, apart from the id and the cover name, which the
// test computes from the fixture files.
const ExpectedBook kBooks[] = {
    {"epub/pandoc-book.epub", QStringLiteral("The Lantern Keeper"), QStringLiteral("Mara Ellison, Tomas Quill"),
     QStringLiteral("Three short chapters with lists, code and notes."),
     {QStringLiteral("text/cover.xhtml"), QStringLiteral("text/title_page.xhtml"), QStringLiteral("nav.xhtml"),
      QStringLiteral("text/ch001.xhtml"), QStringLiteral("text/ch002.xhtml"), QStringLiteral("text/ch003.xhtml")},
     {{QStringLiteral("The Harbour Light"), 3, std::nullopt, QStringLiteral("the-harbour-light")},
      {QStringLiteral("Oil and Wick"), 3, 0, QStringLiteral("oil-and-wick")},
      {QStringLiteral("The Log Book"), 4, std::nullopt, QStringLiteral("the-log-book")},
      {QStringLiteral("A Program for the Tides"), 4, 2, QStringLiteral("a-program-for-the-tides")},
      {QStringLiteral("The Storm"), 5, std::nullopt, QStringLiteral("the-storm")}},
     "epub/src/cover.png"},
    {"epub/ncx-only-epub2.epub", QStringLiteral("Letters from the Salt Marsh"), QStringLiteral("Edith Harrow"),
     QStringLiteral("Four letters written from a marsh cottage."),
     // The notes are in the NCX but not in the spine: they get a section after the letter before.
     {QStringLiteral("Text/cover.xhtml"), QStringLiteral("Text/letter 1.xhtml"), QStringLiteral("Text/letter2.xhtml"),
      QStringLiteral("Text/notes.xhtml"), QStringLiteral("Text/letter3.xhtml")},
     {{QStringLiteral("First Letter: Arrival"), 1, std::nullopt, std::nullopt},
      {QStringLiteral("The Cottage"), 1, 0, QStringLiteral("cottage")},
      {QStringLiteral("Second Letter: Herons"), 2, std::nullopt, std::nullopt},
      {QStringLiteral("Notes on the Birds"), 3, std::nullopt, std::nullopt},
      {QStringLiteral("Third Letter: Winter"), 4, std::nullopt, std::nullopt}},
     "epub/src/marsh-cover.png"},
    {"epub/broken-nav.epub", QStringLiteral("A Damaged Contents"), QStringLiteral("Nell Brightwater"),
     QStringLiteral("A Damaged Contents"), // no description: the document title
     {QStringLiteral("c1.xhtml"), QStringLiteral("c2.xhtml")},
     // The text-only entry gives way to its child; the entry without a link opens the last section.
     {{QStringLiteral("Opening"), 0, std::nullopt, std::nullopt},
      {QStringLiteral("Middle"), 1, std::nullopt, QStringLiteral("middle")},
      {QStringLiteral("Afterword (not written)"), 1, std::nullopt, std::nullopt}},
     nullptr},
};

} // namespace

TEST(EpubFixtures, ParseAsWritten)
{
    for (const ExpectedBook &book : kBooks) {
        // The parse writes the cover into the data root, so each book starts with a new one and
        // cannot pass on a file left by the book before.
        testenv::useFreshDataRoot();
        const QString path = testenv::fixture(QString::fromUtf8(book.file));
        const BookInfo info = parseEpubBook(path);
        EXPECT_EQ(info.id, md5HexOfFile(path)) << book.file;
        EXPECT_EQ(info.title, book.title) << book.file;
        EXPECT_EQ(info.author, book.author) << book.file;
        EXPECT_EQ(info.description, book.description) << book.file;
        QStringList uris;
        for (const auto &s : info.sections)
            uris.append(*s.uri);
        EXPECT_EQ(uris, book.sections) << book.file;
        // The loop below uses one index for both lists, so a difference in length has to stop the
        // test here.
        ASSERT_EQ(info.toc.size(), book.toc.size()) << book.file;
        for (qsizetype i = 0; i < info.toc.size(); ++i) {
            const Chapter &c = info.toc[i];
            const ExpectedChapter &e = book.toc[i];
            EXPECT_EQ(c.title, e.title) << book.file << " #" << i;
            // A chapter's index is its own place in the list, which is what parentIndex of another
            // chapter refers to.
            EXPECT_EQ(c.index, i) << book.file;
            EXPECT_EQ(c.sectionIndex, e.sectionIndex) << book.file << " #" << i;
            // Both sides are optionals: a parent of 0 is the first entry and does not equal an
            // unset parent.
            EXPECT_EQ(c.parentIndex, e.parentIndex) << book.file << " #" << i;
            EXPECT_EQ(c.anchor, e.anchor) << book.file << " #" << i;
        }
        if (book.coverSource) {
            // The expected bytes come from the source image, not from the archive, so the cover
            // must come out of the EPUB unchanged.
            const QByteArray cover = fileBytes(testenv::fixture(QString::fromUtf8(book.coverSource)));
            EXPECT_EQ(info.coverUrl, md5HexOfBytes(cover)) << book.file;
            // coverUrl is a bare file name, the MD5 of the image without an extension, and the
            // file lies under that name in the shared images folder.
            EXPECT_EQ(fileBytes(SharedImagesFolder().filePath(md5HexOfBytes(cover))), cover) << book.file;
        } else {
            EXPECT_EQ(info.coverUrl, std::nullopt) << book.file;
        }
    }
}

// Uses openEpub instead of parseEpubBook, because the content maps for HTML and CSS are looked at
// directly.
TEST(EpubFixtures, SectionsReadBack)
{
    // The section files can be read from a kept book after the parse, by their uri.
    const EpubBook book = openEpub(testenv::fixture(QStringLiteral("epub/pandoc-book.epub")));
    const EpubContentFile *chapter = book.content.html.find(QStringLiteral("text/ch002.xhtml"));
    // The pointer is dereferenced next, so a missing key must end the test.
    ASSERT_NE(chapter, nullptr);
    const QString text = readEpubTextFile(*chapter);
    EXPECT_TRUE(text.contains(QStringLiteral("high_tides(day):")));
    // The tags are still in the text: reading a section returns its markup, not plain text.
    EXPECT_TRUE(text.contains(QStringLiteral("the <em>Merrow</em>, inbound")));
    // Besides checking the count, this keeps first() below from being called on an empty list.
    ASSERT_EQ(book.content.css.size(), 1);
    EXPECT_TRUE(readEpubTextFile(book.content.css.items().first().second).contains(QStringLiteral("blockquote")));
}

TEST(EpubFixtures, NoContainerFails)
{
    testenv::useFreshDataRoot();
    // Set up before the parse, so that the warning logged during the failure is captured.
    testenv::LogCapture log(LogLevel::Warning);
    try {
        (void)parseEpubBook(testenv::fixture(QStringLiteral("epub/no-container.epub")));
        // Reached only if nothing was thrown. It ends the test, so the log and folder checks are
        // skipped.
        FAIL() << "expected the open to fail";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Failed to load epub"));
    }
    // The exception carries only the short message; the cause is found in the log, after the same
    // words.
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to load epub : EPUB parsing error: META-INF/container.xml file not found in archive.")));
    // The folder itself must be missing, not just empty, which needs the fresh data root above.
    EXPECT_FALSE(SharedImagesFolder().exists());
}
