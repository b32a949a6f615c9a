/*
 * Checks the chapter cache codec by writing section contents to bytes or messages and reading them
 * back. Builder produces numbered element lists, itemTexts shows how the writer grouped them into
 * items, and roundTrip runs writer and decoder in one go. Some tests edit the message between the
 * two steps, or build one by hand, to reach older files, broken input and values the writer does
 * not produce. Others read the same bytes through ChapterCacheReader or decodeCachedSectionText
 * and require agreement with the full decode. The last test hands the bytes to protoc, when it is
 * installed.
 */
#include "app/core/app_error.h"
#include "layout/cache/chapter_cache_codec.h"
#include "layout/content/graphemes.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

QString q(const char *utf8) { return QString::fromUtf8(utf8); }

// Each call makes a new object, so two calls with equal values give styles that match by value but
// not by pointer. Tests about shared style entries depend on that.
CssStylePtr style(CssStyle s) { return std::make_shared<const CssStyle>(std::move(s)); }

// A content built element by element: text runs with one set of attributes, images, ends.
struct Builder {
    // Holds shared pointers, so the content returned by build() refers to the same element objects
    // as this list.
    ElementList elements;

    // Adds one element per grapheme cluster, not one per call: "abc" becomes three elements that
    // share the style pointer and the title flag. Element positions in the tests below follow from
    // this count.
    Builder &text(const QString &t, CssStylePtr s = nullptr, bool title = false)
    {
        for (const QString &g : graphemesOf(t)) {
            auto e = std::make_shared<TextElement>(g);
            e->style = s;
            e->isTitle = title;
            elements.push_back(e);
        }
        return *this;
    }
    Builder &image(const QString &src, UnitNumber w, UnitNumber h)
    {
        auto e = std::make_shared<ImageElement>();
        e->src = src;
        e->width = w;
        e->height = h;
        elements.push_back(e);
        return *this;
    }
    // Marks the element added last, so something must have been added before: back() on an empty
    // list is undefined.
    Builder &end()
    {
        elements.back()->isParagraphEnd = true;
        return *this;
    }
    // Numbering waits until the list is complete, because the paragraph and in-paragraph positions
    // follow from the end marks set along the way.
    ChapterContent build()
    {
        ChapterContent c(elements);
        renumberElements(c, 0);
        return c;
    }
    static QStringList graphemesOf(const QString &t) { return graphemes::split(t); }
};

// An item counts as an image when its src is filled, so an image without a src would show up here
// as its text. Only the one paragraph asked for is listed.
QStringList itemTexts(const folimo::CompressContents &m, int para = 0)
{
    QStringList out;
    for (const folimo::ParagraphItem &item : m.paras(para).contents())
        out << (item.src().empty() ? QString::fromStdString(item.text()) : QStringLiteral("[img]"));
    return out;
}

// Kept alive for the conversion back.
const folimo::CssStyle &messageOf(const CssStyle &s)
{
    // The reference returned stays valid, but the next call overwrites the message behind it.
    // Convert one style back before asking for another.
    static folimo::CssStyle held;
    held = cssStyleToMessage(s);
    return held;
}

// The section number goes to the decoder and not to the writer; the tests expect it in
// sectionIndex of the elements read.
ChapterContent roundTrip(const ChapterContent &c, int section = 0)
{
    return decodeChapterCache(toCacheBytes(c), section);
}

} // namespace

TEST(ChapterCacheCodec, WireFormOfAOneLetterSection)
{
    // The full output is compared byte for byte, so a new field, a changed field number or another
    // order of fields fails here even when a round trip would still succeed.
    const QByteArray bytes = toCacheBytes(textToChapterContent(QStringLiteral("a")));
    // Version, one paragraph of one item, the text and its paragraph end, and the mark that the
    // file says where texts split.
    EXPECT_EQ(bytes.toHex(), QByteArray("080d1a070a0508003201" "61" "320161" "3a0101" "5001"));
    // Styles come before the paragraphs and every entry carries key and value.
    ChapterContent styled = textToChapterContent(QStringLiteral("a"));
    styled.elements()[0]->style = style({ .italic = true });
    const QByteArray withStyle = toCacheBytes(styled);
    EXPECT_TRUE(withStyle.startsWith(QByteArray::fromHex("080d12")));
    folimo::CompressContents m;
    ASSERT_TRUE(m.ParseFromArray(withStyle.constData(), int(withStyle.size())));
    ASSERT_EQ(m.styles_size(), 1);
    // An entry's key is the style's hash in decimal text, and the item names its style by the same
    // string. The hash is taken from the element's own style, so the check does not depend on a
    // fixed number.
    EXPECT_EQ(m.styles(0).key(), std::to_string(styled.elements()[0]->style->hash()));
    EXPECT_EQ(m.paras(0).contents(0).stylekey(), m.styles(0).key());
}

