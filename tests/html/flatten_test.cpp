/*
 * Checks how an XHTML body and its style sheet become a flat list of styled elements. flatten()
 * wraps the body, runs the conversion as section 3 with image bytes taken from MemoryParser, and
 * returns the elements together with their plain text, where each paragraph ends in a line break.
 * Tests pick elements by position with at() or by paragraph with paragraph(), so an expected index
 * follows from the characters and images before it. Images have to be put into parser.files before
 * flatten() is called. One test also passes the result through the chapter cache.
 */
#include "html_test_util.h"

#include "layout/cache/chapter_cache_codec.h"
#include "layout/html/styled_tree_flatten.h"
#include "layout/parser/book_parser.h"
#include "layout/source/stored_files.h"
#include "support/test_env.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

using htmltest::xhtml;

namespace {

// Serves image references from memory; data addresses as every parser reads them.
class MemoryParser final : public BookParser {
public:
    // The lookup uses the reference exactly as it is handed over. The tests register "wide.png"
    // for a src of "wide.png", so no section folder is put in front. An unknown name gives
    // nullopt, which is how a test makes an image unavailable.
    std::optional<QByteArray> loadResource(const QString &reference) const override
    {
        if (reference.startsWith(QLatin1String("data:")))
            return BookParser::loadResource(reference);
        const auto it = files.find(reference);
        if (it == files.end())
            return std::nullopt;
        return it->second;
    }
    std::map<QString, QByteArray> files;
};

const QString bookId = QStringLiteral("0123456789abcdef0123456789abcdef");

struct Flattened {
    ChapterContent content;
    QString text;
};

class FlattenTest : public ::testing::Test {
protected:
    void SetUp() override { testenv::useFreshDataRoot(); }

    Flattened flatten(const QString &body, const QString &css = QString(),
                      const QString &uri = QStringLiteral("OEBPS/Text/ch1.xhtml"))
    {
        const BookImagesFolder images(bookId);
        // An empty css passes no sheet at all rather than an empty one. The 3 is the section index
        // that the elements later report, and the cache test has to decode with the same number.
        Flattened f{htmlSectionToChapterContent(parser, xhtml(body), css.isEmpty() ? QStringList() : QStringList{css},
                                                3, uri, images),
                    QString()};
        f.text = contentPlainText(f.content);
        return f;
    }

    // The reference belongs to f, so it dangles once f is assigned again; copy the pointer to keep
    // an element longer.
    const ElementPtr &at(const Flattened &f, size_t i) { return f.content.elements().at(i); }

    MemoryParser parser;
};

// Collects the elements with the given paragraph index, counted from 0. An index that does not
// occur gives an empty vector, and a loop over that checks nothing.
std::vector<ElementPtr> paragraph(const ChapterContent &c, int index)
{
    std::vector<ElementPtr> out;
    for (const ElementPtr &e : c.elements()) {
        if (e->paragraphIndex == index)
            out.push_back(e);
    }
    return out;
}

} // namespace

TEST_F(FlattenTest, ParagraphsOfBlocks)
{
    Flattened f = flatten(QStringLiteral("<p>Hello</p>"));
    // One element per letter; the end of the paragraph is a flag on the last one, not an element.
    ASSERT_EQ(f.content.size(), 5u);
    EXPECT_TRUE(at(f, 0)->isParagraphStart);
    EXPECT_FALSE(at(f, 0)->isParagraphEnd);
    EXPECT_TRUE(at(f, 4)->isParagraphEnd);
    EXPECT_EQ(at(f, 4)->sectionIndex, 3);
    EXPECT_EQ(f.content.version, 13);

    f = flatten(QStringLiteral("<p>a</p>\n  <p>b</p>"));
    EXPECT_EQ(f.text, QStringLiteral("a\nb\n"));

    f = flatten(QStringLiteral("<div>one <span>two</span><div>three</div>four</div>"));
    EXPECT_EQ(f.text, QStringLiteral("one two\nthree\nfour\n"));
}

