/*
 * Opens real reader screens inside a ReaderThemeScope and checks the colours that reach the bar,
 * panels, search rows and page, by palette and by the pixels of grabbed images. A typical test
 * sets the reading scheme, imports a small generated book, wraps the opened screen in a scope,
 * shows it and lets events run before grabbing. The application palette, style sheet and current
 * theme are process-wide, so tests that change them put them back through guards declared before
 * the scope; these run after the scope is gone, also when an ASSERT returns early.
 */
#include "app/core/service_locator.h"
#include "app/ui/app_style.h"
#include "layout/page/page_navigation.h"
#include "theme/bg_image_manager.h"
#include "theme/color_scheme.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/config/scheme_images.h"
#include "view/page/reader/book_search_state.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/ui/book_search_panel.h"
#include "view/page/reader/ui/reader_contents_panel.h"
#include "view/page/reader/ui/reader_panel_host.h"
#include "view/page/reader/ui/reader_route_page.h"
#include "view/page/reader/ui/reader_screen.h"
#include "view/page/reader/ui/reader_sidebar.h"
#include "view/page/reader/ui/reader_theme_scope.h"
#include "view/page/reader/ui/reader_top_bar.h"
#include "view/page/reader/ui/reading_settings_sheet.h"

#include "reader_fixture.h"
#include "support/test_env.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace readertest;

namespace {

class ReaderThemeScopeTest : public ReaderDatabaseTest {
protected:
    void TearDown() override
    {
        // The loaded pictures sit behind a global reference. One left over would satisfy the next
        // test's wait for a non-null image before its own had loaded.
        ReaderDatabaseTest::TearDown();
        schemeImages() = SchemeImages {};
    }
};

TEST_F(ReaderThemeScopeTest, DarkModeWithoutADarkSchemeIsBlackWithGreyTextAndABlackBar)
{
    // The updater gets the current config as const and returns a changed copy. It runs before the
    // screen opens, so the reader is built dark from the start.
    updateReaderConfig([](const ReaderConfig &c) {
        ReaderConfig next = c;
        next.useDarkMode = true;
        return next;
    });
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("dark.txt"), 2, 30, QStringLiteral("d")));
    std::unique_ptr<ReaderScreen> screen = openScreen(book);
    // release() ends the unique_ptr's ownership, and the test never deletes the screen itself.
    // From here on it is reached through scope.content().
    ReaderThemeScope scope(screen.release());
    scope.resize(800, 600);
    scope.show();
    auto *reader = qobject_cast<ReaderScreen *>(scope.content());
    ASSERT_NE(reader, nullptr);
    ReaderTopBar *bar = reader->readerIndex()->routePage()->findChild<ReaderTopBar *>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(themeOf(bar).colors.background, QColor(0, 0, 0));
    EXPECT_EQ(themeOf(bar).colors.foreground, QColor(0x88, 0x88, 0x88));
    EXPECT_EQ(currentBodyStyle().color, QColor(0x88, 0x88, 0x88));
    // Lets queued layout and paint events run, so that the grab shows the settled page.
    QTest::qWait(50);
    const QImage shot = scope.grab().toImage();
    // Five pixels from the left edge, halfway down, is a spot where the ground is expected and not
    // text.
    EXPECT_EQ(QColor(shot.pixel(5, shot.height() / 2)), QColor(0, 0, 0));
    const QImage barShot = bar->grab().toImage();
    // Two pixels below the bar's top edge at mid-width, clear of the glyphs. The bar is grabbed on
    // its own because it paints a ground of its own.
    EXPECT_EQ(QColor(barShot.pixel(barShot.width() / 2, 2)), QColor(0, 0, 0));

    // Back to light: the interface follows the White preset's neutral colours.
    setReaderDarkMode(false);
    // The bar pointer from before the switch is used again and no events are run in between, so
    // the new theme must reach the existing widget within the setReaderDarkMode call.
    EXPECT_EQ(themeOf(bar).colors.background, QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(themeOf(bar).colors.foreground, QColor(0x09, 0x09, 0x0B));
}