// The writer joins neighbouring elements into one item while their attributes agree, and starts
// another where a style changes or an image stands between. Styles are kept once per distinct
// value, apart from the runs that use them.
TEST(ChapterCacheCodec, RunsAndStyleEntries)
{
    const CssStylePtr plain = style({ .fontSize = UnitNumber(1, Unit::em) });
    const CssStylePtr bold = style({ .fontWeight = FontWeight::w700 });
    const CssStylePtr shifted = style({ .fontSize = UnitNumber(1, Unit::em), .marginLeft = UnitNumber(2, Unit::em) });

    // Three elements with one style become a single item, "abc".
    const folimo::CompressContents one = chapterContentToMessage(Builder().text(q("abc"), plain).end().build());
    EXPECT_EQ(itemTexts(one), QStringList({ "abc" }));

    // Equal styles held by separate objects still share a key.
    const folimo::CompressContents three = chapterContentToMessage(
        Builder().text(q("ab "), plain).text(q("cd"), bold).text(q(" ef"), style(*plain)).end().build());
    // The first and third runs have equal styles but are not adjacent, so they remain two items.
    // They still share one entry, which gives three items and two styles.
    EXPECT_EQ(itemTexts(three), QStringList({ "ab ", "cd", " ef" }));
    EXPECT_EQ(three.styles_size(), 2);
    EXPECT_EQ(three.paras(0).contents(0).stylekey(), three.paras(0).contents(2).stylekey());

    // The two styles differ only in marginLeft. That is enough to split the run, so a margin may
    // not be ignored when styles are compared for joining.
    const folimo::CompressContents margins =
        chapterContentToMessage(Builder().text(q("ab"), plain).text(q("cd"), shifted).end().build());
    EXPECT_EQ(itemTexts(margins), QStringList({ "ab", "cd" }));
    EXPECT_NE(margins.paras(0).contents(0).stylekey(), margins.paras(0).contents(1).stylekey());

    // An image takes an item of its own, and two images in a row are not merged: f2 and f3 give
    // two "[img]" entries although nothing separates them.
    const folimo::CompressContents images = chapterContentToMessage(Builder()
                                                                        .text(q("a"))
                                                                        .image(q("f1"), UnitNumber(1), UnitNumber(1))
                                                                        .text(q("b"))
                                                                        .image(q("f2"), UnitNumber(1), UnitNumber(1))
                                                                        .image(q("f3"), UnitNumber(1), UnitNumber(1))
                                                                        .end()
                                                                        .build());
    EXPECT_EQ(itemTexts(images), QStringList({ "a", "[img]", "b", "[img]", "[img]" }));
}

// Neither run has a style, so the title flag is the only thing that can split them.
TEST(ChapterCacheCodec, TitleFlagSplitsRunsAndSurvives)
{
    const ChapterContent c = Builder().text(q("ab"), nullptr, true).text(q("cd"), nullptr, false).end().build();
    EXPECT_EQ(itemTexts(chapterContentToMessage(c)), QStringList({ "ab", "cd" }));
    const ChapterContent back = roundTrip(c);
    // Elements 1 and 2 are "b" and "c", on either side of the split, where a flag applied to the
    // wrong item would show first.
    ASSERT_EQ(back.size(), 4u);
    EXPECT_TRUE(back.elements()[1]->isTitle);
    EXPECT_FALSE(back.elements()[2]->isTitle);
}

// Positions, start and end marks and the section number are compared in one string per element, so
// a failure shows the whole state of that element.
TEST(ChapterCacheCodec, ReadingRebuildsPositionsAndAttributes)
{
    // The first text is two elements, because the hand and its skin tone form one cluster. With
    // "1", "2" and the image that makes five.
    ChapterContent c = Builder()
                           .text(q("x\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"))
                           .end()
                           .text(q("12"))
                           .image(q("abc"), UnitNumber(300, Unit::px), UnitNumber(0.5, Unit::percent))
                           .build(); // the last element does not end its paragraph
    // Elements 2 and 3 are "1" and "2". They get equal note and link attributes, which must come
    // back on both of them.
    for (size_t i = 2; i < 4; ++i) {
        c.elements()[i]->setIsNoteRef(true);
        c.elements()[i]->setFootnotes(q("note"));
        c.elements()[i]->setLinkTo(q("n.html"));
        c.elements()[i]->setLinkToAnchor(q("n1"));
    }
    c.elements()[0]->setAnchor(q("top"));
    const ChapterContent back = roundTrip(c, 5);
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(back.version, 13);
    // The form is paragraph, place in paragraph, global place, S and E marks, text. The last line
    // carries an E although the builder set no end there: the reader ends a paragraph at its last
    // element. An image answers text() with a picture sign.
    const QString expected[] = { "0:0:0:S:x", "0:1:1:E:\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "1:0:2:S:1", "1:1:3::2",
                                 "1:2:4:E:\xF0\x9F\x8C\x85" };
    for (size_t i = 0; i < back.size(); ++i) {
        const ContentElement &e = *back.elements()[i];
        EXPECT_EQ(QStringLiteral("%1:%2:%3:%4%5:%6")
                      .arg(e.paragraphIndex)
                      .arg(e.indexInParagraph)
                      .arg(e.globalIndex)
                      .arg(e.isParagraphStart ? "S" : "")
                      .arg(e.isParagraphEnd ? "E" : "")
                      .arg(e.text()),
                  expected[i]);
        EXPECT_EQ(e.sectionIndex, 5);
        EXPECT_EQ(e.wordId, 0);
    }
    EXPECT_EQ(back.elements()[0]->anchor(), q("top"));
    // The anchor belongs to "x" alone and must not spread to the next element of the paragraph.
    EXPECT_FALSE(back.elements()[1]->anchor().has_value());
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(back.elements()[i]->isNoteRef(), std::optional<bool>(true));
        EXPECT_EQ(back.elements()[i]->footnotes(), q("note"));
        EXPECT_EQ(back.elements()[i]->linkTo(), q("n.html"));
        EXPECT_EQ(back.elements()[i]->linkToAnchor(), q("n1"));
    }
    // The cast is unchecked and relies on element 4 being the image, which the size and text
    // checks above establish.
    const auto &image = static_cast<const ImageElement &>(*back.elements()[4]);
    EXPECT_EQ(image.src, q("abc"));
    EXPECT_EQ(image.width, UnitNumber(300)); // px reads back as no unit
    EXPECT_EQ(image.height, UnitNumber(0.5, Unit::percent));
    EXPECT_EQ(back.backgroundImage, nullptr);
}

