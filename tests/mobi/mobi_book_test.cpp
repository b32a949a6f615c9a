/*
 * Writes a sample book in several file forms, parses it, and compares the result with the data it
 * was written from. Each parameter set picks the form, compression and encoding, and one test body
 * checks them all: the book's details, the section files, the contents list, images, cover and
 * links. The parser returns a BookInfo and puts its files in the output folder, so the checks
 * follow the addresses in the one to read the other.
 */
#include "book/mobi/mobi_book.h"
#include "book/store/book_store.h"
#include "book/store/import_error.h"
#include "mobi/support/book_fixtures.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace mobitest;

namespace {

// A file that cannot be opened reads as empty text, so a missing page shows up as a failed
// comparison.
QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A joint file is reported as type "mobi"; kf8 alone gives "azw3".
enum class Form { mobi6, kf8, joint };

struct Case {
    const char *name;
    Form form;
    Compression compression;
    quint32 extraFlags;
    bool cp1252;
    // The number of fragments each chapter is written in.
    int fragments;
};

class MobiBookForms : public ::testing::TestWithParam<Case> {};

TEST_P(MobiBookForms, SectionTextsAndContentsMatchWhatWasWritten)
{
    const Case c = GetParam();
    // The cover goes to a shared folder, so a fresh data root keeps one from an earlier run from
    // being found in its place.
    testenv::useFreshDataRoot();
    TestBook book = sampleBook();
    book.compression = c.compression;
    book.extraFlags = c.extraFlags;
    book.cp1252 = c.cp1252;
    book.fragmentsPerChapter = c.fragments;
    const QByteArray bytes = c.form == Form::mobi6 ? writeMobi6(book) : c.form == Form::kf8 ? writeKf8(book) : writeJoint(book);
    const QString path = writeTempFile(QStringLiteral("book.mobi"), bytes);
    const QString out = testenv::makeTempDir(QStringLiteral("out"));

    const BookInfo info = parseMobiBook(path, out);

    EXPECT_EQ(info.title, book.title);
    EXPECT_EQ(info.author, book.author);
    EXPECT_EQ(info.description, book.description);
    EXPECT_EQ(info.type, c.form == Form::kf8 ? QStringLiteral("azw3") : QStringLiteral("mobi"));
    // Holds for the cp1252 book as well: the charset is that of the text handed on, not of the
    // file.
    EXPECT_EQ(info.charset, QStringLiteral("utf-8"));
    EXPECT_EQ(info.url, path);
    // Stops here on a mismatch, because the loop indexes both lists by the same number.
    ASSERT_EQ(info.sections.size(), book.chapters.size());
    for (int i = 0; i < book.chapters.size(); ++i) {
        ASSERT_TRUE(info.sections[i].uri.has_value());
        const QString page = readText(out + QLatin1Char('/') + *info.sections[i].uri);
        // Both sides are plain text, so differences in markup do not count; std::string makes a
        // failure readable.
        EXPECT_EQ(pageText(page).toStdString(), normalizedText(chapterPlainText(book.chapters[i])).toStdString()) << "section " << i;
        EXPECT_FALSE(page.contains(QLatin1String("mbp:pagebreak/"))) << "section " << i;
    }
    ASSERT_EQ(info.toc.size(), book.chapters.size());
    for (int i = 0; i < book.chapters.size(); ++i) {
        EXPECT_EQ(info.toc[i].title.toStdString(), book.chapters[i].title.toStdString());
        EXPECT_EQ(info.toc[i].index, i);
        EXPECT_EQ(info.toc[i].sectionIndex, i);
        EXPECT_EQ(info.toc[i].url, info.sections[i].uri);
        EXPECT_EQ(info.toc[i].bookId, md5HexOfFile(path));
        const int parent = book.chapters[i].parent;
        // The sample marks a top-level chapter with a negative parent, which becomes an empty
        // optional.
        EXPECT_EQ(info.toc[i].parentIndex, parent >= 0 ? std::optional<int>(parent) : std::nullopt);
    }

    // Images are numbered by resource, so the font before them leaves a gap at 1.
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/images/1.jpg")));
    // A file's number is its resource's index plus one, so resources[1] is 2.jpg.
    EXPECT_EQ(readBytes(out + QStringLiteral("/images/2.jpg")), book.resources[1]);
    EXPECT_EQ(readBytes(out + QStringLiteral("/images/3.jpg")), book.resources[2]);
    const QString first = readText(out + QLatin1Char('/') + *info.sections[0].uri);
    EXPECT_TRUE(first.contains(QLatin1String("src=\"images/2.jpg\""))) << first.left(600).toStdString();

    // The cover is the image at offset 1 from the first resource, stored under its MD5.
    ASSERT_TRUE(info.coverUrl.has_value());
    // The cover's address is the hash itself, which is also the file name in the shared folder.
    EXPECT_EQ(*info.coverUrl, md5HexOfBytes(book.resources[1]));
    EXPECT_EQ(readBytes(SharedImagesFolder().filePath(*info.coverUrl)), book.resources[1]);

    // Links point at files and at anchors that exist in them.
    EXPECT_TRUE(first.contains(QLatin1String("href=\"2.html#2_"))) << first.left(600).toStdString();
    EXPECT_TRUE(first.contains(QLatin1String("href=\"2.html\"")) || first.contains(QLatin1String("href=\"1.html\"")));
    const QString middle = readText(out + QStringLiteral("/2.html"));
    const qsizetype at = first.indexOf(QLatin1String("href=\"2.html#"));
    // 13 is the length of the text searched for, up to and including the #, so the anchor runs
    // from there to the closing quote.
    const QString anchor = first.mid(at + 13, first.indexOf(QLatin1Char('"'), at + 13) - at - 13);
    // Exactly one, since an id that came twice would make the link's target ambiguous.
    EXPECT_EQ(middle.count(QStringLiteral("id=\"") + anchor + QLatin1Char('"')), 1) << anchor.toStdString();
    const qsizetype target = middle.indexOf(QStringLiteral("id=\"") + anchor + QLatin1Char('"'));
    EXPECT_TRUE(middle.mid(target).contains(QLatin1String("The middle of the book")));
    // Together with the check above, this puts the anchor ahead of the phrase's first occurrence
    // and not somewhere after it.
    EXPECT_FALSE(middle.left(target).contains(QLatin1String("The middle of the book")));
    EXPECT_TRUE(middle.contains(QLatin1String("href=\"0.html\"")));

    if (c.form == Form::kf8) {
        EXPECT_EQ(readText(out + QStringLiteral("/style/1.css")), book.css);
        EXPECT_TRUE(first.contains(QLatin1String("href=\"style/1.css\"")));
    }
}

// The cases cover all three compressions and both encodings. Their names become part of the test
// names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, MobiBookForms,
    ::testing::Values(Case{"mobi6_palmdoc", Form::mobi6, Compression::palmDoc, 0, false, 1},
                      Case{"mobi6_huff_trailing", Form::mobi6, Compression::huffCdic, 3, false, 1},
                      Case{"mobi6_plain_cp1252", Form::mobi6, Compression::none, 2, true, 1},
                      Case{"kf8_palmdoc", Form::kf8, Compression::palmDoc, 3, false, 1},
                      Case{"kf8_huff_two_fragments", Form::kf8, Compression::huffCdic, 1, false, 2},
                      Case{"joint_palmdoc", Form::joint, Compression::palmDoc, 3, false, 1}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
