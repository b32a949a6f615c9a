/*
 * Covers the colour scheme editor, the picker with its tiles, and the background images a scheme
 * can use. Edits made in the editor are stored through the DAO, while tapping a tile changes the
 * reader configuration; the tests check the two separately, because storing a scheme does not put
 * it in use. Image import and colour reading run on workers and panels open with an animation, so
 * results are awaited through signals or polling. The fixture gives each test a fresh database, a
 * reset configuration and a new panel window.
 */
#include "theme/ui/color_scheme_views.h"

#include "app/core/service_locator.h"
#include "data/database/change_logs.h"
#include "data/database/dao/other_daos.h"
#include "i18n/paired_text.h"
#include "theme/bg_image_manager.h"
#include "theme/color_scheme.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/config/scheme_images.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/ui/reader_panel_host.h"
#include "view/widgets/confirm_dialog.h"
#include "view/widgets/toast.h"

#include "support/test_env.h"
#include "theme_test_support.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class SchemeEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        ReaderConfigStore::instance().resetForTest();
        // Button and toast texts are compared in English.
        setChineseInterface(false);
        panels = std::make_unique<themetest::PanelWindow>();
        window = panels->window.get();
        host = panels->host;
    }
    void TearDown() override
    {
        // The panels go first, so no editor or tile is left to react when the configuration is
        // reset.
        panels.reset();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
    }
    ColorSchemaDao &dao() { return ServiceLocator::instance().get<ColorSchemaDao>(); }
    // The panel opened last, or null when none is open or it is of another type.
    template <class T>
    T *topPanel()
    {
        if (host->panels().isEmpty())
            return nullptr;
        return qobject_cast<T *>(host->panels().last().data());
    }
    // Also waits for the animation to end, so clicks meet a panel at rest. A timeout is reported
    // but does not stop the test, and the result is then null or a panel still moving, so callers
    // check the pointer.
    template <class T>
    T *waitForPanel()
    {
        EXPECT_TRUE(themetest::waitUntil([&] { return topPanel<T>() != nullptr && !host->isAnimating(); }));
        return topPanel<T>();
    }

    std::unique_ptr<themetest::PanelWindow> panels;
    QWidget *window = nullptr;
    ReaderPanelHost *host = nullptr;
};

TEST_F(SchemeEditorTest, ANewSchemeIsStoredAtItsFirstChangeUnderOneId)
{
    setReaderDarkMode(true); // Black in use in dark mode
    openSchemeEditor();
    ColorSchemeEditorDialog *editor = waitForPanel<ColorSchemeEditorDialog>();
    ASSERT_NE(editor, nullptr);
    // A new scheme starts as a copy of the colours in use, here a black background, but has no row
    // yet; that is also why the delete button is hidden.
    EXPECT_FALSE(editor->exists());
    EXPECT_TRUE(editor->nameField()->text().isEmpty());
    EXPECT_EQ(colorToHex(editor->backgroundInput()->color()), QStringLiteral("#FF000000"));
    EXPECT_FALSE(editor->deleteButton()->isVisible());
    EXPECT_EQ(editor->closeButton()->text(), QStringLiteral("close")); // a side panel in a wide window
    // Lets the event loop run for a moment, so that a save wrongly scheduled by opening the editor
    // would show up in the table.
    QTest::qWait(30);
    EXPECT_TRUE(dao().getAllColorSchemas().isEmpty());

    editor->backgroundInput()->report(QColor(0xFF, 0xFF, 0xFF));
    editor->backgroundInput()->report(QColor(0, 0, 0)); // only the last colour of a burst is saved
    ASSERT_TRUE(themetest::waitUntil([&] { return dao().getAllColorSchemas().size() == 1; }));
    const ReaderColorSchemaEntry row = dao().getAllColorSchemas().at(0);
    EXPECT_FALSE(row.builtin);
    EXPECT_EQ(row.backgroundColor, QStringLiteral("#FF000000"));
    // The text colour was not entered: a black background brings white text with it.
    EXPECT_EQ(row.textColor, QStringLiteral("#FFFFFFFF"));
    EXPECT_EQ(row.primaryColor, QStringLiteral("#FFAA66")); // untouched copy of Black's text form
    EXPECT_TRUE(createdIds().contains(row.id));
    EXPECT_TRUE(editor->exists());
    EXPECT_TRUE(editor->deleteButton()->isVisible());

    // Each typed letter is a change of its own; all of them must go to the row created above and
    // not add new ones. The name is read back without waiting, so it is stored as it is typed.
    QTest::keyClicks(editor->nameField(), QStringLiteral("Ink"));
    const QList<ReaderColorSchemaEntry> rows = dao().getAllColorSchemas();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.at(0).id, row.id);
    EXPECT_EQ(rows.at(0).name, QStringLiteral("Ink"));
    // Not in use until its tile is tapped.
    EXPECT_EQ(readReaderConfigState().darkColorSchema->id, QStringLiteral("-919"));

    // Showing the new text colour is no change of its own: no save waits behind it.
    EXPECT_FALSE(editor->textInput()->pending());
    // A light background brings black text.
    editor->backgroundInput()->report(QColor(0xFF, 0xFF, 0xFF));
    ASSERT_TRUE(themetest::waitUntil([&] { return dao().getAllColorSchemas().value(0).textColor == QStringLiteral("#FF000000"); }));
}

