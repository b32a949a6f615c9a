/*
 * Exercises background images from import and decoding through the cache to the image shown behind
 * the reader. Images are listed, imported and decoded by BgImageManager, while the reader
 * configuration names the one in use and schemeImages() holds its decoded form for the active
 * schemes. Decoding for a scheme finishes later on the event loop, so those tests wait on a future
 * or a condition. The configuration store, the decoded cache and schemeImages() are global, and
 * the fixture resets them. Several tests read captured log messages to tell a decode from a cache
 * hit.
 */
#include "theme/bg_image_manager.h"

#include "data/database/dao/other_daos.h"
#include "app/core/service_locator.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/config/scheme_images.h"
#include "view/page/reader/reader_config_store.h"

#include "support/log_capture.h"
#include "support/test_env.h"
#include "theme_test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// Writes a plain coloured image into a temporary folder and returns its path. The format is passed
// explicitly, so the content does not depend on the file name's extension.
QString writeImage(const QString &name, const QColor &color, QSize size = QSize(1, 1), const char *format = "PNG")
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    const QString path = testenv::makeTempDir() + QLatin1Char('/') + name;
    EXPECT_TRUE(image.save(path, format));
    return path;
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Clears the shared state before each test and restores the reader configuration afterwards, so
// that neither a cached decode nor a chosen scheme reaches the next test. In TearDown() the images
// are cleared last, after applying the defaults.
class BackgroundImagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        ReaderConfigStore::instance().resetForTest();
        BgImageManager::clearBackgroundImageCache();
        schemeImages() = SchemeImages {};
    }
    void TearDown() override
    {
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
        schemeImages() = SchemeImages {};
    }
};

TEST_F(BackgroundImagesTest, WithoutTheFolderTheListIsTheElevenBuiltInsAndEachDecodes)
{
    const QStringList names = BgImageManager::listBackgroundImages();
    ASSERT_EQ(names.size(), 11);
    EXPECT_EQ(names, BgImageManager::builtinBackgroundImages());
    EXPECT_EQ(names.at(7), QStringLiteral("assets/images/background/纸张_带阴影.jpg"));
    for (const QString &name : names) {
        // Reading and decoding are separate steps: a missing file gives no value here, a broken
        // one a null image below.
        const std::optional<QByteArray> bytes = BgImageManager::readBackgroundImageBytes(name);
        ASSERT_TRUE(bytes.has_value()) << name.toStdString();
        EXPECT_FALSE(BgImageManager::decodeBackgroundImage(*bytes).isNull()) << name.toStdString();
    }
}

TEST_F(BackgroundImagesTest, AnImageImportedTwiceIsOneFileNamedByItsContent)
{
    const QString jpeg = writeImage(QStringLiteral("a.jpg"), Qt::green, QSize(40, 30), "JPEG");
    const QString copy = QFileInfo(jpeg).absolutePath() + QStringLiteral("/b.jpeg");
    // Same bytes under another name and extension, so only the content can make the two imports
    // equal.
    ASSERT_TRUE(QFile::copy(jpeg, copy));
    const QString first = BgImageManager::importBackgroundImage(jpeg);
    const QString second = BgImageManager::importBackgroundImage(copy);
    // The stored name is 32 upper-case characters without an extension, whatever the source file
    // was called.
    EXPECT_EQ(first.size(), 32);
    EXPECT_EQ(first, first.toUpper());
    EXPECT_EQ(first, second);
    EXPECT_EQ(BgImageManager::listUserBackgroundImages(), QStringList { first });

    // Dot files are not listed; any other file is.
    QFile dot(BackgroundImagesFolder().filePath(QStringLiteral(".DS_Store")));
    ASSERT_TRUE(dot.open(QIODevice::WriteOnly));
    dot.close();
    // 11 built-in images plus the one import; the second import and the dot file add nothing.
    EXPECT_EQ(BgImageManager::listBackgroundImages().size(), 12);
}

