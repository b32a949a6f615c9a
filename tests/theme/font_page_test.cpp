/*
 * Drives the font settings page inside a real panel window: importing through a replaced file
 * picker, choosing a font by tapping its row, pulling a remote font, and selecting and deleting.
 * Results are read back from FontManager, the reader configuration, the font folder, the log and
 * the toasts, not just from the widgets. Database, configuration store, font manager and file
 * picker are shared by the whole process, so the fixture sets them up before the page is built and
 * puts them back afterwards. Imports and deletions reach the page through the watched font table,
 * which is why the tests poll before they look at rows.
 */
#include "theme/ui/font_settings_page.h"

#include "app/core/service_locator.h"
#include "data/database/dao/other_daos.h"
#include "i18n/paired_text.h"
#include "layout/source/stored_files.h"
#include "theme/font/font_manager.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/ui/reader_panel_host.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/toast.h"

#include "sync/chunked_store.h"
#include "sync/sync_devices.h"
#include "sync/ui/sync_state_icon.h"

#include "support/log_capture.h"
#include "support/test_env.h"
#include "theme_test_support.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class FontPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stores are reset and the font watch is connected before the page exists, so the page
        // starts from this test's empty table.
        testenv::useFreshDatabase();
        ReaderConfigStore::instance().resetForTest();
        FontManager::instance().resetForTest();
        FontManager::instance().watchFonts(ServiceLocator::instance().get<FontDao>().watchAllFonts());
        // The tests compare titles, menu entries and toasts with their English text.
        setChineseInterface(false);
        panels = std::make_unique<themetest::PanelWindow>();
        window = panels->window.get();
        host = panels->host;
        page = new FontSettingsPage;
        showReaderPanel({ page });
        // Waits out the opening animation, so that clicks reach a page that is visible and at
        // rest.
        EXPECT_TRUE(themetest::waitUntil([&] { return !host->isAnimating() && page->isVisible(); }));
    }
    void TearDown() override
    {
        // The picker is cleared first because it may hold references to locals of the finished
        // test. The window goes before the managers are reset, so no page is left to react to the
        // reset.
        fontFilePicker() = {};
        panels.reset();
        FontManager::instance().resetForTest();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
    }
    // Writes a small file that is no font, whatever its name says. The QFile closes when it leaves
    // scope, so the content is on disk when the caller uses the path.
    QString fileNamed(const QString &name, const QByteArray &content = "plain text")
    {
        const QString path = testenv::makeTempDir() + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    QString importDejaVu()
    {
        const QString path = testenv::makeTempDir() + QStringLiteral("/DejaVuSans.ttf");
        EXPECT_TRUE(QFile::copy(themetest::dejaVuSans(), path));
        // The path is captured by value, because the picker stays set after this function has
        // returned.
        fontFilePicker() = [path] { return QStringList { path }; };
        page->importFonts();
        EXPECT_TRUE(themetest::waitUntil([] { return FontManager::instance().importedFonts().size() == 1; }));
        // value(0) returns an empty id instead of failing when the import did not arrive; the
        // expectation above has then already reported it.
        return FontManager::instance().importedFonts().value(0).id;
    }
    QStringList toasts() const
    {
        QStringList out;
        for (ToastWidget *t : window->findChildren<ToastWidget *>())
            out << t->message();
        return out;
    }
    // Finds a row by its fontId property, or null. Tests switch to the right tab first and look
    // the row up anew after each change, since a kept pointer may belong to a row that has been
    // replaced.
    QWidget *rowOf(const QString &id) const
    {
        for (QWidget *row : page->rows())
            if (row->property("fontId").toString() == id)
                return row;
        return nullptr;
    }
    // Builds the menu without showing it and maps each entry's text to its enabled state. A lookup
    // with value() gives false for an absent entry as well as for a disabled one.
    QMap<QString, bool> menuState()
    {
        QMap<QString, bool> out;
        std::unique_ptr<QMenu> menu(page->buildMenu());
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                out.insert(a->text(), a->isEnabled());
        return out;
    }

    // Owns the window; the raw pointers below are valid until TearDown resets it.
    std::unique_ptr<themetest::PanelWindow> panels;
    QWidget *window = nullptr;
    ReaderPanelHost *host = nullptr;
    FontSettingsPage *page = nullptr;
};

