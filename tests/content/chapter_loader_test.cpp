#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "data/database/rows.h"
#include "layout/cache/chapter_cache_codec.h"
#include "layout/source/chapter_content_cache.h"
#include "content_test_support.h"
#include "support/loopback_http.h"
#include "support/test_env.h"

#include <QFile>

#include <atomic>
#include <mutex>
#include <thread>
#include <QThread>

#include <gtest/gtest.h>

using namespace contenttest;

namespace {

QString q(const char *utf8) { return QString::fromUtf8(utf8); }

// A section the way the HTML pipeline hands it over: a styled title paragraph, an element with
// no text, a paragraph without a start flag, a link, an image, and a last element that does
// not end its paragraph.
ChapterContent styledSection(int)
{
    const CssStylePtr bold = std::make_shared<const CssStyle>(CssStyle{ .fontWeight = FontWeight::w700 });
    ChapterContent c = textToChapterContent(q("Title\nfirst body line\nsecond"));
    for (size_t i = 0; i < 5; ++i) {
        c.elements()[i]->isTitle = true;
        c.elements()[i]->style = bold;
    }
    c.elements()[5]->isParagraphStart = false;
    c.elements()[6]->setLinkTo(q("n.html"));
    auto empty = std::make_shared<TextElement>(QString());
    empty->isParagraphEnd = true;
    c.elements().insert(c.elements().begin() + 5, empty);
    auto image = std::make_shared<ImageElement>();
    image->src = q("abcd");
    image->isParagraphEnd = true;
    c.elements().insert(c.elements().begin() + 6, image);
    c.elements().back()->isParagraphEnd = false;
    return c;
}


class ChapterLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDataRoot();
        sections = { section(q("a.html"), {}, {}, q("A")), section(q("b.html"), {}, {}, {}, 3) };
        writeBook(kBookId, "book", sections);
        source = std::make_shared<FakeSource>(kBookId, sections, styledSection);
    }

    ChapterContentCache loader() const { return ChapterContentCache(source); }
    // Generated sections are handed over before their file is written: the writes finish first.
    QString cachePath(int index) const
    {
        finishChapterCacheWrites();
        return BookCacheFolder(kBookId).filePath(QString::number(index));
    }
    QByteArray sectionsJson() const
    {
        QFile f(BookFolder(kBookId).filePath(QStringLiteral("sections.json")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QList<ContentSection> sections;
    std::shared_ptr<FakeSource> source;
};

} // namespace

TEST_F(ChapterLoader, SecondLoadComesFromTheCacheAndIsIdentical)
{
    ChapterContent first;
    {
        testenv::LogCapture logs;
        first = waitFor(loader().loadChapterContent(0));
        EXPECT_TRUE(QFile::exists(cachePath(0)));
        EXPECT_TRUE(logged(logs, LogLevel::Debug, q("从源文件生成章节正文 0. 字数：27 耗时 ")));
    }
    testenv::LogCapture logs;
    const ChapterContent second = waitFor(loader().loadChapterContent(0));
    EXPECT_EQ(source->loads(), 1);
    EXPECT_TRUE(logged(logs, LogLevel::Debug, q("从缓存文件读取章节正文 0 耗时 "))) << logs.messages().join('\n').toStdString();
    EXPECT_EQ(describeElements(first), describeElements(second));
    // The empty element is gone, every paragraph starts, and the last one ends.
    EXPECT_EQ(first.size(), 5u + 1u + 15u + 6u);
    EXPECT_EQ(describeElements(first).first(), q("T s0 p0 i0 g0 w0 S-T [font-weight: FontWeight.w700; ] a:- l:- f:-"));
    EXPECT_TRUE(first.elements()[5]->isImage());
    EXPECT_TRUE(first.elements()[5]->isParagraphStart && first.elements()[5]->isParagraphEnd);
    EXPECT_TRUE(first.elements()[6]->isParagraphStart);
    EXPECT_TRUE(first.elements().back()->isParagraphEnd);
}

TEST_F(ChapterLoader, StaleOrDamagedCacheFilesAreRegenerated)
{
    const QByteArray good = toCacheBytes(styledSection(0));
    folimo::CompressContents old = chapterContentToMessage(styledSection(0));
    old.set_version(12);
    const struct {
        const char *name;
        QByteArray bytes;
        bool warns;
    } cases[] = {
        { "version 12", QByteArray::fromStdString(old.SerializeAsString()), false },
        { "truncated", good.left(good.size() / 2), true },
        { "no version", QByteArray(), false },
        { "garbage", QByteArray("\xff\xff\xff\xff", 4), true },
    };
    for (const auto &c : cases) {
        BookCacheFolder(kBookId).create();
        QFile f(cachePath(1));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        testenv::LogCapture logs;
        const int before = source->loads();
        const ChapterContent content = waitFor(loader().getChapterContent(1));
        EXPECT_EQ(source->loads(), before + 1) << c.name;
        EXPECT_EQ(logged(logs, LogLevel::Warning, q("read content cache error 1")), c.warns) << c.name;
        EXPECT_TRUE(logged(logs, LogLevel::Debug, q("缓存版本不匹配，重新生成章节正文 1"))) << c.name;
        QFile again(cachePath(1));
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(decodeChapterCache(again.readAll(), 1).version, 13) << c.name;
        EXPECT_EQ(content.size(), 27u);
    }
}

// A book split anew (a TXT chapter rule) has other sections at the same indexes: a cache file
// written for the old section at an index, before the split or by a user still holding the old
// list, is not taken for the new one; a file of an earlier version (no section key) still is.
TEST_F(ChapterLoader, AFileOfAnEarlierSplitIsNotTakenForTheSectionNowAtItsIndex)
{
    const QList<ContentSection> before = { section(q("book"), 0, 100), section(q("book"), 100, 200) };
    const QList<ContentSection> after = { section(q("book"), 0, 150), section(q("book"), 150, 200) };
    auto textOf = [](const QList<ContentSection> &list) {
        return [list](int i) {
            return textToChapterContent(QStringLiteral("bytes %1 to %2").arg(*list[i].startOffset).arg(*list[i].endOffset));
        };
    };
    auto oldSource = std::make_shared<FakeSource>(kBookId, before, textOf(before));
    auto newSource = std::make_shared<FakeSource>(kBookId, after, textOf(after));
    const ChapterContentCache oldCache(oldSource);
    const ChapterContentCache newCache(newSource);

    EXPECT_EQ(joinedText(waitFor(oldCache.loadChapterContent(0))), q("bytes 0 to 100"));
    // The split happens: the new list reads its own section 0, and writes it.
    EXPECT_EQ(joinedText(waitFor(newCache.loadChapterContent(0))), q("bytes 0 to 150"));
    EXPECT_EQ(newSource->loads(), 1);
    // A user still holding the old list writes its old section 1 under index 1 ...
    EXPECT_EQ(joinedText(waitFor(oldCache.loadChapterContent(1))), q("bytes 100 to 200"));
    // ... which the new list does not take either.
    EXPECT_EQ(joinedText(waitFor(newCache.loadChapterContent(1))), q("bytes 150 to 200"));
    EXPECT_EQ(newSource->loads(), 2);
    // Its own files it reads back.
    EXPECT_EQ(joinedText(waitFor(newCache.loadChapterContent(1))), q("bytes 150 to 200"));
    EXPECT_EQ(newSource->loads(), 2);
    // A file without a section key (an earlier version) is taken as before.
    BookCacheFolder(kBookId).create();
    QFile f(cachePath(0));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(toCacheBytes(textToChapterContent(q("written before keys"))));
    f.close();
    EXPECT_EQ(joinedText(waitFor(newCache.loadChapterContent(0))), q("written before keys"));
    EXPECT_EQ(newSource->loads(), 2);
}

TEST_F(ChapterLoader, WordCountIsPatchedIntoSectionsJson)
{
    const QByteArray before = sectionsJson();
    waitFor(loader().getChapterContent(1)); // already has a count
    EXPECT_EQ(sectionsJson(), before);
    waitFor(loader().getChapterContent(0));
    EXPECT_EQ(sectionsJson(),
              QByteArray(R"([{"uri":"a.html","startOffset":null,"endOffset":null,"title":"A","wordCount":27},)"
                         R"({"uri":"b.html","startOffset":null,"endOffset":null,"title":null,"wordCount":3}])"));
    EXPECT_EQ(source->sections().at(0).wordCount, 27);
}

TEST_F(ChapterLoader, NewerSplitOfSectionsJsonIsKept)
{
    // The book was split again after the reader read its sections.
    const QList<ContentSection> resplit = { section(q("other.html")), sections[1] };
    saveSectionsFile(SectionsFile{ BookFolder(kBookId) }, resplit);
    const QByteArray newer = sectionsJson();
    waitFor(loader().getChapterContent(0));
    EXPECT_EQ(sectionsJson(), newer);
    EXPECT_EQ(source->sections().at(0).wordCount, 27); // the in-memory list still gets its count
}

TEST_F(ChapterLoader, GenerationFailureWritesNothing)
{
    auto failing = std::make_shared<FakeSource>(kBookId, sections, [](int) -> ChapterContent {
        throw AppError("source file missing");
    });
    const QByteArray before = sectionsJson();
    EXPECT_THROW(waitFor(ChapterContentCache(failing).loadChapterContent(0)), AppError);
    EXPECT_THROW(waitFor(ChapterContentCache(failing).loadChapterContent(9)), AppError);
    EXPECT_FALSE(QFile::exists(cachePath(0)));
    EXPECT_EQ(sectionsJson(), before);
    EXPECT_FALSE(failing->sections().at(0).wordCount.has_value());
}

TEST_F(ChapterLoader, RewriteAppliesAfterTheCache)
{
    waitFor(loader().loadChapterContent(0));
    QFile f(cachePath(0));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray cached = f.readAll();
    f.close();
    const ChapterContent rewritten = waitFor(loader().loadChapterContent(0, [](ChapterContent &c) {
        c.replaceElements(textToChapterContent(q("new words")).elements());
    }));
    EXPECT_EQ(joinedText(rewritten), q("new words"));
    EXPECT_EQ(rewritten.elements()[4]->wordId, 1); // words are marked after the rewrite
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), cached);
    EXPECT_EQ(source->loads(), 1);

    // A section generated by this very load is marked again after its rewrite.
    const ChapterContent generated = waitFor(loader().loadChapterContent(1, [](ChapterContent &c) {
        c.replaceElements(textToChapterContent(q("more new words")).elements());
    }));
    EXPECT_EQ(source->loads(), 2);
    EXPECT_EQ(generated.elements()[5]->wordId, 1);
    EXPECT_EQ(generated.elements()[9]->wordId, 2);
}