// Looking ahead from a child: a block sibling ends the child's paragraph, childless siblings
// (blank texts, line breaks, empty anchors, images) are passed over, a sibling with children or
// visible text stops: inline text after an inline element stays on its line.
TEST_F(FlattenTest, BlockSiblingsEndTheParagraphBeforeThem)
{
    // In the first case the image cannot be loaded and leaves no trace, but the div behind it
    // still ends "one". In the fourth, the blank and the break between "x" and the div add no
    // line. In the last, "three" follows the block and gets its own paragraph.
    const struct {
        const char *body;
        const char *text;
    } cases[] = {
        { "<div>one<img src='missing.png'/><div>two</div></div>", "one\ntwo\n" },
        { "<div>one<a id='k'></a>more<div>two</div></div>", "onemore\ntwo\n" },
        { "<div>one<span>x</span>y<div>two</div></div>", "onexy\ntwo\n" },
        { "<div><span>x</span> <br/><div>two</div></div>", "x\ntwo\n" },
        { "<div><span>one</span><span>x</span><div>two</div>three</div>", "onex\ntwo\nthree\n" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(flatten(QString::fromUtf8(c.body)).text, QString::fromUtf8(c.text)) << c.body;

    // A long run of lines and breaks before a block.
    QString body = QStringLiteral("<div>");
    QString text;
    for (int i = 0; i < 3000; ++i) {
        body += QStringLiteral("line %1<br/>").arg(i);
        text += QStringLiteral("line %1\n").arg(i);
    }
    body += QStringLiteral("<p>end</p></div>");
    // Each break ends one line, and the last one coincides with the start of the final block, so
    // 3000 breaks give 3000 lines and no blank one before "end".
    EXPECT_EQ(flatten(body).text, text + QStringLiteral("end\n"));
}

TEST_F(FlattenTest, LineBreaksSplitParagraphsAndKeepSpacingOff)
{
    Flattened f = flatten(QStringLiteral("<p>ab<br/>cd</p>"));
    EXPECT_EQ(f.text, QStringLiteral("ab\ncd\n"));
    // A single break makes two paragraphs that read as lines of one: the first drops its bottom
    // margin and the second its top margin, while the first keeps its top.
    for (const ElementPtr &e : paragraph(f.content, 0)) {
        EXPECT_EQ(e->style->ignoreMarginBottom, true);
        EXPECT_FALSE(e->style->ignoreMarginTop);
    }
    for (const ElementPtr &e : paragraph(f.content, 1))
        EXPECT_EQ(e->style->ignoreMarginTop, true);

    // Two breaks give the same text, without a blank paragraph, but the bottom margin is no longer
    // dropped, so a gap can show.
    f = flatten(QStringLiteral("<p>ab<br/><br/>cd</p>"));
    EXPECT_EQ(f.text, QStringLiteral("ab\ncd\n"));
    for (const ElementPtr &e : paragraph(f.content, 0))
        EXPECT_EQ(e->style->ignoreMarginBottom, false);
}

TEST_F(FlattenTest, TitlesAndPreBlocks)
{
    Flattened f = flatten(QStringLiteral("<h2>A <span>b</span></h2><p>c</p>"));
    EXPECT_EQ(f.text, QStringLiteral("A b\nc\n"));
    for (const ElementPtr &e : paragraph(f.content, 0))
        EXPECT_TRUE(e->isTitle);
    EXPECT_FALSE(paragraph(f.content, 1).at(0)->isTitle);

    f = flatten(QStringLiteral("<pre>  x = 1\n  y = 2</pre>"));
    EXPECT_EQ(f.text, QStringLiteral("  x = 1\n  y = 2\n"));
    EXPECT_EQ(at(f, 0)->style->isPre, true);
    EXPECT_EQ(at(f, 0)->text(), QStringLiteral(" "));
    // Line breaks in pre text split paragraphs and spaces are kept: two spaces and "y = 2" are
    // seven characters, so seven elements.
    EXPECT_EQ(paragraph(f.content, 1).size(), 7u);
}

TEST_F(FlattenTest, LinksResolveAgainstTheSection)
{
    struct Case {
        const char *href;
        const char *linkTo;
        std::optional<QString> anchor;
    };
    // Relative links are resolved against the folder of OEBPS/Text/ch1.xhtml, so "../Text/b.xhtml"
    // climbs to OEBPS and comes back down, and a bare fragment means the section itself. Links
    // with a scheme, even one that does not parse, stay as written. The fragment is cut off into
    // the anchor, which has no value when the link has none.
    const Case cases[] = {
        {"notes.xhtml#note1", "OEBPS/Text/notes.xhtml", QStringLiteral("note1")},
        {"../Text/b.xhtml", "OEBPS/Text/b.xhtml", std::nullopt},
        {"#here", "OEBPS/Text/ch1.xhtml", QStringLiteral("here")},
        {"https://example.org/a?b=1", "https://example.org/a?b=1", std::nullopt},
        {"http://[bad", "http://[bad", std::nullopt},
        {"file:///etc/passwd", "file:///etc/passwd", std::nullopt},
    };
    for (const Case &c : cases) {
        const Flattened f = flatten(QStringLiteral("<p><a href=\"%1\">go</a></p>").arg(QString::fromUtf8(c.href)));
        ASSERT_EQ(f.content.size(), 2u) << c.href;
        EXPECT_EQ(at(f, 0)->linkTo(), QString::fromUtf8(c.linkTo)) << c.href;
        EXPECT_EQ(at(f, 0)->linkToAnchor(), c.anchor) << c.href;
        EXPECT_EQ(at(f, 0)->isNoteRef(), false) << c.href;
        EXPECT_EQ(at(f, 0)->style->color, qRgb(0x21, 0x96, 0xF3)) << c.href;
    }
}

TEST_F(FlattenTest, FootnoteReferencesCarryTheirNoteText)
{
    const Flattened f = flatten(QStringLiteral(
        "<p>Text<a epub:type=\"noteref\" href=\"#note1\">1</a> and<a epub:type=\"noteref\" href=\"#missing\">2</a></p>"
        "<aside epub:type=\"footnote\" id=\"note1\"><p>Note one.</p><p>Second.</p></aside>"));
    // The text of the aside is taken out of the flow and turns up in the reference's footnotes
    // instead.
    EXPECT_EQ(f.text, QStringLiteral("Text1 and2\n"));
    // "Text" fills 0 to 3, so the first reference is at 4; " and" with its space fills 5 to 8,
    // which puts the second at 9.
    const ElementPtr &ref = at(f, 4);
    EXPECT_EQ(ref->text(), QStringLiteral("1"));
    EXPECT_EQ(ref->isNoteRef(), true);
    EXPECT_EQ(ref->footnotes(), QStringLiteral("Note one.\nSecond.\n"));
    EXPECT_EQ(at(f, 9)->isNoteRef(), true);
    // A reference to an id that does not exist stays marked as a note but carries no text.
    EXPECT_FALSE(at(f, 9)->footnotes());
    EXPECT_FALSE(at(f, 0)->isNoteRef() == true);
}

TEST_F(FlattenTest, ClassMarkedNotes)
{
    parser.files[QStringLiteral("n.png")] = htmltest::encodedImage(10, 10, "PNG");
    Flattened f = flatten(QStringLiteral("<p>a<img class=\"qqreader-footnote\" alt=\"the note\" src=\"n.png\"/></p>"));
    ASSERT_EQ(f.content.size(), 2u);
    ASSERT_TRUE(at(f, 1)->isImage());
    EXPECT_EQ(at(f, 1)->isNoteRef(), true);
    EXPECT_EQ(at(f, 1)->footnotes(), QStringLiteral("the note"));

    f = flatten(QStringLiteral("<p><span class=\"reader_footer_note\" data-wr-footernote=\"n\">x</span></p>"));
    ASSERT_EQ(f.content.size(), 1u);
    EXPECT_EQ(at(f, 0)->isNoteRef(), true);
    // The class is enough to mark the span as a note; its data attribute does not become note
    // text.
    EXPECT_FALSE(at(f, 0)->footnotes());
}

TEST_F(FlattenTest, AnchorsOfEmptyElementsMoveToTheNextBlock)
{
    const Flattened f = flatten(QStringLiteral("<a id=\"start\"/><p>ab</p><p id=\"p2\">c<span>d</span></p>"));
    // The empty anchor element yields nothing that could carry an id, so "start" goes to each
    // element of the next block. Likewise "p2" reaches the letter inside the span.
    EXPECT_EQ(at(f, 0)->anchor(), QStringLiteral("start"));
    EXPECT_EQ(at(f, 1)->anchor(), QStringLiteral("start"));
    EXPECT_EQ(at(f, 2)->anchor(), QStringLiteral("p2"));
    EXPECT_EQ(at(f, 3)->anchor(), QStringLiteral("p2"));
}

TEST_F(FlattenTest, ImagesAreStoredAndSized)
{
    const QByteArray wide = htmltest::encodedImage(400, 200, "PNG");
    const QByteArray big = htmltest::encodedImage(600, 400, "PNG");
    parser.files[QStringLiteral("wide.png")] = wide;
    parser.files[QStringLiteral("big.png")] = big;
    parser.files[QStringLiteral("broken.png")] = QByteArray("not an image");
    // With a width of 0 there is no ratio from which a height could be derived, even though the
    // tag below asks for a width of 20.
    parser.files[QStringLiteral("flat.svg")] =
        QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"10\"></svg>");

    Flattened f = flatten(QStringLiteral("<p><img src=\"wide.png\" width=\"50%\"/></p>"));
    ASSERT_EQ(f.content.size(), 1u);
    auto image = std::static_pointer_cast<ImageElement>(at(f, 0));
    EXPECT_EQ(image->width, UnitNumber(0.5, Unit::percent));
    // The height follows the picture's ratio and takes over the unit of the width: 0.5 * 200 / 400
    // = 0.25.
    EXPECT_EQ(image->height, UnitNumber(0.25, Unit::percent));
    // The MD5 of the bytes is both the image's src and its file name in the book's folder, so
    // equal pictures share one file, also when the bytes come from a data address.
    const QString key = QString::fromLatin1(QCryptographicHash::hash(wide, QCryptographicHash::Md5).toHex());
    EXPECT_EQ(image->src, key);
    QFile stored(BookImagesFolder(bookId).filePath(key));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), wide);

    f = flatten(QStringLiteral("<p><img class=\"c\" src=\"big.png\"/></p>"), QStringLiteral(".c { width: 300px }"));
    image = std::static_pointer_cast<ImageElement>(at(f, 0));
    EXPECT_EQ(image->width, UnitNumber(300));
    EXPECT_EQ(image->height, UnitNumber(200));

    f = flatten(QStringLiteral("<p><img src=\"big.png\"/></p>"));
    image = std::static_pointer_cast<ImageElement>(at(f, 0));
    EXPECT_EQ(image->width, UnitNumber(600, Unit::px));
    EXPECT_EQ(image->textForm(), QStringLiteral("<img src='%1' width='600.0px' height='400.0px'>")
                                     .arg(QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex())));

    f = flatten(QStringLiteral("<p><img src=\"data:image/png;base64,%1\"/></p>").arg(QString::fromLatin1(wide.toBase64())));
    ASSERT_EQ(f.content.size(), 1u);
    EXPECT_EQ(std::static_pointer_cast<ImageElement>(at(f, 0))->src, key);

    // Broken, missing and zero-width images are left out; the paragraph keeps the rest.
    f = flatten(QStringLiteral("<p>a<img src=\"broken.png\"/>b<img src=\"nowhere.png\"/>c<img src=\"flat.svg\" "
                               "width=\"20\"/>d</p>"));
    EXPECT_EQ(f.text, QStringLiteral("abcd\n"));
}