TEST(ChapterCacheCodec, LargeSectionRoundTripsElementByElement)
{
    // Thousands of elements over many blocks, mixed scripts, a linked run sharing one record.
    Builder b;
    // One style object is used by all odd paragraphs, while the even ones keep a null style for
    // the same words.
    const CssStylePtr bold = style(CssStyle{ .fontWeight = FontWeight::w700 });
    for (int p = 0; p < 40; ++p) {
        // By grapheme count a paragraph holds 17 + 15 + 30 × 4 = 152 elements, so the 40
        // paragraphs give 6080.
        b.text(q("\xE4\xB8\xAD\xE6\x96\x87 text, \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD and e\xCC\x81 "));
        b.text(q("bold words here"), p % 2 ? bold : nullptr);
        for (int i = 0; i < 30; ++i)
            b.text(q("\xE5\xAD\x97 ab"));
        b.end();
    }
    ChapterContent c = b.build();
    // One extras record is set on elements 100 to 139. With 152 elements to a paragraph, these all
    // lie in the repeated text of the first.
    ElementExtrasPtr link(new ElementExtras);
    link->linkTo = q("notes.html");
    link->linkToAnchor = q("n1");
    for (size_t i = 100; i < 140; ++i)
        c.elements()[i]->setExtras(link);
    const ChapterContent back = roundTrip(c, 2);
    ASSERT_EQ(back.size(), c.size());
    for (size_t i = 0; i < c.size(); ++i) {
        const ContentElement &x = *c.elements()[i];
        const ContentElement &y = *back.elements()[i];
        ASSERT_EQ(y.text(), x.text()) << i;
        EXPECT_EQ(y.paragraphIndex, x.paragraphIndex) << i;
        EXPECT_EQ(y.indexInParagraph, x.indexInParagraph) << i;
        EXPECT_EQ(y.globalIndex, int(i));
        // The expected start mark is worked out from the position in the paragraph, not copied
        // from the written element.
        EXPECT_EQ(y.isParagraphStart, x.indexInParagraph == 0) << i;
        EXPECT_EQ(y.isParagraphEnd, x.isParagraphEnd) << i;
        // The decoder builds its own style objects, so pointers cannot match; both sides may also
        // be null.
        EXPECT_TRUE(sameStyle(y.style, x.style)) << i;
        EXPECT_EQ(y.linkTo(), x.linkTo()) << i;
        EXPECT_EQ(y.linkToAnchor(), x.linkToAnchor()) << i;
        EXPECT_EQ(y.sectionIndex, 2);
    }
}

// A section large enough for the element arenas, read whole and paragraph by paragraph, whatever
// the plain text beside it tells of its length: the elements are those written, and they outlive
// the reader.
TEST(ChapterCacheCodec, LargeSectionReadsTheSameWhateverItsPlainTextTells)
{
    // Each repeat is 7 clusters, so a paragraph has 210 elements and the 600 paragraphs 126000.
    // Every fiftieth paragraph adds an image, 12 in all, for 126012. The assertion below keeps the
    // section above 100000 if the text is ever changed.
    Builder b;
    for (int p = 0; p < 600; ++p) {
        for (int i = 0; i < 30; ++i)
            b.text(q("\xE5\xAD\x97\xE4\xB8\xAD ab \xF0\x9F\x91\x8D"));
        if (p % 50 == 0)
            b.image(q("pic"), UnitNumber(2), UnitNumber(3));
        b.end();
    }
    const ChapterContent c = b.build();
    ASSERT_GT(c.size(), size_t(100000));
    const folimo::CompressContents written = toCacheMessage(c, QString());
    // The cases leave the stored plain text alone, drop it, shorten it to two letters or triple
    // it. The paragraphs themselves are not touched, so the elements read must be identical each
    // time.
    enum class Told { asWritten, nothing, tooLittle, tooMuch };
    for (const Told told : { Told::asWritten, Told::nothing, Told::tooLittle, Told::tooMuch }) {
        // A fresh copy for each case, so that one change does not carry over into the next.
        folimo::CompressContents m = written;
        if (told == Told::nothing)
            m.clear_plaintext();
        else if (told == Told::tooLittle)
            m.set_plaintext("ab");
        else if (told == Told::tooMuch)
            m.set_plaintext(written.plaintext() + written.plaintext() + written.plaintext());
        const QByteArray bytes = cacheMessageBytes(m);
        // Both lists are declared outside the inner block: the reader is destroyed before they are
        // compared, so elements that leaned on its storage would be used after it is gone.
        ElementList whole;
        ElementList parts;
        {
            ChapterCacheReader reader(bytes);
            whole = reader.content(1).elements();
            for (int i = 0; i < reader.paragraphCount(); ++i)
                reader.appendParagraph(i, 1, parts);
        }
        ASSERT_EQ(whole.size(), c.size()) << int(told);
        ASSERT_EQ(parts.size(), c.size()) << int(told);
        for (const ElementList *read : { &whole, &parts }) {
            for (size_t i = 0; i < c.size(); ++i) {
                const ContentElement &x = *c.elements()[i];
                const ContentElement &y = *(*read)[i];
                ASSERT_EQ(y.text(), x.text()) << i;
                // Each paragraph was appended without a start number, yet globalIndex must equal
                // the place in the list. Appending to a list that already holds elements therefore
                // continues its numbering.
                ASSERT_EQ(std::tuple(y.paragraphIndex, y.indexInParagraph, y.globalIndex, y.isParagraphEnd, y.isImage()),
                          std::tuple(x.paragraphIndex, x.indexInParagraph, int(i), x.isParagraphEnd, x.isImage()))
                    << i;
                ASSERT_EQ(y.sectionIndex, 1) << i;
            }
        }
    }
}

