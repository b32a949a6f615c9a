/*
 * Runs the reader configuration store against a fresh settings box, following an update from the
 * callback through the change signal and the stored JSON text back into a typed configuration. The
 * store and the applied configuration are process-wide, so the fixture resets the store around
 * every test and puts the defaults back afterwards. The tests compare both the state the store
 * returns and the configuration the rest of the reader sees, since an update has to reach both.
 * Failure is covered from two sides: a box that is closed when the write comes, and stored text
 * that does not parse.
 */
#include "view/page/reader/reader_config_store.h"

#include "settings/box_store.h"
#include "view/page/reader/config/reader_config_startup.h"
#include "view/page/reader/config/reader_text_style.h"

#include "reader_test_support.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

using json = nlohmann::ordered_json;

namespace {

class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings box is replaced before the store is reset, so a read after the reset cannot
        // pick up a previous test's text.
        testenv::useFreshSettingsStore();
        ReaderConfigStore::instance().resetForTest();
    }
    void TearDown() override
    {
        ReaderConfigStore::instance().resetForTest();
        // Resetting the store is not relied on to undo the applied configuration; without this
        // line the changed values could reach later tests in the same process.
        applyReaderConfig(readerConfigDefaults());
    }

    // Every field away from its default.
    static ReaderConfig changedEverywhere()
    {
        // Starts from the struct's own initialisers. A field added to ReaderConfig needs a line
        // here too, or the first test fails with that field's key.
        ReaderConfig c;
        c.letterSpacing = 1.5;
        c.lineSpacing = 12;
        c.paragraphSpacing = 3.25;
        c.paragraphIndent = ReaderParaIntent::double_;
        c.paddingLeft = 25;
        c.paddingRight = 21;
        c.titlePaddingBottom = 41;
        c.titlePaddingTop = 19;
        c.titleAlign = ReaderTextAlign::center;
        c.titleFontSizeDiff = 4;
        c.titleFontWeight = ReaderFontWeight::extraBold;
        c.fontSize = 18;
        c.fontWeight = ReaderFontWeight::thin;
        c.contentPaddingTop = 1;
        c.contentPaddingBottom = 2;
        c.contentAlign = ReaderTextAlign::left;
        c.doublePageType = DoublePageType::auto_;
        c.doublePageGap = 60;
        c.headerPaddingTop = 11;
        c.headerPaddingBottom = 12;
        c.footerPaddingTop = 13;
        c.footerPaddingBottom = 14;
        c.fontFamily = QStringLiteral("Serif");
        c.englishFontFamily = QStringLiteral("Sans");
        ReaderColorSchemaEntry light = builtinLightColorSchema();
        light.id = QStringLiteral("custom");
        light.backgroundColor = QStringLiteral("#f0e0d0");
        c.lightColorSchema = light;
        c.darkColorSchema = builtinDarkColorSchema();
        c.useDarkMode = true;
        c.syncSystemTheme = false;
        c.isEnabledEyeProtectedMode = true;
        c.turnPageType = PageViewType::slideHorizontal;
        c.disableTapTurnPageAnimation = true;
        c.pinSidebar = true;
        c.sidebarWidth = 250;
        c.pinAppbar = true;
        c.autoPagerSpeed = 0.0004;
        c.statusItemTypeHeaderLeft = StatusItemType::bookName;
        c.statusItemTypeHeaderRight = StatusItemType::battery;
        c.statusItemTypeFooterLeft = StatusItemType::pageInBook;
        c.statusItemTypeFooterRight = StatusItemType::pageInChapterPercent;
        c.openccType = OpenccType::t2s;
        c.processType = ProcessType::fullPage;
        c.pullUpExit = false;
        c.pullDownBookmark = false;
        c.singleHandMode = true;
        c.pdfLayoutDirection = PdfLayoutDirection::horizontal;
        c.pdfPagerType = PdfPagerType::double_;
        c.pdfFitType = PdfFitType::page;
        c.pdfBackgroundType = PdfBackgroundType::dark;
        c.volumeTurnPageEnabled = true;
        c.noteDefaultStyle = NoteStyleType::wavy;
        c.noteDefaultColor = NoteStyleColor::teal;
        c.desktopSelectMenuImmediately = false;
        c.scrollTapTurnPageEnabled = false;
        c.useTopSafeArea = false;
        c.useBottomSafeArea = false;
        c.useLeftSafeArea = false;
        c.useRightSafeArea = false;
        return c;
    }
};