TEST_F(FlattenTest, BackgroundImages)
{
    parser.files[QStringLiteral("bg.png")] = htmltest::encodedImage(30, 20, "PNG");
    // An empty inline-block with a background picture becomes an image element of the paragraph,
    // whereas the body's background further down is kept beside the elements.
    Flattened f = flatten(QStringLiteral("<p>a<span class=\"b\"></span></p>"),
                          QStringLiteral(".b { display: inline-block; background-image: url(bg.png) }"));
    ASSERT_EQ(f.content.size(), 2u);
    EXPECT_TRUE(at(f, 1)->isImage());

    f = flatten(QStringLiteral("<p>a</p>"), QStringLiteral("body { background-image: url(bg.png) }"));
    EXPECT_EQ(f.content.size(), 1u);
    ASSERT_TRUE(f.content.backgroundImage);
    EXPECT_EQ(f.content.backgroundImage->width, UnitNumber(30, Unit::px));
}

TEST_F(FlattenTest, ListItemsShareSpacing)
{
    Flattened f = flatten(QStringLiteral("<ul><li>a</li><li>b</li><li>c</li></ul>"));
    ASSERT_EQ(f.content.size(), 3u);
    // With three items the margins between neighbours are dropped, while the first item keeps its
    // top margin.
    EXPECT_EQ(at(f, 0)->style->ignoreMarginBottom, true);
    EXPECT_FALSE(at(f, 0)->style->ignoreMarginTop);
    EXPECT_EQ(at(f, 1)->style->ignoreMarginBottom, true);
    EXPECT_EQ(at(f, 1)->style->ignoreMarginTop, true);
    EXPECT_EQ(at(f, 2)->style->ignoreMarginTop, true);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(at(f, i)->style->listItem, true);
        EXPECT_EQ(at(f, i)->style->listLevel, 1);
        EXPECT_TRUE(at(f, i)->isParagraphEnd);
    }

    // Two items are too few for that, so the margins between them stay.
    f = flatten(QStringLiteral("<ul><li>a</li><li>b</li></ul>"));
    EXPECT_FALSE(at(f, 0)->style->ignoreMarginBottom);
    EXPECT_FALSE(at(f, 1)->style->ignoreMarginTop);

    f = flatten(QStringLiteral("<ol><li>one<ol><li>inner</li></ol></li></ol>"));
    EXPECT_EQ(f.text, QStringLiteral("one\ninner\n"));
    EXPECT_EQ(at(f, 0)->style->listLevel, 1);
    EXPECT_EQ(at(f, 3)->style->listLevel, 2);
    // Only the first two leaves of an item's level keep the marker.
    EXPECT_FALSE(at(f, 1)->style->ignoreListDecorate);
}