// Files under 512 KiB decode where the load was asked for, larger ones on a worker; rules and
// the conversion (the rewrite) never run on the UI thread, whatever the size.
TEST_F(ChapterLoader, LargeCacheFilesDecodeOnAWorker)
{
    auto fileOfSize = [](qsizetype size) {
        for (qsizetype n = size - 8; n > 0; --n) {
            folimo::CompressContents m;
            m.set_version(13);
            m.add_paras()->add_contents()->set_text(std::string(size_t(n), 'x'));
            if (qsizetype(m.ByteSizeLong()) == size)
                return QByteArray::fromStdString(m.SerializeAsString());
        }
        return QByteArray();
    };
    const struct {
        qsizetype size;
        bool onWorker;
    } cases[] = { { kWorkerDecodeThreshold - 1, false }, { kWorkerDecodeThreshold, true } };
    for (const auto &c : cases) {
        const QByteArray bytes = fileOfSize(c.size);
        ASSERT_EQ(bytes.size(), c.size);
        BookCacheFolder(kBookId).create();
        QFile f(cachePath(0));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        std::atomic<int> onMain{ -1 };
        const ChapterContent content =
            waitFor(loader().loadChapterContent(0, [&onMain](ChapterContent &) { onMain = isMainIsolate() ? 1 : 0; }));
        EXPECT_EQ(onMain.load(), 0) << c.size;
        EXPECT_EQ(source->loads(), 0);
        EXPECT_GT(content.size(), 500000u);
        const QFuture<std::optional<ChapterContent>> read = loader().readChapterCache(0);
        if (!c.onWorker)
            EXPECT_TRUE(read.isFinished()) << c.size;
        EXPECT_EQ(waitFor(read)->size(), content.size());
    }
}