TEST_F(BackgroundImagesTest, ARefusedImportLeavesNothingAndIsLogged)
{
    testenv::LogCapture logs;
    const QString garbage = testenv::makeTempDir() + QStringLiteral("/x.jpg");
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not an image");
    f.close();
    // The file exists and has an image extension, so it is refused for its content alone.
    EXPECT_TRUE(BgImageManager::importBackgroundImage(garbage).isEmpty());
    const QString missing = testenv::tempRoot() + QStringLiteral("/none.png");
    EXPECT_TRUE(BgImageManager::importBackgroundImage(missing).isEmpty());
    // The log names the path that failed, since the caller only gets an empty string.
    EXPECT_TRUE(logs.contains(QStringLiteral("import image ") + missing + QStringLiteral(" failed: ")));
    EXPECT_TRUE(BgImageManager::listUserBackgroundImages().isEmpty());
}

TEST_F(BackgroundImagesTest, TheDecodedCacheHoldsTwoImages)
{
    const QStringList names = BgImageManager::builtinBackgroundImages();
    testenv::LogCapture logs;
    // With room for two, loading image 2 pushes out image 0, so the fourth load has to decode
    // image 0 again. That makes two decodes of it and no cache hit so far.
    for (int i : { 0, 1, 2, 0 })
        EXPECT_FALSE(BgImageManager::loadBackgroundImage(names.at(i)).isNull());
    // Counts the decodes of one image: the "cost" message is written for a real decode, the "from
    // cache" message for a hit.
    auto decodes = [&](const QString &name) {
        int n = 0;
        for (const LogRecord &r : logs.records())
            n += r.message.startsWith(QStringLiteral("load image ") + name + QStringLiteral(" cost: "));
        return n;
    };
    EXPECT_EQ(decodes(names.at(0)), 2);
    EXPECT_FALSE(logs.contains(QStringLiteral("from cache")));
    // Image 0 was loaded last and is still held, so this load is the first hit.
    EXPECT_FALSE(BgImageManager::loadBackgroundImage(names.at(0)).isNull());
    EXPECT_TRUE(logs.contains(QStringLiteral("load image ") + names.at(0) + QStringLiteral(" from cache")));
    // Names that are no image give nothing before any path is built.
    EXPECT_TRUE(BgImageManager::loadBackgroundImage(QStringLiteral("../../etc/passwd")).isNull());
    EXPECT_TRUE(BgImageManager::loadBackgroundImage(std::nullopt).isNull());
}

TEST_F(BackgroundImagesTest, AverageColourOfAnImageFallsBackToWhite)
{
    EXPECT_EQ(averageImageColor(bytesOf(writeImage(QStringLiteral("red.png"), Qt::red))), QColor(255, 0, 0));
    // Bytes that do not decode and no bytes at all both give white, so a caller always has a
    // usable colour.
    EXPECT_EQ(averageImageColor(QByteArray("garbage")), QColor(255, 255, 255));
    EXPECT_EQ(averageImageColor(QByteArray()), QColor(255, 255, 255));
}

TEST_F(BackgroundImagesTest, SchemeImagesFollowTheConfigurationAndAStaleDecodeIsDropped)
{
    const QStringList names = BgImageManager::builtinBackgroundImages();
    ReaderColorSchemaEntry a = builtinLightColorSchema();
    a.backgroundImageUrl = names.at(2);
    // Differs from a only in its image, so whatever ends up in schemeImages() can be traced to one
    // of the two.
    ReaderColorSchemaEntry b = a;
    b.backgroundImageUrl = names.at(3);
    // Two updates in a row: the first decode finishes after the second path is set.
    updateReaderConfig([&](const ReaderConfig &c) { ReaderConfig n = c; n.lightColorSchema = a; return n; });
    updateReaderConfig([&](const ReaderConfig &c) { ReaderConfig n = c; n.lightColorSchema = b; return n; });
    QFuture<void> settled = loadSchemeBackgroundImages();
    // Waits for the image as well as for the future, and the checks below then show which of the
    // two decodes won.
    ASSERT_TRUE(themetest::waitUntil([&] { return settled.isFinished() && !schemeImages().lightImage.isNull(); }));
    EXPECT_EQ(schemeImages().lightPath, b.backgroundImageUrl);
    // Decoded separately from the file, so the comparison proves that the pixels, and not just the
    // path, belong to the second update.
    const QImage expected = BgImageManager::decodeBackgroundImage(*BgImageManager::readBackgroundImageBytes(names.at(3)));
    EXPECT_EQ(schemeImages().lightImage, expected);
    ASSERT_NE(schemeBackgroundImage(), nullptr);

    // A scheme without an image clears that mode's image at once.
    updateReaderConfig([&](const ReaderConfig &c) { ReaderConfig n = c; n.lightColorSchema = builtinLightColorSchema(); return n; });
    // No waiting here: clearing needs no decode, so it has to be done when the update returns.
    EXPECT_TRUE(schemeImages().lightImage.isNull());
    EXPECT_EQ(schemeBackgroundImage(), nullptr);
}

