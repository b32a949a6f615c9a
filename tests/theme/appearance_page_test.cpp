/*
 * Drives the appearance page with real mouse and key events and checks what reaches the settings
 * box. The tests start from a fresh database and a reset FontManager, because stored values and
 * the font list decide what the page shows. A click has to be stored straight away, with no save
 * step, and the tests compare the raw stored text, not the typed setting. The interface language
 * and the font manager are global, so they are set before the page is built.
 */
#include "theme/ui/appearance_page.h"

#include "app/core/service_locator.h"
#include "data/database/dao/other_daos.h"
#include "i18n/paired_text.h"
#include "settings/app_settings.h"
#include "settings/box_store.h"
#include "theme/font/font_manager.h"
#include "theme/theme_settings.h"

#include "support/test_env.h"
#include "theme_test_support.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Reads the box directly, past the enum parsing. A missing key and an empty value both come out as
// an empty string, so absence has to be tested with isValid().
QString stored(const char *key) { return settings::detail::settingsBox().get(QLatin1String(key)).toString(); }

TEST(AppearancePageTest, EveryChoiceIsStoredByNameAtOnce)
{
    testenv::useFreshDatabase();
    FontManager::instance().resetForTest();
    setChineseInterface(true);
    AppearancePage page;
    page.resize(700, 900);
    page.show();
    ASSERT_EQ(page.languageCards().size(), 3);
    // The language card keeps its own name even while the interface is Chinese.
    EXPECT_EQ(page.languageCards().at(2)->text(), QStringLiteral("English"));
    ASSERT_EQ(page.modeCards().size(), 3);
    ASSERT_EQ(page.colorCards().size(), 9);
    ASSERT_EQ(page.radiusCards().size(), 5);
    EXPECT_EQ(page.radiusCards().at(2)->text(), QStringLiteral("1.0"));

    // Counts changes of the colour theme entry alone. Four cards are clicked below but only the
    // Zinc one belongs to it, hence exactly 1.
    int rebuilds = 0;
    QObject::connect(&themeSetting(), &SettingEntryBase::changed, [&] { ++rebuilds; });
    QTest::mouseClick(page.modeCards().at(1), Qt::LeftButton);  // Dark
    QTest::mouseClick(page.colorCards().at(1), Qt::LeftButton); // Zinc
    QTest::mouseClick(page.radiusCards().at(3), Qt::LeftButton); // large
    QTest::mouseClick(page.languageCards().at(2), Qt::LeftButton);
    EXPECT_EQ(stored("themeMode"), QStringLiteral("dark"));
    EXPECT_EQ(stored("theme"), QStringLiteral("zinc"));
    EXPECT_EQ(stored("themeRadius"), QStringLiteral("large"));
    EXPECT_EQ(stored("locale"), QStringLiteral("en"));
    EXPECT_EQ(rebuilds, 1);
    EXPECT_TRUE(page.modeCards().at(1)->isChecked());
    EXPECT_TRUE(page.colorCards().at(1)->isChecked());
    // The cards exclude one another: choosing the second unchecks the first.
    EXPECT_FALSE(page.colorCards().at(0)->isChecked());
    setChineseInterface(false);
}

TEST(AppearancePageTest, TheGlobalFontSelectStoresNoKeyForTheDefault)
{
    testenv::useFreshDatabase();
    FontManager::instance().resetForTest();
    // A fixed list in place of the machine's fonts makes the count predictable: the default entry
    // plus this one gives 2.
    FontManager::instance().setSystemFonts({ SystemFontEntry { QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans"), std::nullopt } });
    setChineseInterface(false);
    AppearancePage page;
    QComboBox *select = page.fontSelect();
    ASSERT_EQ(select->count(), 2);
    EXPECT_EQ(select->itemText(0), QStringLiteral("Default Font"));
    EXPECT_EQ(select->currentIndex(), 0);
    page.show();
    select->setFocus();
    QTest::keyClick(select, Qt::Key_Down);
    EXPECT_EQ(stored("globalFont"), QStringLiteral("DejaVu Sans"));
    QTest::keyClick(select, Qt::Key_Up);
    // Going back to the default removes the key; stored() could not tell that from an empty
    // string.
    EXPECT_FALSE(settings::detail::settingsBox().get(QStringLiteral("globalFont")).isValid());
    EXPECT_EQ(select->currentText(), QStringLiteral("Default Font"));

    // An id that names no font shows as the default entry.
    writeSetting(globalFontSetting(), QStringLiteral("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"));
    EXPECT_EQ(select->currentText(), QStringLiteral("Default"));
    FontManager::instance().resetForTest();
}

} // namespace
