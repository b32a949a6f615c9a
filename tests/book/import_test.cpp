/*
 * Imports real files into a fresh data root with the in-memory library, then compares the result,
 * the stored files and the recorded row. A text file is detected, converted to UTF-8 and stored
 * under the MD5 of those UTF-8 bytes, so the same text gets the same id whatever its encoding. The
 * tests follow that path through clean, damaged, duplicate and unreadable input, and check that a
 * refused file changes neither disk nor rows. Others cover tags, sort order, a book whose files
 * are gone, PDF import and cover thumbnails. Tests that expect success need a root and a library
 * without the same book.
 */
#include "app/core/app_folders.h"
#include "app/core/text_codec.h"
#include "book/import/book_importer.h"
#include "book/import/cover_thumbnail.h"
#include "book/import/import_texts.h"
#include "book/store/book_store.h"
#include "book/txt/txt_encoding.h"
#include "fake_import_library.h"
#include "support/test_env.h"
#include "txt_fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

using txtfixtures::readAll;
using txtfixtures::writeTemp;

namespace {


// Every file under the data root's books and images folders, relative to the root.
QStringList storeFiles()
{
    QStringList out;
    const QString root = AppFolders::current().root();
    for (const QString &sub : {QStringLiteral("/books"), QStringLiteral("/images")}) {
        QDirIterator it(root + sub, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(root).relativeFilePath(it.next());
    }
    // QDirIterator promises no order, so the list is sorted before tests compare it with a fixed
    // one.
    out.sort();
    return out;
}

// The caller keeps its own pointer to the library and reads the rows from it once the import has
// returned.
ImportResult import(const QString &path, std::shared_ptr<FakeImportLibrary> library,
                    const std::optional<QString> &tag = std::nullopt)
{
    return importBookFileAndWait(path, tag, library);
}

QStringList titles(const BookInfo &book)
{
    QStringList out;
    for (const Chapter &c : book.toc)
        out << c.title;
    return out;
}

} // namespace

TEST(BookImport, ChineseNovelInEveryEncodingStoresTheSameUtf8Copy)
{
    const QString novel = txtfixtures::chineseNovel(700000);
    const QByteArray utf8 = novel.toUtf8();
    ASSERT_GT(utf8.size(), 1900000);
    // The expected id comes from the UTF-8 bytes without a byte order mark, and all five cases
    // must arrive at it.
    const QString utf8Id = md5HexOfBytes(utf8);
    struct Case {
        const char *name;
        QByteArray bytes;
        // The name detection should report; it tells neither the byte order nor whether a mark was
        // present.
        const char *detected;
    };
    // The marks are added by hand in front of the encoded text. The UTF-32 mark needs its explicit
    // length of 4, because it starts with zero bytes and would otherwise be read as an empty
    // string.
    const Case cases[] = {
        {"gbk", textcodec::encode(novel, "GBK"), "gbk"},
        {"utf-8", utf8, "utf-8"},
        {"utf-8 bom", "\xEF\xBB\xBF" + utf8, "utf-8"},
        {"utf-16 bom", "\xFF\xFE" + textcodec::encode(novel, "UTF-16LE"), "utf-16"},
        {"utf-32 bom", QByteArray("\0\0\xFE\xFF", 4) + textcodec::encode(novel, "UTF-32BE"), "utf-32"},
    };
    std::optional<QStringList> firstTitles;
    std::optional<QList<ContentSection>> firstSections;
    for (const Case &c : cases) {
        // All cases lead to the same id, so with a shared root and library the second one would be
        // refused as a duplicate.
        testenv::useFreshDataRoot();
        auto library = std::make_shared<FakeImportLibrary>();
        const QString path = writeTemp(QStringLiteral("山河之书.txt"), c.bytes);
        EXPECT_EQ(detectFileEncoding(path).name, QString::fromLatin1(c.detected)) << c.name;
        const ImportResult result = import(path, library);
        ASSERT_TRUE(result.book) << c.name << ": " << result.error.value_or(QString()).toStdString();
        const BookInfo &book = *result.book;
        EXPECT_EQ(book.id, utf8Id) << c.name;
        EXPECT_EQ(book.charset, QStringLiteral("utf-8")) << c.name; // the stored copy's encoding
        // Byte equality also shows that a leading byte order mark is not kept in the stored copy.
        EXPECT_EQ(readAll(BookFolder(utf8Id).filePath(utf8Id)), utf8) << c.name;
        // Only the book's own folder remains: no working copy, no folder of the original id.
        EXPECT_EQ(storeFiles(), (QStringList{QStringLiteral("books/") + utf8Id, QStringLiteral("books/") + utf8Id + "/" + utf8Id,
                                             QStringLiteral("books/") + utf8Id + "/" + utf8Id + ".synced",
                                             QStringLiteral("books/") + utf8Id + "/sections.json",
                                             QStringLiteral("books/") + utf8Id + "/toc.json"}))
            << c.name;
        const ImportedBookRow row = library->rows.value(utf8Id);
        EXPECT_EQ(row.size, utf8.size()) << c.name;
        EXPECT_EQ(row.sectionNum, book.sections.size());
        // A missing count becomes -2 here, which differs from the -1 that a row uses for no count,
        // so a lost count fails the check.
        EXPECT_EQ(row.wordCount, book.wordCount.value_or(-2));
        EXPECT_EQ(row.url, QStringLiteral("books/") + utf8Id + "/" + utf8Id);
        // The first case sets the titles and sections that the later encodings must match.
        if (!firstTitles) {
            firstTitles = titles(book);
            firstSections = book.sections;
            // Without this lower bound, five equally empty chapter lists would pass as equal.
            EXPECT_GT(firstTitles->size(), 100);
        } else {
            EXPECT_EQ(titles(book), *firstTitles) << c.name;
            EXPECT_EQ(book.sections, *firstSections) << c.name;
        }
        // Reads the sections back from disk, so the file is checked and not just the result in
        // memory.
        EXPECT_EQ(readSectionsFile(SectionsFile{BookFolder(utf8Id)}).size(), book.sections.size());
    }
}

TEST(BookImport, GbkNovelWithGb18030OnlyCharactersStoresAWholeUtf8Copy)
{
    // Characters only GB18030 encodes (four-byte sequences such as 0x81 0x30 0x84 0x32), in the
    // sample and far after it.
    QString novel = txtfixtures::chineseNovel(200000);
    // Mixes characters from several ranges. The last one lies outside the basic plane and takes
    // two QChars, so the string has a size of 6.
    const QString rare = QStringLiteral("\u3400\u00E9\u2019\u20AC") + QString::fromUcs4(U"\U00020000");
    // Goes from the end to the start, so an insertion does not shift the positions still to come.
    for (qsizetype at = novel.size() - 1000; at > 0; at -= 5000)
        novel.insert(at, rare);
    // Puts one of the rare characters in the first line, where detection by sample will meet it.
    novel.prepend(QStringLiteral("序\u3400\n"));
    const QByteArray utf8 = novel.toUtf8();
    const QByteArray gb18030 = textcodec::encode(novel, "GB18030");
    // Makes sure the input really holds four-byte sequences; without them the test would pass on
    // plain GBK text.
    ASSERT_TRUE(gb18030.contains(QByteArray("\x81\x30\x84\x32", 4)) || gb18030.contains(QByteArray("\x81\x39", 2)));
    const QString path = writeTemp(QStringLiteral("新书.txt"), gb18030);
    // Detection reports gbk for such a file too, so decoding under that name has to cover the
    // GB18030 characters.
    EXPECT_EQ(detectFileEncoding(path).name, QStringLiteral("gbk"));

    testenv::useFreshDataRoot();
    auto library = std::make_shared<FakeImportLibrary>();
    const ImportResult fromGb = import(path, library);
    ASSERT_TRUE(fromGb.book) << fromGb.error.value_or(QString()).toStdString();
    const QString id = *fromGb.book->id;
    EXPECT_EQ(id, md5HexOfBytes(utf8));
    EXPECT_EQ(readAll(BookFolder(id).filePath(id)), utf8);
    // A notice would mean that some sequences were replaced.
    EXPECT_FALSE(fromGb.notice);

    testenv::useFreshDataRoot();
    const ImportResult fromUtf8 = import(writeTemp(QStringLiteral("新书.txt"), utf8), std::make_shared<FakeImportLibrary>());
    ASSERT_TRUE(fromUtf8.book);
    // Both routes store the same bytes, so the section offsets and chapter titles must agree as
    // well.
    EXPECT_EQ(fromUtf8.book->sections, fromGb.book->sections);
    EXPECT_EQ(titles(*fromUtf8.book), titles(*fromGb.book));
}

TEST(BookImport, Utf8NovelWithAFewBrokenSequencesImportsWithReplacements)
{
    const QByteArray novel = txtfixtures::chineseNovel(20000).toUtf8();
    // Tests both ends of the accepted range: a single broken sequence and the highest number
    // allowed.
    for (const qsizetype broken : { qsizetype(1), kMaxReplacedSequences }) {
        testenv::useFreshDataRoot();
        // Stray bytes at line starts in the second half, far past the sample.
        QByteArray bytes = novel;
        qsizetype at = bytes.size() / 2;
        for (qsizetype i = 0; i < broken; ++i) {
            // Searching on from the last inserted byte puts each one on a line of its own. The
            // second half must hold enough newlines: with none left, indexOf gives -1 and the byte
            // would land at offset 0.
            at = bytes.indexOf('\n', at) + 1;
            bytes.insert(at, '\xFF');
        }
        auto library = std::make_shared<FakeImportLibrary>();
        const ImportResult result = import(writeTemp(QStringLiteral("broken.txt"), bytes), library);
        ASSERT_TRUE(result.book) << broken << ": " << result.error.value_or(QString()).toStdString();
        const QString id = *result.book->id;
        const QString stored = QString::fromUtf8(readAll(BookFolder(id).filePath(id)));
        // 0xFF can never occur in UTF-8, so each inserted byte becomes exactly one U+FFFD.
        EXPECT_EQ(stored.count(QChar(0xFFFD)), broken);
        ASSERT_TRUE(result.notice);
        EXPECT_EQ(*result.notice, importtexts::replacedSequences(broken));
        EXPECT_TRUE(result.notice->contains(QString::number(broken)));
    }
}

TEST(BookImport, EnglishTextWithLaterAccentsKeepsEveryCharacter)
{
    testenv::useFreshDataRoot();
    QByteArray text;
    // These lines come to 550 bytes of pure ASCII (10 of 27 and 10 of 28), so the start of the
    // file gives no hint of the accents that follow.
    for (int i = 0; i < 20; ++i)
        text += "Plain ASCII line number " + QByteArray::number(i) + ".\n";
    for (int i = 0; i < 50; ++i)
        text += QStringLiteral("\u201CCaf\u00E9 cr\u00E8me,\u201D she said \u2014 na\u00EFve \u2018r\u00E9sum\u00E9\u2019.\n").toUtf8();
    auto library = std::make_shared<FakeImportLibrary>();
    const ImportResult result = import(writeTemp(QStringLiteral("english.txt"), text), library);
    ASSERT_TRUE(result.book) << result.error.value_or(QString()).toStdString();
    const QString id = *result.book->id;
    const QByteArray stored = readAll(BookFolder(id).filePath(id));
    // The text is already UTF-8, so the stored copy must match it byte for byte.
    EXPECT_EQ(stored, text);
    EXPECT_FALSE(QString::fromUtf8(stored).contains(QChar(0xFFFD)));
    // The late accents decide the charset; a file with ASCII alone is reported as us-ascii.
    EXPECT_EQ(result.book->charset, QStringLiteral("utf-8"));
}

TEST(BookImport, DuplicatesAreRefusedAndLeaveNothingBehind)
{
    testenv::useFreshDataRoot();
    const QString novel = txtfixtures::chineseNovel(20000);
    auto library = std::make_shared<FakeImportLibrary>();
    const QString gbk = writeTemp(QStringLiteral("a.txt"), textcodec::encode(novel, "GBK"));
    ASSERT_TRUE(import(gbk, library).book);
    // Taken after the first import, so the comparison below covers leftovers as well as damage to
    // the book already stored.
    const QStringList before = storeFiles();
    const auto rowsBefore = library->rows;

    struct Case {
        const char *name;
        QString path;
    };
    // The second and third files differ from the first in bytes and name, so they can be
    // recognised only by the id of their converted text.
    const Case cases[] = {
        {"same file again", gbk},
        {"same text in UTF-8", writeTemp(QStringLiteral("b.txt"), novel.toUtf8())},
        {"same text in UTF-16", writeTemp(QStringLiteral("c.txt"), "\xFE\xFF" + textcodec::encode(novel, "UTF-16BE"))},
    };
    for (const Case &c : cases) {
        const ImportResult again = import(c.path, library);
        EXPECT_FALSE(again.book) << c.name;
        EXPECT_EQ(again.error, importtexts::bookExists()) << c.name;
        EXPECT_EQ(storeFiles(), before) << c.name;
        // Compares whole rows, so a refused import may not alter the existing one either.
        EXPECT_EQ(library->rows, rowsBefore) << c.name;
    }
}

TEST(BookImport, FailuresLeaveNoFolderRowOrFile)
{
    // More broken sequences than a UTF-8 file may have, and encodings no candidate reads.
    QByteArray badUtf8 = QStringLiteral("第一章 开始\n").toUtf8();
    // The <= adds one sequence more than the limit allows. The newline after each keeps the broken
    // bytes apart.
    for (qsizetype i = 0; i <= kMaxReplacedSequences; ++i)
        badUtf8 += "\xFF\n";
    const QString traditional = QStringLiteral("第一章 開始\n　　一個少年說：「這是我們的書。」\n").repeated(30);
    QByteArray latin1;
    for (int i = 0; i < 30; ++i)
        latin1 += "Caf\xE9 au lait, cr\xE8me br\xFBl\xE9e \xE0 la carte.\n";
    struct Case {
        const char *name;
        QString path;
        // Empty where the wording is not fixed; the test then asks only for some non-empty
        // message.
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"unsupported", writeTemp(QStringLiteral("notes.doc"), "x"), importtexts::unsupportedType()},
        {"too many broken sequences", writeTemp(QStringLiteral("bad.txt"), badUtf8), importtexts::encodingNotRecognised()},
        {"big5", writeTemp(QStringLiteral("big5.txt"), textcodec::encode(traditional, "Big5")), importtexts::encodingNotRecognised()},
        {"shift-jis", writeTemp(QStringLiteral("sjis.txt"), textcodec::encode(QStringLiteral("第一章　はじめに。これは日本語の本です ｱ\n").repeated(30), "Shift_JIS")),
         importtexts::encodingNotRecognised()},
        {"windows-1252", writeTemp(QStringLiteral("cp1252.txt"), latin1), importtexts::encodingNotRecognised()},
        {"missing file", QStringLiteral("/no/such/book.txt"), std::nullopt},
        {"epub without parser or broken", writeTemp(QStringLiteral("x.epub"), "not a zip"), std::nullopt},
        {"broken pdf", writeTemp(QStringLiteral("x.pdf"), "%PDF-1.4 broken"), std::nullopt},
    };
    for (const Case &c : cases) {
        // A new root for each case, so a leftover file is blamed on the case that made it.
        testenv::useFreshDataRoot();
        auto library = std::make_shared<FakeImportLibrary>();
        const ImportResult result = import(c.path, library);
        EXPECT_FALSE(result.book) << c.name;
        // ASSERT rather than EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(result.error) << c.name;
        EXPECT_FALSE(result.error->isEmpty()) << c.name;
        if (c.error) {
            EXPECT_EQ(result.error, c.error) << c.name;
        }
        // The listing includes folders, so even an empty book folder left behind fails here.
        EXPECT_EQ(storeFiles(), QStringList()) << c.name;
        EXPECT_TRUE(library->rows.isEmpty()) << c.name;
    }
}