// The section's text comes from its cache file without a load or a decode of the elements, and
// only from a file the content itself would be taken from.
TEST_F(ChapterLoader, TheSectionTextIsReadFromAFileTheContentWouldBeTakenFrom)
{
    const ChapterContentCache cache = loader();
    EXPECT_FALSE(cache.readSectionText(0)); // no file yet
    const ChapterContent content = waitFor(cache.loadChapterContent(0));
    const std::optional<SectionText> text = cache.readSectionText(0);
    ASSERT_TRUE(text);
    EXPECT_EQ(source->loads(), 1);
    EXPECT_EQ(text->text, joinedText(content));
    ASSERT_EQ(text->paragraphEnds.size(), 4u); // title, image, body line, second
    EXPECT_EQ(text->paragraph(0), q("Title"));
    EXPECT_EQ(text->paragraph(1), QString());
    EXPECT_EQ(text->paragraph(2), q("first body line"));
    EXPECT_EQ(text->paragraph(3), q("second"));

    auto store = [this](const folimo::CompressContents &m) {
        QFile f(cachePath(0));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(m.SerializeAsString()));
    };
    const folimo::CompressContents good = chapterContentToMessage(content);
    folimo::CompressContents version12 = good;
    version12.set_version(12);
    folimo::CompressContents noText = good;
    noText.clear_plaintext();
    folimo::CompressContents otherSplit = good;
    otherSplit.set_section("other.html||");
    folimo::CompressContents ownSplit = good;
    ownSplit.set_section(sectionCacheKey(sections[0]).toStdString());
    const struct {
        const char *name;
        folimo::CompressContents message;
        bool read;
    } cases[] = { { "version 12", version12, false }, { "written before the text", noText, false },
                  { "another split", otherSplit, false }, { "its own split", ownSplit, true },
                  { "no section key", good, true } };
    for (const auto &c : cases) {
        store(c.message);
        EXPECT_EQ(cache.readSectionText(0).has_value(), c.read) << c.name;
    }
    QFile f(cachePath(0));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("\xff\xff\xff\xff", 4));
    f.close();
    testenv::LogCapture logs;
    EXPECT_FALSE(cache.readSectionText(0));
    EXPECT_TRUE(logged(logs, LogLevel::Warning, q("read content cache error 0")));
}

