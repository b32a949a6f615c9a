// EPUB books through the whole import: parse on a worker, book folder, structure files, row.
#include "app/core/app_folders.h"
#include "book/fake_import_library.h"
#include "book/import/book_importer.h"
#include "book/import/import_texts.h"
#include "book/store/book_store.h"
#include "epub_test_support.h"
#include "support/test_env.h"

#include <QDir>

#include <gtest/gtest.h>

using epubtest::fileBytes;

namespace {

// Nothing of a book under the data root's books and images folders.
bool storeIsEmpty()
{
    const QString root = AppFolders::current().root();
    // QDir::isEmpty is also true for a folder that does not exist, so this holds whether or not
    // the import got as far as creating them.
    return QDir(root + QStringLiteral("/books")).isEmpty() && QDir(root + QStringLiteral("/images")).isEmpty();
}

// What an import should leave behind for one book. Only the titles of the contents are listed, in
// order; the section indexes are checked for range alone.
struct Expected {
    const char *file;
    QString title;
    QString author;
    QStringList sections;
    QStringList tocTitles;
    const char *coverSource;
};

} // namespace

// Each book is imported once and checked in three places: the library row, the files in the book
// folder and the cover images. A second import of the same file then has to be refused.
TEST(EpubImport, BooksImportEndToEnd)
{
    const Expected books[] = {
        {"epub/pandoc-book.epub", QStringLiteral("The Lantern Keeper"), QStringLiteral("Mara Ellison, Tomas Quill"),
         {QStringLiteral("text/cover.xhtml"), QStringLiteral("text/title_page.xhtml"), QStringLiteral("nav.xhtml"),
          QStringLiteral("text/ch001.xhtml"), QStringLiteral("text/ch002.xhtml"), QStringLiteral("text/ch003.xhtml")},
         {QStringLiteral("The Harbour Light"), QStringLiteral("Oil and Wick"), QStringLiteral("The Log Book"),
          QStringLiteral("A Program for the Tides"), QStringLiteral("The Storm")},
         "epub/src/cover.png"},
        {"epub/ncx-only-epub2.epub", QStringLiteral("Letters from the Salt Marsh"), QStringLiteral("Edith Harrow"),
         {QStringLiteral("Text/cover.xhtml"), QStringLiteral("Text/letter 1.xhtml"), QStringLiteral("Text/letter2.xhtml"),
          QStringLiteral("Text/notes.xhtml"), QStringLiteral("Text/letter3.xhtml")},
         {QStringLiteral("First Letter: Arrival"), QStringLiteral("The Cottage"), QStringLiteral("Second Letter: Herons"),
          QStringLiteral("Notes on the Birds"), QStringLiteral("Third Letter: Winter")},
         "epub/src/marsh-cover.png"},
        {"epub/broken-nav.epub", QStringLiteral("A Damaged Contents"), QStringLiteral("Nell Brightwater"),
         {QStringLiteral("c1.xhtml"), QStringLiteral("c2.xhtml")},
         {QStringLiteral("Opening"), QStringLiteral("Middle"), QStringLiteral("Afterword (not written)")}, nullptr},
    };
    for (const Expected &e : books) {
        // The data root and the library are both new for each book, so the count of created rows
        // at the end of the loop belongs to this book alone.
        testenv::useFreshDataRoot();
        auto library = std::make_shared<FakeImportLibrary>();
        const QString path = testenv::fixture(QString::fromUtf8(e.file));
        const ImportResult result = importBookFileAndWait(path, QStringLiteral("t1"), library);
        // result.book is dereferenced below, so a failed import stops here and prints its error
        // text.
        ASSERT_TRUE(result.book) << e.file << ": " << result.error.value_or(QString()).toStdString();
        // The MD5 of the file's bytes serves as the row key, the folder name and the name of the
        // kept copy.
        const QString id = md5HexOfFile(path);
        EXPECT_EQ(result.book->id, id);

        // Checked before the lookup, since operator[] on a Qt map would add an empty row for a
        // missing key.
        ASSERT_TRUE(library->rows.contains(id)) << e.file;
        const ImportedBookRow &row = library->rows[id];
        EXPECT_EQ(row.title, e.title) << e.file;
        EXPECT_EQ(row.author, e.author) << e.file;
        EXPECT_EQ(row.type, QStringLiteral("epub")) << e.file;
        EXPECT_EQ(row.wordCount, -1) << e.file;
        // Counts sections, not contents entries: the pandoc book has 6 sections and 5 entries, the
        // broken one 2 sections and 3 entries.
        EXPECT_EQ(row.sectionNum, e.sections.size()) << e.file;
        // The path is relative to the data root, with the id once as the folder and once as the
        // file, which has no extension.
        EXPECT_EQ(row.url, QStringLiteral("books/") + id + QLatin1Char('/') + id) << e.file;

        const BookFolder folder(id);
        EXPECT_TRUE(folder.hasSyncedMarker()) << e.file;
        // The kept copy must match the source file byte for byte.
        EXPECT_EQ(fileBytes(folder.filePath(id)), fileBytes(path)) << e.file;
        QStringList uris;
        // Read back from the file on disk rather than from the result. A missing uri becomes an
        // empty string, so it shows up as a difference in the comparison.
        for (const ContentSection &s : readSectionsFile(SectionsFile{folder}))
            uris << s.uri.value_or(QString());
        EXPECT_EQ(uris, e.sections) << e.file;
        QStringList titles;
        for (const Chapter &c : readTocFile(TocFileReader{folder})) {
            titles << c.title;
            EXPECT_EQ(c.bookId, id);
            EXPECT_GE(c.sectionIndex, 0);
            // A chapter may only point at an existing section. With the 2 sections of the broken
            // book, 0 and 1 are allowed and 2 would fail.
            EXPECT_LT(c.sectionIndex, e.sections.size()) << e.file << " " << c.title.toStdString();
        }
        EXPECT_EQ(titles, e.tocTitles) << e.file;

        if (e.coverSource) {
            const QByteArray cover = fileBytes(testenv::fixture(QString::fromUtf8(e.coverSource)));
            const QString name = md5HexOfBytes(cover);
            EXPECT_EQ(row.coverUrl, name) << e.file;
            EXPECT_EQ(fileBytes(SharedImagesFolder().filePath(name)), cover) << e.file;
            // The cover is kept twice under the same MD5 name, in the shared images folder and in
            // the book's own.
            EXPECT_EQ(fileBytes(BookFolder::images(id).filePath(name)), cover) << e.file;
            // Only the presence of a thumbnail is checked, not its contents.
            EXPECT_TRUE(row.coverThumb.has_value()) << e.file;
        } else {
            EXPECT_EQ(row.coverUrl, std::nullopt) << e.file;
            EXPECT_EQ(row.coverThumb, std::nullopt) << e.file;
        }

        // The same file again is refused before anything is written.
        const ImportResult again = importBookFileAndWait(path, std::nullopt, library);
        // Same bytes give the same id, and the library and data root still hold the first import.
        EXPECT_FALSE(again.book) << e.file;
        EXPECT_EQ(again.error, importtexts::bookExists()) << e.file;
        // Still the one entry from the first import; a second would mean the refusal came too
        // late.
        EXPECT_EQ(library->created.size(), 1) << e.file;
    }
}

// The parser's failure comes back as an error in the result instead of an exception, and neither
// the disk nor the library may keep a trace of the attempt.
TEST(EpubImport, ZipWithoutContainerFailsAndLeavesNothing)
{
    testenv::useFreshDataRoot();
    auto library = std::make_shared<FakeImportLibrary>();
    const ImportResult result =
        importBookFileAndWait(testenv::fixture(QStringLiteral("epub/no-container.epub")), std::nullopt, library);
    EXPECT_FALSE(result.book);
    EXPECT_EQ(result.error, QStringLiteral("Failed to load epub"));
    EXPECT_TRUE(storeIsEmpty());
    EXPECT_TRUE(library->rows.isEmpty());
    // Checked apart from rows, so that a row created and then removed again would also be noticed.
    EXPECT_TRUE(library->created.isEmpty());
}
