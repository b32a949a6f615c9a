/*
 * Puts a font and a picture into the import queue in one call and checks that each reaches its own
 * store: the font table and the user's background images.
 */
#include "book/import/import_queue.h"

#include "app/core/service_locator.h"
#include "data/database/dao/other_daos.h"
#include "theme/bg_image_manager.h"
#include "theme/font/font_manager.h"

#include "support/test_env.h"
#include "theme_test_support.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// What the WiFi upload and drag-and-drop hand to the import queue: a font and a picture.
TEST(ImportHandlers, TheQueueStoresFontsAndBackgroundImages)
{
    testenv::useFreshDatabase();
    FontManager::instance().resetForTest();
    const QString dir = testenv::makeTempDir();
    ASSERT_TRUE(QFile::copy(themetest::dejaVuSans(), dir + QStringLiteral("/DejaVuSans.ttf")));
    QImage picture(20, 30, QImage::Format_RGB32);
    picture.fill(QColor(30, 120, 60));
    ASSERT_TRUE(picture.save(dir + QStringLiteral("/leaf.jpg"), "JPEG"));
    ImportQueue::instance().enqueueImports({ dir + QStringLiteral("/DejaVuSans.ttf"), dir + QStringLiteral("/leaf.jpg") });
    // The queue works on after enqueueImports returns, so both results are polled. The font is
    // read from the DAO because this test connects no watch to FontManager, whose importedFonts()
    // would not follow the table.
    ASSERT_TRUE(themetest::waitUntil([] {
        return ServiceLocator::instance().get<FontDao>().getAllFonts().size() == 1
               && BgImageManager::listUserBackgroundImages().size() == 1;
    }));
    EXPECT_EQ(ServiceLocator::instance().get<FontDao>().getAllFonts().at(0).name, QStringLiteral("DejaVuSans"));
    FontManager::instance().resetForTest();
}

} // namespace
