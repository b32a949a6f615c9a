/*
 * Drives the sync settings page with simulated typing and clicks, then checks the stored settings,
 * the labels and the sync history. Text has to reach the settings as it is typed, because the
 * tests read them back with no save step. The test of a whole pass points the page at a WebDAV
 * server on loopback, clicks the sync button, waits for the controller's pass and then opens a
 * details view on the recorded history. The fixture gives its tests a data folder of their own and
 * resets the service locator afterwards.
 */
#include "sync/ui/sync_page.h"

#include "i18n/locale_settings.h"
#include "support/log_capture.h"
#include "support/loopback_http.h"
#include "sync_devices.h"
#include "test_servers.h"
#include "view/widgets/toggle_switch.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class SyncPageTest : public ::testing::Test {
protected:
    void SetUp() override { useDevice(testenv::makeTempDir(QStringLiteral("page"))); }
    void TearDown() override { ServiceLocator::instance().reset(); }
};

TEST_F(SyncPageTest, WebDavFormStoresMaskedSecretsAndWarnsOfPlainHttpToAnotherHost)
{
    SyncPage page;
    page.resize(600, 900);
    // isVisible() is true only if the window itself is shown, so without this the warning check
    // below would fail even with the label switched on.
    page.show();
    // Index 1 is the WebDAV entry; the stored storage value checked below depends on it.
    page.storageBox()->setCurrentIndex(1);
    QLineEdit *url = page.field(QStringLiteral("WebDavUrl"));
    QLineEdit *password = page.field(QStringLiteral("WebDavPassword"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(page.field(QStringLiteral("S3SecretKey"))->echoMode(), QLineEdit::Password);
    EXPECT_EQ(page.field(QStringLiteral("ArchivePassword"))->echoMode(), QLineEdit::Password);

    QTest::keyClicks(url, QStringLiteral("http://dav.example.org/dav"));
    QTest::keyClicks(page.field(QStringLiteral("WebDavUser")), QStringLiteral("me"));
    QTest::keyClicks(password, QStringLiteral("pw"));
    EXPECT_TRUE(page.plainHttpWarning()->isVisible());
    EXPECT_EQ(currentSyncConfig().storage, QStringLiteral("webdav"));
    EXPECT_EQ(WebDavConfig::fromJsonText(readSetting(syncWebDavSetting())).password, QStringLiteral("pw"));
    EXPECT_TRUE(isStorageConfigured());

    // keyClicks() types into the existing text, so the old address has to go first.
    url->clear();
    // Still plain http, but to the same machine, so the warning has to go away.
    QTest::keyClicks(url, QStringLiteral("http://127.0.0.1:8080/dav"));
    EXPECT_FALSE(page.plainHttpWarning()->isVisible());
    url->clear();
    QTest::keyClicks(url, QStringLiteral("https://dav.example.org/dav"));
    EXPECT_FALSE(page.plainHttpWarning()->isVisible());
}

TEST(PlainHttp, OnlyPlainHttpToAnotherHostCounts)
{
    // Addresses on the local network count as another host too; only loopback is exempt.
    EXPECT_TRUE(isPlainHttpToRemoteHost(QStringLiteral("http://10.0.0.5/dav")));
    EXPECT_TRUE(isPlainHttpToRemoteHost(QStringLiteral("http://nas.local:5005")));
    EXPECT_FALSE(isPlainHttpToRemoteHost(QStringLiteral("http://localhost:8080")));
    EXPECT_FALSE(isPlainHttpToRemoteHost(QStringLiteral("http://[::1]:8080")));
    EXPECT_FALSE(isPlainHttpToRemoteHost(QStringLiteral("https://10.0.0.5/dav")));
}

TEST_F(SyncPageTest, ArchiveNoteSaysObfuscatedUntilASyncPasswordIsSet)
{
    SyncPage page;
    page.show();
    // The text depends on the current language, so either wording passes.
    EXPECT_TRUE(page.archiveNote()->text().contains(QStringLiteral("混淆")) || page.archiveNote()->text().contains(QStringLiteral("obfuscated")));
    QTest::keyClicks(page.field(QStringLiteral("ArchivePassword")), QStringLiteral("long secret"));
    EXPECT_EQ(readSetting(syncPasswordSetting()), QStringLiteral("long secret"));
    EXPECT_FALSE(page.archiveNote()->text().contains(QStringLiteral("obfuscated")));
    EXPECT_TRUE(syncArchivePassword() == QByteArray("long secret"));
}

TEST_F(SyncPageTest, SyncNowRunsAPassAndTheDetailsShowItsHistoryWithoutSecretsInTheLog)
{
    if (!RcloneWebDav::available())
        GTEST_SKIP() << "rclone is not installed (Debian package rclone): page sync test skipped";
    const QString folder = testenv::makeTempDir(QStringLiteral("pagedav"));
    RcloneWebDav server;
    ASSERT_TRUE(server.start(folder, QStringLiteral("me"), QStringLiteral("pass-XYZ-secret")));
    // Starts before the password is typed, so the check below covers the form, the pass and the
    // error handling.
    testenv::LogCapture logs;
    SyncPage page;
    page.show();
    page.storageBox()->setCurrentIndex(1);
    QTest::keyClicks(page.field(QStringLiteral("WebDavUrl")), server.url());
    QTest::keyClicks(page.field(QStringLiteral("WebDavUser")), QStringLiteral("me"));
    QTest::keyClicks(page.field(QStringLiteral("WebDavPassword")), QStringLiteral("pass-XYZ-secret"));
    auto *syncNow = page.findChild<QPushButton *>(QStringLiteral("SyncNow"));
    ASSERT_TRUE(syncNow->isEnabled());
    QTest::mouseClick(syncNow, Qt::LeftButton);
    // The click only starts the pass, so its completion is awaited while events are served.
    awaitServingEvents(SyncController::instance().passCompletion());
    EXPECT_TRUE(page.errorLabel()->text().isEmpty()) << page.errorLabel()->text().toStdString();

    SyncDetailsView details;
    ASSERT_GE(details.history()->count(), 1);
    EXPECT_TRUE(details.history()->item(0)->text().contains(currentTranslations()->keyText("sync_history_ok")));
    for (const LogRecord &r : logs.records()) {
        EXPECT_FALSE(r.message.contains(QStringLiteral("pass-XYZ-secret"))) << r.message.toStdString();
        EXPECT_FALSE(r.error.contains(QStringLiteral("pass-XYZ-secret"))) << r.error.toStdString();
    }

    // A wrong password shows the unauthorized text as the error.
    page.field(QStringLiteral("WebDavPassword"))->clear();
    // The field was cleared first, so the stored password becomes exactly "nope", which the
    // running server does not accept.
    QTest::keyClicks(page.field(QStringLiteral("WebDavPassword")), QStringLiteral("nope"));
    runPass();
    EXPECT_EQ(page.errorLabel()->text(), currentTranslations()->keyText("sync_webdav_error_unauthorized"));
}

} // namespace