TEST(BookImport, TagsAndSortIndex)
{
    testenv::useFreshDataRoot();
    auto library = std::make_shared<FakeImportLibrary>();
    // The tag all creates no relation: the set checked below holds just the pair for the second
    // book.
    const auto a = import(writeTemp(QStringLiteral("a.txt"), "first book\n"), library, QStringLiteral("all"));
    const auto b = import(writeTemp(QStringLiteral("b.txt"), "second book\n"), library, QStringLiteral("t1"));
    ASSERT_TRUE(a.book && b.book);
    EXPECT_EQ(b.book->tagId, QStringLiteral("t1"));
    EXPECT_EQ(library->tagRelations, (QSet<QPair<QString, QString>>{{*b.book->id, QStringLiteral("t1")}}));
    EXPECT_EQ(library->rows.value(*a.book->id).sortIndex, 1);
    // A new book goes one above the highest index so far: 0 + 1 = 1 for the first, 1 + 1 = 2 for
    // this one.
    EXPECT_EQ(library->rows.value(*b.book->id).sortIndex, 2);
    EXPECT_EQ(library->rows.value(*a.book->id).charset, QStringLiteral("us-ascii"));
    // An ASCII file is its own UTF-8 copy: only the stored copy stays.
    EXPECT_FALSE(QFileInfo::exists(BookFolder(*a.book->id).filePath(QStringLiteral("a.txt"))));
}

