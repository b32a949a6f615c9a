/*
 * Checks that section files converted from MOBI load with the right text, styles, images and list
 * markers. Each test writes html and style sheets into a book folder under a fresh data root,
 * opens a content source over a section that names the html file by its relative path, and loads
 * section 0. The resulting flat list of content elements is compared with expected text and
 * styles. The files must be on disk before the section is loaded.
 */
#include "html_test_util.h"

#include "book/store/book_store.h"
#include "layout/source/book_content_source.h"
#include "layout/source/stored_files.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Creates the parent folders first, so a path such as style/1.css works in an empty book folder.
// It returns void because ASSERT_TRUE needs that; a failed open ends this helper with a recorded
// failure but does not end the calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// A section file as the MOBI conversion leaves it in the book folder goes through the same
// pipeline: every sheet of the style folder applies, images resolve against the book folder.
TEST(MobiSections, ConvertedHtmlGoesThroughThePipeline)
{
    testenv::useFreshDataRoot();
    const QString id = QStringLiteral("00112233445566778899aabbccddeeff");
    const BookFolder folder(id);
    // The head links style/1.css alone, while the colour for b is in style/2.css, so the blue
    // check below holds only if unlinked sheets apply too.
    writeFile(folder.filePath(QStringLiteral("12.html")),
              QByteArray("<html><head><link href=\"style/1.css\" rel=\"stylesheet\" type=\"text/css\"/></head>"
                         "<body><p class=\"c\">Kindle <b>text</b><img src=\"images/1.jpg\"/></p>"
                         "<p height=\"1em\">Second <a href=\"13.html#filepos120\">link</a></p></body></html>"));
    writeFile(folder.filePath(QStringLiteral("style/1.css")), QByteArray(".c { color: #00ff00 }"));
    writeFile(folder.filePath(QStringLiteral("style/2.css")), QByteArray("b { color: #0000ff }"));
    writeFile(folder.filePath(QStringLiteral("images/1.jpg")), htmltest::encodedImage(64, 32, "JPG"));

    ContentSection section;
    section.uri = QStringLiteral("12.html");
    const auto source = openBookContentSource(id, BookType::azw3, {section});
    const ChapterContent content = source->loadSection(0);
    const QString text = contentPlainText(content);
    // Eleven characters of "Kindle text", one image and eleven of "Second link" make 23; the line
    // ends in the plain text are not elements. The assert also guards the fixed indexes below.
    ASSERT_EQ(content.size(), 23u) << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Kindle text<img src='")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("'>\nSecond link\n")));
    EXPECT_EQ(content.elements()[0]->style->color, qRgb(0, 255, 0));
    // Index 7 is the t that opens the bold word, after the six letters of Kindle and a space.
    EXPECT_EQ(content.elements()[7]->style->color, qRgb(0, 0, 255));
    // The cast is unchecked, so the isImage assert has to pass before width or src is read.
    const auto image = std::static_pointer_cast<ImageElement>(content.elements()[11]);
    ASSERT_TRUE(image->isImage());
    // The img tag has no width attribute, so 64 can only come from the encoded picture.
    EXPECT_EQ(image->width, UnitNumber(64, Unit::px));
    EXPECT_TRUE(QFile::exists(BookImagesFolder(id).filePath(image->src)));
    EXPECT_EQ(content.elements().back()->linkTo(), QStringLiteral("13.html"));
    EXPECT_EQ(content.elements().back()->linkToAnchor(), QStringLiteral("filepos120"));
}

// Kindle books style their lists by class: the list's type inherits to its items and an item's
// list-item display from a class keeps its marker, as the EPUB of the same book shows.
TEST(MobiSections, ClassStyledListsKeepTheirMarkers)
{
    testenv::useFreshDataRoot();
    const QString id = QStringLiteral("00112233445566778899aabbccddeef0");
    const BookFolder folder(id);
    struct Case {
        const char *name;
        QByteArray css;
        QByteArray body;
        bool marker;
    };
    const Case cases[] = {
        { "disc on the list, list-item on the item", ".c4 {display:block; list-style-type:disc} .c5 {display:list-item}",
          "<ul class=\"c4\"><li class=\"c5\">First</li><li class=\"c5\">Second</li></ul>", true },
        { "an item holding a paragraph", ".c4 {display:block; list-style-type:disc} .c5 {display:list-item} .c6 {margin:0}",
          "<ul class=\"c4\"><li class=\"c5\"><p class=\"c6\">First</p></li><li class=\"c5\"><p class=\"c6\">Second</p></li></ul>", true },
        { "an item holding a block and a span", ".c4 {display:block; list-style-type:disc} .c5 {display:list-item} .c6 {display:block}",
          "<ul class=\"c4\"><li class=\"c5\"><div class=\"c6\"><span>First</span> one</div></li></ul>", true },
        { "the same list as the tags alone give it", "", "<ul><li>First</li><li>Second</li></ul>", true },
        { "list items in blocks that are no list", ".c4 {display:block; list-style-type:disc} .c5 {display:list-item}",
          "<div class=\"c4\"><div class=\"c5\">First</div><div class=\"c5\">Second</div></div>", true },
        { "type on the item itself", ".c5 {display:list-item; list-style-type:square}", "<ul><li class=\"c5\">First</li></ul>",
          true },
        { "no marker when the list says none", ".c4 {list-style-type:none} .c5 {display:list-item}",
          "<ul class=\"c4\"><li class=\"c5\">First</li></ul>", false },
        { "no marker for a plain paragraph", ".c4 {list-style-type:disc}", "<div class=\"c4\"><p>First</p></div>", false },
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString name = QStringLiteral("%1.html").arg(n++);
        writeFile(folder.filePath(name), "<html><head><link href=\"style/1.css\" rel=\"stylesheet\" type=\"text/css\"/></head><body>"
                                             + c.body + "</body></html>");
        // Opening for writing truncates, so each case replaces the sheet of the case before. The
        // html files get names of their own, 0.html to 7.html.
        writeFile(folder.filePath(QStringLiteral("style/1.css")), c.css);
        ContentSection section;
        section.uri = name;
        const auto source = openBookContentSource(id, BookType::azw3, {section});
        const ChapterContent content = source->loadSection(0);
        ASSERT_FALSE(content.isEmpty()) << c.name;
        const ContentElement &first = *content.elements().front();
        EXPECT_TRUE(contentPlainText(content).startsWith(QStringLiteral("First"))) << c.name;
        // A missing style or an unset listItem counts as no marker.
        EXPECT_EQ(first.style && first.style->listItem.value_or(false), c.marker) << c.name;
        EXPECT_FALSE(first.style && first.style->ignoreListDecorate.value_or(false)) << c.name;
    }
}