TEST_F(ChapterLoader, OnAWorkerEverythingRunsInPlace)
{
    const ChapterContentCache cache = loader();
    const size_t size = waitFor(runInBackground([cache] {
        QFuture<ChapterContent> f = cache.loadChapterContent(0);
        if (!f.isFinished())
            throw AppError("expected a finished future on a worker");
        return f.result().size();
    }));
    EXPECT_EQ(size, 27u);
    EXPECT_TRUE(QFile::exists(cachePath(0)));
}

TEST(ChapterCacheFile, MissingFileReadsAsEmptyContent)
{
    testenv::useFreshDataRoot();
    const ChapterContentCache cache(std::make_shared<FakeSource>(kBookId, QList<ContentSection>{}, styledSection));
    const std::optional<ChapterContent> content = waitFor(cache.readChapterCache(3));
    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(content->isEmpty());
    EXPECT_EQ(content->version, 13);
}

TEST(ChapterCacheFile, UnsupportedFormatAndBadIds)
{
    testenv::useFreshDataRoot();
    try {
        newChapterContentCache(kBookId, q("pdf"), {});
        FAIL();
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), q("Unsupported book format"));
    }
    EXPECT_THROW(newChapterContentCache(q("../../etc"), q("txt"), {}), AppError);
    BookEntry row;
    row.id = kBookId;
    row.type = q("pdf");
    EXPECT_THROW(newChapterContentCache(row, {}), AppError);
    row.type = std::nullopt; // no type reads as txt
    EXPECT_NE(dynamic_cast<const TxtContentSource *>(&newChapterContentCache(row, {}).source()), nullptr);
    row.type = q("azw");
    EXPECT_NE(dynamic_cast<const MobiContentSource *>(&newChapterContentCache(row, {}).source()), nullptr);
}

