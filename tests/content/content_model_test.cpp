#include "layout/content/chapter_content.h"
#include "layout/content/graphemes.h"

#include <gtest/gtest.h>

#include <unicode/brkiter.h>

#include <memory>

namespace {

QString q(const char *utf8) { return QString::fromUtf8(utf8); }

// "text:paragraph:index:start/end" per element, for compact comparisons.
QStringList layoutOf(const ChapterContent &c)
{
    QStringList out;
    for (const ElementPtr &e : c.elements()) {
        out << QStringLiteral("%1:%2:%3:%4%5")
                   .arg(e->text())
                   .arg(e->paragraphIndex)
                   .arg(e->indexInParagraph)
                   .arg(e->isParagraphStart ? QStringLiteral("S") : QString())
                   .arg(e->isParagraphEnd ? QStringLiteral("E") : QString());
    }
    return out;
}

std::vector<int> wordIds(const ChapterContent &c)
{
    std::vector<int> ids;
    for (const ElementPtr &e : c.elements())
        ids.push_back(e->wordId);
    return ids;
}

ChapterContent marked(const QString &text)
{
    ChapterContent c = textToChapterContent(text);
    markWords(c);
    return c;
}

} // namespace

TEST(TextToChapterContent, EmptyAndBlankTextsGiveNoElements)
{
    const struct {
        const char *text;
        bool trim;
    } cases[] = { { "", false }, { "\n\r\n\r", false }, { "  \n\t\xEF\xBB\xBF\n", true } };
    for (const auto &c : cases) {
        const ChapterContent content = textToChapterContent(q(c.text), 0, { .trimLines = c.trim });
        EXPECT_TRUE(content.isEmpty()) << c.text;
        EXPECT_EQ(content.version, 13);
        EXPECT_EQ(content.backgroundImage, nullptr);
    }
}

TEST(TextToChapterContent, LineBreakFormsAndBlankLines)
{
    EXPECT_EQ(layoutOf(textToChapterContent(q("a\r\nb\rc"))),
              QStringList({ "a:0:0:SE", "b:1:0:SE", "c:2:0:SE" }));
    EXPECT_EQ(layoutOf(textToChapterContent(q("a\n\nb"))), QStringList({ "a:0:0:SE", "b:1:0:SE" }));
    EXPECT_EQ(layoutOf(textToChapterContent(q("ab\ncd"))),
              QStringList({ "a:0:0:S", "b:0:1:E", "c:1:0:S", "d:1:1:E" }));
}

TEST(TextToChapterContent, TrimsLinesOnlyWhenAsked)
{
    EXPECT_EQ(layoutOf(textToChapterContent(q("\xE3\x80\x80 a \n"), 0, { .trimLines = true })),
              QStringList({ "a:0:0:SE" }));
    EXPECT_EQ(textToChapterContent(q(" a "), 0).size(), 3u);
}

TEST(TextToChapterContent, FieldsOfElements)
{
    const ChapterContent c = textToChapterContent(q("ab\ncd"), 7);
    for (size_t i = 0; i < c.size(); ++i) {
        const ContentElement &e = *c.elements()[i];
        EXPECT_EQ(e.sectionIndex, 7);
        EXPECT_EQ(e.globalIndex, int(i));
        EXPECT_EQ(e.wordId, 0);
        EXPECT_FALSE(e.isTitle);
        EXPECT_EQ(e.style, nullptr);
        EXPECT_FALSE(e.anchor().has_value());
        EXPECT_FALSE(e.isNoteRef().has_value());
    }
    const ChapterContent title = textToChapterContent(q("T\nU"), 2, { .asTitle = true });
    for (const ElementPtr &e : title.elements()) {
        EXPECT_TRUE(e->isTitle);
        EXPECT_EQ(e->paragraphIndex, -1);
    }
}