// The running program styles the whole application with a style sheet; the scope's palette must
// still reach the bar's glyph buttons, else they stay dark on a dark page.
TEST_F(ReaderThemeScopeTest, BarGlyphsTakeTheSchemeTextColourUnderTheApplicationStyleSheet)
{
    const QPalette before = QApplication::palette();
    // As the root view styles the application.
    auto styleApplication = [] {
        QApplication::setPalette(appPalette(currentAppTheme()));
        qApp->setStyleSheet(appStyleSheet(currentAppTheme()));
    };
    styleApplication();
    // Local guard whose destructor also runs when an ASSERT leaves the test early. It is declared
    // before the scope and so outlives it: the reader is destroyed while the application style is
    // still in force.
    struct Reset {
        QPalette palette;
        ~Reset()
        {
            qApp->setStyleSheet(QString());
            QApplication::setPalette(palette);
        }
    } reset { before };
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("glyphs.txt"), 2, 30, QStringLiteral("g")));
    std::unique_ptr<ReaderScreen> screen = openScreen(book);
    ReaderThemeScope scope(screen.release());
    scope.resize(800, 600);
    scope.show();
    auto *reader = qobject_cast<ReaderScreen *>(scope.content());
    ASSERT_NE(reader, nullptr);
    ReaderTopBar *bar = reader->readerIndex()->routePage()->findChild<ReaderTopBar *>();
    ASSERT_NE(bar, nullptr);
    // Opened dark, and switched to dark while open.
    for (int round = 0; round < 2; ++round) {
        // Round 0 sets dark mode by a direct call. Round 1 first returns to light, lets that
        // settle, then clicks the bar's own toggle, so the switch takes the user's path.
        if (round == 0) {
            setReaderDarkMode(true);
        } else {
            setReaderDarkMode(false);
            QTest::qWait(20);
            QToolButton *toggle = bar->button(QStringLiteral("darkMode"));
            ASSERT_NE(toggle, nullptr);
            QTest::mouseClick(toggle, Qt::LeftButton);
            // Confirms that the click reached the config; without this a missed click would show
            // up below as a wrong glyph colour.
            ASSERT_TRUE(currentReaderConfig().useDarkMode);
        }
        // The root view restyles the application (start-up, interface theme changes).
        styleApplication();
        // Restyling the application re-polishes widgets and queues repaints; the wait lets these
        // finish, so the grab shows what the scope keeps after the restyle.
        QTest::qWait(20);
        QToolButton *settings = bar->button(QStringLiteral("settings"));
        ASSERT_NE(settings, nullptr);
        // The bar paints its own black ground; the glyph is what is lighter than it.
        const QImage glyph = bar->grab(QRect(settings->mapTo(bar, QPoint(0, 0)), settings->size())).toImage();
        // Lightness runs from 0 to 255. The scheme's grey 0x88 is 136 and passes the bound of 0x80
        // (128), while a near-black glyph such as 0x09090B, lightness 10, fails it.
        int brightest = 0;
        for (int y = 0; y < glyph.height(); ++y)
            for (int x = 0; x < glyph.width(); ++x)
                brightest = std::max(brightest, QColor(glyph.pixel(x, y)).lightness());
        EXPECT_GE(brightest, 0x80) << "round " << round << ": the glyph is drawn in the light interface colour";
    }
}

// The lightest of the picture's mostly opaque pixels.
int lightestPixel(const QImage &picture)
{
    // Stays 0 for an empty picture or one without a sufficiently opaque pixel, so a blank icon
    // fails the callers' lower bounds.
    int lightest = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            // Icon pixmaps have a transparent ground, and the colour stored in a transparent pixel
            // is not seen. The alpha bound also drops the faint edges of antialiased strokes.
            const QColor c = picture.pixelColor(x, y);
            if (c.alpha() > 128)
                lightest = std::max(lightest, c.lightness());
        }
    return lightest;
}

// Returns the last panel in the host's list, or null when no host is registered or the list is
// empty. Tests poll it both ways: a successful cast means the wanted panel is up, null means that
// closing has finished.
QWidget *topPanel()
{
    ReaderPanelHost *host = ReaderPanelHost::registered();
    return host && !host->panels().isEmpty() ? host->panels().last().data() : nullptr;
}

