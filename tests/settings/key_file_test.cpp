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
    const QString folder = testenv::makeTempDir(QStringLiteral("keys")) + QStringLiteral("/databases");
    const QByteArray first = settingsBoxKey(folder);
    EXPECT_EQ(first.size(), 32);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyfile::path(folder)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(settingsBoxKey(folder), first);
    // A new file anywhere holds the same default, so boxes made elsewhere still open.
    EXPECT_EQ(settingsBoxKey(testenv::makeTempDir(QStringLiteral("keys"))), first);
    EXPECT_FALSE(QFile::exists(keyfile::path(folder) + QStringLiteral(".tmp")));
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
            EXPECT_FALSE(e.message().contains(QString::fromLatin1(c.content))) << "key material in an error";
        }
    }
}

TEST(KeyFile, AMissingEntryIsAddedAndOthersKept)
{
    const QString folder = testenv::makeTempDir(QStringLiteral("keys"));
    QFile f(keyfile::path(folder));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"otherKey":"kept"})");
    f.close();
    EXPECT_EQ(settingsBoxKey(folder).size(), 32);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(o.value(QStringLiteral("otherKey")).toString(), QStringLiteral("kept"));
    EXPECT_TRUE(o.contains(QStringLiteral("settingsBoxKey")));
    EXPECT_EQ(QFileInfo(f).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}
