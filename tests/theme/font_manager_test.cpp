/*
 * Exercises font import, loading, deletion and lookup against a real temporary database and font
 * folder. The fixture connects FontManager to the font table through a watch, so importedFonts()
 * follows that table: a test writes through the manager or the DAO, then waits for the list to
 * change before reading it. Font bytes are kept as files under the row's id, apart from the rows,
 * which is why row, file and loaded families are checked separately. FontManager is one shared
 * instance, so the fixture resets it before and after each test.
 */
#include "theme/font/font_manager.h"

#include "app/core/service_locator.h"
#include "data/database/change_logs.h"
#include "data/database/dao/other_daos.h"
#include "layout/source/stored_files.h"

#include "support/log_capture.h"
#include "support/test_env.h"
#include "theme_test_support.h"

#include <QFile>
#include <QFontInfo>

#include <gtest/gtest.h>

namespace {

class FontManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The database must be fresh before the watch is taken, because the watch has to report
        // the table this test writes to. The reset comes before watchFonts so that fonts of an
        // earlier test are not carried along.
        testenv::useFreshDatabase();
        FontManager::instance().resetForTest();
        FontManager::instance().watchFonts(ServiceLocator::instance().get<FontDao>().watchAllFonts());
    }
    void TearDown() override { FontManager::instance().resetForTest(); }
    FontManager &fonts() { return FontManager::instance(); }
    // Copies into a temporary folder under a chosen name, since an imported font takes its name
    // from the file name.
    QString copyOf(const QString &source, const QString &name)
    {
        const QString path = testenv::makeTempDir() + QLatin1Char('/') + name;
        EXPECT_TRUE(QFile::copy(source, path));
        return path;
    }
};

TEST(FontFiles, SupportedExtensionsAreReadFromTheLowerCasedPath)
{
    struct Case {
        const char *path;
        bool supported;
    };
    // The last suffix decides: x.ttf.bak ends in bak and is refused although ttf occurs in it.
    for (const Case &c : { Case { "a/FONT.TTF", true }, Case { "x.otf", true }, Case { "x.ttc", true },
                           Case { "x.ttf.bak", false }, Case { "noextension", false }, Case { "x.txt", false } })
        EXPECT_EQ(FontManager::isSupportedFontFile(QString::fromLatin1(c.path)), c.supported) << c.path;
}

TEST_F(FontManagerTest, AnImportedFontIsStoredUnderItsDigestAndNamedAfterItsFile)
{
    const QString path = copyOf(themetest::dejaVuSans(), QStringLiteral("DejaVuSans.ttf"));
    ASSERT_TRUE(fonts().importFont(path));
    ASSERT_TRUE(themetest::waitUntil([&] { return fonts().importedFonts().size() == 1; }));
    const CustomFonts row = fonts().importedFonts().at(0);
    EXPECT_EQ(row.name, QStringLiteral("DejaVuSans"));
    EXPECT_TRUE(FontManager::isImportedFontId(row.id));
    EXPECT_TRUE(storedFileExists(FontsFolder(), row.id));
    EXPECT_TRUE(createdIds().contains(row.id));
    EXPECT_TRUE(fonts().isFontAvailable(row.id));
    EXPECT_TRUE(fonts().loadFont(row.id));
    EXPECT_TRUE(fontFamiliesFor(row.id).contains(QStringLiteral("DejaVu Sans")));

    // The same content under another name replaces the row's name; still one row and one file.
    ASSERT_TRUE(fonts().importFont(copyOf(themetest::dejaVuSans(), QStringLiteral("Noto.Serif.otf"))));
    // The name ends at the first dot, so Noto.Serif.otf gives Noto. value(0) yields a default
    // entry while the list is empty, so polling needs no size check.
    ASSERT_TRUE(themetest::waitUntil([&] { return fonts().importedFonts().value(0).name == QStringLiteral("Noto"); }));
    EXPECT_EQ(fonts().importedFonts().size(), 1);
    EXPECT_EQ(QDir(FontsFolder().folderPath()).entryList(QDir::Files).size(), 1);
}

