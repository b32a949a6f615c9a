/*
 * Runs LocalFolderStorage against real temporary directories and checks what it reports as well as
 * what lands on disk. The tests make a root folder, build a store on it, call the store with paths
 * relative to that root, and then look at the files directly through QFile and QDir, so a wrong
 * answer from the store cannot hide a wrong file. Failing calls get as much attention as working
 * ones: they must leave earlier files alone, clear their output and create nothing. The last test
 * puts a sibling folder beside the root and tries to reach it.
 */
#include "sync/storage/local_folder_storage.h"

#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so the tests compare
// only with non-empty contents here and use QFile::exists to prove absence.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(LocalFolderStorage, WritesListsReadsAndDeletes)
{
    const QString root = testenv::makeTempDir(QStringLiteral("store"));
    LocalFolderStorage store(root);
    ASSERT_TRUE(store.checkConnection().success);

    ASSERT_TRUE(store.write(QStringLiteral("books/index.json"), "{}").success); // makes books/
    ASSERT_TRUE(store.write(QStringLiteral("books/ab12"), "old").success);
    ASSERT_TRUE(store.write(QStringLiteral("books/ab12"), "new bytes").success); // replaces
    EXPECT_EQ(fileBytes(root + QStringLiteral("/books/ab12")), QByteArray("new bytes"));

    QList<SyncStorageEntry> entries;
    // The number is the size in bytes: "new bytes" has 9 and "{}" has 2. The list comparison
    // depends on order, and ab12 comes first although index.json was written before it.
    ASSERT_TRUE(store.list(QStringLiteral("books"), &entries).success);
    // Nothing of the replacing write is left behind.
    EXPECT_EQ(entries, (QList<SyncStorageEntry> {{QStringLiteral("ab12"), 9, false}, {QStringLiteral("index.json"), 2, false}}));
    // An empty path lists the root. The folder shows up with size 0 and its contents do not, so a
    // listing covers one level. Reusing entries also shows that the old result is replaced, not
    // appended to.
    ASSERT_TRUE(store.list(QString(), &entries).success);
    EXPECT_EQ(entries, (QList<SyncStorageEntry> {{QStringLiteral("books"), 0, true}}));

    QByteArray bytes;
    ASSERT_TRUE(store.read(QStringLiteral("books/ab12"), 100, &bytes).success);
    EXPECT_EQ(bytes, QByteArray("new bytes"));

    ASSERT_TRUE(store.remove(QStringLiteral("books/ab12")).success);
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/books/ab12")));
    EXPECT_TRUE(store.remove(QStringLiteral("books/ab12")).success); // already gone
    // bytes still holds "new bytes" from the read above, so finding it empty afterwards proves
    // that a failed read clears its output.
    EXPECT_FALSE(store.read(QStringLiteral("books/ab12"), 100, &bytes).success);
    EXPECT_TRUE(bytes.isEmpty());
}

TEST(LocalFolderStorage, MissingFolderListsEmptyAndTooLargeFileIsRefused)
{
    const QString root = testenv::makeTempDir(QStringLiteral("store"));
    LocalFolderStorage store(root);
    // The stale entry is there to be removed: listing a folder that was never made succeeds, and
    // must empty the list instead of leaving it untouched.
    QList<SyncStorageEntry> entries {{QStringLiteral("stale"), 1, false}};
    ASSERT_TRUE(store.list(QStringLiteral("fonts"), &entries).success);
    EXPECT_TRUE(entries.isEmpty());

    // The cap is inclusive: 11 bytes pass with a limit of 11 and fail with 10. The failing read
    // must also drop the 11 bytes left from the passing one.
    ASSERT_TRUE(store.write(QStringLiteral("meta"), QByteArray(11, 'x')).success);
    QByteArray bytes;
    EXPECT_TRUE(store.read(QStringLiteral("meta"), 11, &bytes).success);
    EXPECT_FALSE(store.read(QStringLiteral("meta"), 10, &bytes).success);
    EXPECT_TRUE(bytes.isEmpty());
}

TEST(LocalFolderStorage, MissingRootFailsTheConnectionCheckAndWrites)
{
    // Only the parent exists. Since write makes missing folders such as books/ below the root, it
    // has to check for the root itself first, or it would create this one too.
    const QString root = testenv::makeTempDir(QStringLiteral("store")) + QStringLiteral("/absent");
    LocalFolderStorage store(root);
    EXPECT_FALSE(store.checkConnection().success);
    EXPECT_FALSE(store.write(QStringLiteral("meta"), "x").success);
    EXPECT_FALSE(QDir(root).exists()); // a missing share is not recreated locally
}

