/*
 * Checks the encrypted key-value store that holds settings, mainly by writing, closing and opening
 * the same folder again, so that results come from disk and not from memory. Tests on single boxes
 * use detached ones, which live as long as the returned pointer; the last test uses the shared
 * registry, which hands out references and needs a home folder first. Together they fix which
 * value types come back, that a batch is stored completely or not at all, and what happens when
 * key and file do not match.
 */
#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "settings/box_store.h"
#include "settings/key_file.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>


TEST(Box, TypedValuesSurviveReopening)
{
    const QString folder = testenv::makeTempDir(QStringLiteral("boxes"));
    // The last column is the type expected after reading. Integers of either width come back as
    // LongLong, so the int 42 changes its type, while 2 to the power of 40 would be cut if stored
    // in 32 bits.
    const struct {
        const char *key;
        QVariant value;
        QMetaType::Type type;
    } cases[] = {
        { "flag", QVariant(true), QMetaType::Bool },
        { "off", QVariant(false), QMetaType::Bool },
        { "count", QVariant(42), QMetaType::LongLong },
        { "big", QVariant(qint64(1) << 40), QMetaType::LongLong },
        { "negative", QVariant(-7), QMetaType::LongLong },
        { "ratio", QVariant(1.5), QMetaType::Double },
        { "name", QVariant(QStringLiteral("第一章 ,x")), QMetaType::QString },
        { "empty", QVariant(QString()), QMetaType::QString },
    };
    {
        // The inner scope destroys the box and so closes it before the second opening.
        auto box = boxes::openDetached(folder, QStringLiteral("typed"));
        for (const auto &c : cases)
            box->put(QString::fromLatin1(c.key), c.value);
    }
    auto box = boxes::openDetached(folder, QStringLiteral("typed"));
    EXPECT_EQ(box->keys().size(), qsizetype(std::size(cases)));
    for (const auto &c : cases) {
        const QVariant got = box->get(QString::fromLatin1(c.key));
        EXPECT_EQ(got.typeId(), int(c.type)) << c.key;
        // Compared as text because the types may differ by design: an int went in and a LongLong
        // came out.
        EXPECT_EQ(got.toString(), c.value.toString()) << c.key;
    }
    EXPECT_EQ(box->get(QStringLiteral("missing"), 5).toInt(), 5);
}

TEST(Box, RefusesOtherValueTypesAndStoresNothingOfTheBatch)
{
    const QString folder = testenv::makeTempDir(QStringLiteral("boxes"));
    auto box = boxes::openDetached(folder, QStringLiteral("strict"));
    for (const QVariant &bad : { QVariant(QByteArray("bytes")), QVariant(QStringList { QStringLiteral("a") }), QVariant() })
        EXPECT_THROW(box->put(QStringLiteral("k"), bad), AppError) << bad.typeName();
    // The first entry would be valid alone. It must not be stored either, as the batch is refused
    // as a whole.
    EXPECT_THROW(box->putAll({ { QStringLiteral("good"), 1 }, { QStringLiteral("bad"), QVariant(QByteArray("x")) } }),
                 AppError);
    EXPECT_TRUE(box->keys().isEmpty());
    // Closes the box, so the next line checks the file and not just the state in memory.
    box.reset();
    EXPECT_TRUE(boxes::openDetached(folder, QStringLiteral("strict"))->keys().isEmpty());
}

TEST(Box, RemoveClearAndCompactReachTheDisk)
{
    const QString folder = testenv::makeTempDir(QStringLiteral("boxes"));
    {
        auto box = boxes::openDetached(folder, QStringLiteral("log"));
        box->putAll({ { QStringLiteral("a"), 1 }, { QStringLiteral("b"), 2 }, { QStringLiteral("c"), 3 }, { QStringLiteral("d"), 4 } });
        box->remove(QStringLiteral("a"));
        // A key that does not exist is passed over and does not keep b from being removed.
        box->removeAll({ QStringLiteral("b"), QStringLiteral("missing") });
        // The map holds qint64 values although ints were put in, so integers are already widened
        // in the open box, before any reopening.
        EXPECT_EQ(box->toMap(), (QHash<QString, QVariant> { { QStringLiteral("c"), qint64(3) }, { QStringLiteral("d"), qint64(4) } }));
    }
    {
        auto box = boxes::openDetached(folder, QStringLiteral("log"));
        QStringList keys = box->keys();
        // The order of keys() is not part of what is tested, so the list is sorted before
        // comparing.
        keys.sort();
        EXPECT_EQ(keys, (QStringList { QStringLiteral("c"), QStringLiteral("d") }));
        box->clear();
        // Compacting after the clear must leave a file that still opens, and opens without
        // entries, as checked below.
        box->compact();
        EXPECT_FALSE(box->contains(QStringLiteral("c")));
    }
    EXPECT_TRUE(boxes::openDetached(folder, QStringLiteral("log"))->keys().isEmpty());
}

