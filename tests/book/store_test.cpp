/*
 * Exercises storing a book on disk: the MD5 id, the type taken from a path, the JSON text for
 * chapters and sections, and the folder that holds them. The pure conversions are compared with
 * literal text and then read back. Tests that touch the store call useFreshDataRoot() before
 * building a path, so earlier tests leave nothing for them to find. They write through the store
 * functions or writeFile and check the result through the readers or as raw bytes.
 */
#include "book/store/book_info.h"
#include "book/store/book_store.h"
#include "book/store/book_type.h"
#include "book/import/import_texts.h"
#include "book/store/import_error.h"
#include "support/test_env.h"
#include "txt_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Creates the parent folder first, because QFile does not make folders when it opens a file. The
// ASSERT needs a function returning void and leaves only this helper, so after a failed open the
// calling test still runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}


// Has the shape BookFolder accepts: 32 upper-case hexadecimal digits. Changing its length or
// letters makes the folder tests throw.
const QString kId = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

} // namespace

TEST(BookStore, Md5IdsAreUpperCaseHexOfTheBytes)
{
    EXPECT_EQ(md5HexOfBytes(QByteArray()), QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
    const QString path = testenv::makeTempDir() + QStringLiteral("/a.txt");
    writeFile(path, "abc");
    EXPECT_EQ(md5HexOfFile(path), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    // A missing file must throw, since the digest of zero bytes would look like a valid id.
    EXPECT_THROW(md5HexOfFile(path + QStringLiteral(".missing")), AppError);
}

TEST(BookStore, TypeTestsLowerCaseThePathAndNeedNoDot)
{
    struct Case {
        const char *path;
        std::optional<BookType> type;
    };
    // Only the ending counts, so "mytxt" is txt although it has no dot. The azw3 and azw rows make
    // sure the longer ending is not taken for the shorter one.
    const Case cases[] = {
        {"/b/A.EPUB", BookType::epub}, {"/b/x.azw3", BookType::azw3}, {"/b/x.azw", BookType::azw},
        {"/b/x.mobi", BookType::mobi}, {"/b/x.pdf", BookType::pdf},   {"/b/x.Txt", BookType::txt},
        {"/b/mytxt", BookType::txt},   {"/b/xepub", BookType::epub},  {"/b/x.doc", std::nullopt},
    };
    for (const Case &c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(bookTypeFromPathOrNull(path), c.type) << c.path;
        EXPECT_EQ(isSupportedBookFile(path), c.type.has_value()) << c.path;
        // The three functions differ only for an unknown ending: "/b/x.doc" gives nullopt, false
        // and the fallback txt.
        EXPECT_EQ(bookTypeFromPath(path), c.type.value_or(BookType::txt)) << c.path;
    }
    EXPECT_EQ(bookTypeFromName(QStringLiteral("azw3")), BookType::azw3);
    // Names are matched by exact case, unlike paths, so "EPUB" falls back to txt just as a missing
    // name does.
    EXPECT_EQ(bookTypeFromName(QStringLiteral("EPUB")), BookType::txt);
    EXPECT_EQ(bookTypeFromName(std::nullopt), BookType::txt);
    EXPECT_EQ(bookTypeText(BookType::mobi), QStringLiteral("BookType.mobi"));
}

TEST(BookStore, JsonFormsKeepKeyOrderAndNulls)
{
    ContentSection section;
    section.startOffset = 3;
    section.endOffset = 40;
    section.title = QStringLiteral("第一章 开始");
    section.isVolume = true;
    // Unset fields are written as null instead of being left out, and the title stays as plain
    // UTF-8 without escapes. Comparing whole byte arrays also fixes the order of the keys.
    EXPECT_EQ(sectionsToJsonText({section}),
              QByteArray(R"([{"uri":null,"startOffset":3,"endOffset":40,"title":"第一章 开始","wordCount":null}])"));
    const QList<ContentSection> back = sectionsFromJsonText(sectionsToJsonText({section}));
    ASSERT_EQ(back.size(), 1);
    EXPECT_FALSE(back[0].isVolume); // not stored
    EXPECT_EQ(back[0].title, section.title);
    EXPECT_EQ(back[0].endOffset, 40);

    // isValid is false here because a missing key reads back as true; a writer that dropped it
    // would fail the round trip. Likewise parentIndex 0 must stay distinct from no parent.
    Chapter chapter{kId, QStringLiteral("T"), 2, 1, QStringLiteral("a.html"), false, 0, QStringLiteral("x")};
    EXPECT_EQ(chaptersToJsonText({chapter}),
              QByteArray(R"([{"bookId":"0123456789ABCDEF0123456789ABCDEF","title":"T","index":2,"sectionIndex":1,)"
                         R"("url":"a.html","isValid":false,"parentIndex":0,"anchor":"x"}])"));
    EXPECT_EQ(chaptersFromJsonText(chaptersToJsonText({chapter})), QList<Chapter>{chapter});
    EXPECT_EQ(sectionsToJsonText({}), QByteArray("[]"));
}

TEST(BookStore, ChapterFromJsonDefaultsAndRequiredKeys)
{
    // The fraction is cut off, not rounded: 1.9 becomes 1. The two absent keys show the defaults,
    // valid and without a parent.
    const QList<Chapter> read =
        chaptersFromJsonText(R"([{"bookId":"B","title":"T","index":1.9,"sectionIndex":0}])");
    ASSERT_EQ(read.size(), 1);
    EXPECT_TRUE(read[0].isValid);
    EXPECT_FALSE(read[0].parentIndex.has_value());
    EXPECT_EQ(read[0].index, 1);

    // In order: no bookId, a title that is a number, no index, an index given as a string, an
    // object where an array is expected, and text that breaks off. Required keys are checked for
    // type as well as presence, so "1" is not converted to 1.
    const char *bad[] = {
        R"([{"title":"T","index":1,"sectionIndex":0}])",
        R"([{"bookId":"B","title":3,"index":1,"sectionIndex":0}])",
        R"([{"bookId":"B","title":"T","sectionIndex":0}])",
        R"([{"bookId":"B","title":"T","index":"1","sectionIndex":0}])",
        R"({"bookId":"B"})",
        R"([{"bookId":)",
    };
    for (const char *text : bad)
        EXPECT_THROW(chaptersFromJsonText(QByteArray(text)), AppError) << text;
    EXPECT_THROW(sectionsFromJsonText("not json"), AppError);
}

TEST(BookStore, BookFolderChecksTheIdBeforeBuildingAPath)
{
    testenv::useFreshDataRoot();
    const BookFolder folder(kId);
    EXPECT_TRUE(folder.folderPath().endsWith(QStringLiteral("/books/") + kId));
    // The book file carries the id as its name and has no extension, so the id appears twice in
    // the path.
    EXPECT_EQ(folder.relativeFilePath(kId), QStringLiteral("books/") + kId + QLatin1Char('/') + kId);
    EXPECT_TRUE(folder.syncMarkerPath().endsWith(kId + QStringLiteral(".synced")));
    EXPECT_EQ(BookFolder::images(kId).relativePath(), QStringLiteral("books/") + kId + QStringLiteral("/images"));
    // The last two ids also have 32 characters, one ending in a slash and one in G, so a check of
    // the length alone would let them through. The constructor itself throws, before any path can
    // be asked for.
    for (const char *bad : {"../../etc", "", "0123456789ABCDEF0123456789ABCDE/", "0123456789ABCDEF0123456789ABCDEG"})
        EXPECT_THROW(BookFolder(QString::fromUtf8(bad)), AppError) << bad;
}

TEST(BookStore, MissingStructureFilesReadAsEmpty)
{
    testenv::useFreshDataRoot();
    const BookFolder folder(kId);
    EXPECT_TRUE(readSectionsFile(SectionsFile{folder}).isEmpty());
    EXPECT_TRUE(readTocFile(TocFileReader{folder}).isEmpty());
    EXPECT_FALSE(readBookFileText(folder, QStringLiteral("toc.json")).has_value());
    // A missing file means no data, but a file that exists and cannot be parsed is an error.
    // Reading it as empty would hide a damaged table of contents.
    writeFile(folder.filePath(QStringLiteral("toc.json")), "{broken");
    EXPECT_THROW(readTocFile(TocFileReader{folder}), AppError);
}

TEST(BookStore, SaveBookStructureStampsRenumbersAndMarksLast)
{
    testenv::useFreshDataRoot();
    // The cover has to be in the shared folder before the save, which copies it into the book's
    // own images folder.
    writeFile(SharedImagesFolder().filePath(QStringLiteral("COVER")), "png-bytes");
    BookInfo info;
    info.id = kId;
    info.title = QStringLiteral("Book");
    info.coverUrl = QStringLiteral("COVER");
    Chapter a;
    // The foreign bookId and the indexes 7 and 9 are there to be overwritten: after the save both
    // chapters carry kId, and the indexes are 0 and 1, by position in the list.
    a.bookId = QStringLiteral("other");
    a.title = QStringLiteral("A");
    a.index = 7;
    Chapter b;
    b.title = QStringLiteral("B");
    b.index = 9;
    b.sectionIndex = 1;
    info.toc = {a, b};
    info.sections = {ContentSection{}, ContentSection{}};
    saveBookStructure(info);

    const BookFolder folder(kId);
    const QList<Chapter> toc = readTocFile(TocFileReader{folder});
    ASSERT_EQ(toc.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(toc[i].bookId, kId);
        EXPECT_EQ(toc[i].index, i);
    }
    EXPECT_EQ(readSectionsFile(SectionsFile{folder}).size(), 2);
    EXPECT_TRUE(folder.hasSyncedMarker());
    EXPECT_EQ(txtfixtures::readAll(BookFolder::images(kId).filePath(QStringLiteral("COVER"))), QByteArray("png-bytes"));
    // Atomic writes leave no temporary files behind.
    const QStringList names = QDir(folder.folderPath()).entryList(QDir::Files);
    // QDir sorts by name, which puts the id's leading digit before the letters. The images folder
    // is not listed because the filter asks for files only.
    EXPECT_EQ(names, (QStringList{kId + QStringLiteral(".synced"), QStringLiteral("sections.json"),
                                  QStringLiteral("toc.json")}));

    // A book without chapters or sections still gets both files, each holding an empty array.
    BookInfo empty;
    empty.id = QStringLiteral("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
    saveBookStructure(empty);
    const BookFolder emptyFolder(*empty.id);
    EXPECT_EQ(txtfixtures::readAll(emptyFolder.filePath(QStringLiteral("toc.json"))), QByteArray("[]"));
    EXPECT_EQ(txtfixtures::readAll(emptyFolder.filePath(QStringLiteral("sections.json"))), QByteArray("[]"));
}

TEST(BookStore, CoverNameMustBeAPlainFileName)
{
    testenv::useFreshDataRoot();
    BookInfo info;
    info.id = kId;
    info.coverUrl = QStringLiteral("../../secret");
    // A name with path parts is rejected with an error, while a plain name whose file does not
    // exist is skipped quietly. A lost cover therefore does not stop a book from being saved.
    EXPECT_THROW(copyCoverToBookFolder(info), AppError);
    info.coverUrl = QStringLiteral("MISSING");
    EXPECT_NO_THROW(copyCoverToBookFolder(info));
}

TEST(BookStore, CopyBookIntoStore)
{
    testenv::useFreshDataRoot();
    const QString source = testenv::makeTempDir() + QStringLiteral("/b.epub");
    writeFile(source, "book");
    const QString rel = copyBookIntoStore(source, kId);
    EXPECT_EQ(rel, QStringLiteral("books/") + kId + QLatin1Char('/') + kId);
    const QString stored = BookFolder(kId).filePath(kId);
    EXPECT_EQ(txtfixtures::readAll(stored), QByteArray("book"));
    // Copying the stored file onto itself keeps it and still answers the path.
    EXPECT_EQ(copyBookIntoStore(stored, kId), rel);
    // A copy that removed or emptied the target before reading the source would lose the book
    // here, as both are the same file.
    EXPECT_EQ(txtfixtures::readAll(stored), QByteArray("book"));

    // Uses try instead of EXPECT_THROW because the message is compared too. FAIL() returns from
    // the test when nothing is thrown, and another exception type would pass this handler by and
    // fail the test.
    try {
        copyBookIntoStore(source + QStringLiteral("x"), kId);
        FAIL() << "no error";
    } catch (const ImportError &e) {
        EXPECT_EQ(e.message(), importtexts::sourceNotFound());
    }
}

TEST(BookStore, CreateFileIfMissingKeepsAnExistingFile)
{
    const QString path = testenv::makeTempDir() + QStringLiteral("/a/b/marker");
    createFileIfMissing(path);
    EXPECT_TRUE(QFileInfo(path).isFile());
    // The marker is given content first, so that recreating or truncating it would show up as a
    // changed file.
    writeFile(path, "keep");
    createFileIfMissing(path);
    EXPECT_EQ(txtfixtures::readAll(path), QByteArray("keep"));
}