// The app installs its light interface style on the whole application; inside the reader the
// dark reading scheme must still colour text, panel bodies and bar icons.
TEST_F(ReaderThemeScopeTest, ReadingSchemeWinsOverTheAppStyleSheet)
{
    // Both values are saved before installAppStyle replaces them, and the guard below puts both
    // back.
    const QPalette appWidePalette = QApplication::palette();
    const QString appWideSheet = qApp->styleSheet();
    installAppStyle(currentAppTheme());
    const auto restore = qScopeGuard([&] {
        qApp->setStyleSheet(appWideSheet);
        QApplication::setPalette(appWidePalette);
    });
    // A precondition of the test: with a dark application theme, grey text on black would not
    // prove that the reading scheme had won.
    ASSERT_TRUE(currentAppTheme().colors.background.lightness() > 200) << "the app theme must be light here";

    setReaderDarkMode(true);
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("sheet.txt"), 3, 30, QStringLiteral("s")));
    std::unique_ptr<ReaderScreen> screen = openScreen(book);
    ReaderThemeScope scope(screen.release());
    scope.resize(800, 600);
    scope.show();
    auto *reader = qobject_cast<ReaderScreen *>(scope.content());
    ASSERT_NE(reader, nullptr);
    ReaderTopBar *bar = reader->readerIndex()->routePage()->topBar();
    ASSERT_NE(bar, nullptr);
    const QColor grey(0x88, 0x88, 0x88);

    // Top-bar icons: grey glyphs on the black bar, not dark ones.
    QToolButton *contents = bar->button(QStringLiteral("contents"));
    ASSERT_NE(contents, nullptr);
    QTest::qWait(20);
    const QRect icon(contents->mapTo(bar, QPoint(0, 0)), contents->size());
    const QImage iconShot = bar->grab(icon).toImage();
    // The two bounds enclose the scheme's grey: 0x88 is 136, between 112 and 144. The lower one
    // rejects a dark glyph, the upper one a white glyph.
    EXPECT_GE(lightestPixel(iconShot), 0x70);
    EXPECT_LE(lightestPixel(iconShot), 0x90);

    // The contents panel.
    contents->click();
    // Opening is asynchronous. First the panel has to be on top of the host, then its slide has to
    // end, before its widgets are examined.
    ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<ReaderContentsPanel *>(topPanel()) != nullptr; }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([] { return !ReaderPanelHost::registered()->isAnimating(); }, 2000));
    auto *contentsPanel = qobject_cast<ReaderContentsPanel *>(topPanel());
    // Its pin, a picture drawn while the panel was still apart from the reader, is grey.
    const QImage pin = contentsPanel->sidebar()->pinButton()->icon().pixmap(20, 20).toImage();
    EXPECT_GE(lightestPixel(pin), 0x70);
    closeReaderPanel();
    // Closing takes time too. Waiting for null ensures the contents panel is out of the host
    // before the settings sheet is opened.
    ASSERT_TRUE(QTest::qWaitFor([] { return topPanel() == nullptr; }, 3000));

    // The reading settings sheet: a black body and grey labels.
    openReadingSettingsSheet();
    ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<ReadingSettingsSheet *>(topPanel()) != nullptr; }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([] { return !ReaderPanelHost::registered()->isAnimating(); }, 2000));
    auto *scroll = topPanel()->findChild<QScrollArea *>(QStringLiteral("ReadingSettingsScroll"));
    ASSERT_NE(scroll, nullptr);
    QWidget *frame = ReaderPanelHost::registered()->frame();
    // Grabs the frame and cuts out the viewport's rectangle, so the picture includes what the
    // widgets behind the viewport paint. It is a lambda because the same area is needed again
    // after the switch to light.
    const auto seenBody = [&] {
        return frame->grab(QRect(scroll->viewport()->mapTo(frame, QPoint(0, 0)), scroll->viewport()->size())).toImage();
    };
    const QImage body = seenBody();
    // Three pixels in from the bottom left corner, where bare ground is expected.
    EXPECT_EQ(QColor(body.pixel(3, body.height() - 3)), QColor(0, 0, 0));
    // Labels with a colour of their own keep it.
    auto expectPlainLabels = [&](const QColor &color) {
        // Counts the labels really compared; the check for more than zero stops the test from
        // passing when no label qualifies.
        int plain = 0;
        for (QLabel *label : scroll->widget()->findChildren<QLabel *>()) {
            if (!label->styleSheet().isEmpty())
                continue;
            ++plain;
            // The colour is read through the label's foreground role, the palette entry it draws
            // its text with, so no pixels are needed.
            EXPECT_EQ(label->palette().color(label->foregroundRole()), color) << label->text().toStdString();
        }
        EXPECT_GT(plain, 0);
    };
    expectPlainLabels(grey);

    // Leaving dark mode with the sheet open recolours it.
    setReaderDarkMode(false);
    // Delivers the palette and style changes that the switch queued before labels and body are
    // read again.
    QCoreApplication::processEvents();
    expectPlainLabels(QColor(0x09, 0x09, 0x0B));
    const QImage lightBody = seenBody();
    EXPECT_EQ(QColor(lightBody.pixel(3, lightBody.height() - 3)), QColor(0xFF, 0xFF, 0xFF));
}