TEST_F(SchemeEditorTest, TilesApplyInTheCurrentModeAndOnlyUserTilesOpenTheEditor)
{
    ColorSchemePicker picker;
    picker.resize(600, 100);
    picker.show();
    // With an empty table these are the built-in schemes; a stored scheme adds an eighth tile at
    // the end.
    ASSERT_EQ(picker.tiles().size(), 7);
    EXPECT_EQ(picker.initialIndex(), 5); // White, the default light scheme

    QTest::mouseClick(picker.modeButton(), Qt::LeftButton);
    ASSERT_TRUE(readReaderConfigState().useDarkMode);
    ASSERT_TRUE(readReaderConfigState().darkColorSchema.has_value());
    EXPECT_EQ(readReaderConfigState().darkColorSchema->id, QStringLiteral("-919"));

    ColorSchemeTile *green = picker.tiles().at(0);
    ASSERT_EQ(green->scheme().id, QStringLiteral("-1000"));
    QTest::mouseClick(green, Qt::LeftButton);
    // The tap in dark mode sets the dark scheme and leaves the light one without a value, as the
    // next check shows.
    EXPECT_EQ(readReaderConfigState().darkColorSchema->id, QStringLiteral("-1000"));
    EXPECT_FALSE(readReaderConfigState().lightColorSchema.has_value());
    EXPECT_TRUE(green->isActive());

    // A long press on a preset does nothing.
    QTest::mousePress(green, Qt::LeftButton);
    // Holds the button 100 ms beyond the long-press limit, so that the press surely counts as
    // long.
    QTest::qWait(kLongPressMs + 100);
    QTest::mouseRelease(green, Qt::LeftButton);
    EXPECT_TRUE(host->panels().isEmpty());

    // A stored scheme's tile opens the editor with its delete button.
    ReaderColorSchemaEntry mine = builtinColorSchemas().at(1);
    mine.id = QStringLiteral("0190aaaa-0000-7000-8000-00000000000a");
    mine.builtin = false;
    mine.name = QStringLiteral("Mine");
    dao().saveColorSchema(mine);
    ASSERT_TRUE(themetest::waitUntil([&] { return picker.tiles().size() == 8; }));
    ColorSchemeTile *own = picker.tiles().at(7);
    ASSERT_EQ(own->scheme().id, mine.id);
    // The button stays down until the editor is open. Releasing it sooner would make this a tap,
    // which applies the scheme instead of editing it.
    QTest::mousePress(own, Qt::LeftButton);
    ColorSchemeEditorDialog *editor = waitForPanel<ColorSchemeEditorDialog>();
    QTest::mouseRelease(own, Qt::LeftButton);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->exists());
    EXPECT_FALSE(editor->deleteButton()->isHidden());
    EXPECT_EQ(editor->nameField()->text(), QStringLiteral("Mine"));
}

// A square picture of one colour, imported as a background image; its name (empty on failure).
QString importedImage(const QColor &color, int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(color);
    // PNG keeps the pixels exactly, so the average colour can be compared digit by digit.
    const QString path = testenv::makeTempDir() + QStringLiteral("/picture.png");
    if (!image.save(path))
        return QString();
    return BgImageManager::importBackgroundImage(path);
}