// Elements made from separate pieces of text (two HTML text nodes, say) may hold graphemes that
// would form one cluster once their texts are joined: they must come back as they were written.
// They share one item; its element lengths keep them apart.
TEST(ChapterCacheCodec, NeighboursThatWouldJoinIntoOneClusterStayApart)
{
    struct Case {
        const char *before;
        const char *after;
        // Expected count of items. It is 1 throughout, since the elements have no attributes that
        // differ and only the last one ends the paragraph.
        int items; // of the one paragraph
    };
    const Case cases[] = {
        { "a", "b", 1 },
        { "e", "\xCC\x81", 1 },                                 // combining acute accent
        { "\xF0\x9F\x87\xBA", "\xF0\x9F\x87\xB8", 1 },      // two regional indicators
        { "\xF0\x9F\x91\xA8\xE2\x80\x8D", "\xF0\x9F\x91\xA9", 1 }, // emoji and joiner, emoji
        { "\xE1\x84\x80", "\xE1\x85\xA1", 1 },                // Hangul leading and vowel jamo
        { "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8", "\xF0\x9F\x87\xAB", 1 }, // a flag, then one indicator
    };
    for (const Case &c : cases) {
        // The trailing "x" shows that the text after the joining pair keeps its place: it must
        // come back as element 2, not slide into 1.
        ElementList list{ std::make_shared<TextElement>(q(c.before)), std::make_shared<TextElement>(q(c.after)),
                          std::make_shared<TextElement>(q("x")) };
        list.back()->isParagraphEnd = true;
        ChapterContent content(list);
        renumberElements(content, 0);
        EXPECT_EQ(chapterContentToMessage(content).paras(0).contents_size(), c.items) << c.before;
        const ChapterContent back = roundTrip(content);
        ASSERT_EQ(back.size(), 3u) << c.before;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(back.elements()[i]->text(), list[i]->text()) << c.before;
            EXPECT_EQ(back.elements()[i]->indexInParagraph, int(i)) << c.before;
        }
    }
}

