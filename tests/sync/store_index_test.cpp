// The store's books/index.json names each file by its id: a title, of a private book too, stays
// in the encrypted archive. Indexes written by earlier versions (titles as names) stay readable.
#include "sync_devices.h"

#include "book/store/book_store.h"
#include "sync/handlers/file_sync.h"
#include "sync/storage/local_folder_storage.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

TEST(StoreIndex, ABookPushedNamesItsFileByIdAndAnOldIndexLosesItsTitlesWhenRewritten)
{
    const QString store = testenv::makeTempDir(QStringLiteral("indexstore"));
    newDevice([store] { configureLocalStore(store); });
    const QString title = QStringLiteral("秘密日记 Private Diary");
    const QString book = importText(title + QStringLiteral(".txt"), QStringLiteral("第1章 开始\n山高水长。\n"));
    ASSERT_FALSE(book.isEmpty());

    // An index an earlier version wrote, naming another book by its title.
    const QString older = QStringLiteral("FEDCBA9876543210FEDCBA9876543210");
    QDir().mkpath(store + QStringLiteral("/books"));
    QFile index(store + QStringLiteral("/books/index.json"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write(QJsonDocument(QJsonObject { { older, QJsonObject { { QStringLiteral("name"), QStringLiteral("Old Secret Title") },
                                                                   { QStringLiteral("size"), 12 },
                                                                   { QStringLiteral("md5"), QStringLiteral("00ff") } } } })
                    .toJson());
    index.close();
    LocalFolderStorage storage(store);
    filesync::Index read;
    ASSERT_TRUE(filesync::readIndex(storage, QStringLiteral("book"), &read).success);
    ASSERT_TRUE(read.contains(older));
    EXPECT_EQ(read.value(older).size, 12);

    ASSERT_TRUE(filesync::pushFile(storage, QStringLiteral("book"), book, title).success);
    const QByteArray bytes = readFile(store + QStringLiteral("/books/index.json"));
    EXPECT_FALSE(bytes.contains(title.toUtf8()));
    EXPECT_FALSE(bytes.contains("Private Diary"));
    EXPECT_FALSE(bytes.contains("Old Secret Title"));
    ASSERT_TRUE(filesync::readIndex(storage, QStringLiteral("book"), &read).success);
    EXPECT_EQ(read.value(book).name, book);
    EXPECT_EQ(read.value(older).name, older);
    EXPECT_EQ(read.value(older).md5, QStringLiteral("00ff"));
    ServiceLocator::instance().reset();
}

} // namespace