TEST_F(FontPageTest, ImportTakesOnlyFontFilesAndToastsWhenThereIsNone)
{
    const QString txt = fileNamed(QStringLiteral("notes.txt"));
    const QString font = testenv::makeTempDir() + QStringLiteral("/DejaVuSans.ttf");
    ASSERT_TRUE(QFile::copy(themetest::dejaVuSans(), font));
    // Two files are picked and one is a font: the text file is skipped without a toast, because
    // something could be imported.
    fontFilePicker() = [&] { return QStringList { txt, font }; };
    page->importFonts();
    ASSERT_TRUE(themetest::waitUntil([] { return FontManager::instance().importedFonts().size() == 1; }));
    const CustomFonts row = FontManager::instance().importedFonts().at(0);
    EXPECT_EQ(row.name, QStringLiteral("DejaVuSans"));
    EXPECT_TRUE(storedFileExists(FontsFolder(), row.id));
    EXPECT_TRUE(toasts().isEmpty());

    fontFilePicker() = [&] { return QStringList { txt }; };
    page->importFonts();
    // Comparing the whole list also proves that the first, mixed import left no toast behind.
    EXPECT_EQ(toasts(), QStringList { QStringLiteral("Unsupported Font Format") });
    EXPECT_EQ(FontManager::instance().importedFonts().size(), 1);

    // Listed on the Custom tab as soon as the table reports it.
    QTest::mouseClick(page->customTabButton(), Qt::LeftButton);
    ASSERT_NE(rowOf(row.id), nullptr);
    // The name label is set in the font it names, so its first family shows that the imported file
    // was really loaded.
    EXPECT_EQ(rowOf(row.id)->findChild<QLabel *>(QStringLiteral("FontRowName"))->font().families().first(),
              QStringLiteral("DejaVu Sans"));
}

TEST_F(FontPageTest, TappingRowsChoosesTheReadingFontOrQueuesAPull)
{
    const QString id = importDejaVu();
    page->showSystemTab(false);
    QTest::mouseClick(rowOf(id), Qt::LeftButton);
    EXPECT_EQ(readReaderConfigState().fontFamily, id);
    ASSERT_NE(rowOf(id), nullptr);
    EXPECT_NE(rowOf(id)->findChild<QWidget *>(QStringLiteral("FontRowCurrent")), nullptr);

    page->showSystemTab(true);
    QTest::mouseClick(rowOf(QStringLiteral("_system")), Qt::LeftButton);
    EXPECT_EQ(readReaderConfigState().fontFamily, QStringLiteral("_system"));

    // A row whose file is elsewhere shows the cloud and a tap asks sync for it.
    const QString remote = QStringLiteral("00112233445566778899AABBCCDDEEFF");
    // Only the row is inserted and no file is written, which is the state of a font that was
    // imported elsewhere.
    ServiceLocator::instance().get<FontDao>().insertFont(remote, QStringLiteral("Remote"));
    page->showSystemTab(false);
    ASSERT_TRUE(themetest::waitUntil([&] { return rowOf(remote) != nullptr; }));
    EXPECT_NE(rowOf(remote)->findChild<QWidget *>(QStringLiteral("FontRowCloud")), nullptr);
    testenv::LogCapture logs;
    QTest::mouseClick(rowOf(remote), Qt::LeftButton);
    // This test configures no store, so the request for the one font ends as a dropped resource,
    // and the log line is the proof that the tap asked for it.
    EXPECT_TRUE(logs.contains(QStringLiteral("1 resources dropped")));
    EXPECT_EQ(readReaderConfigState().fontFamily, QStringLiteral("_system"));
}