TEST_F(FlattenTest, RunStyles)
{
    Flattened f = flatten(QStringLiteral("<p class=\"x\">ab</p><p class=\"y\"><i>c</i></p>"),
                          QStringLiteral(".x { text-indent: 2em; color: #ff0000; font-weight: bold; margin-top: 2em;"
                                         " page-break-after: always } .y { background-color: #00ff00 }"));
    // This refers to a style held by the elements of f, so use it only before f is assigned again
    // further down.
    const CssStyle &a = *at(f, 0)->style;
    EXPECT_EQ(a.lineIndent, 2);
    EXPECT_EQ(a.color, qRgb(255, 0, 0));
    EXPECT_EQ(a.fontWeight, FontWeight::w700);
    EXPECT_EQ(a.fontSize, UnitNumber(14));
    EXPECT_EQ(a.italic, false);
    EXPECT_EQ(a.isPre, false);
    EXPECT_FALSE(a.marginTop); // margins are not inherited by the text runs
    EXPECT_EQ(a.pageBreakAfter, true);
    EXPECT_EQ(at(f, 1)->style->pageBreakAfter, true);
    EXPECT_FALSE(at(f, 2)->style->pageBreakAfter); // no break written where none is asked
    EXPECT_EQ(at(f, 2)->style->italic, true);
    EXPECT_EQ(at(f, 2)->style->backgroundColor, qRgb(0, 255, 0));
    // Equal styles share one object, so runs stay together.
    f = flatten(QStringLiteral("<p>abc</p><p>def</p>"));
    // Compares addresses, not values. Elements 1 and 4 are "b" and "e", so the sharing reaches
    // across paragraphs.
    EXPECT_EQ(at(f, 1)->style.get(), at(f, 4)->style.get());
}