// The most a pixel of the picture differs in lightness from the given ground.
int strongestContrast(const QImage &picture, const QColor &ground)
{
    // Takes the absolute difference, so light text on dark and dark text on light are measured
    // alike. White on black gives 255, and a picture that is wholly ground gives 0. Two hues of
    // equal lightness count as no contrast.
    int most = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            most = std::max(most, std::abs(picture.pixelColor(x, y).lightness() - ground.lightness()));
    return most;
}

// The application styled dark or light, the reading scheme dark or light: the search results
// stand on the panel's own ground, the one its title stands on, and their text and header glyphs
// stand out from it (an application-coloured list body made dark text on black).
TEST_F(ReaderThemeScopeTest, SearchResultsContrastWithTheirGroundInEveryThemePairing)
{
    const QPalette appWidePalette = QApplication::palette();
    const QString appWideSheet = qApp->styleSheet();
    // This test also replaces the current theme object, which is separate from the installed
    // palette and sheet, so three values have to be restored.
    const AppTheme appWideTheme = currentAppTheme();
    const auto restore = qScopeGuard([&] {
        qApp->setStyleSheet(appWideSheet);
        QApplication::setPalette(appWidePalette);
        setCurrentAppTheme(appWideTheme);
    });
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("search.txt"), 3, 20, QStringLiteral("q")));
    // The four combinations of application and reader brightness. The mixed pairs are the telling
    // ones: there a colour taken from the application instead of the reading scheme blends into
    // the ground or changes it.
    const struct {
        bool appDark;
        bool readerDark;
    } cases[] = { { true, false }, { true, true }, { false, true }, { false, false } };
    for (const auto &c : cases) {
        const std::string label = std::string("app ") + (c.appDark ? "dark" : "light") + ", reader "
                                  + (c.readerDark ? "dark" : "light");
        // As the root view styles the application.
        const AppTheme app = buildAppTheme(ThemeEnum::defaults, ThemeRadiusEnum::normal, c.appDark,
                                           buildTypeScale(QString(), false));
        // Two steps: one styles the widgets, the other changes what currentAppTheme() returns.
        // Both come before the screen is opened, so the reader is built under the pairing being
        // tested.
        installAppStyle(app);
        setCurrentAppTheme(app);
        setReaderDarkMode(c.readerDark);
        std::unique_ptr<ReaderScreen> screen = openScreen(book, 560, 800);
        ReaderThemeScope scope(screen.release());
        scope.resize(560, 800);
        scope.show();
        BookSearchPanel *panel = openBookSearchPanel();
        // Frame coordinates are used below, so the panel must have stopped moving first.
        ASSERT_TRUE(QTest::qWaitFor([] { return !ReaderPanelHost::registered()->isAnimating(); }, 3000)) << label;
        BookSearchState &state = ServiceLocator::instance().get<BookSearchState>();
        panel->queryField()->setText(QStringLiteral("q"));
        panel->submit();
        // The search finishes asynchronously; its state object, not the panel, tells when it is
        // done.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !state.isSearching(); }, 10000)) << label;
        // The loop below reads rows 0 to 2 without a bounds check of its own, so fewer than three
        // results must end the test here.
        ASSERT_GE(panel->rows().size(), 3) << label;
        QCoreApplication::processEvents();
        QWidget *frame = ReaderPanelHost::registered()->frame();
        ASSERT_NE(frame, nullptr);
        // One picture of the whole frame serves all checks of this pairing; each widget's area is
        // mapped into frame coordinates and cut from it.
        const QImage shot = frame->grab().toImage();
        const QColor ground = themeOf(panel).colors.background;
        // Four pixels below the panel's top edge at mid-width, a point in the margin above the
        // header's content.
        const QPoint headerMargin = panel->mapTo(frame, QPoint(panel->width() / 2, 4));
        // Colours are compared as their hex names, so a failure prints readable values such as
        // #000000.
        EXPECT_EQ(shot.pixelColor(headerMargin).name().toStdString(), ground.name().toStdString()) << label;
        const auto region = [&](QWidget *w) { return QRect(w->mapTo(frame, QPoint(0, 0)), w->size()); };
        const QRect options = region(panel->optionsButton());
        // A lightness gap of at least 90 out of 255 is required. The grey 0x88 on black gives 136,
        // and 0x09090B on white gives 245.
        EXPECT_GE(strongestContrast(shot.copy(options), ground), 90) << label << ": the options glyph";
        for (int i = 0; i < 3; ++i) {
            SearchResultRow *row = panel->rows()[i];
            const QRect box = region(row);
            // The row's right end, past its text, shows its ground.
            const QColor rowGround = shot.pixelColor(box.right() - 4, box.center().y());
            // A row that painted an application-coloured body would differ from the panel's ground
            // here, even if its text were readable.
            EXPECT_EQ(rowGround.name().toStdString(), ground.name().toStdString()) << label << ", row " << i;
            for (QLabel *text : row->findChildren<QLabel *>())
                EXPECT_GE(strongestContrast(shot.copy(region(text)), rowGround), 90)
                    << label << ", row " << i << ": " << text->text().left(40).toStdString();
            // The match keeps its blue.
            QLabel *snippetLabel = nullptr;
            // A row's labels are told apart by text: the one that differs from the title is taken
            // as the snippet, and the last such label wins.
            for (QLabel *text : row->findChildren<QLabel *>())
                if (text->text() != row->titleText())
                    snippetLabel = text;
            ASSERT_NE(snippetLabel, nullptr);
            const QImage snippet = shot.copy(region(snippetLabel));
            bool blue = false;
            // Blue minus red is 0 for neutral greys and 2 for 0x09090B, so ordinary text cannot
            // exceed 120; a clearly blue pixel can. Both loops stop at the first hit.
            for (int y = 0; y < snippet.height() && !blue; ++y)
                for (int x = 0; x < snippet.width() && !blue; ++x)
                    blue = snippet.pixelColor(x, y).blue() - snippet.pixelColor(x, y).red() > 120;
            EXPECT_TRUE(blue) << label << ", row " << i;
        }
        // The panel is closed and gone before this round's scope is destroyed, so the next pairing
        // starts with an empty host.
        closeReaderPanel();
        ASSERT_TRUE(QTest::qWaitFor([] { return topPanel() == nullptr; }, 3000)) << label;
    }
}

