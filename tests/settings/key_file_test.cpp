/*
 * Checks where the encryption keys of the settings boxes and the database come from. A key is
 * looked up in a key file inside the data folder; if its entry is missing, the stores already
 * present decide between a new random key and the built-in one, and the choice is recorded. The
 * tests build such folders by hand, from key files and store files with dummy content, and then
 * compare the keys returned. Errors matter as well: unusable key files and lost ones must stop
 * with a message, not yield a new key.
 */
#include "app/core/app_error.h"
#include "settings/key_file.h"
#include "support/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <gtest/gtest.h>

TEST(KeyFile, CreatedOwnerOnlyWithAStableKey)
{
    // The test does not create this subfolder, so asking for the key has to create it along with
    // the key file.
    const QString folder = testenv::makeTempDir(QStringLiteral("keys")) + QStringLiteral("/databases");
    const QByteArray first = settingsBoxKey(folder);
    EXPECT_EQ(first.size(), 32);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyfile::path(folder)).constData(), &st), 0);
    // The mask keeps the nine permission bits; 0600 lets the owner read and write and gives nobody
    // else access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(settingsBoxKey(folder), first);
    // No temporary file may stay behind, as it could hold a copy of the key.
    EXPECT_FALSE(QFile::exists(keyfile::path(folder) + QStringLiteral(".tmp")));
}

TEST(KeyFile, NewLibrariesGetRandomKeysAndExistingStoresKeepTheBuiltInOnes)
{
    // The file is closed when the lambda returns, so its content is on disk before a key is asked
    // for.
    const auto touch = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // Two new folders: random keys, different from each other and from the built-in ones.
    const QString a = testenv::makeTempDir(QStringLiteral("keys"));
    const QString b = testenv::makeTempDir(QStringLiteral("keys"));
    EXPECT_NE(settingsBoxKey(a), settingsBoxKey(b));
    EXPECT_NE(databaseKey(a), databaseKey(b));
    EXPECT_NE(databaseKey(a), QByteArray("mavotu.plrcab.wmn"));
    EXPECT_TRUE(databaseKey(a).startsWith("x'")) << "a raw key needs no passphrase derivation";

    // Key files without the entry of stores written before it was recorded: the built-in keys.
    const QString oldBoxes = testenv::makeTempDir(QStringLiteral("keys"));
    const QString oldBoxes2 = testenv::makeTempDir(QStringLiteral("keys"));
    for (const QString &folder : { oldBoxes, oldBoxes2 })
        touch(keyfile::path(folder), R"({"other":"kept"})");
    // Either of the two box files is enough to mark a folder as having older boxes, so each folder
    // gets a different one.
    touch(oldBoxes + QStringLiteral("/settings.box"), "x");
    touch(oldBoxes2 + QStringLiteral("/create_log.box"), "x");
    // Random keys would differ between folders; equal ones show that both got the built-in key.
    EXPECT_EQ(settingsBoxKey(oldBoxes), settingsBoxKey(oldBoxes2));
    EXPECT_NE(settingsBoxKey(oldBoxes), settingsBoxKey(a));
    const QString oldDb = testenv::makeTempDir(QStringLiteral("keys"));
    touch(keyfile::path(oldDb), R"({"other":"kept"})");
    touch(oldDb + QStringLiteral("/folimo.db"), "x");
    EXPECT_EQ(databaseKey(oldDb), QByteArray("mavotu.plrcab.wmn"));
    // An empty database file holds nothing written with any key.
    const QString emptyDb = testenv::makeTempDir(QStringLiteral("keys"));
    touch(emptyDb + QStringLiteral("/folimo.db"), "");
    EXPECT_NE(databaseKey(emptyDb), QByteArray("mavotu.plrcab.wmn"));

    // Stores without any key file: it was lost, and new keys would not open them.
    const QString lost = testenv::makeTempDir(QStringLiteral("keys"));
    touch(lost + QStringLiteral("/settings.box"), "x");
    // A try block instead of EXPECT_THROW, because the message is examined: it must name the path
    // of the key file that has to be restored.
    try {
        settingsBoxKey(lost);
        ADD_FAILURE() << "a missing key file beside stores must stop";
    } catch (const AppError &e) {
        EXPECT_TRUE(e.message().contains(keyfile::path(lost)));
    }
    // The refusal must not leave a new key file behind. With one in place the next call would find
    // a key, but one that does not open the stores.
    EXPECT_FALSE(QFile::exists(keyfile::path(lost)));

    // Once recorded, a key stays whatever files come later.
    const QByteArray recorded = settingsBoxKey(a);
    // A box file beside a key file without an entry would mean the built-in key, but here the
    // entry is already recorded and takes precedence.
    touch(a + QStringLiteral("/settings.box"), "x");
    EXPECT_EQ(settingsBoxKey(a), recorded);
}

TEST(KeyFile, ReadsTheStoredKeyAndRefusesBadOnes)
{
    const QString folder = testenv::makeTempDir(QStringLiteral("keys"));
    const auto writeFile = [&](const QByteArray &content) {
        QFile f(keyfile::path(folder));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    };
    writeFile(R"({"settingsBoxKey":")" + QByteArray(32, '\x07').toBase64() + R"("})");
    EXPECT_EQ(settingsBoxKey(folder), QByteArray(32, '\x07'));

    // The flag separates two kinds of failure. Readable JSON whose entry does not yield 32 bytes
    // gives the message about the length, even when the entry is a number; text that is no JSON at
    // all fails earlier, and its message is left open.
    const struct {
        const char *content;
        bool lengthMessage;
    } bad[] = {
        { R"({"settingsBoxKey":"c2hvcnQ="})", true },      // 5 bytes
        { R"({"settingsBoxKey":"not base64 !!"})", true },
        { R"({"settingsBoxKey":12})", true },
        { "not json", false },
    };
    for (const auto &c : bad) {
        writeFile(c.content);
        try {
            settingsBoxKey(folder);
            ADD_FAILURE() << c.content;
        } catch (const AppError &e) {
            if (c.lengthMessage) {
                EXPECT_EQ(e.message(), QStringLiteral("The encryption key has to be a 32 byte (256 bit) array."));
            }
            // Whatever the error says, it must not quote the content of the file, since messages
            // can end up in logs.
            EXPECT_FALSE(e.message().contains(QString::fromLatin1(c.content))) << "key material in an error";
        }
    }
}

TEST(KeyFile, AMissingEntryIsAddedAndOthersKept)
{
    const QString folder = testenv::makeTempDir(QStringLiteral("keys"));
    QFile f(keyfile::path(folder));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // No store files lie beside this key file, so the missing entry is filled with a newly made
    // key.
    f.write(R"({"otherKey":"kept"})");
    f.close();
    EXPECT_EQ(settingsBoxKey(folder).size(), 32);
    // Opens the path again after the key file was rewritten, so the new content is read.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(o.value(QStringLiteral("otherKey")).toString(), QStringLiteral("kept"));
    EXPECT_TRUE(o.contains(QStringLiteral("settingsBoxKey")));
    // The test created the file with default permissions, so adding the entry must also have
    // withdrawn read access from group and others.
    EXPECT_EQ(QFileInfo(f).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}
