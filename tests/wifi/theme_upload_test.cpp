/*
 * Sends a font and a generated JPEG in one multipart request to a running transfer server and
 * checks that both end up imported. The server is created for all types on the shared import
 * queue, so the upload reaches the database and the image store by way of that queue. The database
 * and font manager are reset before the server exists.
 */
#include "app/core/service_locator.h"
#include "book/wifi/transfer_setup.h"
#include "data/database/dao/other_daos.h"
#include "theme/bg_image_manager.h"
#include "theme/font/font_manager.h"

#include "support/test_env.h"
#include "wifi_test_util.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QUrl>

#include <gtest/gtest.h>

using namespace wifitest;

namespace {

// A font and a picture sent from another device land in the font store and the background
// images, through the app's own import queue.
TEST(ThemeUpload, AFontAndAPictureUploadedOverWifiAreImported)
{
    testenv::useFreshDatabase();
    FontManager::instance().resetForTest();
    std::unique_ptr<WifiTransferServer> server = createTransferServer(QStringLiteral("all"), ImportQueue::instance());
    server->start();
    QFile font(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    ASSERT_TRUE(font.open(QIODevice::ReadOnly));
    QImage picture(16, 24, QImage::Format_RGB32);
    picture.fill(QColor(200, 180, 120));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "JPEG"));
    // The Host header carries the host and port the server itself advertises.
    const QByteArray host = QUrl(server->url()).authority().toLatin1();
    const QByteArray path = '/' + server->token().toLatin1() + "/api/upload";
    const HttpReply reply = exchange(server->port(), uploadRequest(path, host, { filePart(QStringLiteral("DejaVuSans.ttf"), font.readAll()),
                                                                              filePart(QStringLiteral("paper.jpg"), jpeg) }));
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
    // The reply does not wait for the import, so both stores are polled until each holds one
    // entry.
    ASSERT_TRUE(pumpUntil([] {
        return ServiceLocator::instance().get<FontDao>().getAllFonts().size() == 1
               && BgImageManager::listUserBackgroundImages().size() == 1;
    }, 20000));
    EXPECT_EQ(ServiceLocator::instance().get<FontDao>().getAllFonts().at(0).name, QStringLiteral("DejaVuSans"));
    // Background images are listed by the upper-case MD5 of the uploaded bytes.
    EXPECT_EQ(BgImageManager::listUserBackgroundImages().at(0), md5Upper(jpeg));
    server.reset();
    FontManager::instance().resetForTest();
}

} // namespace
