/*
 * Checks how the chapters of a plain-text book come out of the chapter content cache: title
 * matching, encoding and failures. A test cuts a byte string into sections by offset, writes the
 * book under a fresh data root, asks a new cache for one chapter and waits for the result. The
 * chapter is then flattened into one string per paragraph for comparison. Offsets count bytes of
 * the encoded file.
 */
#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/text_codec.h"
#include "layout/source/chapter_content_cache.h"
#include "content_test_support.h"
#include "support/test_env.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace contenttest;

namespace {

QString q(const char *utf8) { return QString::fromUtf8(utf8); }

// Paragraph texts, titles marked with "#".
QStringList paragraphs(const ChapterContent &c)
{
    QStringList out;
    QString current;
    for (const ElementPtr &e : c.elements()) {
        // A paragraph can span several elements, so text gathers from the start flag to the end
        // flag; text after the last end flag is dropped.
        if (e->isParagraphStart)
            current = e->isTitle ? QStringLiteral("#") : QString();
        current += e->text();
        if (e->isParagraphEnd)
            out << current;
    }
    return out;
}

struct TxtBook {
    QByteArray bytes;
    QList<ContentSection> sections;
};

// Sections cut at the given line starts of the text, each with its title.
TxtBook txtBook(const QByteArray &bytes, const QList<std::pair<QByteArray, QString>> &starts)
{
    TxtBook book{ bytes, {} };
    for (int i = 0; i < starts.size(); ++i) {
        // indexOf takes the first match, so a start must not occur earlier in the text, and the
        // starts must be in file order because each section ends where the next begins.
        const qint64 from = bytes.indexOf(starts[i].first);
        const qint64 to = i + 1 < starts.size() ? bytes.indexOf(starts[i + 1].first) : bytes.size();
        book.sections << section(std::nullopt, from, to, starts[i].second);
    }
    return book;
}

ChapterContent load(const TxtBook &book, int index)
{
    writeBook(kBookId, book.bytes, book.sections);
    return waitFor(newChapterContentCache(kBookId, q("txt"), book.sections).loadChapterContent(index));
}

} // namespace

TEST(TxtContentSource, TitlesOfSections)
{
    testenv::useFreshDataRoot();
    const TxtBook book = txtBook(QByteArray("\xEF\xBB\xBF") + q("第一章  开始\n  正文一\n\n第二节\r\n正文二\n尾声\n").toUtf8(),
                                 { { "\xEF\xBB\xBF", q("第一章 开始") },
                                   { "第二节", q("Chapter Two") },
                                   { "尾声", q("") } });
    // The first line equals the title apart from whitespace: it becomes the title.
    EXPECT_EQ(paragraphs(load(book, 0)), QStringList({ q("#第一章  开始"), q("正文一") }));
    // A different first line: the title is put in front and the paragraphs renumbered.
    const ChapterContent second = load(book, 1);
    EXPECT_EQ(paragraphs(second), QStringList({ q("#Chapter Two"), q("第二节"), q("正文二") }));
    // The added title takes paragraph 0, so the two paragraphs of the file move to 1 and 2.
    EXPECT_EQ(second.elements().back()->paragraphIndex, 2);
    EXPECT_EQ(second.elements().back()->sectionIndex, 1);
    EXPECT_EQ(second.elements()[0]->wordId, 0);
    // No title, no title paragraph.
    EXPECT_EQ(paragraphs(load(book, 2)), QStringList({ q("尾声") }));
}

TEST(TxtContentSource, ReadsTheBookInItsEncoding)
{
    testenv::useFreshDataRoot();
    const QString text = q("第一章\n中文正文，没有别的。\n第二章\n又一段。\n");
    // The needles are encoded like the text: in GBK the second section starts at byte 28 (7 + 21),
    // in UTF-8 it would be 41.
    const TxtBook book = txtBook(textcodec::encode(text, "GBK"),
                                 { { textcodec::encode(q("第一章"), "GBK"), q("第一章") },
                                   { textcodec::encode(q("第二章"), "GBK"), q("第二章") } });
    EXPECT_EQ(paragraphs(load(book, 1)), QStringList({ q("#第二章"), q("又一段。") }));
}

TEST(TxtContentSource, MissingFileOrRangeIsAnErrorAndNothingIsCached)
{
    testenv::useFreshDataRoot();
    const TxtBook book = txtBook("one\ntwo\n", { { "one", q("one") } });
    writeBook(kBookId, book.bytes, book.sections);
    QFile::remove(BookFolder(kBookId).filePath(kBookId));
    const ChapterContentCache cache = newChapterContentCache(kBookId, q("txt"), book.sections);
    EXPECT_ANY_THROW(waitFor(cache.loadChapterContent(0)));
    EXPECT_FALSE(QFile::exists(BookCacheFolder(kBookId).filePath(QStringLiteral("0"))));

    QList<ContentSection> noRange = { section(std::nullopt, std::nullopt, std::nullopt, q("x")) };
    writeBook(kBookId, book.bytes, noRange);
    EXPECT_THROW(waitFor(newChapterContentCache(kBookId, q("txt"), noRange).loadChapterContent(0)), AppError);
    // The book file has been written again by now, so this failure comes from the index: the cache
    // holds one section, number 0.
    EXPECT_THROW(waitFor(cache.loadChapterContent(1)), AppError);
}