// Files say where their texts split into elements, so reading never segments text again: the
// elements come back as written even where the grapheme rules would cut them otherwise, and
// only texts with longer elements carry lengths. Files written before keep the grapheme rules.
TEST(ChapterCacheCodec, StoredElementLengthsDecideTheElements)
{
    // Each string is put into one element as it stands, without being split first, so "ab" here is
    // a single element of two letters.
    const struct {
        QStringList elements;
        // Lengths count UTF-16 units. The hand with its skin tone is two surrogate pairs, so "x",
        // hand, "y" is stored as 1, 4, 1. An empty list means one unit per element, as for "a",
        // "b" and the Chinese character.
        std::vector<quint32> lengths; // written for the one item; none when all are one unit
    } cases[] = {
        { { "a", "b", "\u4E2D" }, {} },
        { { "x", "\U0001F44D\U0001F3FD", "y" }, { 1, 4, 1 } },
        { { "ab", "c" }, { 2, 1 } },            // not a grapheme each: kept as written
        { { "e\u0301", "x" }, { 2, 1 } },
    };
    for (const auto &c : cases) {
        ElementList list;
        for (const QString &t : c.elements)
            list.push_back(std::make_shared<TextElement>(t));
        ChapterContent content(list);
        renumberElements(content, 0);
        const folimo::CompressContents m = chapterContentToMessage(content);
        // This flag belongs to the whole file and is set even when no item stores lengths. It lets
        // the reader tell "one unit each" from an older file that says nothing.
        EXPECT_TRUE(m.elementlengths());
        ASSERT_EQ(m.paras(0).contents_size(), 1) << c.elements.join(u'|').toStdString();
        const auto &stored = m.paras(0).contents(0).elementlengths();
        EXPECT_EQ(std::vector<quint32>(stored.begin(), stored.end()), c.lengths) << c.elements.join(u'|').toStdString();
        const ChapterContent back = roundTrip(content);
        QStringList texts;
        for (const ElementPtr &e : back.elements())
            texts << e->text();
        EXPECT_EQ(texts, c.elements);
    }

    // A file of before: its texts split into grapheme clusters.
    folimo::CompressContents old;
    old.set_version(13);
    // The file-wide flag is left unset, so the grapheme rules apply: the six units of this text
    // give three elements, "a", "b" and the hand with its skin tone.
    old.add_paras()->add_contents()->set_text("ab\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    std::string oldBytes;
    old.SerializeToString(&oldBytes);
    const ChapterContent fromOld = decodeChapterCache(QByteArray::fromStdString(oldBytes), 0);
    ASSERT_EQ(fromOld.size(), 3u);
    EXPECT_EQ(fromOld.elements()[2]->text(), q("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"));

    // Lengths that do not fit their text make the file unreadable (it is generated again).
    for (const std::vector<quint32> &bad : { std::vector<quint32>{ 1 }, { 1, 1, 1 }, { 0, 2 }, { 3 } }) {
        folimo::CompressContents m = old;
        // The message copied from has no flag; setting it makes the reader go by the stored
        // lengths instead of the grapheme rules.
        m.set_elementlengths(true);
        folimo::ParagraphItem *item = m.mutable_paras(0)->mutable_contents(0);
        item->set_text("ab");
        // The text has two units. The lists sum to 1, to 3, to 2 but with an empty element, and to
        // 3 in a single step, so a correct sum alone is not enough to be accepted.
        for (const quint32 n : bad)
            item->add_elementlengths(n);
        std::string bytes;
        m.SerializeToString(&bytes);
        EXPECT_THROW(decodeChapterCache(QByteArray::fromStdString(bytes), 0), AppError) << bad.size();
    }
}

// The reader of a file decodes any paragraph on its own, numbered as in the whole content.
TEST(ChapterCacheCodec, ParagraphsReadOneByOneMatchTheWholeFile)
{
    Builder b;
    for (int p = 0; p < 30; ++p) {
        b.text(q("\xE4\xB8\xAD\xE6\x96\x87 text \xF0\x9F\x91\x8D"), p % 3 ? style({ .italic = true }) : nullptr);
        // Images fall in paragraphs 0, 7, 14, 21 and 28, so paragraphs differ in length and the
        // count of earlier elements cannot be had by multiplying.
        if (p % 7 == 0)
            b.image(q("pic"), UnitNumber(2), UnitNumber(3));
        b.end();
    }
    ChapterContent c = b.build();
    c.backgroundImage = std::make_shared<ImageElement>();
    c.backgroundImage->src = q("bg");
    const QByteArray bytes = toCacheBytes(c, q("key|1|2"));
    const ChapterContent whole = decodeChapterCache(bytes, 4);
    // Version, key, background and paragraph count are available from the reader before a
    // paragraph is decoded.
    ChapterCacheReader reader(bytes);
    EXPECT_EQ(reader.version(), 13);
    EXPECT_EQ(reader.sectionKey(), q("key|1|2"));
    ASSERT_NE(reader.background(), nullptr);
    EXPECT_EQ(reader.background()->src, q("bg"));
    ASSERT_EQ(reader.paragraphCount(), 30);
    // Paragraphs 10 to 19 alone, after the 10 before them were counted.
    const int before = whole.elements()[0]->globalIndex + int(std::count_if(
        whole.elements().begin(), whole.elements().end(), [](const ElementPtr &e) { return e->paragraphIndex < 10; }));
    // The start number stays the same for all ten calls while the list grows, so an element's
    // global place is that number plus its place in the list. Paragraphs 0 to 9 hold 9 clusters
    // each and two images, which makes it 92.
    ElementList part;
    for (int i = 10; i < 20; ++i)
        reader.appendParagraph(i, 4, part, before);
    ASSERT_FALSE(part.empty());
    for (std::size_t k = 0; k < part.size(); ++k) {
        // Element k of the part corresponds to element before + k of the whole, here 92 to 182.
        const ContentElement &x = *whole.elements()[std::size_t(before) + k];
        const ContentElement &y = *part[k];
        EXPECT_EQ(y.text(), x.text()) << k;
        EXPECT_EQ(std::tuple(y.paragraphIndex, y.indexInParagraph, y.globalIndex, y.isParagraphStart, y.isParagraphEnd,
                             y.sectionIndex),
                  std::tuple(x.paragraphIndex, x.indexInParagraph, x.globalIndex, x.isParagraphStart, x.isParagraphEnd,
                             x.sectionIndex))
            << k;
        EXPECT_TRUE(sameStyle(y.style, x.style)) << k;
        EXPECT_EQ(y.isImage(), x.isImage()) << k;
    }
    // Valid paragraph numbers are 0 to 29. One past the end is reported as std::out_of_range, not
    // as the AppError used for unreadable files.
    EXPECT_THROW(reader.appendParagraph(30, 4, part), std::out_of_range);
}

// U+FEFF at the start of a run or a text attribute is a character of the book, not a byte-order
// mark of the cache file.
TEST(ChapterCacheCodec, LeadingZeroWidthNoBreakSpacesAreKept)
{
    // QString::fromUtf8 drops a leading U+FEFF, so the mark is made from a QChar and put before
    // the converted text. Passing it through q() would lose it before the codec is reached.
    const QString mark(QChar(0xFEFF));
    // The mark opens a run with other text, follows an image, and stands alone in a paragraph.
    ChapterContent c = Builder().text(mark + q("a")).image(q("f"), UnitNumber(1), UnitNumber(1)).text(mark).end().text(mark).end().build();
    c.elements()[0]->setAnchor(mark + q("x"));
    c.elements()[1]->setAnchor(mark + q("x"));
    const ChapterContent back = roundTrip(c);
    ASSERT_EQ(back.size(), c.size());
    for (size_t i = 0; i < c.size(); ++i)
        EXPECT_EQ(back.elements()[i]->text(), c.elements()[i]->text()) << i;
    EXPECT_EQ(back.elements()[0]->anchor(), mark + q("x"));
}

// An empty text is written as an item whose text is present but empty, and reading gives no
// element for it. Its paragraph still counts, so "b" comes back as the only element, in paragraph
// 1.
TEST(ChapterCacheCodec, EmptyTextsLeaveEmptyItemsAndUseUpParagraphs)
{
    ElementList list{ std::make_shared<TextElement>(QString()), std::make_shared<TextElement>(q("b")) };
    list[0]->isParagraphEnd = true;
    list[1]->isParagraphEnd = true;
    const folimo::CompressContents m = chapterContentToMessage(ChapterContent(list));
    ASSERT_EQ(m.paras(0).contents_size(), 1);
    EXPECT_TRUE(m.paras(0).contents(0).has_text());
    EXPECT_EQ(m.paras(0).contents(0).text(), "");
    const ChapterContent back = messageToChapterContent(m, 0);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.elements()[0]->paragraphIndex, 1);
}

