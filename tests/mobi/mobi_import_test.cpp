/*
 * Imports whole MOBI files from disk and checks what ends up in the book folder and in the library
 * row. Each case writes the sample book in one of three forms to a temporary file, runs the import
 * and waits for its result. A fake library collects the rows, while sections, contents and images
 * are read back from the folder named by the MD5 of the file. A protected book must end with an
 * error and no row.
 */
#include "book/fake_import_library.h"
#include "book/import/book_importer.h"
#include "book/store/book_store.h"
#include "mobi/support/book_fixtures.h"
#include "support/test_env.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace mobitest;

namespace {

// A file that cannot be opened gives an empty string, so a missing page shows up as a difference
// in text.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Pairs a file name with the form of its content; type is the value expected in the library row.
struct ImportCase {
    const char *name;
    const char *fileName;
    int form; // 0 old MOBI, 1 KF8, 2 joint
    const char *type;
};

class MobiImport : public ::testing::TestWithParam<ImportCase> {};

TEST_P(MobiImport, StoresSectionsContentsCoverAndRow)
{
    const ImportCase c = GetParam();
    // Must come before the import. Some cases import the same form of the same book and so may
    // share an MD5 folder, where earlier files could hide a failure.
    testenv::useFreshDataRoot();
    const TestBook book = sampleBook();
    const QByteArray bytes = c.form == 0 ? writeMobi6(book) : c.form == 1 ? writeKf8(book) : writeJoint(book);
    const QString path = writeTempFile(QString::fromLatin1(c.fileName), bytes);
    auto library = std::make_shared<FakeImportLibrary>();

    const ImportResult result = importBookFileAndWait(path, std::nullopt, library);

    // Ends the test with the import's own message, because the checks below need a stored book.
    ASSERT_TRUE(result.book.has_value()) << result.error.value_or(QString()).toStdString();
    const QString id = md5HexOfBytes(bytes);
    ASSERT_TRUE(library->rows.contains(id));
    const ImportedBookRow &row = library->rows[id];
    EXPECT_EQ(row.type, QString::fromLatin1(c.type));
    EXPECT_EQ(row.charset, QStringLiteral("utf-8"));
    EXPECT_EQ(row.author, book.author);
    EXPECT_EQ(row.sectionNum, book.chapters.size());
    // The cover is known by the MD5 of its image bytes, here the second resource of the sample
    // book.
    EXPECT_EQ(row.coverUrl, md5HexOfBytes(book.resources[1]));
    EXPECT_TRUE(row.coverThumb.has_value());

    const BookFolder folder(id);
    EXPECT_TRUE(folder.hasSyncedMarker());
    const QList<ContentSection> sections = readSectionsFile(SectionsFile{folder});
    const QList<Chapter> toc = readTocFile(TocFileReader{folder});
    // Equal counts are required before the loop, which uses one index for sections, contents and
    // chapters.
    ASSERT_EQ(sections.size(), book.chapters.size());
    ASSERT_EQ(toc.size(), book.chapters.size());
    for (int i = 0; i < sections.size(); ++i) {
        const QString page = readText(folder.filePath(sections[i].uri.value_or(QString())));
        // Both sides are reduced to normalized text, so markup and spacing do not count.
        EXPECT_EQ(pageText(page).toStdString(), normalizedText(chapterPlainText(book.chapters[i])).toStdString());
        EXPECT_EQ(toc[i].title, book.chapters[i].title);
        EXPECT_EQ(toc[i].sectionIndex, i);
    }
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("images/2.jpg"))));
}

// The type follows the content and not the file ending: a KF8 file named book.mobi is stored as
// azw3, and a joint file as mobi. The Forms prefix keeps these cases apart from the plain test of
// the same suite name.
INSTANTIATE_TEST_SUITE_P(Forms, MobiImport,
                         ::testing::Values(ImportCase{"old_mobi", "book.mobi", 0, "mobi"},
                                           ImportCase{"azw_is_mobi", "book.azw", 0, "mobi"},
                                           ImportCase{"kf8", "book.azw3", 1, "azw3"},
                                           ImportCase{"kf8_named_mobi", "book.mobi", 1, "azw3"},
                                           ImportCase{"joint", "book.mobi", 2, "mobi"}),
                         [](const ::testing::TestParamInfo<ImportCase> &info) { return std::string(info.param.name); });

TEST(MobiImport, DrmProtectedBookIsRefusedWithItsText)
{
    testenv::useFreshDataRoot();
    TestBook book = sampleBook();
    book.encrypted = true;
    const QString path = writeTempFile(QStringLiteral("locked.azw"), writeMobi6(book));
    auto library = std::make_shared<FakeImportLibrary>();

    const ImportResult result = importBookFileAndWait(path, std::nullopt, library);

    // Ends the test if there is no error text, since it is dereferenced below.
    ASSERT_TRUE(result.error.has_value());
    // The paired text in the locale of the worker that parsed the book.
    EXPECT_TRUE(*result.error == QStringLiteral("不支持受到 DRM 保护的书籍")
                || *result.error == QStringLiteral("Not support DRM protected book"))
        << result.error->toStdString();
    EXPECT_TRUE(library->rows.isEmpty());
}

} // namespace
