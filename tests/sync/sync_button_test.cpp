/*
 * Takes one sync button through its visibility conditions and then through a click that runs a
 * whole pass against a temporary folder store.
 */
#include "sync/ui/sync_button.h"

#include "sync_devices.h"

#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(SyncButtonTest, ShownOnlyWithStorageAndTheSettingAndSpinsWhileSyncing)
{
    const QString store = testenv::makeTempDir(QStringLiteral("btnstore"));
    useDevice(testenv::makeTempDir(QStringLiteral("btn")));
    QWidget host;
    auto *button = new SyncButton(&host);
    // A child of a hidden window reports isVisible() as false, so the checks for true below need
    // the host shown.
    host.show();
    EXPECT_FALSE(button->isVisible());
    configureLocalStore(store);
    EXPECT_TRUE(button->isVisible());
    SyncConfig config = currentSyncConfig();
    config.showSyncButton = false;
    writeSetting(syncConfigSetting(), config.toJsonText());
    EXPECT_FALSE(button->isVisible());
    config.showSyncButton = true;
    writeSetting(syncConfigSetting(), config.toJsonText());
    ASSERT_TRUE(button->isVisible());

    // Spinning is checked before any wait, so the click itself must have started it.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->spinning());
    awaitServingEvents(SyncController::instance().passCompletion());
    EXPECT_FALSE(button->spinning());
    EXPECT_TRUE(QFileInfo::exists(storeArchivePath(store)));
    ServiceLocator::instance().reset();
}

} // namespace
