/*
 * Loads sections through the chapter cache from books written to disk and checks the chapters or
 * errors that come out. The tests share one book id, so each begins with a fresh data root;
 * otherwise it could read files left by another. The book and its HTML files must be in place
 * before a section is loaded. A first load builds the chapter from its source and a later one can
 * read the cache file, while a failed load must leave no such file. waitFor hands back the
 * finished chapter or throws the load's error.
 */
#include "app/core/app_error.h"
#include "app/core/background.h"
#include "book/epub/epub_parser.h"
#include "layout/source/chapter_content_cache.h"
#include "content_test_support.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace contenttest;

namespace {

QString q(const char *utf8) { return QString::fromUtf8(utf8); }


void writeFile(const QString &path, const QByteArray &bytes)
{
    // Opening a file for writing does not create its folders, so missing parents such as style/
    // are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw AppError(QStringLiteral("cannot write ") + path);
}

} // namespace

// Every section of a real EPUB loads the same from its source and from the cache.
TEST(HtmlContentSources, EpubSectionsReloadIdentically)
{
    testenv::useFreshDataRoot();
    QFile epub(testenv::fixture(QStringLiteral("epub/pandoc-book.epub")));
    ASSERT_TRUE(epub.open(QIODevice::ReadOnly));
    const BookInfo info = parseEpubBook(epub.fileName());
    ASSERT_GE(info.sections.size(), 3);
    // The parser was given only the file name, so this handle is still at the start and readAll
    // returns the whole book.
    writeBook(kBookId, epub.readAll(), info.sections);

    const ChapterContentCache cache = newChapterContentCache(kBookId, q("epub"), info.sections);
    qint64 graphemes = 0;
    for (int i = 0; i < info.sections.size(); ++i) {
        const ChapterContent first = waitFor(cache.loadChapterContent(i));
        // Created after the first load, so the record checked below belongs to the second one.
        // Without that check, equal chapters could also mean the source was simply read twice.
        testenv::LogCapture logs;
        const ChapterContent second = waitFor(cache.loadChapterContent(i));
        EXPECT_TRUE(logged(logs, LogLevel::Debug, QStringLiteral("从缓存文件读取章节正文 %1 耗时 ").arg(i))) << i;
        EXPECT_EQ(describeElements(first), describeElements(second)) << i;
        EXPECT_EQ((first.backgroundImage ? first.backgroundImage->src : QString()),
                  (second.backgroundImage ? second.backgroundImage->src : QString()));
        graphemes += qint64(first.size());
    }
    // Two empty chapters would compare equal, so this makes sure that real text went through the
    // loop.
    EXPECT_GT(graphemes, 500);
    // Read back from disk, because info still holds the list as it was parsed.
    const QList<ContentSection> saved = readSectionsFile(SectionsFile{ BookFolder(kBookId) });
    for (const ContentSection &s : saved)
        EXPECT_TRUE(s.wordCount.has_value());
}

TEST(HtmlContentSources, BrokenEpubIsAnErrorEveryTime)
{
    testenv::useFreshDataRoot();
    const QList<ContentSection> sections = { section(q("text/ch001.xhtml")) };
    writeBook(kBookId, "not a zip", sections);
    const ChapterContentCache cache = newChapterContentCache(kBookId, q("epub"), sections);
    EXPECT_THROW(waitFor(cache.loadChapterContent(0)), AppError);
    // The second attempt must fail as well: the first error may not be remembered as an empty
    // chapter.
    EXPECT_THROW(waitFor(cache.loadChapterContent(0)), AppError);
    EXPECT_FALSE(QFile::exists(BookCacheFolder(kBookId).filePath(QStringLiteral("0"))));
}

TEST(HtmlContentSources, MobiSectionsUseEveryStyleSheet)
{
    testenv::useFreshDataRoot();
    const QList<ContentSection> sections = { section(q("part0000.html")), section(q("part0001.html")),
                                             section(q("../outside.html")), section(std::nullopt) };
    writeBook(kBookId, "mobi", sections);
    const BookFolder folder(kBookId);
    // Only the first section gets a file; part0001.html stays absent on purpose for the error loop
    // below.
    writeFile(folder.filePath(QStringLiteral("part0000.html")),
              "<html><body><h1>One</h1><p class='x'>Body text</p></body></html>");
    // The page links neither sheet and each sets a different property, so the text is both italic
    // and bold only if both were applied.
    writeFile(folder.filePath(QStringLiteral("style/a.css")), ".x { font-style: italic }");
    writeFile(folder.filePath(QStringLiteral("style/b.css")), ".x { font-weight: bold }");

    const ChapterContentCache cache = newChapterContentCache(kBookId, q("azw3"), sections);
    const ChapterContent content = waitFor(cache.loadChapterContent(0));
    ASSERT_FALSE(content.isEmpty());
    // The last element is the final t of "Body text", which lies inside the paragraph of class x.
    const ElementPtr &body = content.elements().back();
    EXPECT_EQ(body->text(), q("t"));
    ASSERT_NE(body->style, nullptr);
    EXPECT_EQ(body->style->italic, std::optional<bool>(true));
    EXPECT_EQ(body->style->fontWeight, std::optional<FontWeight>(FontWeight::w700));

    // A missing file, a uri leaving the folder and a missing uri are errors, never empty chapters.
    for (int i = 1; i < 4; ++i) {
        EXPECT_THROW(waitFor(cache.loadChapterContent(i)), AppError) << i;
        EXPECT_FALSE(QFile::exists(BookCacheFolder(kBookId).filePath(QString::number(i)))) << i;
    }
}

// With no style folder, the section must still load, just without sheets.
TEST(HtmlContentSources, MobiBookWithoutStyleFolder)
{
    testenv::useFreshDataRoot();
    const QList<ContentSection> sections = { section(q("p.html")) };
    writeBook(kBookId, "mobi", sections);
    writeFile(BookFolder(kBookId).filePath(QStringLiteral("p.html")), "<p>plain</p>");
    const ChapterContent content = waitFor(newChapterContentCache(kBookId, q("mobi"), sections).loadChapterContent(0));
    EXPECT_EQ(joinedText(content), q("plain"));
}