TEST_F(ConfigStoreTest, AnUpdateIsStoredInDeclarationOrderAndReadBackAfterARestart)
{
    const ReaderConfig changed = changedEverywhere();
    // Every field really differs from its default, so a field the store dropped would show.
    const json defaults = readerConfigToJson(readerConfigDefaults());
    const json written = readerConfigToJson(changed);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        EXPECT_NE(*it, written[it.key()]) << it.key();

    std::optional<std::pair<ReaderConfig, ReaderConfig>> published;
    // The handler captures locals by reference while its context object is the singleton, which
    // outlives this test. The connection must therefore be removed by hand before the function
    // returns.
    QObject::connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, &ReaderConfigStore::instance(),
                     [&](const ReaderConfig &previous, const ReaderConfig &next) {
                         published = std::make_pair(previous, next);
                         // The current configuration is already the new one when watchers hear of it.
                         EXPECT_EQ(currentReaderConfig(), next);
                     });
    EXPECT_TRUE(updateReaderConfig([&](const ReaderConfig &) { return changed; }));
    // Null receiver and slot remove every connection to this signal, not just the one above. It
    // comes before the ASSERT, whose early return would otherwise leave the handler dangling.
    QObject::disconnect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, nullptr, nullptr);
    ASSERT_TRUE(published);
    EXPECT_EQ(published->first, readerConfigDefaults());
    EXPECT_EQ(published->second, changed);

    const QString text = readSetting(readerConfigSetting());
    const json stored = json::parse(text.toStdString());
    // The size is asserted first because the loop below moves expectedKey along without comparing
    // it with the end of defaults.
    ASSERT_EQ(stored.size(), std::size_t(kReaderConfigFieldCount));
    auto expectedKey = defaults.begin();
    for (auto it = stored.begin(); it != stored.end(); ++it, ++expectedKey)
        EXPECT_EQ(it.key(), expectedKey.key());
    // The raw text is searched because parsing would hide the difference: 25 and 25.0 compare
    // equal as JSON numbers, but only the second keeps the field a floating-point value.
    EXPECT_TRUE(text.contains(QStringLiteral("\"paddingLeft\":25.0"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"autoPagerSpeed\":0.0004")));

    // A restart: the boxes close and open again, the store reads the setting anew.
    const QString home = boxes::home();
    boxes::closeAll();
    boxes::setHome(home);
    boxes::open(QStringLiteral("settings"));
    // With the defaults applied here, the last check can pass only if reading the state also
    // applies it to the reader.
    applyReaderConfig(readerConfigDefaults());
    ReaderConfigStore::instance().resetForTest();
    EXPECT_EQ(readReaderConfigState(), changed);
    EXPECT_EQ(currentReaderConfig(), changed);
}

TEST_F(ConfigStoreTest, TheSmallestAutoPagerSpeedKeepsItsForm)
{
    // The callback receives the configuration by value, edits its copy and returns the whole of
    // it, so fields it does not touch keep their values.
    updateReaderConfig([](ReaderConfig c) {
        c.autoPagerSpeed = 0.0002;
        c.paddingRight = 25;
        return c;
    });
    const QString text = readSetting(readerConfigSetting());
    // An exponent form such as 2e-4 would parse to the same number but fail here.
    EXPECT_TRUE(text.contains(QStringLiteral("\"autoPagerSpeed\":0.0002")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"paddingRight\":25.0")));
}

TEST_F(ConfigStoreTest, AFailedWriteKeepsTheChangeInMemoryAndSaysSo)
{
    // Loads the state while the box is still open, so that closing it affects the write and not
    // the first read.
    readReaderConfigState();
    readertest::ToastCapture toasts;
    testenv::LogCapture logs;
    // Closing the box is what makes the following write fail.
    boxes::close(QStringLiteral("settings"));
    const bool saved = updateReaderConfig([](ReaderConfig c) {
        c.fontSize = 30;
        return c;
    });
    EXPECT_FALSE(saved);
    // The new size is expected in the store, in the applied configuration and in the derived body
    // style: a failed write is not rolled back.
    EXPECT_EQ(readReaderConfigState().fontSize, 30);
    EXPECT_EQ(currentReaderConfig().fontSize, 30);
    EXPECT_EQ(currentBodyStyle().fontSize, 30);
    ASSERT_EQ(toasts.messages.size(), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("error updating preference[reader.config]")));
}

TEST_F(ConfigStoreTest, AnUnreadableStoredTextGivesTheDefaultsWithAWarning)
{
    // The array is never closed, so parsing fails outright rather than giving JSON of the wrong
    // shape.
    writeSetting(readerConfigSetting(), QStringLiteral("[1, 2"));
    testenv::LogCapture logs;
    EXPECT_EQ(readReaderConfigState(), readerConfigDefaults());
    EXPECT_TRUE(logs.contains(QStringLiteral("reader.config"), LogLevel::Warning));
}

} // namespace
