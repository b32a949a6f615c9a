/*
 * Loads sections of fixture EPUBs and checks the text, pictures and links that come out.
 * openFixture() parses a book and lists its section uris in spine order, and load(i) turns entry i
 * into numbered elements. findText() picks the element where a phrase starts, and linkContent()
 * gets that element with a callback that loads other sections by index. The last tests call the
 * link helpers directly, without opening a book.
 */
#include "html_test_util.h"

#include "app/core/app_error.h"
#include "book/epub/epub_parser.h"
#include "book/epub/epub_paths.h"
#include "layout/html/epub_section.h"
#include "layout/html/link_targets.h"
#include "layout/parser/book_parser.h"
#include "layout/source/stored_files.h"
#include "support/test_env.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QString bookId = QStringLiteral("fedcba9876543210fedcba9876543210");

struct OpenedBook {
    std::shared_ptr<EpubBookParser> parser;
    QStringList uris;

    ChapterContent load(int i) const
    {
        ChapterContent c = loadEpubSectionContent(*parser, uris.at(i), i, BookImagesFolder(bookId));
        renumberElements(c, i);
        return c;
    }
    // Returns the first uri that ends with the given name, or -1, which is no valid argument for
    // load(). A suffix is enough, so "1.xhtml" would already match "ch001.xhtml".
    int indexOf(const QString &fileName) const
    {
        for (int i = 0; i < uris.size(); ++i) {
            if (uris[i].endsWith(fileName))
                return i;
        }
        return -1;
    }
};

OpenedBook openFixture(const QString &name)
{
    OpenedBook b;
    b.parser = std::make_shared<EpubBookParser>(openEpub(testenv::fixture(QStringLiteral("html/") + name)));
    // A section without a uri still adds an empty string. Skipping it would shift the index of
    // every later section, and that index is also the section index given to the loader.
    for (const ContentSection &s : readSpineSections(b.parser->book()))
        b.uris << s.uri.value_or(QString());
    return b;
}

// The comparison ignores white space, the converter's list markers and its horizontal rules.
QString comparable(const QString &text)
{
    static const QRegularExpression rule(QStringLiteral("━+"));
    // The multiline option lets ^ match at each line start. White space must follow the marker, so
    // "1. Tar" loses its "1. " while "1.5 m" stays whole.
    static const QRegularExpression marker(QStringLiteral("^\\s*(\\d+\\.|[•□☆◇○◦▪■●◆])\\s+"),
                                           QRegularExpression::MultilineOption);
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString out = text;
    out.remove(rule);
    // Has to run before the white space goes, since the pattern needs the line starts and the
    // space after the marker.
    out.remove(marker);
    out.remove(space);
    return out;
}

// Finds the element at which the first occurrence of text starts, by adding up text lengths until
// the sum equals the position in the joined text. With elements "ab" and "cd", "cd" is at 2 and
// gives the second one, while "bc" is at 1, inside an element, and gives nullptr. The pointer
// leads into c's own list, so c must outlive it.
const ElementPtr *findText(const ChapterContent &c, const QString &text)
{
    const QString joined = joinedText(c);
    const qsizetype at = joined.indexOf(text);
    if (at < 0)
        return nullptr;
    qsizetype offset = 0;
    for (const ElementPtr &e : c.elements()) {
        if (!e->isText())
            continue;
        if (offset == at)
            return &e;
        offset += e->text().size();
    }
    return nullptr;
}

} // namespace

class RealBooks : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override { testenv::useFreshDataRoot(); }
};

