#include "html_test_util.h"

#include "book/store/book_store.h"
#include "layout/source/book_content_source.h"
#include "layout/source/stored_files.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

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
    ASSERT_EQ(content.size(), 23u) << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Kindle text<img src='")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("'>\nSecond link\n")));
    EXPECT_EQ(content.elements()[0]->style->color, qRgb(0, 255, 0));
    EXPECT_EQ(content.elements()[7]->style->color, qRgb(0, 0, 255));
    const auto image = std::static_pointer_cast<ImageElement>(content.elements()[11]);
    ASSERT_TRUE(image->isImage());
    EXPECT_EQ(image->width, UnitNumber(64, Unit::px));
    EXPECT_TRUE(QFile::exists(BookImagesFolder(id).filePath(image->src)));
    EXPECT_EQ(content.elements().back()->linkTo(), QStringLiteral("13.html"));
    EXPECT_EQ(content.elements().back()->linkToAnchor(), QStringLiteral("filepos120"));
}