TEST_F(SchemeEditorTest, ImageTilesSetTheAverageColourAndAUserImageCanBeDeleted)
{
    const QString name = importedImage(QColor(0, 0, 200), 4);
    ASSERT_FALSE(name.isEmpty());

    ReaderColorSchemaEntry mine = builtinLightColorSchema();
    mine.id = QStringLiteral("0190aaaa-0000-7000-8000-00000000000b");
    mine.builtin = false;
    auto *editor = new ColorSchemeEditorDialog(mine);
    showReaderPanel({ editor });
    ASSERT_EQ(waitForPanel<ColorSchemeEditorDialog>(), editor);
    // Eleven tiles are there without user images, as the count after the deletion shows; the
    // imported one is the twelfth.
    EXPECT_EQ(editor->imageTiles().size(), 12);
    // The image's colour is read on a worker: the scheme changes when it is known.
    QSignalSpy applied(editor, &ColorSchemeEditorDialog::imageApplied);
    editor->tapImage(name);
    ASSERT_TRUE(themetest::waitUntil([&] { return applied.count() == 1; }));
    ReaderColorSchemaEntry row = dao().getAllColorSchemas().value(0);
    EXPECT_EQ(row.backgroundImageUrl, name);
    // Every pixel is (0, 0, 200) and 200 is C8 in hex, so the average is #FF0000C8. That is dark,
    // so the text turns white.
    EXPECT_EQ(row.backgroundColor, QStringLiteral("#FF0000C8"));
    EXPECT_EQ(row.textColor, QStringLiteral("#FFFFFFFF"));
    ASSERT_NE(editor->removeImageButton(), nullptr);

    // A built-in picture cannot be deleted; a user image asks first.
    editor->longPressImage(BgImageManager::builtinBackgroundImages().at(0));
    EXPECT_TRUE(window->findChildren<ConfirmDialog *>().isEmpty());
    editor->longPressImage(name);
    ASSERT_TRUE(themetest::waitUntil([&] { return !window->findChildren<ConfirmDialog *>().isEmpty(); }));
    ConfirmDialog *confirm = window->findChildren<ConfirmDialog *>().at(0);
    EXPECT_EQ(confirm->cancelButton(), nullptr);
    confirm->confirm();
    EXPECT_TRUE(BgImageManager::listUserBackgroundImages().isEmpty());
    EXPECT_EQ(editor->imageTiles().size(), 11);
    row = dao().getAllColorSchemas().value(0);
    // Deleting an image also takes it out of the scheme being edited, in the stored row too, so
    // that the row does not name a file that is gone.
    EXPECT_FALSE(row.backgroundImageUrl.has_value());
    EXPECT_EQ(editor->removeImageButton(), nullptr);
    ASSERT_TRUE(themetest::waitUntil([&] { return !window->findChildren<ToastWidget *>().isEmpty(); }));
    EXPECT_EQ(window->findChildren<ToastWidget *>().last()->message(), QStringLiteral("Delete Success"));
}

// A tile with a background image shows its name and, when current, its strip over the image;
// a tile whose image file is gone shows its colour.
TEST_F(SchemeEditorTest, ATileWithAnImageShowsItsNameAndStripOverIt)
{
    const QString name = importedImage(QColor(220, 0, 0), 40);
    ASSERT_FALSE(name.isEmpty());
    struct Case {
        const char *what;
        QString image;
        QColor behindName; // what the tile shows where no text is
    };
    // The second name belongs to no stored image. Its expected colour is the scheme's background
    // below: 005AC8 is (0, 90, 200).
    const QList<Case> cases {
        { "with its image", name, QColor(220, 0, 0) },
        { "with a missing image", QStringLiteral("0123456789abcdef0123456789abcdef"), QColor(0, 90, 200) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReaderColorSchemaEntry scheme = builtinLightColorSchema();
        // The number fills the last two of the twelve digits, which gives each case an id of its
        // own.
        scheme.id = QStringLiteral("0190aaaa-0000-7000-8000-0000000000%1").arg(c.image == name ? 10 : 11);
        scheme.builtin = false;
        scheme.name = QStringLiteral("WWWW");
        scheme.backgroundColor = QStringLiteral("#FF005AC8");
        scheme.textColor = QStringLiteral("#FFFFFFFF");
        scheme.backgroundImageUrl = c.image;
        // The tile draws its strip when its scheme is the one in use, so the scheme is applied in
        // the current mode first.
        setReaderColorSchema(scheme, readReaderConfigState().useDarkMode);
        ColorSchemeTile tile(scheme);
        tile.show();
        // This becomes true for the missing image as well: it says that loading is over, not that
        // a picture was found.
        ASSERT_TRUE(themetest::waitUntil([&] { return tile.imageLoaded(); }));
        ASSERT_TRUE(tile.isActive());
        const QImage shot = tile.grab().toImage();
        // The grabbed image has device pixels while the positions below are logical: at a ratio of
        // 2, (4, 57) is read at (8, 114).
        const qreal ratio = shot.devicePixelRatio();
        auto at = [&](int x, int y) { return shot.pixelColor(int(x * ratio), int(y * ratio)); };
        // Sums the differences of the three channels and allows less than 40 for drawing and
        // scaling. The two expected colours differ by 220 + 90 + 200 = 510, so one cannot pass for
        // the other.
        auto near = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
        };
        // The corner above the name: the image, or the swatch colour where it is missing.
        EXPECT_TRUE(near(at(6, 6), c.behindName)) << at(6, 6).name().toStdString();
        // The name, white, is drawn over it.
        bool textShown = false;
        // Searches the area of the name for one bright pixel, as glyph positions depend on the
        // font. Lightness is the mean of the largest and smallest channel: 110 for the red image
        // and 100 for the blue swatch, so neither exceeds 200, while white text gives 255.
        for (int y = 15; y < 45 && !textShown; ++y)
            for (int x = 4; x < 46 && !textShown; ++x)
                textShown = at(x, y).lightness() > 200;
        EXPECT_TRUE(textShown);
        // The current strip at the bottom in the primary colour.
        EXPECT_TRUE(near(at(4, 57), currentAppTheme().colors.primary)) << at(4, 57).name().toStdString();
    }
}