TEST(NormaliseForCache, DropsWhatTheCacheCannotHoldAndNumbersLikeACacheRead)
{
    // Elements written as text, "-" for an empty text, "#" for an image without a file name,
    // "|" after an element that ends its paragraph.
    struct Case {
        const char *in;
        const char *out; // "text:paragraph:index:start/end" per kept element
    };
    const Case cases[] = {
        { "a-|b", "a:0:0:SE b:1:0:SE" },        // the drop's end moves to the element before it
        { "a|-|b", "a:0:0:SE b:1:0:SE" },       // a dropped paragraph of its own
        { "-#|ab|", "a:0:0:S b:0:1:E" },        // drops at the start
        { "ab#c", "a:0:0:S b:0:1: c:0:2:E" },   // the last element ends its paragraph
        { "a|--|--|b-", "a:0:0:SE b:1:0:SE" },
        { "-#|", "" },
    };
    for (const Case &c : cases) {
        ElementList elements;
        for (const char *p = c.in; *p; ++p) {
            if (*p == '|') {
                elements.back()->isParagraphEnd = true;
                continue;
            }
            if (*p == '#') {
                elements.push_back(std::make_shared<ImageElement>());
                continue;
            }
            elements.push_back(std::make_shared<TextElement>(*p == '-' ? QString() : QString(QLatin1Char(*p))));
        }
        ChapterContent content(elements);
        normaliseForCache(content, 7);
        QStringList got;
        for (const ElementPtr &e : content.elements()) {
            EXPECT_EQ(e->sectionIndex, 7);
            EXPECT_EQ(e->globalIndex, int(got.size()));
            got << QStringLiteral("%1:%2:%3:%4%5")
                       .arg(e->text())
                       .arg(e->paragraphIndex)
                       .arg(e->indexInParagraph)
                       .arg(e->isParagraphStart ? "S" : "")
                       .arg(e->isParagraphEnd ? "E" : "");
        }
        EXPECT_EQ(got.join(QLatin1Char(' ')), QString::fromLatin1(c.out)) << c.in;
        // What is stored reads back with the same numbers.
        const ChapterContent back = decodeChapterCache(toCacheBytes(content), 7);
        ASSERT_EQ(back.size(), content.size()) << c.in;
        for (size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back.elements()[i]->paragraphIndex, content.elements()[i]->paragraphIndex) << c.in;
            EXPECT_EQ(back.elements()[i]->indexInParagraph, content.elements()[i]->indexInParagraph) << c.in;
            EXPECT_EQ(back.elements()[i]->isParagraphStart, content.elements()[i]->isParagraphStart) << c.in;
        }
    }
}

TEST_F(ChapterLoader, TwoWorkersAskingForAMissingSectionGenerateItOnce)
{
    source = std::make_shared<FakeSource>(kBookId, sections, [](int i) {
        QThread::msleep(50); // keeps the first generation running while the second asks
        return styledSection(i);
    });
    const ChapterContentCache cache = loader();
    auto load = [cache] { return waitFor(cache.loadChapterContent(0)).size(); };
    QFuture<size_t> a = runInBackground(load);
    QFuture<size_t> b = runInBackground(load);
    EXPECT_EQ(waitFor(a), 27u);
    EXPECT_EQ(waitFor(b), 27u);
    EXPECT_EQ(source->loads(), 1);
    // Both got word-marked elements, as a generated section has.
    const ChapterContent again = waitFor(cache.loadChapterContent(0));
    EXPECT_EQ(again.size(), 27u);
}