TEST_F(ReaderThemeScopeTest, TheSchemeImageIsPaintedBehindThePage)
{
    // Starts from the built-in light scheme and replaces its image address, leaving the background
    // colour as it was. That colour is what would show if the picture were not painted.
    ReaderColorSchemaEntry paper = builtinLightColorSchema();
    paper.backgroundImageUrl = BgImageManager::builtinBackgroundImages().at(1); // a dark grey picture
    updateReaderConfig([&](const ReaderConfig &c) {
        ReaderConfig next = c;
        next.lightColorSchema = paper;
        return next;
    });
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("image.txt"), 2, 30, QStringLiteral("i")));
    std::unique_ptr<ReaderScreen> screen = openScreen(book);
    // The picture is loaded in the background after the screen opens, so the test waits for it and
    // then gives the page time to repaint.
    ASSERT_TRUE(QTest::qWaitFor([] { return !schemeImages().lightImage.isNull(); }, 10000));
    QTest::qWait(50);
    const QImage shot = screen->grab().toImage();
    // A point near the bottom left corner. White has lightness 255, so the bound of 100 tells the
    // dark picture from the plain background. The screen is grabbed directly here, without a theme
    // scope.
    const QColor corner(shot.pixel(3, shot.height() - 3));
    EXPECT_LT(corner.lightness(), 100) << "the white background colour shows instead of the picture";
}

} // namespace