TEST_F(FlattenTest, IndentsOfAnySizeStayWithinTheRunStyleAndTheCache)
{
    // Indents are whole numbers: 2.9 is cut to 2 rather than rounded, huge values stop at
    // kMaxLineIndent, and negative ones leave the field without a value.
    const struct {
        const char *indent;
        std::optional<qint64> expected;
    } cases[] = {
        {"2em", 2},
        {"2.9em", 2},
        {"4294967295em", kMaxLineIndent},
        {"1e300em", kMaxLineIndent},
        {"-1e300em", std::nullopt},
        {"-2em", std::nullopt},
    };
    for (const auto &c : cases) {
        const Flattened f = flatten(QStringLiteral("<p class=\"x\">ab</p>"),
                                    QStringLiteral(".x { text-indent: %1 }").arg(QLatin1String(c.indent)));
        ASSERT_FALSE(f.content.elements().empty()) << c.indent;
        EXPECT_EQ(at(f, 0)->style->lineIndent, c.expected) << c.indent;
        // The section can be cached and read back as it is.
        ChapterContent back;
        // An exception has to stop the test here, because back would then hold no element for the
        // next check to read.
        ASSERT_NO_THROW(back = decodeChapterCache(toCacheBytes(f.content), 3)) << c.indent;
        EXPECT_EQ(back.elements().front()->style->lineIndent, c.expected) << c.indent;
    }
}