// Zero, false and fully transparent black are values of their own here: a field that was set must
// come back set, not turn into an absent one.
TEST(ChapterCacheCodec, StyleRoundTripKeepsPresentDefaults)
{
    const CssStyle full{
        .fontSize = UnitNumber(1.5, Unit::em),
        .fontWeight = FontWeight::w100,
        .color = 0x80FF0000,
        .textAlign = TextAlignment::left,
        .marginRight = UnitNumber(3),
        .marginLeft = UnitNumber(0.1, Unit::percent),
        .marginTop = UnitNumber(0, Unit::px),
        .marginBottom = UnitNumber(-1, Unit::em),
        .lineIndent = 0,
        .italic = false,
        .listItem = true,
        .ignoreListDecorate = false,
        .listLevel = 2,
        .ignoreMarginBottom = true,
        .ignoreMarginTop = false,
        .isPre = true,
        .backgroundColor = 0x00000000,
        .duokanBleed = QString(),
        .pageBreakAfter = false,
    };
    const CssStylePtr back = cssStyleFromMessage(&messageOf(full));
    CssStyle expected = full;
    expected.marginTop = UnitNumber(0); // "px" reads back as no unit
    EXPECT_EQ(*back, expected) << back->textForm().toStdString();
    // No message gives no style, while a message with nothing in it gives a style object with
    // nothing set. The two results must stay distinct.
    EXPECT_EQ(cssStyleFromMessage(nullptr), nullptr);
    EXPECT_EQ(*cssStyleFromMessage(&folimo::CssStyle::default_instance()), CssStyle{});
}

TEST(ChapterCacheCodec, ShadowsAndCorners)
{
    // An empty list of shadows does not survive as such: it reads back as no list at all.
    const CssStyle noShadows{ .textShadow = std::make_shared<const std::vector<Shadow>>() };
    EXPECT_EQ(cssStyleFromMessage(&messageOf(noShadows))->textShadow, nullptr);

    const CssStyle s{
        .textShadow = std::make_shared<const std::vector<Shadow>>(
            std::vector<Shadow>{ { 0xFF010203, 1, -2, 3 }, { 0x7F000000, 0, 0, 0 } }),
        .borderRadius = BorderRadius{ { 4, 8 }, { 1, 1 }, { 0, 2 }, { 3, 0 } },
    };
    const CssStylePtr back = cssStyleFromMessage(&messageOf(s));
    ASSERT_NE(back->textShadow, nullptr);
    EXPECT_EQ(*back->textShadow, *s.textShadow);
    // Only the first of a corner's two radii is kept, and the corner reads back as circular: { 4,
    // 8 } becomes 4, { 0, 2 } becomes 0 and { 3, 0 } becomes 3.
    EXPECT_EQ(back->borderRadius,
              (BorderRadius{ CornerRadius::circular(4), CornerRadius::circular(1), CornerRadius::circular(0),
                             CornerRadius::circular(3) }));
}

// The reader accepts more forms than it needs for its own output. Eight hex digits work without
// "#", while the short "#abc" gives a colour of 0 that is present, not absent and not an error.
TEST(ChapterCacheCodec, ColourAndUnitTexts)
{
    folimo::CssStyle m;
    m.set_color("80ff0000");
    m.set_backgroundcolor("#abc");
    m.mutable_fontsize()->set_value(2);
    m.mutable_fontsize()->set_unit("px");
    m.mutable_marginleft()->set_value(2);
    m.mutable_marginleft()->set_unit("percent");
    const CssStylePtr s = cssStyleFromMessage(&m);
    EXPECT_EQ(s->color, ArgbColor(0x80FF0000));
    EXPECT_EQ(s->backgroundColor, ArgbColor(0));
    EXPECT_EQ(s->fontSize, UnitNumber(2));
    EXPECT_EQ(s->marginLeft, UnitNumber(2, Unit::percent));
}