// The configuration's change starts the decode itself; a load asked for right after finds the
// path already set and must still wait for the image.
TEST_F(BackgroundImagesTest, ALoadOfAPathStillDecodingFinishesOnlyWithItsImage)
{
    ReaderColorSchemaEntry scheme = builtinLightColorSchema();
    scheme.backgroundImageUrl = BgImageManager::builtinBackgroundImages().at(4);
    updateReaderConfig([&](const ReaderConfig &c) { ReaderConfig n = c; n.lightColorSchema = scheme; return n; });
    // Path first, image later: between the two, a path that already matches does not mean that the
    // image is ready.
    ASSERT_EQ(schemeImages().lightPath, scheme.backgroundImageUrl);
    ASSERT_TRUE(schemeImages().lightImage.isNull()) << "decoded without the event loop";
    QFuture<void> again = loadSchemeBackgroundImages();
    // A load that only compared paths would return a finished future here, and its caller would
    // draw without the image.
    EXPECT_FALSE(again.isFinished());
    bool imageAtFinish = false;
    ASSERT_TRUE(themetest::waitUntil([&] {
        if (!again.isFinished())
            return false;
        // Sampled in the first poll that sees the future finished. Checking after the wait could
        // miss an image that arrived slightly too late.
        imageAtFinish = !schemeImages().lightImage.isNull();
        return true;
    }));
    EXPECT_TRUE(imageAtFinish);
}

TEST_F(BackgroundImagesTest, ForgettingAnImageClearsItsRowsAndTheConfigurationCopies)
{
    ColorSchemaDao &dao = ServiceLocator::instance().get<ColorSchemaDao>();
    const QString name = BgImageManager::importBackgroundImage(writeImage(QStringLiteral("p.png"), Qt::blue, QSize(8, 8)));
    ASSERT_FALSE(name.isEmpty());
    ReaderColorSchemaEntry mine = builtinLightColorSchema();
    mine.id = QStringLiteral("0190aaaa-0000-7000-8000-000000000001");
    mine.builtin = false;
    mine.backgroundImageUrl = name;
    // A second row with a built-in image, to show that only rows naming the forgotten image are
    // changed.
    ReaderColorSchemaEntry other = mine;
    other.id = QStringLiteral("0190aaaa-0000-7000-8000-000000000002");
    other.backgroundImageUrl = BgImageManager::builtinBackgroundImages().at(0);
    dao.saveColorSchema(mine);
    dao.saveColorSchema(other);
    // Puts a copy of the scheme into the light slot of the configuration. This copy is separate
    // from the database row and has to be cleared as well.
    setReaderColorSchema(mine, false);
    // One call has to clear three places: the image file, the rows that name it and the copy in
    // the configuration.
    forgetBackgroundImage(dao, name);
    EXPECT_TRUE(BgImageManager::listUserBackgroundImages().isEmpty());
    // Both rows must survive; only the image reference of the first becomes empty.
    for (const ReaderColorSchemaEntry &row : dao.getAllColorSchemas())
        EXPECT_EQ(row.backgroundImageUrl, row.id == other.id ? other.backgroundImageUrl : std::nullopt);
    EXPECT_FALSE(readReaderConfigState().lightColorSchema->backgroundImageUrl.has_value());
}

} // namespace