TEST_P(RealBooks, SectionTextEqualsAnIndependentConverter)
{
    const QString book = QString::fromUtf8(GetParam());
    const OpenedBook b = openFixture(book + QStringLiteral(".epub"));
    // Without a lower bound an empty spine would pass, as the loop below would compare nothing.
    ASSERT_GE(b.uris.size(), 4);
    for (int i = 0; i < b.uris.size(); ++i) {
        QFile expected(testenv::fixture(QStringLiteral("html/expected/%1/%2.txt").arg(book, fileNameFromHref(b.uris[i]))));
        ASSERT_TRUE(expected.open(QIODevice::ReadOnly)) << expected.fileName().toStdString();
        const ChapterContent content = b.load(i);
        EXPECT_EQ(comparable(contentPlainText(content)), comparable(QString::fromUtf8(expected.readAll())))
            << b.uris[i].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Pandoc, RealBooks, ::testing::Values("pandoc-epub3", "pandoc-epub2"));

TEST(RealBookLinks, FootnotesCarryTheirTextAndLinksReachTheirParagraph)
{
    testenv::useFreshDataRoot();
    const OpenedBook b = openFixture(QStringLiteral("pandoc-epub3.epub"));
    const int ch1 = b.indexOf(QStringLiteral("ch001.xhtml"));
    const ChapterContent first = b.load(ch1);
    const ElementPtr *ref = findText(first, QStringLiteral("water.1"));
    ASSERT_TRUE(ref);
    // Each character of this text is an element of its own, so stepping over the six of "water."
    // lands on the "1" of the reference.
    const ContentElement &note = **(ref + 6);
    EXPECT_EQ(note.text(), QStringLiteral("1"));
    EXPECT_EQ(note.isNoteRef(), true);
    EXPECT_EQ(note.footnotes(), QStringLiteral("Pine tar, boiled in the shed behind the chandlery.\u21A9\uFE0E\n"));
    EXPECT_TRUE(isLinkElement(note));
    EXPECT_EQ(contentPlainText(linkContent(note, b.uris, [&](int i) { return b.load(i); })), *note.footnotes());

    const ElementPtr *storm = findText(first, QStringLiteral("the storm chapter"));
    ASSERT_TRUE(storm);
    EXPECT_EQ((*storm)->linkToAnchor(), QStringLiteral("storm"));
    // The anchor narrows the result to the paragraph it marks, here the heading, instead of the
    // whole chapter.
    const ChapterContent target = linkContent(**storm, b.uris, [&](int i) { return b.load(i); });
    EXPECT_EQ(contentPlainText(target), QStringLiteral("The Storm\n"));
    EXPECT_TRUE(target.elements().front()->isTitle);

    const ChapterContent third = b.load(b.indexOf(QStringLiteral("ch003.xhtml")));
    const ElementPtr *web = findText(third, QStringLiteral("harbour office"));
    ASSERT_TRUE(web);
    EXPECT_EQ((*web)->linkTo(), QStringLiteral("https://example.org/harbour"));
    EXPECT_EQ(contentPlainText(linkContent(**web, b.uris, [&](int i) { return b.load(i); })),
              QStringLiteral("https://example.org/harbour\n"));
    const ElementPtr *back = findText(third, QStringLiteral("the harbour,"));
    ASSERT_TRUE(back);
    EXPECT_EQ(contentPlainText(linkContent(**back, b.uris, [&](int i) { return b.load(i); })),
              QStringLiteral("The Harbour\n"));
}

class SectionCases : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDataRoot();
        book = openFixture(QStringLiteral("sections.epub"));
    }
    // Loads by uri instead of spine position, so a test can also ask for a name that the spine
    // does not list. The section index is 0 each time and the elements are not renumbered.
    ChapterContent load(const QString &uri)
    {
        return loadEpubSectionContent(*book.parser, uri, 0, BookImagesFolder(bookId));
    }
    OpenedBook book;
};

TEST_F(SectionCases, PercentEncodedUriAndLinkedSheetsOnly)
{
    const ChapterContent c = load(QStringLiteral("Text/chapter%201.xhtml"));
    EXPECT_EQ(contentPlainText(c), QStringLiteral("One note, end, top and lost.\n"));
    EXPECT_EQ(c.elements().front()->style->color, qRgb(255, 0, 0));
    const ElementPtr *note = findText(c, QStringLiteral("note"));
    ASSERT_TRUE(note);
    EXPECT_EQ((*note)->linkTo(), QStringLiteral("Text/notes.xhtml"));
}

TEST_F(SectionCases, FullPageImages)
{
    ChapterContent c = load(QStringLiteral("Text/cover.xhtml"));
    // The page's picture has become the background and leaves no element behind, so the content
    // counts as empty although it has something to show.
    EXPECT_TRUE(c.isEmpty());
    ASSERT_TRUE(c.backgroundImage);
    EXPECT_EQ(c.backgroundImage->width, UnitNumber(40, Unit::px));

    // The idref is a plain id, not the file name: the image stays an element.
    c = load(QStringLiteral("Text/plain.xhtml"));
    EXPECT_FALSE(c.backgroundImage);
    ASSERT_EQ(c.size(), 6u);
    EXPECT_TRUE(c.elements().back()->isImage());

    // The body's own background gives way to the first image.
    c = load(QStringLiteral("Text/fullbg.xhtml"));
    ASSERT_TRUE(c.backgroundImage);
    EXPECT_EQ(c.backgroundImage->width, UnitNumber(10, Unit::px));
    EXPECT_EQ(contentPlainText(c).count(QStringLiteral("<img")), 1);
    EXPECT_TRUE(c.elements().back()->isParagraphEnd);
}

TEST_F(SectionCases, EmptyAndMissingFiles)
{
    // An empty file is a valid section without elements, whereas one that cannot be loaded ends in
    // an AppError.
    EXPECT_TRUE(load(QStringLiteral("Text/empty.xhtml")).isEmpty());
    EXPECT_THROW(load(QStringLiteral("Text/missing.xhtml")), AppError);
    EXPECT_THROW(load(QStringLiteral("Text/nowhere.xhtml")), AppError);
}