TEST(ChapterCacheCodec, BackgroundAndVersion)
{
    ChapterContent c = textToChapterContent(q("a"));
    c.backgroundImage = std::make_shared<ImageElement>();
    c.backgroundImage->src = q("bg");
    const ChapterContent back = roundTrip(c);
    ASSERT_NE(back.backgroundImage, nullptr);
    EXPECT_EQ(back.backgroundImage->src, q("bg"));
    // Only src was set on the background, so its size reads back as a plain zero.
    EXPECT_EQ(back.backgroundImage->width, UnitNumber(0));

    folimo::CompressContents onlyVersion;
    onlyVersion.set_version(13);
    const ChapterContent empty = messageToChapterContent(onlyVersion, 0);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.version, 13);
    EXPECT_EQ(empty.backgroundImage, nullptr);
    // No bytes at all are not an error: the content comes back with version -1, which sets it
    // apart from a file that has a version but no paragraphs.
    EXPECT_EQ(decodeChapterCache(QByteArray(), 0).version, -1);
}

TEST(ChapterCacheCodec, BadInputFails)
{
    // Cutting three bytes off valid output leaves a message that ends inside a field.
    const QByteArray good = toCacheBytes(textToChapterContent(q("hello\nworld")));
    const struct {
        const char *name;
        QByteArray bytes;
    } parseCases[] = {
        { "truncated", good.left(good.size() - 3) },
        { "length past end", QByteArray::fromHex("1a7f0a") },
        { "end-group at top", QByteArray::fromHex("080d0c") },
        { "bad wire type", QByteArray::fromHex("0f") },
        { "long varint", QByteArray::fromHex("08ffffffffffffffffffff01") },
    };
    // The decoder that fetches only the section text must refuse the same bytes as the full one,
    // with the same kind of error, even though it does not return the elements.
    for (const auto &c : parseCases) {
        EXPECT_THROW(decodeChapterCache(c.bytes, 0), AppError) << c.name;
        EXPECT_THROW(decodeCachedSectionText(c.bytes), AppError) << c.name;
    }

    // Builds a message that is valid apart from what edit does to its single style, and whose item
    // uses that style. A throw below can therefore only come from the edited value.
    auto withStyle = [](auto edit) {
        folimo::CompressContents m;
        m.set_version(13);
        auto *entry = m.add_styles();
        entry->set_key("k");
        edit(*entry->mutable_value());
        auto *item = m.add_paras()->add_contents();
        item->set_stylekey("k");
        item->set_text("a");
        return m;
    };
    // Weights are stored as small positions, w700 as 6, and 9 lies outside the range. Like the
    // negative alignment and the non-hex colour after it, it rejects the content instead of being
    // replaced by a default.
    EXPECT_THROW(messageToChapterContent(withStyle([](folimo::CssStyle &s) { s.set_fontweight(9); }), 0), AppError);
    EXPECT_THROW(messageToChapterContent(withStyle([](folimo::CssStyle &s) { s.set_textalign(-1); }), 0), AppError);
    EXPECT_THROW(messageToChapterContent(withStyle([](folimo::CssStyle &s) { s.set_color("#GG0000"); }), 0), AppError);
    // A key without an entry is no error: the run has no style.
    folimo::CompressContents unknownKey = withStyle([](folimo::CssStyle &) {});
    unknownKey.mutable_paras(0)->mutable_contents(0)->set_stylekey("other");
    EXPECT_EQ(messageToChapterContent(unknownKey, 0).elements()[0]->style, nullptr);

    ChapterContent tooWide = textToChapterContent(q("a"));
    // 2 to the power of 40 is too large for the stored number, and the writer throws instead of
    // storing a cut value. The cast comes before the shift because shifting a 32-bit int by 40 is
    // undefined.
    tooWide.elements()[0]->style = style({ .lineIndent = qint64(1) << 40 });
    EXPECT_THROW(toCacheBytes(tooWide), AppError);
}

