#include "layout/content/chapter_content.h"
#include "layout/search/book_search.h"

#include <gtest/gtest.h>

namespace {

using Ranges = QList<std::pair<int, int>>;

// Searches a content of one paragraph per line; the hits as they would stand in the list.
struct Found {
    QList<SearchHit> hits;
    int messages = 0;
    int merges = 0;
};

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
    EXPECT_EQ(found.messages, 3);
    EXPECT_EQ(found.merges, 2);
    QString preview;
    ASSERT_TRUE(found.hits[0].preview);
    for (const ElementPtr &e : *found.hits[0].preview)
        preview += e->text();
    EXPECT_EQ(preview, QStringLiteral("ab ab ab"));
    EXPECT_EQ(found.hits[0].element->indexInParagraph, 0);
    EXPECT_EQ(found.hits[0].ranges.size(), 3);
}

TEST(BookSearch, TheLastHitOfAnEarlierRunIsExtendedOnlyInItsParagraph)
{
    ChapterContent content = textToChapterContent(QStringLiteral("ab ab\nab"), 3);
    SearchMatcher matcher(QStringLiteral("ab"), false);
    std::optional<SearchHit> last;
    int fresh = searchSectionContent(content, matcher, last, {}, [](const SearchMessage &) {});
    EXPECT_EQ(fresh, 2);
    // Another section with the same paragraph index starts its own hit.
    ChapterContent other = textToChapterContent(QStringLiteral("ab"), 4);
    QList<SearchMessage> sent;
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
    EXPECT_EQ(text.elementAt, (std::vector<int>{ 0, 1, 1, 2 }));
}

} // namespace