// Every worker of the pool waits until released, so that a job queued meanwhile waits too.
class HeldWorkers {
public:
    HeldWorkers() : m_closed(m_gate)
    {
        for (int i = 0; i < background::poolSize(); ++i)
            m_holders.push_back(runInBackground([this] {
                ++m_held;
                std::lock_guard wait(m_gate);
            }));
    }
    ~HeldWorkers() { release(); }
    bool allHeld() const
    {
        return testenv::waitUntil([this] { return m_held.load() == background::poolSize(); });
    }
    void release()
    {
        if (m_closed.owns_lock())
            m_closed.unlock();
        for (QFuture<void> &f : m_holders)
            f.waitForFinished();
    }

private:
    std::mutex m_gate;
    std::unique_lock<std::mutex> m_closed;
    std::atomic<int> m_held{ 0 };
    std::vector<QFuture<void>> m_holders;
};

// A generated section is handed over before its cache file is written, and the file holds the
// section as it was generated even when the content is changed right after (rewrites and note
// marks change elements in place). The write waits for a free worker: with every worker held,
// the section still comes back, and a second loader of the same section writes and reads it.
TEST_F(ChapterLoader, GeneratedSectionIsHandedOverBeforeItsFileIsWritten)
{
    const ChapterContent expected = waitFor(loader().loadChapterContent(0));
    finishChapterCacheWrites();
    deleteStorageFolder(BookCacheFolder(kBookId));

    HeldWorkers workers;
    ASSERT_TRUE(workers.allHeld());

    const AppFolders folders = AppFolders::current();
    const ChapterContentCache cache = loader();
    bool writtenBeforeHandOver = true;
    bool secondFromFile = false;
    std::size_t size = 0;
    std::thread caller([&] {
        copyAppFolders(AppFolders::current(), folders);
        ChapterContent content = waitFor(cache.loadChapterContent(0));
        writtenBeforeHandOver = QFile::exists(BookCacheFolder(kBookId).filePath(QStringLiteral("0")));
        size = content.size();
        // Changed in place the way a rewrite or the note marks change it.
        static_cast<TextElement &>(*content.elements()[0]).setText(q("X"));
        content.elements()[1]->style = nullptr;
        content.elements()[2]->setLinkTo(q("elsewhere.html"));
        secondFromFile = waitFor(loader().loadChapterContent(0)).size() == size
                         && QFile::exists(BookCacheFolder(kBookId).filePath(QStringLiteral("0")));
    });
    caller.join();
    workers.release();
    EXPECT_FALSE(writtenBeforeHandOver);
    EXPECT_EQ(size, expected.size());
    EXPECT_TRUE(secondFromFile);
    finishChapterCacheWrites();
    QFile f(BookCacheFolder(kBookId).filePath(QStringLiteral("0")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const ChapterContent stored = decodeChapterCache(f.readAll(), 0);
    EXPECT_EQ(contentPlainText(stored), contentPlainText(expected));
    ASSERT_EQ(stored.size(), expected.size());
    EXPECT_TRUE(sameStyle(stored.elements()[1]->style, expected.elements()[1]->style));
    EXPECT_NE(stored.elements()[1]->style, nullptr);
    EXPECT_EQ(stored.elements()[2]->linkTo(), expected.elements()[2]->linkTo());
}

// A cache file still waiting to be written when its book is deleted is not written: the deleted
// book's cache folder does not come back.
TEST_F(ChapterLoader, WriteWaitingWhenTheBookIsDeletedIsDropped)
{
    const AppFolders folders = AppFolders::current();
    HeldWorkers workers;
    ASSERT_TRUE(workers.allHeld());
    const ChapterContentCache cache = loader();
    std::size_t size = 0;
    std::thread caller([&] {
        copyAppFolders(AppFolders::current(), folders);
        size = waitFor(cache.loadChapterContent(0)).size();
    });
    caller.join();
    EXPECT_GT(size, 0u);
    // As the library deletes a book: its folder, then its cache folder.
    deleteStorageFolder(BookFolder(kBookId));
    deleteStorageFolder(BookCacheFolder(kBookId));
    workers.release();
    finishChapterCacheWrites();
    EXPECT_FALSE(BookCacheFolder(kBookId).exists());
}
