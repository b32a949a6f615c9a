/*
 * Checks the book search at two levels: on the content of one section, and over a stored book
 * whose sections are searched in batches on a worker. In both, matches arrive as messages that
 * either start a new hit or replace the ranges of the last one, so the tests rebuild the result
 * list from them in order. The last hit is handed from one run to the next, because a later match
 * may still belong to its paragraph. The stored-book test runs each query three times, on
 * generated content, on the cache files and on cache files stripped of their text, and expects
 * equal lists.
 */
#include "app/core/background.h"
#include "book/epub/epub_book.h"
#include "book/epub/epub_parser.h"
#include "book/store/book_store.h"
#include "layout/cache/chapter_cache.pb.h"
#include "layout/cache/chapter_cache_codec.h"
#include "layout/content/chapter_content.h"
#include "layout/search/book_search.h"
#include "layout/source/stored_files.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using Ranges = QList<std::pair<int, int>>;

// Searches a content of one paragraph per line; the hits as they would stand in the list.
struct Found {
    QList<SearchHit> hits;
    int messages = 0;
    int merges = 0;
};

// Rebuilds the hit list from the messages the way a consumer has to: a merge touches the last hit,
// any other message appends. Both kinds are counted so that a test can tell one growing hit from
// several separate ones.
Found search(const QString &text, const QString &query, bool regex, int section = 0)
{
    ChapterContent content = textToChapterContent(text, section);
    SearchMatcher matcher(query, regex);
    std::optional<SearchHit> last;
    Found found;
    searchSectionContent(content, matcher, last, {}, [&found](const SearchMessage &m) {
        ++found.messages;
        if (m.merge) {
            ++found.merges;
            // A merge carries the full set of ranges so far, not just the new one, so it is
            // assigned rather than appended.
            found.hits.last().ranges = m.hit.ranges;
        } else {
            found.hits.append(m.hit);
        }
    });
    return found;
}

TEST(BookSearch, MatchesBecomeParagraphHitsWithRanges)
{
    struct Case {
        const char *name;
        QString text;
        QString query;
        bool regex;
        // Ranges are half open and count elements within the paragraph, not QChars. In the emoji
        // case the two emoji take six code units but only two elements, so "the" is [2, 5).
        // Paragraphs are joined without a separator, which lets "bc" match across "ab" and "cd";
        // the hit is then cut to [1, 2) in the first paragraph.
        QList<std::pair<int, Ranges>> hits; // (paragraph, ranges)
    } cases[] = {
        { "three in one paragraph", QStringLiteral("ab ab ab\nzz"), QStringLiteral("ab"), false,
          { { 0, { { 0, 2 }, { 3, 5 }, { 6, 8 } } } } },
        { "ends at the paragraph and the section end", QStringLiteral("xxab\nyab"), QStringLiteral("ab"), false,
          { { 0, { { 2, 4 } } }, { 1, { { 1, 3 } } } } },
        { "literal is case-sensitive", QStringLiteral("The the"), QStringLiteral("the"), false, { { 0, { { 4, 7 } } } } },
        { "regex ignores case", QStringLiteral("The the"), QStringLiteral("the"), true,
          { { 0, { { 0, 3 }, { 4, 7 } } } } },
        { "broken regex searched literally", QStringLiteral("a(b (c"), QStringLiteral("(c"), true, { { 0, { { 4, 6 } } } } },
        { "empty regex matches skipped", QStringLiteral("abc"), QStringLiteral("x*"), true, {} },
        { "elements after an emoji", QStringLiteral("🌅👍🏽the"), QStringLiteral("the"), false, { { 0, { { 2, 5 } } } } },
        { "a match into the next paragraph stops at its own end", QStringLiteral("ab\ncd"), QStringLiteral("bc"), false,
          { { 0, { { 1, 2 } } } } },
        { "no match", QStringLiteral("abc"), QStringLiteral("z"), false, {} },
    };
    for (const Case &c : cases) {
        const Found found = search(c.text, c.query, c.regex);
        // Fatal on a size mismatch, because the loop below indexes both lists with the same i.
        ASSERT_EQ(found.hits.size(), c.hits.size()) << c.name;
        for (qsizetype i = 0; i < found.hits.size(); ++i) {
            EXPECT_EQ(found.hits[i].paragraphIndex(), c.hits[i].first) << c.name;
            EXPECT_EQ(found.hits[i].ranges, c.hits[i].second) << c.name;
        }
    }
}

TEST(BookSearch, RepeatedMatchesUpdateOneHitAndItsPreviewIsTheParagraph)
{
    const Found found = search(QStringLiteral("one\nab ab ab\ntwo"), QStringLiteral("ab"), false);
    ASSERT_EQ(found.hits.size(), 1);
    // Three matches in one paragraph give one message that starts the hit and two merges that
    // extend it.
    EXPECT_EQ(found.messages, 3);
    EXPECT_EQ(found.merges, 2);
    QString preview;
    ASSERT_TRUE(found.hits[0].preview);
    for (const ElementPtr &e : *found.hits[0].preview)
        preview += e->text();
    EXPECT_EQ(preview, QStringLiteral("ab ab ab"));
    // The hit keeps the element of its first match; later merges change the ranges only.
    EXPECT_EQ(found.hits[0].element->indexInParagraph, 0);
    EXPECT_EQ(found.hits[0].ranges.size(), 3);
}