TEST(BookImport, ReimportOfABookWithoutItsFileKeepsTheRow)
{
    testenv::useFreshDataRoot();
    auto library = std::make_shared<FakeImportLibrary>();
    const QString path = writeTemp(QStringLiteral("a.txt"), txtfixtures::chineseNovel(5000).toUtf8());
    const auto first = import(path, library);
    ASSERT_TRUE(first.book);
    const QString id = *first.book->id;
    library->rows[id].sortIndex = 42; // stands for progress, rating and the like
    // Removes the files but leaves the row, so the next import meets a known id without its stored
    // copy.
    deleteStorageFolder(BookFolder(id));

    const auto again = import(path, library);
    ASSERT_TRUE(again.book) << again.error.value_or(QString()).toStdString();
    // The row must survive untouched, since writing a new one would replace the 42.
    EXPECT_EQ(library->rows.value(id).sortIndex, 42);
    // One entry means the creation was recorded for the first import only.
    EXPECT_EQ(library->created.size(), 1);
    // The restored folder needs its marker again, because row and marker together make a later
    // import a duplicate.
    EXPECT_TRUE(BookFolder(id).hasSyncedMarker());
    EXPECT_EQ(readTocFile(TocFileReader{BookFolder(id)}).size(), first.book->toc.size());
}