TEST_F(FontManagerTest, AFileTheTextEngineCannotUseIsRefusedWithNothingStored)
{
    testenv::LogCapture logs;
    const QString path = testenv::makeTempDir() + QStringLiteral("/fake.ttf");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a font at all");
    // Closing flushes the bytes, so importFont reads the full content and not an empty file.
    f.close();
    EXPECT_FALSE(fonts().importFont(path));
    EXPECT_TRUE(logs.contains(QStringLiteral("import font ") + path + QStringLiteral(" failed: ")));
    // Asked of the DAO directly, because the watched list follows the table with a delay and could
    // still be empty after a wrong insert.
    EXPECT_TRUE(ServiceLocator::instance().get<FontDao>().getAllFonts().isEmpty());
    // Passes when the folder was not created at all as well as when it exists but is empty.
    EXPECT_FALSE(FontsFolder().exists() && !QDir(FontsFolder().folderPath()).isEmpty());
}

TEST_F(FontManagerTest, LoadingChecksTheIdAndKeepsAFileThatFails)
{
    testenv::LogCapture logs;
    EXPECT_TRUE(fonts().loadFont(QStringLiteral("_system")));
    EXPECT_FALSE(fonts().loadFont(QStringLiteral("ABCDEF")));
    EXPECT_TRUE(logs.contains(QStringLiteral("font ABCDEF not found")));

    // A row whose file is not a font: refused, file and row stay.
    const QString id = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    // The file is written before the row, so it is in place once the row is reported.
    writeStoredBytes(FontsFolder(), id, QByteArray("broken"));
    ServiceLocator::instance().get<FontDao>().insertFont(id, QStringLiteral("Broken"));
    ASSERT_TRUE(themetest::waitUntil([&] { return fonts().importedFonts().size() == 1; }));
    EXPECT_FALSE(fonts().loadFont(id));
    EXPECT_TRUE(logs.contains(QStringLiteral("load font ") + id + QStringLiteral(" failed: ")));
    EXPECT_TRUE(storedFileExists(FontsFolder(), id));
    EXPECT_EQ(fonts().importedFonts().size(), 1);

    // A missing file shows as not on this device.
    deleteStoredFile(FontsFolder(), id);
    // The row was still listed above; availability goes by the file.
    EXPECT_FALSE(fonts().isFontAvailable(id));
}

TEST_F(FontManagerTest, DeletingSkipsTheDefaultAndRemovesRowFileAndLoadedEntry)
{
    ASSERT_TRUE(fonts().importFont(copyOf(themetest::dejaVuSans(), QStringLiteral("DejaVuSans.ttf"))));
    ASSERT_TRUE(themetest::waitUntil([&] { return fonts().importedFonts().size() == 1; }));
    const QString id = fonts().importedFonts().at(0).id;
    testenv::LogCapture logs;
    fonts().deleteFonts({ QStringLiteral("_system"), id });
    ASSERT_TRUE(themetest::waitUntil([&] { return fonts().importedFonts().isEmpty(); }));
    EXPECT_FALSE(storedFileExists(FontsFolder(), id));
    EXPECT_FALSE(fonts().loadedFamilies().contains(id));
    EXPECT_TRUE(fonts().loadedFamilies().contains(QStringLiteral("_system")));
    EXPECT_TRUE(deletionLog().contains(id));
    // Two ids went in but the count is 1, because _system is skipped.
    EXPECT_TRUE(logs.contains(QStringLiteral("1 resources dropped")));
}

TEST_F(FontManagerTest, TheDesktopListsItsFamiliesWithoutPathsAndTheDefaultFirst)
{
    fonts().setSystemFonts(desktopSystemFonts());
    const QList<CustomFonts> choices = fonts().systemFontChoices();
    ASSERT_FALSE(choices.isEmpty());
    EXPECT_EQ(choices.at(0).id, QStringLiteral("_system"));
    for (const SystemFontEntry &f : fonts().systemFonts()) {
        EXPECT_FALSE(f.path.has_value());
        EXPECT_FALSE(f.id.contains(QStringLiteral("Icons")));
    }
    // A desktop font's id is its family name, and it loads without a path. The machine running the
    // test must offer DejaVu Sans among its families.
    EXPECT_TRUE(fonts().isSystemFont(QStringLiteral("DejaVu Sans")));
    EXPECT_TRUE(fonts().loadFont(QStringLiteral("DejaVu Sans")));
}

} // namespace