TEST(BookSearch, TheLastHitOfAnEarlierRunIsExtendedOnlyInItsParagraph)
{
    ChapterContent content = textToChapterContent(QStringLiteral("ab ab\nab"), 3);
    SearchMatcher matcher(QStringLiteral("ab"), false);
    std::optional<SearchHit> last;
    int fresh = searchSectionContent(content, matcher, last, {}, [](const SearchMessage &) {});
    // The return value counts the hits started, not the matches: three matches in two paragraphs
    // give 2.
    EXPECT_EQ(fresh, 2);
    // Another section with the same paragraph index starts its own hit.
    ChapterContent other = textToChapterContent(QStringLiteral("ab"), 4);
    QList<SearchMessage> sent;
    // The same `last` goes in as the section 3 run left it, so this run has an earlier hit that it
    // must not extend.
    fresh = searchSectionContent(other, matcher, last, {}, [&sent](const SearchMessage &m) { sent.append(m); });
    EXPECT_EQ(fresh, 1);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_FALSE(sent[0].merge);
    EXPECT_EQ(sent[0].hit.sectionIndex(), 4);
}

TEST(BookSearch, ACancelStopsBeforeTheNextMatch)
{
    ChapterContent content = textToChapterContent(QStringLiteral("a a a a"));
    SearchMatcher matcher(QStringLiteral("a"), false);
    std::optional<SearchHit> last;
    int sent = 0;
    bool cancelled = false;
    // The cancel check reads a flag that the message callback sets, so the first match is
    // delivered and the other three must not be.
    searchSectionContent(content, matcher, last, [&cancelled] { return cancelled; }, [&](const SearchMessage &) {
        ++sent;
        cancelled = true;
    });
    EXPECT_EQ(sent, 1);
}

TEST(BookSearch, TheOffsetTableMapsEveryCodeUnitToItsElement)
{
    const ChapterContent content = textToChapterContent(QStringLiteral("a🌅b"));
    const SectionSearchText text = sectionSearchText(content);
    EXPECT_EQ(text.text, QStringLiteral("a🌅b"));
    // One entry per UTF-16 code unit: the emoji is a surrogate pair, so both of its units map to
    // element 1 and "b", at unit 3, maps to element 2.
    EXPECT_EQ(text.elementAt, (std::vector<int>{ 0, 1, 1, 2 }));
}

// A stored book searched batch after batch on a worker, each batch going on from the last one's
// end with its last hit, as the reader's search state runs it; the hits as the list holds them.
struct Listed {
    // "section/paragraph/index [a,b)... preview" per hit, in list order.
    QStringList hits;
    QList<int> batchEnds;
};

// Takes the input by value because the start section and last hit are rewritten for each batch. A
// batch returns the section where the next one starts, and the loop ends once that reaches the
// section count.
Listed searchWholeBook(SearchInput input)
{
    Listed listed;
    QList<SearchHit> hits;
    int next = 0;
    while (next < input.sections.size()) {
        input.startSection = next;
        input.lastHit = hits.isEmpty() ? std::nullopt : std::optional<SearchHit>(hits.last());
        // The worker appends to `hits` through a reference. That needs no lock, since this thread
        // waits for the batch to finish before it reads the list or starts another.
        next = waitFor(runInBackground([&] {
            return searchBookSections(input, [&hits](const SearchMessage &m) {
                if (m.merge)
                    hits.last().ranges = m.hit.ranges;
                else
                    hits.append(m.hit);
            }, {});
        }));
        listed.batchEnds.append(next);
        // A batch that returned its own start would repeat forever. With 7 sections, the eighth
        // batch breaks the loop, and the recorded ends then show the failure.
        if (listed.batchEnds.size() > input.sections.size())
            break; // a batch that searched nothing
    }
    for (const SearchHit &hit : hits) {
        QString row = QStringLiteral("%1/%2/%3").arg(hit.sectionIndex()).arg(hit.paragraphIndex()).arg(hit.element->indexInParagraph);
        for (const auto &[a, b] : hit.ranges)
            row += QStringLiteral(" [%1,%2)").arg(a).arg(b);
        row += u' ';
        for (const ElementPtr &e : *hit.preview)
            row += e->text();
        listed.hits.append(row);
    }
    return listed;
}