TEST(Box, FileShowsNoKeyNameOrValueInTheClear)
{
    const QString folder = testenv::makeTempDir(QStringLiteral("boxes"));
    {
        auto box = boxes::openDetached(folder, QStringLiteral("settings"));
        box->put(QStringLiteral("plainKeyNameMarker"), QStringLiteral("plainValueMarker"));
    }
    const QByteArray raw = testenv::boxFileBytes(folder);
    // Without this check an empty result would let the three searches below pass with nothing
    // examined.
    ASSERT_FALSE(raw.isEmpty());
    EXPECT_FALSE(raw.contains("plainKeyNameMarker"));
    EXPECT_FALSE(raw.contains("plainValueMarker"));
    // An unencrypted SQLite database starts with exactly this text, so its absence shows that the
    // header is encrypted too.
    EXPECT_FALSE(raw.startsWith("SQLite format 3"));
}

TEST(Box, AnotherKeyCannotOpenTheBox)
{
    const QString folder = testenv::makeTempDir(QStringLiteral("boxes"));
    // The pointer is a temporary, so the box is closed at the end of this statement, before its
    // key is exchanged.
    boxes::openDetached(folder, QStringLiteral("locked"))->put(QStringLiteral("k"), 1);
    // Replace the key file with one holding a different 32-byte key.
    QJsonObject other;
    // Has the right length, so the opening below fails because the key does not match and not
    // because the key file is malformed.
    other.insert(QStringLiteral("settingsBoxKey"), QString::fromLatin1(QByteArray(32, 'z').toBase64()));
    QFile f(keyfile::path(folder));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(other).toJson());
    f.close();
    // Opening directly reports the failure and leaves the file in place for the more forgiving
    // opening that follows.
    EXPECT_THROW(Box::openIn(folder, QStringLiteral("locked")), AppError);
    // Start-up's open cannot tell a wrong key from damage: the file is set aside, not read.
    EXPECT_FALSE(boxes::openDetached(folder, QStringLiteral("locked"))->contains(QStringLiteral("k")));
    // Exactly one file was renamed, so the old content is kept beside the fresh box rather than
    // deleted.
    EXPECT_EQ(QDir(folder).entryList({ QStringLiteral("locked.box.damaged-*") }, QDir::Files).size(), 1);
}

TEST(Box, NamesThatAreNoPlainFileNamesAreRefused)
{
    const QString folder = testenv::makeTempDir(QStringLiteral("boxes"));
    for (const char *name : { "../escape", "a/b", "", ".hidden", "a..b" })
        EXPECT_THROW(boxes::openDetached(folder, QString::fromLatin1(name)), AppError) << name;
}

TEST(Boxes, RegistryOpensOnceInTheHomeFolder)
{
    const QString folder = testenv::makeTempDir(QStringLiteral("home"));
    // The registry is shared by the whole process, so boxes left open by other tests are closed
    // before the home folder changes.
    boxes::closeAll();
    boxes::setHome(folder);
    Box &a = boxes::open(QStringLiteral("track"));
    Box &b = boxes::open(QStringLiteral("track"));
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(boxes::find(QStringLiteral("track")), &a);
    EXPECT_EQ(a.filePath(), folder + QStringLiteral("/track.box"));
    // Closing changes this number, so code that keeps a reference from open() can compare it and
    // notice that the reference may be stale. For the same reason a and b are not touched after
    // the close.
    const quint64 before = boxes::generation();
    boxes::close(QStringLiteral("track"));
    EXPECT_EQ(boxes::find(QStringLiteral("track")), nullptr);
    EXPECT_NE(boxes::generation(), before);
    boxes::setHome(QString());
    EXPECT_THROW(boxes::open(QStringLiteral("track")), AppError);
}