// A font another device imported: its row's mark follows the pull, chunk by chunk, and goes
// once the file is here.
TEST_F(FontPageTest, TheCloudMarkOfARemoteFontShowsItsPullUntilTheFileIsHere)
{
    const QString store = testenv::makeTempDir(QStringLiteral("fontstore"));
    configureLocalStore(store);
    // The store hands out 1000 bytes at a time and holds the worker until allow() lets more chunks
    // through, so the test decides how far the pull gets.
    auto chunked = std::make_shared<ChunkedStore>(store, 1000);
    setSyncStorageFactoryForTest([chunked] { return chunked; });
    // Also on a failed expectation: no worker stays blocked, the configured store comes back.
    const std::shared_ptr<void> release(nullptr, [chunked](void *) {
        chunked->allow(100);
        awaitServingEvents(SyncController::instance().runCompletion());
        setSyncStorageFactoryForTest({});
    });
    const QString remote = QStringLiteral("00112233445566778899AABBCCDDEEFF");
    QFile font(themetest::dejaVuSans());
    ASSERT_TRUE(font.open(QIODevice::ReadOnly));
    const QByteArray bytes = font.readAll().left(4000); // four chunks; only the bytes matter here
    putInStore(store, QStringLiteral("font"), remote, bytes);
    ServiceLocator::instance().get<FontDao>().insertFont(remote, QStringLiteral("Remote"));
    page->showSystemTab(false);
    ASSERT_TRUE(themetest::waitUntil([&] { return rowOf(remote) != nullptr; }));
    // Null means either no row or a row without a mark. The last wait therefore also asks for the
    // row, so that a list being rebuilt is not taken for a finished pull.
    const auto mark = [&]() -> SyncStateIcon * {
        return rowOf(remote) ? rowOf(remote)->findChild<SyncStateIcon *>(QStringLiteral("FontRowCloud")) : nullptr;
    };
    ASSERT_NE(mark(), nullptr);
    EXPECT_EQ(mark()->view().kind, SyncIconView::Cloud);

    QTest::mouseClick(rowOf(remote), Qt::LeftButton);
    EXPECT_TRUE(themetest::waitUntil([&] { return mark() && mark()->view().kind == SyncIconView::Spinning; }));
    chunked->allow(2);
    // Two of four chunks are 2000 of 4000 bytes, hence 0.5.
    const SyncIconView half { SyncIconView::Progress, 0.5 };
    EXPECT_TRUE(themetest::waitUntil([&] { return mark() && mark()->view() == half; }));
    EXPECT_EQ(readReaderConfigState().fontFamily, std::nullopt); // a pull does not choose the font

    chunked->allow(2);
    EXPECT_TRUE(themetest::waitUntil([&] { return rowOf(remote) && !mark(); }));
    EXPECT_TRUE(FontManager::instance().isFontAvailable(remote));
    // The same tap that asked for the file before now chooses the font, because the file is here.
    QTest::mouseClick(rowOf(remote), Qt::LeftButton);
    EXPECT_EQ(readReaderConfigState().fontFamily, remote);
}