TEST_F(SectionCases, LinkPopupContent)
{
    int chapter = book.indexOf(QStringLiteral("chapter%201.xhtml"));
    if (chapter < 0)
        chapter = book.indexOf(QStringLiteral("chapter 1.xhtml"));
    ASSERT_GE(chapter, 0);
    const ChapterContent c = book.load(chapter);
    // EXPECT_TRUE is used because an ASSERT returns without a value, which a lambda returning
    // QString does not allow. An unknown phrase yields an empty string, the same as a link without
    // content, so the EXPECT is what tells the two apart.
    auto popup = [&](const QString &text) {
        const ElementPtr *e = findText(c, text);
        EXPECT_TRUE(e) << text.toStdString();
        return e ? contentPlainText(linkContent(**e, book.uris, [&](int i) { return book.load(i); })) : QString();
    };
    EXPECT_EQ(popup(QStringLiteral("note")), QStringLiteral("middle part end.\n"));
    EXPECT_EQ(popup(QStringLiteral("end,")), QStringLiteral("Whole to the end\n"));
    EXPECT_EQ(popup(QStringLiteral("top")), QStringLiteral("First note.\n"));
    EXPECT_EQ(popup(QStringLiteral("lost")), QString());
}

TEST(LinkTargets, OnlyWebLinksLeaveTheBook)
{
    const QStringList uris{QStringLiteral("Text/a.xhtml"), QStringLiteral("Text/chapter 2.xhtml")};
    // section is an index into uris, or -1 when the link leads to no section. "%20" equals a
    // space, so "Text/chapter%202.xhtml" gives 1, and an extra leading folder such as "OEBPS/"
    // does no harm. c.xhtml is not in the list and gives none.
    struct Case {
        const char *link;
        LinkTarget::Kind kind;
        int section;
    };
    const Case cases[] = {
        {"https://example.org/x", LinkTarget::Kind::web, -1},
        {"HTTP://example.org/x", LinkTarget::Kind::web, -1},
        {"file:///etc/passwd", LinkTarget::Kind::none, -1},
        {"javascript:alert(1)", LinkTarget::Kind::none, -1},
        {"mailto:a@b.c", LinkTarget::Kind::none, -1},
        {"Text/a.xhtml", LinkTarget::Kind::section, 0},
        {"Text/chapter%202.xhtml", LinkTarget::Kind::section, 1},
        {"OEBPS/Text/a.xhtml", LinkTarget::Kind::section, 0},
        {"../Text/c.xhtml", LinkTarget::Kind::none, -1},
    };
    for (const Case &c : cases) {
        const LinkTarget t = resolveLinkTarget(QString::fromUtf8(c.link), std::nullopt, uris);
        EXPECT_EQ(t.kind, c.kind) << c.link;
        EXPECT_EQ(t.sectionIndex, c.section) << c.link;
    }
    EXPECT_EQ(resolveLinkTarget(std::nullopt, QStringLiteral("x"), uris).kind, LinkTarget::Kind::none);
}

TEST(LinkTargets, HrefsMatch)
{
    // Paths are compared loosely: "./", doubled slashes, backslashes and a query make no
    // difference, and the same file name in another folder is enough. Two folder paths have no
    // file name to share and do not match.
    struct Case {
        const char *a;
        const char *b;
        bool want;
    };
    const Case cases[] = {
        {"a.xhtml", "a.xhtml", true},
        {"./Text/a.xhtml", "Text//a.xhtml", true},
        {"Text\\a.xhtml", "Text/a.xhtml", true},
        {"OEBPS/Text/a.xhtml", "Text/a.xhtml?x=1", true},
        {"x/a.xhtml", "y/a.xhtml", true},
        {"a.xhtml", "b.xhtml", false},
        {"Text/", "Other/", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hrefsMatch(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.want) << c.a << " " << c.b;
}

TEST(LinkTargets, LinkElementsAndPopupHeight)
{
    TextElement e(QStringLiteral("x"));
    EXPECT_FALSE(isLinkElement(e));
    e.setIsNoteRef(true);
    // Being marked as a note is not enough: with an empty note text there is nothing to open.
    e.setFootnotes(QString());
    EXPECT_FALSE(isLinkElement(e));
    e.setFootnotes(QStringLiteral("note"));
    EXPECT_TRUE(isLinkElement(e));
    const QFont font(QStringLiteral("WenQuanYi Micro Hei"), 16);
    const double one = footnotePopupHeight(textToChapterContent(QStringLiteral("short")), font);
    EXPECT_GT(one, 80);
    EXPECT_LT(one, 120);
    // The height grows with the text but stops at 300, which 2000 characters are enough to reach.
    EXPECT_EQ(footnotePopupHeight(textToChapterContent(QString(2000, QLatin1Char('w'))), font), 300);
}