TEST_F(SchemeEditorTest, ButtonsThatRebuildTheirOwnRowsKeepWorking)
{
    QImage green(6, 6, QImage::Format_RGB32);
    green.fill(QColor(0, 160, 0));
    const QString path = testenv::makeTempDir() + QStringLiteral("/green.png");
    ASSERT_TRUE(green.save(path));
    // Returns the same file twice, to show that equal content is stored once even within one
    // import.
    backgroundImagePicker() = [path] { return QStringList { path, path }; };
    ReaderColorSchemaEntry mine = builtinLightColorSchema();
    mine.id = QStringLiteral("0190aaaa-0000-7000-8000-00000000000d");
    mine.builtin = false;
    auto *editor = new ColorSchemeEditorDialog(mine);
    showReaderPanel({ editor });
    ASSERT_EQ(waitForPanel<ColorSchemeEditorDialog>(), editor);
    // The add tile is replaced while its click is delivered; the import runs on a worker.
    QSignalSpy imported(editor, &ColorSchemeEditorDialog::imagesImported);
    QTest::mouseClick(editor->addImageTile(), Qt::LeftButton);
    ASSERT_TRUE(themetest::waitUntil([&] { return imported.count() == 1; }));
    EXPECT_EQ(editor->imageTiles().size(), 12); // the same picture twice is one image
    const QString name = BgImageManager::listUserBackgroundImages().value(0);
    // The add tile is not among imageTiles(), so the last one is the image just imported; the
    // property check confirms it.
    QWidget *tile = editor->imageTiles().last();
    ASSERT_EQ(tile->property("imageName").toString(), name);
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_TRUE(themetest::waitUntil([&] { return dao().getAllColorSchemas().value(0).backgroundImageUrl == name; }));
    ASSERT_NE(editor->removeImageButton(), nullptr);
    // So is the remove button over the preview.
    QTest::mouseClick(editor->removeImageButton(), Qt::LeftButton);
    // Runs what the click has posted, so that a button destroyed too early would show here and not
    // in a later test.
    QCoreApplication::processEvents();
    EXPECT_FALSE(dao().getAllColorSchemas().value(0).backgroundImageUrl.has_value());
    EXPECT_EQ(editor->removeImageButton(), nullptr);
    // The fixture's TearDown does not reset this shared picker, so the test does it.
    backgroundImagePicker() = {};
}

TEST_F(SchemeEditorTest, DeletingTheSchemeAsksThenClosesTheEditorAndKeepsTheConfiguration)
{
    ReaderColorSchemaEntry mine = builtinLightColorSchema();
    mine.id = QStringLiteral("0190aaaa-0000-7000-8000-00000000000c");
    mine.builtin = false;
    // The scheme is both stored and in use, so that its row and the configuration can be seen to
    // part ways on deletion.
    dao().saveColorSchema(mine);
    setReaderColorSchema(mine, false);
    auto *editor = new ColorSchemeEditorDialog(mine);
    showReaderPanel({ editor });
    ASSERT_EQ(waitForPanel<ColorSchemeEditorDialog>(), editor);
    QTest::mouseClick(editor->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(themetest::waitUntil([&] { return !window->findChildren<ConfirmDialog *>().isEmpty(); }));
    window->findChildren<ConfirmDialog *>().at(0)->confirm();
    EXPECT_TRUE(dao().getAllColorSchemas().isEmpty());
    EXPECT_TRUE(deletionLog().contains(mine.id));
    // The row is gone at once, but the panel closes with an animation, so this is polled.
    ASSERT_TRUE(themetest::waitUntil([&] { return host->panels().isEmpty(); }));
    // The configuration holds its own copy of the scheme, and so the reader keeps its colours
    // after the row is deleted.
    EXPECT_EQ(readReaderConfigState().lightColorSchema->id, mine.id);

    ColorSchemePicker picker;
    // The scheme in use has no tile any more, so there is no index to start from and -1 is
    // returned.
    EXPECT_EQ(picker.initialIndex(), -1);
}

} // namespace