// The text stored beside the elements is what the elements read back give: their texts one after
// another, cut at the same paragraphs.
TEST(ChapterCacheCodec, TheSectionTextRidesBesideTheElements)
{
    const QString mark(QChar(0xFEFF));
    const UnitNumber one(1);
    ElementList blank{ std::make_shared<TextElement>(QString()), std::make_shared<TextElement>(q("b")) };
    blank[0]->isParagraphEnd = true;
    const struct {
        const char *name;
        ChapterContent content;
    } cases[] = {
        { "runs, images and an image paragraph",
          Builder().text(q("ab"), style({ .italic = true })).image(q("f"), one, one).text(q("c d")).end()
              .image(q("g"), one, one).end().text(q("last")).end().build() },
        { "leading mark, emoji and a combining mark", Builder().text(mark + q("a🌅👍🏽")).end().text(q("e\u0301x")).end().build() },
        { "an empty text element uses up a paragraph", ChapterContent(blank) },
        { "a last run without an end", Builder().text(q("ab")).end().text(q("cd")).build() },
        { "nothing", ChapterContent() },
    };
    for (const auto &c : cases) {
        const QByteArray bytes = toCacheBytes(c.content, q("x.html||"));
        // The result is optional: a file can be readable and still hold no usable text, which is
        // the case at the end of this test.
        const std::optional<CachedSectionText> read = decodeCachedSectionText(bytes);
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(read->version, kChapterCacheVersion) << c.name;
        EXPECT_EQ(read->sectionKey, q("x.html||")) << c.name;
        // Parsed again only to learn how many paragraphs the file has, including those whose items
        // give no elements.
        const folimo::CompressContents message = [&] {
            folimo::CompressContents m;
            m.ParseFromArray(bytes.constData(), int(bytes.size()));
            return m;
        }();
        ASSERT_EQ(read->text.paragraphEnds.size(), std::size_t(message.paras_size())) << c.name;
        QString joined;
        // Sized by the file's paragraphs and not by the elements read, so a paragraph of images or
        // of empty text is still compared, as an empty string.
        std::vector<QString> paragraphs(std::size_t(message.paras_size()));
        const ChapterContent back = decodeChapterCache(bytes, 0);
        for (const ElementPtr &e : back.elements()) {
            // The stored text leaves images out, although an image's text() returns the sunrise
            // sign. The second case types that same sign as ordinary text, and there it must be
            // kept.
            if (!e->isText())
                continue;
            joined += e->text();
            paragraphs.at(std::size_t(e->paragraphIndex)) += e->text();
        }
        EXPECT_EQ(read->text.text, joined) << c.name;
        for (std::size_t p = 0; p < paragraphs.size(); ++p)
            EXPECT_EQ(read->text.paragraph(p).toString(), paragraphs[p]) << c.name << " paragraph " << p;
    }

    // Files written before the text was stored, and ends that do not fit it, hold no text.
    folimo::CompressContents old = chapterContentToMessage(textToChapterContent(q("ab\ncd")));
    // Removing both fields gives a file from before they were stored. The elements must still
    // decode in full, and only the text lookup comes back empty.
    old.clear_plaintext();
    old.clear_paragraphends();
    EXPECT_FALSE(decodeCachedSectionText(QByteArray::fromStdString(old.SerializeAsString())));
    EXPECT_EQ(joinedText(decodeChapterCache(QByteArray::fromStdString(old.SerializeAsString()), 0)), q("abcd"));
    // The text is "abcd" with proper ends 2 and 4. These lists run past its length, go backwards,
    // give one end for two paragraphs, and start below zero. Unlike bad element lengths, they lead
    // to an empty result and not to an exception.
    for (const std::vector<int> ends : { std::vector<int>{ 2, 5 }, { 3, 2 }, { 2 }, { -1, 4 } }) {
        folimo::CompressContents m = chapterContentToMessage(textToChapterContent(q("ab\ncd")));
        m.clear_paragraphends();
        for (const int end : ends)
            m.add_paragraphends(end);
        EXPECT_FALSE(decodeCachedSectionText(QByteArray::fromStdString(m.SerializeAsString()))) << ends.size();
    }
}

TEST(ChapterCacheCodec, ClashingStyleKeysGetDistinctEntries)
{
    const CssStylePtr a = style({ .italic = true });
    const CssStylePtr b = style({ .isPre = true });
    const ChapterContent c = Builder().text(q("aa"), a).text(q("bb"), b).text(q("cc"), a).end().build();
    // The hash function is replaced by one that gives 7 for every style, so the two different
    // styles clash. The second takes the next free key, 8, and the third run must find its way
    // back to 7.
    const folimo::CompressContents m = detail::chapterContentToMessage(c, [](const CssStyle &) { return quint64(7); });
    ASSERT_EQ(m.styles_size(), 2);
    EXPECT_EQ(m.styles(0).key(), "7");
    EXPECT_EQ(m.styles(1).key(), "8");
    const ChapterContent back = messageToChapterContent(m, 0);
    // Elements 0, 2 and 4 are the first letters of "aa", "bb" and "cc".
    EXPECT_EQ(*back.elements()[0]->style, *a);
    EXPECT_EQ(*back.elements()[2]->style, *b);
    EXPECT_EQ(*back.elements()[4]->style, *a);
}

// The .proto alone describes the file: protoc shows the version, paragraphs and styles.
TEST(ChapterCacheCodec, ProtocDecodesACacheFile)
{
    // An empty path means the tool was not found. The test is then skipped, so it passes judgement
    // only where protoc exists.
    const QString protoc = QStandardPaths::findExecutable(QStringLiteral("protoc"));
    if (protoc.isEmpty())
        GTEST_SKIP() << "protoc not installed";
    ChapterContent c = textToChapterContent(q("Title\nBody"));
    const CssStylePtr bold = style({ .fontWeight = FontWeight::w700 });
    // The first five elements are the letters of "Title"; "Body" stays without a style.
    for (size_t i = 0; i < 5; ++i)
        c.elements()[i]->style = bold;
    QProcess p;
    // The .proto is named relative to the proto path, which is the src directory of the source
    // tree, so the test needs the sources at the place they were built from.
    p.start(protoc, { QStringLiteral("--proto_path=") + QStringLiteral(FOLIMO_SOURCE_DIR) + QStringLiteral("/src"),
                      QStringLiteral("--decode=folimo.CompressContents"), QStringLiteral("layout/cache/chapter_cache.proto") });
    ASSERT_TRUE(p.waitForStarted());
    p.write(toCacheBytes(c));
    // protoc reads its input until the end of the stream. Without closing the channel it would go
    // on waiting, and waitForFinished would time out.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished());
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(out.startsWith(QStringLiteral("version: 13\n"))) << out.toStdString();
    // The quoted key is the style's hash as text, and w700 appears as the number 6.
    EXPECT_TRUE(out.contains(QStringLiteral("styles {\n  key: \"%1\"\n  value {\n    fontWeight: 6").arg(bold->hash())))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("text: \"Title\""))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("text: \"Body\""))) << out.toStdString();
}