TEST_F(FontPageTest, SelectionMenuAndDeleteAllResetTheReadingFont)
{
    const QString id = importDejaVu();
    page->showSystemTab(false);
    QTest::mouseClick(rowOf(id), Qt::LeftButton);
    ASSERT_EQ(readReaderConfigState().fontFamily, id);

    page->startSelecting();
    // Selecting starts with nothing chosen, so there is nothing to delete or deselect, while one
    // imported font can still be selected.
    EXPECT_EQ(page->title(), QStringLiteral("0 selected"));
    QMap<QString, bool> state = menuState();
    EXPECT_FALSE(state.value(QStringLiteral("Delete Selected")));
    EXPECT_FALSE(state.value(QStringLiteral("Deselect All")));
    EXPECT_TRUE(state.value(QStringLiteral("Select All")));
    page->selectAll();
    EXPECT_EQ(page->selected(), QSet<QString> { id });
    EXPECT_FALSE(menuState().value(QStringLiteral("Select All")));

    page->openDeleteDialog(page->selected().values());
    ASSERT_TRUE(themetest::waitUntil([&] { return window->findChild<MessageDialog *>(QStringLiteral("FontDeleteDialog")) != nullptr; }));
    auto *dialog = window->findChild<MessageDialog *>(QStringLiteral("FontDeleteDialog"));
    // Without a sync back-end there is nothing to keep in the cloud.
    EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("FontRemoveDownload")), nullptr);
    testenv::LogCapture logs;
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("FontDeleteAll")), Qt::LeftButton);
    ASSERT_TRUE(themetest::waitUntil([] { return FontManager::instance().importedFonts().isEmpty(); }));
    // The deleted font was the reading font, so the setting goes back to having no value and does
    // not keep an id without a file.
    EXPECT_FALSE(readReaderConfigState().fontFamily.has_value());
    EXPECT_FALSE(storedFileExists(FontsFolder(), id));
    EXPECT_TRUE(logs.contains(QStringLiteral("1 resources dropped")));
    EXPECT_FALSE(page->selecting());
}

TEST_F(FontPageTest, AFailedDeleteAllKeepsTheDialogAndTheSelection)
{
    const QString id = importDejaVu();
    page->showSystemTab(false);
    page->longPressRow(id);
    // A font file that cannot be removed: a folder with something in it stands in its place.
    const QString path = storedFilePath(FontsFolder(), id);
    ASSERT_TRUE(QFile::remove(path));
    // QFile::remove cannot delete a folder, so the deletion fails on every platform without
    // touching file permissions.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    page->openDeleteDialog(page->selected().values());
    ASSERT_TRUE(themetest::waitUntil([&] { return window->findChild<MessageDialog *>(QStringLiteral("FontDeleteDialog")) != nullptr; }));
    // A QPointer turns null when the dialog is destroyed, so the check below cannot read a
    // dangling pointer.
    QPointer<MessageDialog> dialog = window->findChild<MessageDialog *>(QStringLiteral("FontDeleteDialog"));
    testenv::LogCapture logs;
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("FontDeleteAll")), Qt::LeftButton);
    // A dialog that closes is typically destroyed through deleteLater, which processEvents alone
    // may not carry out here. Delivering those deletions explicitly gives a wrongly closed dialog
    // the chance to vanish before it is checked.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(logs.contains(QStringLiteral("delete fonts failed")));
    EXPECT_TRUE(toasts().contains(QStringLiteral("Deleting the fonts failed")));
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(DialogOverlay::openOn(window).isEmpty());
    EXPECT_TRUE(page->selecting());
    EXPECT_EQ(page->selected(), QSet<QString> { id });
    QDir(path).removeRecursively();
}

TEST_F(FontPageTest, LongPressSelectsOnlyImportedFontsAndCancelEndsTheSelection)
{
    const QString id = importDejaVu();
    // The default font cannot be deleted, so a long press on it must not start a selection.
    page->longPressRow(QStringLiteral("_system"));
    EXPECT_FALSE(page->selecting());
    page->longPressRow(id);
    EXPECT_TRUE(page->selecting());
    EXPECT_EQ(page->selected(), QSet<QString> { id });
    EXPECT_EQ(page->title(), QStringLiteral("1 selected"));
    page->openDeleteDialog(page->selected().values());
    ASSERT_TRUE(themetest::waitUntil([&] { return window->findChild<QPushButton *>(QStringLiteral("FontDeleteCancel")) != nullptr; }));
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("FontDeleteCancel")), Qt::LeftButton);
    // Cancel ends the selection as well as the dialog, unlike a failed deletion, which keeps both.
    EXPECT_FALSE(page->selecting());
    EXPECT_TRUE(page->selected().isEmpty());
    EXPECT_EQ(FontManager::instance().importedFonts().size(), 1);
}

} // namespace