TEST(LocalFolderStorage, FilesGoUpAndDownWholeOrNotAtAll)
{
    const QString root = testenv::makeTempDir(QStringLiteral("store"));
    const QString work = testenv::makeTempDir(QStringLiteral("work"));
    // 3145733 bytes in all. The different first byte lets the comparison notice chunks stored in
    // the wrong order, which a run of equal letters would hide.
    QByteArray book((3 << 20) + 5, 'b'); // more than one copy chunk
    book[0] = 'a';
    {
        // The enclosing block ends before the upload, so the QFile destructor has flushed and
        // closed the file by the time the store opens it.
        QFile f(work + QStringLiteral("/book.epub"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(book);
    }
    LocalFolderStorage store(root);
    ASSERT_TRUE(store.upload(QStringLiteral("books/0a1b"), work + QStringLiteral("/book.epub")).success);
    EXPECT_EQ(fileBytes(root + QStringLiteral("/books/0a1b")), book);

    ASSERT_TRUE(store.download(QStringLiteral("books/0a1b"), work + QStringLiteral("/copy"), book.size()).success);
    EXPECT_EQ(fileBytes(work + QStringLiteral("/copy")), book);

    // Over the cap: the earlier local copy stays as it was.
    EXPECT_FALSE(store.download(QStringLiteral("books/0a1b"), work + QStringLiteral("/copy"), book.size() - 1).success);
    EXPECT_EQ(fileBytes(work + QStringLiteral("/copy")), book);
    // A failed transfer in either direction must not leave an empty or partial target, which a
    // later listing could take for a real file.
    EXPECT_FALSE(store.download(QStringLiteral("books/none"), work + QStringLiteral("/none"), 100).success);
    EXPECT_FALSE(QFile::exists(work + QStringLiteral("/none")));
    EXPECT_FALSE(store.upload(QStringLiteral("books/none"), work + QStringLiteral("/absent")).success);
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/books/none")));
}

TEST(LocalFolderStorage, TransfersReportTheBytesMovedAfterEachChunk)
{
    const QString root = testenv::makeTempDir(QStringLiteral("store"));
    const QString work = testenv::makeTempDir(QStringLiteral("work"));
    const qint64 size = (2 << 20) + 7; // two whole chunks and a short one
    {
        QFile f(work + QStringLiteral("/font.ttf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'f'));
    }
    // The callback gets running totals, not chunk lengths: 1048576, 2097152, then 2097159 after
    // the last 7 bytes. Changing the chunk size in the store changes this list.
    const QList<qint64> expected { 1 << 20, 2 << 20, size };
    LocalFolderStorage store(root);
    QList<qint64> up;
    ASSERT_TRUE(store.upload(QStringLiteral("fonts/ab"), work + QStringLiteral("/font.ttf"), [&](qint64 done) { up << done; }).success);
    EXPECT_EQ(up, expected);
    QList<qint64> down;
    ASSERT_TRUE(store.download(QStringLiteral("fonts/ab"), work + QStringLiteral("/copy"), size, [&](qint64 done) { down << done; }).success);
    EXPECT_EQ(down, expected);
    // Refused before anything moves: nothing reported.
    down.clear();
    EXPECT_FALSE(store.download(QStringLiteral("fonts/ab"), work + QStringLiteral("/copy"), size - 1, [&](qint64 done) { down << done; }).success);
    EXPECT_TRUE(down.isEmpty());
}

TEST(LocalFolderStorage, PathsLeavingTheRootAreRefused)
{
    const QString base = testenv::makeTempDir(QStringLiteral("store"));
    // root and outside are siblings, so "../outside/victim" names a file that really exists. A
    // refusal therefore cannot be mistaken for a plain missing file.
    const QString root = base + QStringLiteral("/root");
    const QString outside = base + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(QDir().mkpath(outside));
    QFile victim(outside + QStringLiteral("/victim"));
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("keep");
    victim.close();
    // Paths through this link contain no "..", so checking the text of the path is not enough; the
    // link has to be resolved as well.
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/link")));
    LocalFolderStorage store(root);

    // The zero character is added as a QChar because a C string literal would end at it.
    // "link/new/file" names a folder that does not exist yet, so a write that made parents before
    // checking would create it outside the root.
    const QStringList bad {"../outside/victim", "a/../../outside/victim", "/etc/passwd", "", "a//b",
                           "./x", "a\\..\\x", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), "link/victim",
                           "link/new/file"};
    for (const QString &path : bad) {
        SCOPED_TRACE(path.toStdString());
        QByteArray bytes;
        QList<SyncStorageEntry> entries;
        EXPECT_FALSE(store.write(path, "overwritten").success);
        EXPECT_FALSE(store.read(path, 100, &bytes).success);
        EXPECT_FALSE(store.remove(path).success);
        // The source file exists and is readable, so only the refused path can make the upload
        // fail.
        EXPECT_FALSE(store.upload(path, outside + QStringLiteral("/victim")).success);
        EXPECT_FALSE(store.download(path, base + QStringLiteral("/got"), 100).success);
        if (!path.isEmpty()) { // an empty folder path is the root itself
            EXPECT_FALSE(store.list(path, &entries).success);
        }
    }
    // One write, upload or remove slipping through in the loop would have changed or deleted this
    // file.
    EXPECT_EQ(fileBytes(outside + QStringLiteral("/victim")), QByteArray("keep"));
    EXPECT_FALSE(QDir(outside + QStringLiteral("/new")).exists());
}

} // namespace