// Sections searched in their content (generated, or from cache files with or without the text
// stored beside the elements) and through that stored text give the same hits in the same order.
TEST(StoredBookSearch, TheStoredTextFindsTheSameHitsInTheSameOrder)
{
    testenv::useFreshDataRoot();
    background::initWorkerPool();
    const QString file = testenv::fixture(QStringLiteral("layout/pagebreak-manual.epub"));
    BookEntry book;
    book.id = QStringLiteral("5e4c0000000000000000000000000001");
    book.type = QStringLiteral("epub");
    // QFile::copy neither creates folders nor overwrites a file, so the parent folder has to exist
    // and the data root has to be fresh.
    QDir().mkpath(QFileInfo(BookFolder(book.id).filePath(book.id)).path());
    ASSERT_TRUE(QFile::copy(file, BookFolder(book.id).filePath(book.id)));
    QList<ContentSection> sections = readSpineSections(openEpub(file));
    ASSERT_GE(sections.size(), 6);
    // A section that cannot be loaded ends its batch; the next batch goes on after it.
    ContentSection missing = sections[3];
    missing.uri = QStringLiteral("OEBPS/missing.xhtml");
    // Inserting at 3 moves the old section 3 to 4, so the batch that meets the missing section
    // ends with 4 as the next start. The count below is taken after this.
    sections.insert(3, missing);
    const int count = int(sections.size());

    // Every "s" made capital: what the pages show differs from the text stored in the cache.
    const ContentRewrite capitals = [](ChapterContent &content) {
        // Compares the whole element text, since each letter is an element of its own. The cast
        // relies on the isText() check before it.
        for (const ElementPtr &e : content.elements())
            if (e->isText() && e->text() == QStringLiteral("s"))
                static_cast<TextElement &>(*e).setText(QStringLiteral("S"));
    };
    const struct {
        const char *name;
        QString query;
        bool regex;
        ContentRewrite rewrite;
        // A floor on the hits, so that the comparisons between runs can't pass on empty lists.
        int atLeast; // hits
    } cases[] = {
        { "literal, batches of more than 30", QStringLiteral("the"), false, {}, 40 },
        { "literal, some sections only", QStringLiteral("shelf"), false, {}, 4 },
        { "regular expression, any case", QStringLiteral("pre(ss)"), true, {}, 8 },
        { "after a rewrite", QStringLiteral("Shelf"), false, capitals, 4 },
    };
    const ChapterContentCache cache = newChapterContentCache(book, sections);
    for (const auto &c : cases) {
        SearchInput input{ book, sections, c.query, c.regex, 0, std::nullopt, c.rewrite };
        // Makes the first search of each case generate its content, and drops the stripped files
        // left by the case before.
        clearChapterCache(book.id);
        const Listed generated = searchWholeBook(input);
        EXPECT_GE(generated.hits.size(), c.atLeast) << c.name;
        ASSERT_FALSE(generated.batchEnds.isEmpty()) << c.name;
        EXPECT_EQ(generated.batchEnds.last(), count) << c.name;
        EXPECT_TRUE(generated.batchEnds.contains(4)) << c.name; // ended by the missing section

        // Capture starts after the generating run, so the messages read below come from the cached
        // run alone.
        testenv::LogCapture logs;
        const Listed cached = searchWholeBook(input);
        EXPECT_EQ(cached.hits, generated.hits) << c.name;
        EXPECT_EQ(cached.batchEnds, generated.batchEnds) << c.name;
        // Without a rewrite only sections with a match are decoded.
        QSet<int> decoded;
        // The section number is the second space-separated field of the message; the set folds
        // repeated reads of a section into one.
        for (const QString &m : logs.messages())
            if (m.startsWith(QStringLiteral("从缓存文件读取章节正文 ")))
                decoded.insert(m.section(u' ', 1, 1).toInt());
        QSet<int> withHits;
        for (const QString &hit : generated.hits)
            withHits.insert(hit.section(u'/', 0, 0).toInt());
        // With a rewrite the stored text no longer equals what is shown: it holds "shelf" where
        // the pages have "Shelf". Sections must then be decoded before they are searched,
        // including some that turn out to have no hit.
        if (!c.rewrite)
            EXPECT_EQ(decoded, withHits) << c.name;
        else
            EXPECT_GT(decoded.size(), withHits.size()) << c.name;

        // Files written before the text was stored beside the elements.
        for (int s = 0; s < count; ++s) {
            const std::optional<QByteArray> bytes = readStoredBytes(cache.cacheFolder(), QString::number(s));
            if (!bytes)
                continue;
            folimo::CompressContents message;
            ASSERT_TRUE(message.ParseFromArray(bytes->constData(), int(bytes->size())));
            // Only the text and its paragraph ends are removed; the elements stay, so the content
            // can still be decoded and searched.
            message.clear_plaintext();
            message.clear_paragraphends();
            writeCacheFile(cache.cacheFolder(), QString::number(s), QByteArray::fromStdString(message.SerializeAsString()));
            // Proves that the stored text is really gone, otherwise the next run could pass by
            // using it.
            ASSERT_FALSE(cache.readSectionText(s)) << s;
        }
        const Listed older = searchWholeBook(input);
        EXPECT_EQ(older.hits, generated.hits) << c.name;
        EXPECT_EQ(older.batchEnds, generated.batchEnds) << c.name;
    }
}

} // namespace