TEST(BookImport, PdfBookHasPagesCoverAndEmptyStructure)
{
    testenv::useFreshDataRoot();
    const QString path = testenv::makeTempDir() + QStringLiteral("/Report.pdf");
    {
        // The inner scope ends the painter first and then the writer, which completes the PDF
        // before it is imported.
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::A5));
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("Page one"));
        writer.newPage();
        painter.drawText(100, 100, QStringLiteral("Page two"));
    }
    auto library = std::make_shared<FakeImportLibrary>();
    const ImportResult result = import(path, library);
    ASSERT_TRUE(result.book) << result.error.value_or(QString()).toStdString();
    const BookInfo &book = *result.book;
    EXPECT_EQ(book.title, QStringLiteral("Report"));
    // For a PDF the pages are counted as chapters, here the two drawn above.
    EXPECT_EQ(book.chapterCount, 2);
    EXPECT_EQ(book.type, QStringLiteral("pdf"));
    ASSERT_TRUE(book.coverUrl);
    // The cover is expected under the same name in two places: the shared images folder here and
    // the book's own images folder below.
    EXPECT_TRUE(QFileInfo::exists(SharedImagesFolder().filePath(*book.coverUrl)));
    const BookFolder folder(*book.id);
    // Both structure files must exist and hold an empty JSON array, not be absent or blank.
    EXPECT_EQ(readAll(folder.filePath(QStringLiteral("toc.json"))), QByteArray("[]"));
    EXPECT_EQ(readAll(folder.filePath(QStringLiteral("sections.json"))), QByteArray("[]"));
    EXPECT_TRUE(QFileInfo::exists(BookFolder::images(*book.id).filePath(*book.coverUrl)));
    const ImportedBookRow row = library->rows.value(*book.id);
    EXPECT_EQ(row.sectionNum, 0);
    // -1 marks a book without a word count, which differs from a count of 0.
    EXPECT_EQ(row.wordCount, -1);
    ASSERT_TRUE(row.coverThumb);
    // The row keeps the thumbnail as base64 text; decoding it must give a readable image.
    EXPECT_FALSE(QImage::fromData(QByteArray::fromBase64(row.coverThumb->toLatin1())).isNull());
}

TEST(CoverThumbnail, SizesAndFailures)
{
    struct Case {
        int w, h, expectW, expectH;
    };
    // The first two have a side below 300 and come out as 300 x 300. The others are scaled until
    // the longer side is 300: 600 x 400 is halved to 300 x 200.
    const Case cases[] = {{100, 100, 300, 300}, {300, 120, 300, 300}, {600, 400, 300, 200}, {400, 600, 200, 300}};
    for (const Case &c : cases) {
        QImage image(c.w, c.h, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // The format has to be named, as a buffer has no file suffix to derive it from.
        image.save(&buffer, "PNG");
        const auto thumb = compressCoverThumbnail(png);
        ASSERT_TRUE(thumb);
        // Reading it explicitly as JPG also checks the output format, since the input was PNG.
        const QImage out = QImage::fromData(*thumb, "JPG");
        EXPECT_EQ(out.size(), QSize(c.expectW, c.expectH)) << c.w << "x" << c.h;
    }
    // Bytes that are no image give an empty result instead of a thumbnail.
    EXPECT_FALSE(compressCoverThumbnail("no image"));
}