TEST(FlattenUnits, UnitNumbersFromCss)
{
    // An em length is handed over as a computed number and divided by 14, the same number that
    // RunStyles sees as the default font size: 28 / 14 = 2.
    EXPECT_EQ(unitNumberFromCss(28, CssUnit::em), UnitNumber(2, Unit::em));
    EXPECT_EQ(unitNumberFromCss(50, CssUnit::percent), UnitNumber(0.5, Unit::percent));
    EXPECT_EQ(unitNumberFromCss(12, CssUnit::px), UnitNumber(12));
    // A number without a unit counts as px, while an absent or infinite number gives no result.
    EXPECT_EQ(unitNumberFromCss(12, std::nullopt), UnitNumber(12));
    EXPECT_FALSE(unitNumberFromCss(std::nullopt, CssUnit::px));
    EXPECT_FALSE(unitNumberFromCss(std::numeric_limits<double>::infinity(), CssUnit::px));
    EXPECT_EQ(resolveSectionHref(QStringLiteral("a.xhtml"), QStringLiteral("b.xhtml")), QStringLiteral("b.xhtml"));
    EXPECT_EQ(resolveSectionHref(QStringLiteral("t/a.xhtml"), QStringLiteral("mailto:x@y")), QStringLiteral("mailto:x@y"));
}

TEST_F(FlattenTest, TextAfterALinkStaysInItsParagraph)
{
    // A link, then text, then a line break closing the paragraph: all one paragraph, whatever
    // follows the paragraph and however the line break is styled.
    const QString p = QStringLiteral("<p class=\"c\">See the <a href=\"lic.html\">License</a>.<br/></p>");
    for (const QString &css : { QString(), QStringLiteral("p.c { text-align: center; } br { display: block; }") }) {
        for (const QString &after : { QString(), QStringLiteral("<p>Next</p>"), QStringLiteral("<div><span></span></div>") }) {
            const Flattened f = flatten(p + after, css);
            EXPECT_TRUE(f.text.startsWith(QStringLiteral("See the License.\n"))) << f.text.toStdString() << " css " << css.toStdString();
            const auto first = paragraph(f.content, 0);
            ASSERT_FALSE(first.empty());
            // The dot being last shows that the text after the link was not split off and that the
            // break adds no element.
            EXPECT_EQ(first.back()->text(), QStringLiteral(".")) << css.toStdString() << after.toStdString();
        }
    }
}
