#include "book/epub/epub_book.h"
#include "book/epub/epub_paths.h"

#include <gtest/gtest.h>

TEST(EpubPaths, SafeDecodeUri)
{
    const struct {
        const char *in;
        QString out;
    } cases[] = {
        {"plain name.xhtml", QStringLiteral("plain name.xhtml")},
        {"two%20words.xhtml", QStringLiteral("two words.xhtml")},
        {"%E4%B8%AD.xhtml", QString(QChar(0x4E2D)) + QStringLiteral(".xhtml")},
        {"a+b%20c", QStringLiteral("a+b c")},
        {"100%", QStringLiteral("100%")},
        {"%zz%41", QStringLiteral("%zzA")},
        // An incomplete UTF-8 sequence: each escape becomes one character of its own.
        {"%E4%B8", QString(QChar(0xE4)) + QChar(0xB8)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(safeDecodeUri(QString::fromUtf8(c.in)), c.out) << c.in;
}

TEST(EpubPaths, FileNameFromHref)
{
    EXPECT_EQ(fileNameFromHref(std::nullopt), QString());
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"", ""},
        {"ch1.xhtml", "ch1.xhtml"},
        {"  Text/ch1.xhtml  ", "ch1.xhtml"},
        {"a\\b\\c.html", "c.html"},
        {"Text/ch1.xhtml?x=1", "ch1.xhtml"},
        {"dir/", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fileNameFromHref(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(EpubPaths, CombineAndNormalise)
{
    EXPECT_EQ(combineEpubPath(QString(), QStringLiteral("ch1.xhtml")), QStringLiteral("ch1.xhtml"));
    EXPECT_EQ(combineEpubPath(QStringLiteral("OEBPS"), QStringLiteral("Text/ch1.xhtml")), QStringLiteral("OEBPS/Text/ch1.xhtml"));
    EXPECT_EQ(combineEpubPath(QStringLiteral("OEBPS/Text"), QStringLiteral("../Images/a.png")), QStringLiteral("OEBPS/Images/a.png"));
    EXPECT_EQ(combineEpubPath(QStringLiteral("OEBPS"), QStringLiteral("./a.xhtml")), QStringLiteral("OEBPS/a.xhtml"));

    const struct {
        const char *in;
        std::optional<QString> out;
    } cases[] = {
        {"OEBPS/a.xhtml", QStringLiteral("OEBPS/a.xhtml")},
        {"/OEBPS//./a.xhtml", QStringLiteral("OEBPS/a.xhtml")},
        {"OEBPS\\Text\\a.xhtml", QStringLiteral("OEBPS/Text/a.xhtml")},
        {"OEBPS/Text/../a.xhtml", QStringLiteral("OEBPS/a.xhtml")},
        {"../outside.xhtml", std::nullopt},
        {"a/../../outside", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalizeArchiveName(QString::fromUtf8(c.in)), c.out) << c.in;
}

TEST(EpubPaths, ContentTypeOfMime)
{
    const struct {
        const char *mime;
        EpubContentType type;
    } cases[] = {
        {"application/xhtml+xml", EpubContentType::XHTML_1_1},
        {"text/html", EpubContentType::XHTML_1_1},
        {"application/x-dtbncx+xml", EpubContentType::DTBOOK_NCX},
        {"text/css", EpubContentType::CSS},
        {"IMAGE/JPEG", EpubContentType::IMAGE_JPEG},
        {"image/jpg", EpubContentType::OTHER},
        {"image/svg+xml", EpubContentType::IMAGE_SVG},
        {"application/vnd.ms-opentype", EpubContentType::FONT_OPENTYPE},
        {"font/truetype", EpubContentType::FONT_TRUETYPE},
        {"application/octet-stream", EpubContentType::OTHER},
    };
    for (const auto &c : cases)
        EXPECT_EQ(contentTypeOfMime(QString::fromUtf8(c.mime)), c.type) << c.mime;
    EXPECT_TRUE(isTextContentType(EpubContentType::OEB1_CSS));
    EXPECT_FALSE(isTextContentType(EpubContentType::IMAGE_GIF));
    EXPECT_EQ(toString(EpubContentType::IMAGE_WEBP), QStringLiteral("EpubContentType.IMAGE_WEBP"));
}