TEST(TextToChapterContent, LastLineMayContinueTheParagraph)
{
    EXPECT_EQ(layoutOf(textToChapterContent(q("ab"), 0, { .lastLineEndsParagraph = false })),
              QStringList({ "a:0:0:S", "b:0:1:" }));
    EXPECT_EQ(layoutOf(textToChapterContent(q("ab\n"), 0, { .lastLineEndsParagraph = false })),
              QStringList({ "a:0:0:S", "b:0:1:E" }));
    EXPECT_EQ(layoutOf(textToChapterContent(q("x\nab"), 0, { .lastLineEndsParagraph = false })),
              QStringList({ "x:0:0:SE", "a:1:0:S", "b:1:1:" }));
}

TEST(Graphemes, ClustersOfSeveralCodePointsAreOneElement)
{
    const struct {
        const char *text;
        int count;
    } cases[] = {
        { "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1 },                 // thumbs up + skin tone
        { "e\xCC\x81", 1 },                                          // e + combining acute
        { "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1 }, // ZWJ family
        { "\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3", 1 },                 // regional indicator pair
        { "\r\n", 1 },
        { "\xE4\xB8\xAD\xE6\x96\x87" "ab", 4 },
        { "\xED\x95\x9C\xEA\xB8\x80", 2 },                           // precomposed Hangul
        { "", 0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(graphemes::split(q(c.text)).size(), c.count) << c.text;

    const ChapterContent content = textToChapterContent(q("x\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDy"));
    ASSERT_EQ(content.size(), 3u);
    EXPECT_EQ(content.elements()[1]->text(), q("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"));
}

// The fast path (one cluster per unit, no iterator) must agree with ICU for every unit of the
// BMP it takes, and take the ranges of big single-file manuals: box drawing, block elements,
// arrows, geometric shapes.
TEST(Graphemes, TheOneClusterPerUnitFastPathAgreesWithIcuOverTheBmp)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> icu(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    auto single = [](char16_t c) {
        const QChar unit{ c };
        return graphemes::isOneClusterPerUnit(QStringView(&unit, 1));
    };
    int simple = 0;
    for (char32_t c = 0; c < 0x10000; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || !single(char16_t(c)))
            continue;
        ++simple;
        // Next to itself and to other fast-path units: every unit its own cluster.
        const char16_t text[] = { u'a', char16_t(c), char16_t(c), 0x4E2D, char16_t(c), 0x2500, char16_t(c) };
        icu->setText(icu::UnicodeString(false, reinterpret_cast<const UChar *>(text), 7));
        int clusters = 0;
        for (int32_t p = icu->next(); p != icu::BreakIterator::DONE; p = icu->next())
            ++clusters;
        EXPECT_EQ(clusters, 7) << std::hex << "U+" << unsigned(c);
    }
    EXPECT_GT(simple, 50000);
    for (char16_t c : { 0x2500, 0x2524, 0x2588, 0x2592, 0x2190, 0x21D2, 0x25A0, 0x2022, 0x00E9 })
        EXPECT_TRUE(single(c)) << std::hex << unsigned(c);
    for (char16_t c : { 0x0301, 0x200D, 0xD83D, 0x000D, 0x1100, 0xAC00, 0x0E33, 0x0903 })
        EXPECT_FALSE(single(c)) << std::hex << unsigned(c);
    EXPECT_FALSE(graphemes::startsNewCluster(u"e", u"\u0301"));
    EXPECT_TRUE(graphemes::startsNewCluster(u"\u2502", u"\u2500"));
}

TEST(MarkWords, LatinWordsJoinersAndWhitespace)
{
    EXPECT_EQ(wordIds(marked(q("I don't  know"))),
              std::vector<int>({ 0, -1, 1, 1, 1, 1, 1, -1, -1, 2, 2, 2, 2 }));
    // At most one inner joiner: a-b is one word, the second hyphen and c follow.
    EXPECT_EQ(wordIds(marked(q("a-b-c"))), std::vector<int>({ 0, 0, 0, 1, 2 }));
    EXPECT_EQ(wordIds(marked(q("e\xE2\x80\x94mail"))), std::vector<int>({ 0, 0, 0, 0, 0, 0 }));
    // A joiner at the end of a word is not taken.
    EXPECT_EQ(wordIds(marked(q("ab- c"))), std::vector<int>({ 0, 0, 1, -1, 2 }));
    // Outside ASCII every grapheme is a word: caf is one, the accented letter another.
    EXPECT_EQ(wordIds(marked(q("caf\xC3\xA9"))), std::vector<int>({ 0, 0, 0, 1 }));
    EXPECT_EQ(wordIds(marked(q("\xE4\xB8\xAD\xE6\x96\x87" "abc\xE3\x80\x82"))),
              std::vector<int>({ 0, 1, 2, 2, 2, 3 }));
}

TEST(MarkWords, RestartsInEveryParagraphAndImagesSeparateWords)
{
    EXPECT_EQ(wordIds(marked(q("ab c\nde"))), std::vector<int>({ 0, 0, -1, 1, 0, 0 }));
    // A word never takes a joiner or letters from the next paragraph.
    EXPECT_EQ(wordIds(marked(q("a-\nb"))), std::vector<int>({ 0, 1, 0 }));
    EXPECT_EQ(wordIds(marked(q("a\n-b"))), std::vector<int>({ 0, 0, 1 }));

    ChapterContent c = textToChapterContent(q("ab"));
    auto image = std::make_shared<ImageElement>();
    c.elements()[0]->isParagraphEnd = false;
    c.elements().insert(c.elements().begin() + 1, image);
    markWords(c);
    EXPECT_EQ(wordIds(c), std::vector<int>({ 0, 1, 2 }));
}

TEST(RenumberElements, RecomputesPositionsFromParagraphEnds)
{
    ChapterContent c = textToChapterContent(q("abc\nd"));
    c.elements()[0]->isParagraphEnd = true;   // a | bc | d
    c.elements().back()->isParagraphEnd = false;
    c.elements()[1]->isParagraphStart = false;
    renumberElements(c, 4);
    EXPECT_EQ(layoutOf(c), QStringList({ "a:0:0:SE", "b:1:0:", "c:1:1:E", "d:2:0:S" }));
    for (size_t i = 0; i < c.size(); ++i) {
        EXPECT_EQ(c.elements()[i]->sectionIndex, 4);
        EXPECT_EQ(c.elements()[i]->globalIndex, int(i));
    }
    // The trailing run without an end is one last paragraph.
    EXPECT_EQ(splitParagraphs(c).size(), 3u);
}

TEST(ChapterContent, EqualityIsIdentityOfTheList)
{
    const ChapterContent a = textToChapterContent(q("same"));
    const ChapterContent b = textToChapterContent(q("same"));
    EXPECT_FALSE(a == b);
    ChapterContent copy = a;
    copy.version = -1;
    EXPECT_TRUE(copy == a);
    copy.replaceElements(a.elements());
    EXPECT_FALSE(copy == a);
}

TEST(ChapterContent, TextForms)
{
    ChapterContent c = textToChapterContent(q("ab\nc"));
    auto image = std::make_shared<ImageElement>();
    image->src = QStringLiteral("f00d");
    image->width = UnitNumber(0.5, Unit::percent);
    image->height = UnitNumber(120, std::nullopt);
    image->isParagraphEnd = true;
    c.elements().push_back(image);
    EXPECT_EQ(contentPlainText(c), q("ab\nc\n<img src='f00d' width='50.0%' height='120.0px'>\n"));
    EXPECT_EQ(joinedText(c), q("abc"));
    EXPECT_EQ(textElements(c).size(), 3u);
    EXPECT_EQ(image->text(), q("\xF0\x9F\x8C\x85"));
    EXPECT_EQ(elementsText(std::span<const ElementPtr>(c.elements()).subspan(1, 3)),
              q("bc<img src='f00d' width='50.0%' height='120.0px'>"));
}

TEST(ContentElement, SideRecordIsSharedUntilAnElementChangesIt)
{
    ChapterContent c = textToChapterContent(q("abc"));
    ContentElement &a = *c.elements()[0];
    ContentElement &b = *c.elements()[1];
    ContentElement &plain = *c.elements()[2];
    a.setLinkTo(q("n.html"));
    a.setAnchor(q("top"));
    b.setExtras(a.extras());
    EXPECT_EQ(b.linkTo(), q("n.html"));

    // Writing one element leaves the other as it was.
    b.setAnchor(q("other"));
    b.setNote(std::shared_ptr<const BookNotes>(reinterpret_cast<const BookNotes *>(&b), [](const BookNotes *) {}));
    EXPECT_EQ(a.anchor(), q("top"));
    EXPECT_EQ(a.note(), nullptr);
    EXPECT_EQ(b.anchor(), q("other"));
    EXPECT_EQ(b.linkTo(), q("n.html"));

    // Writing the value a record already holds keeps it shared.
    plain.setExtras(a.extras());
    plain.setBookmark(nullptr);
    plain.setAnchor(q("top"));
    EXPECT_EQ(plain.extras().constData(), a.extras().constData());

    // Clearing absent fields makes no record; clearing the last field drops it.
    ChapterContent d = textToChapterContent(q("x"));
    ContentElement &x = *d.elements()[0];
    x.setNote(nullptr);
    x.setAnchor(std::nullopt);
    EXPECT_EQ(x.extras().constData(), nullptr);
    x.setIsNoteRef(false);
    EXPECT_EQ(x.isNoteRef(), std::optional<bool>(false));
    x.setIsNoteRef(std::nullopt);
    EXPECT_EQ(x.extras().constData(), nullptr);
    EXPECT_FALSE(x.footnotes().has_value());
}

TEST(TextElementMaker, ElementsOutliveTheirMakerAndContentAcrossBlocks)
{
    // Many blocks; a text large enough for huge-page arenas, made without the count, with it told
    // (whole arenas, then ordinary blocks for the rest), told far too low and far too high.
    // Emoji and combining marks take the slow path.
    struct Case {
        int repeats;
        double told; // times the text's UTF-16 length; 0: not told
    };
    for (const Case c : { Case{ 1500, 0 }, Case{ 70000, 0 }, Case{ 70000, 1 }, Case{ 70000, 0.01 }, Case{ 70000, 3 } }) {
        QString text;
        for (int i = 0; i < c.repeats; ++i)
            text += q(i % 7 == 0 ? "\xF0\x9F\x91\x8D" : i % 5 == 0 ? "e\xCC\x81" : "\xE4\xB8\xAD" "a");
        const QStringList graphemes = graphemes::split(text);
        std::vector<TextElementPtr> kept;
        {
            TextElementMaker maker(size_t(c.told * double(text.size())));
            ChapterContent content = textToChapterContent(text, 3, {}, maker);
            ASSERT_EQ(content.size(), size_t(graphemes.size()));
            std::vector<const ContentElement *> seen;
            for (const ElementPtr &e : content.elements())
                seen.push_back(e.get());
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "every element is its own object";
            // Every third one outlives the content.
            for (size_t i = 0; i < content.size(); i += 3)
                kept.push_back(std::static_pointer_cast<TextElement>(content.elements()[i]));
        }
        // Another section is made and dropped meanwhile: it must not take storage still held.
        {
            TextElementMaker other(size_t(text.size()));
            ChapterContent second = textToChapterContent(text, 4, {}, other);
            for (const ElementPtr &e : second.elements())
                e->wordId = -7;
        }
        ChapterContent third = textToChapterContent(text, 5);
        for (const ElementPtr &e : third.elements())
            e->wordId = -9;
        // The content and the maker are gone; the elements held on to stay whole.
        for (size_t k = 0; k < kept.size(); ++k) {
            const TextElement &e = *kept[k];
            ASSERT_EQ(e.globalIndex, int(3 * k)) << c.repeats << " " << c.told;
            ASSERT_EQ(e.text(), graphemes[qsizetype(3 * k)]) << k;
            ASSERT_EQ(e.sectionIndex, 3) << k;
            ASSERT_EQ(e.wordId, 0) << k;
            ASSERT_TRUE(e.isText()) << k;
        }
    }
}
