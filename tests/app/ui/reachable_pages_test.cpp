// Every route of the router and every section of the settings menu opens a real page, in both
// window classes: the wide window (settings in a dialog) and the narrow one (the profile tab).
#include "app/bootstrap/bootstrap.h"
#include "app/core/build_info.h"
#include "app/core/app_folders.h"
#include "app/core/service_locator.h"
#include "app/router/app_router.h"
#include "app/router/route_args.h"
#include "app/ui/app_main.h"
#include "app/ui/app_root_view.h"
#include "app/ui/main_window.h"
#include "i18n/locale_settings.h"
#include "book/import/book_importer.h"
#include "book/import/database_import_library.h"
#include "data/database/dao/book_dao.h"
#include "i18n/paired_text.h"
#include "settings/app_settings.h"
#include "theme/kit_theme.h"
#include "settings/ui/profile_pages.h"
#include "settings/ui/settings_dialog.h"
#include "support/loopback_http.h"
#include "support/test_env.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/elided_label.h"
#include "view/widgets/settings_tiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the global namespace
// beside QString; inside the unnamed one below it would not be used.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Brings the widgets to rest without a running event loop. Deferred deletes are sent by hand
// because processEvents does not deliver them at this level, and several rounds are made because
// handling one event can post others. It does not wait for timers or animations to end.
void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// The names the stand-in pages carry (the router's and the settings dialog's).
bool isPlaceholder(const QWidget *w)
{
    return w->objectName() == QLatin1String("PlaceholderPage")
        || w->objectName() == QLatin1String("SettingsSectionPlaceholder");
}

// A stand-in page shown anywhere in the window, named for the failure message.
QString shownPlaceholder(const QWidget *window)
{
    // A widget under a hidden parent is not visible either, so pages kept hidden do not count. An
    // empty result means none was found; callers compare with QString() so that a failure prints
    // the name.
    for (const QWidget *w : window->findChildren<QWidget *>())
        if (isPlaceholder(w) && w->isVisible())
            return w->objectName();
    return QString();
}

// Whether a widget of that class shows in the window.
bool showsPageOf(const QWidget *window, const char *className)
{
    // The class name must match exactly, so a subclass does not count. Renaming a page class
    // breaks the callers' tables at run time, not at compile time.
    for (const QWidget *w : window->findChildren<QWidget *>())
        if (w->isVisible() && qstrcmp(w->metaObject()->className(), className) == 0)
            return true;
    return false;
}

// Shares one program start among all tests, since the router and services are process-wide, while
// each test opens its own window. What a test leaves in the router is undone in TearDown;
// persisted settings such as theme and language are not, so tests set or restore those themselves.
class ReachablePages : public ::testing::Test {
protected:
    // One start as the program makes it, on a fresh data home.
    static void SetUpTestSuite()
    {
        // Set before the start-up steps run, so that they work on the fresh folder and not on the
        // user's own data.
        qputenv("XDG_DATA_HOME", testenv::makeTempDir(QStringLiteral("xdg")).toUtf8());
        runBootstrap(startupSteps(), [] {
            followLocaleSetting();
            installAppViews();
        });
        setChineseInterface(false);
    }
    void TearDown() override
    {
        // Dialogs go first, then the pushed pages, and the window last, while the router still has
        // it to work on. The pointer is empty if the test opened no window or has already dropped
        // it.
        if (window)
            closeAllDialogs(window->rootView());
        while (appRouter().maybePop()) {
        }
        window.reset();
        settle();
    }
    MainWindow &showWindow(int width, int height)
    {
        // Assignment builds the new window before it destroys an old one, and both would sit on
        // the same router. A test that opens a second window therefore resets the first
        // beforehand.
        window = std::make_unique<MainWindow>(appRouter());
        // A release window keeps 600 px at least; a narrow one is what a window manager that
        // ignores that (or a phone-sized screen) gives.
        window->setMinimumSize(0, 0);
        window->resize(width, height);
        window->show();
        // The window must really be on screen, because the checks rely on isVisible and
        // visibleRegion.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        return *window;
    }
    std::unique_ptr<MainWindow> window;
};

// EXPECT is used because ASSERT needs a function returning void. Every call takes a new temp
// folder, and the file is flushed and closed as f is destroyed on return.
QString writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = testenv::makeTempDir() + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

QString writePdf()
{
    const QString path = testenv::makeTempDir() + QStringLiteral("/route.pdf");
    QPdfWriter writer(path);
    // Declared after the writer and so destroyed before it: the painter ends the page first, and
    // the PDF is complete by the time the caller imports it.
    QPainter painter(&writer);
    painter.drawText(100, 100, QStringLiteral("A page"));
    return path;
}

// Imports a file and waits, then reads the stored row back, so the entry carries the id the
// database gave it. A failed import looks up an empty id, fails the checks and yields an empty
// entry instead of crashing.
BookEntry importedBook(const QString &path)
{
    const ImportResult result = importBookFileAndWait(path, std::nullopt, DatabaseImportLibrary::fromServiceLocator());
    EXPECT_TRUE(result.book) << result.error.value_or(QString()).toStdString();
    std::optional<BookDetail> detail;
    // The callback is expected to run during listen, as detail is checked right after it. The
    // subscription is declared after detail, so it is destroyed first and the captured reference
    // outlives it.
    Subscription s = ServiceLocator::instance().get<BookDao>().getBookById(result.book ? result.book->id.value_or(QString()) : QString())
                         .listen([&](const std::optional<BookDetail> &d) { detail = d; });
    EXPECT_TRUE(detail);
    return detail ? detail->book : BookEntry {};
}

TEST_F(ReachablePages, EveryRouteOfTheRouterOpensARealPageInBothWindowClasses)
{
    using namespace routes;
    // Three numbered headings with 20 lines of body each give the text importer chapters to find.
    QByteArray text;
    for (int i = 1; i <= 3; ++i)
        text += QStringLiteral("第%1章 开始\n").arg(i).toUtf8() + QByteArray("这是正文。\n").repeated(20);
    const BookEntry txt = importedBook(writeFile(QStringLiteral("route.txt"), text));
    const BookEntry pdf = importedBook(writePdf());
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QDir().mkpath(AppFolders::current().cache() + QStringLiteral("/share"));
    const QString share = AppFolders::current().cache() + QStringLiteral("/share/share.png");
    ASSERT_TRUE(picture.save(share));

    // The arguments each route is opened with; the two start pages are there from the start.
    const QHash<QString, std::any> args {
        { HomeRoute, {} }, { BookshelfRoute, {} }, { StatisticsRoute, {} }, { AiChatRoute, {} }, { NotesSmall, {} },
        { NotesRoute, {} }, { WifiTransferRoute, WifiTransferRouteArgs {} }, { SettingSmallRoute, {} },
        { NotesBookRoute, NotesBookRouteArgs { .bookId = txt.id } }, { SecurityRoute, {} }, { TxtChapterRuleRoute, {} },
        { StoreManageRoute, {} }, { AboutRoute, {} }, { TtsEngineRoute, {} }, { SyncRoute, {} }, { LogRoute, {} },
        { LaboratoryRoute, {} }, { ThemeRoute, {} }, { AiSettingRoute, {} }, { AdvancedSettingRoute, {} },
        { IndexRoute, {} }, { ReaderRoute, ReaderRouteArgs { .book = txt } }, { AiReaderRoute, {} },
        { PdfReaderRoute, PdfReaderRouteArgs { .book = pdf } }, { ListenRoute, {} },
        { PreviewImageRoute, PreviewImageRouteArgs { .path = share } },
    };
    // A route added to the router without an entry above stops the test here, before it could be
    // pushed with empty arguments it may not accept.
    const QList<RouteDefinition> table = buildRouteTable();
    for (const RouteDefinition &route : table)
        ASSERT_TRUE(args.contains(route.name)) << "a route the test does not open: " << route.name.toStdString();

    for (const QSize size : { QSize(1000, 700), QSize(500, 800) }) {
        SCOPED_TRACE(size.width());
        MainWindow &w = showWindow(size.width(), size.height());
        EXPECT_EQ(appRouter().currentPageName(), HomeRoute);
        EXPECT_EQ(shownPlaceholder(&w), QString());
        for (const RouteDefinition &route : table) {
            // The start pages are already open when the window appears, so pushing them would only
            // stack a second copy.
            if (route.initial)
                continue;
            SCOPED_TRACE(route.name.toStdString());
            ASSERT_TRUE(appRouter().push(route.name, args.value(route.name)));
            settle();
            EXPECT_TRUE(appRouter().isRouteActive(route.name));
            EXPECT_EQ(shownPlaceholder(&w), QString());
            // Returns to the start state before the next route: dialogs, then pushed pages, then
            // the shell's own stack. Otherwise a page left over could satisfy or spoil the next
            // check.
            closeAllDialogs(w.rootView());
            while (appRouter().maybePop()) {
            }
            appRouter().popShellToFirst();
            settle();
        }
        closeAllDialogs(w.rootView());
        // Dropped here so that the next size starts without the old window on the shared router.
        window.reset();
        settle();
    }
}

// The texts of the window drawn in (about) the colour behind them: a text label whose visible
// part holds no pixel that stands out from the most common colour there.
QStringList unreadableTexts(QWidget *window)
{
    // Without an alpha channel two pixels of the same colour compare equal as plain numbers.
    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double ratio = shot.devicePixelRatio();
    QStringList out;
    // Under an open dialog only the dialog is seen.
    const QList<DialogOverlay *> dialogs = DialogOverlay::openOn(window);
    // The last dialog in the list is taken as the topmost; labels beneath it may be dimmed and
    // would be reported wrongly.
    const QWidget *seen = dialogs.isEmpty() ? window : dialogs.last();
    for (QWidget *w : seen->findChildren<QWidget *>()) {
        QString text;
        // A label showing a picture is skipped, as its pixels say nothing about text. For an
        // elided label the shortened text counts, since that is what is drawn.
        if (auto *label = qobject_cast<QLabel *>(w); label && label->pixmap().isNull())
            text = label->text();
        else if (auto *elided = qobject_cast<ElidedLabel *>(w))
            text = elided->shownText();
        if (text.trimmed().isEmpty() || !w->isVisible() || w->width() < 4 || w->height() < 4)
            continue;
        // Clipping by parents is taken into account: a label scrolled out of view has an empty
        // region and is skipped, and one half scrolled out is judged by the visible part.
        const QRect visible = w->visibleRegion().boundingRect();
        if (visible.width() < 4 || visible.height() < 4)
            continue;
        // Widget geometry is in logical pixels, the screenshot in device pixels. With a ratio of
        // 2, a label at 10,20 sized 50x16 covers 20,40 sized 100x32. Cutting to the image keeps
        // pixel() in range.
        const QRect area = QRect(visible.topLeft() * ratio + w->mapTo(window, QPoint(0, 0)) * ratio, visible.size() * ratio)
                               .intersected(shot.rect());
        QHash<QRgb, int> counts;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                ++counts[shot.pixel(x, y)];
        if (counts.isEmpty())
            continue;
        // The most frequent colour is taken as the background, since glyphs cover less of a label
        // than the space around them.
        QRgb common = 0;
        int most = -1;
        for (auto it = counts.begin(); it != counts.end(); ++it)
            if (it.value() > most) {
                most = it.value();
                common = it.key();
            }
        int contrast = 0;
        // Contrast is the largest sum of the three channel differences, from 0 to 765. Text
        // #303030 on #202020 gives 3 x 16 = 48 and is reported; #E0E0E0 on #202020 gives 3 x 192 =
        // 576 and passes.
        for (auto it = counts.begin(); it != counts.end(); ++it)
            contrast = std::max(contrast, std::abs(qRed(it.key()) - qRed(common)) + std::abs(qGreen(it.key()) - qGreen(common))
                                              + std::abs(qBlue(it.key()) - qBlue(common)));
        if (contrast < 60)
            out << QStringLiteral("%1 \"%2\" at %3,%4 %5x%6 contrast %7")
                       .arg(QLatin1String(w->metaObject()->className()), text.left(40))
                       .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height()).arg(contrast);
    }
    return out;
}

// Page transitions slide the page in: the texts are read once the window has settled, or
// after 3 s at most.
void expectReadable(QWidget *window, const char *when)
{
    QStringList unreadable;
    // Each poll overwrites the list, so after a timeout it holds the labels still unreadable at
    // the last look, and the comparison below prints them one per line.
    testenv::waitUntil([&] { return (unreadable = unreadableTexts(window)).isEmpty(); }, 3000);
    EXPECT_EQ(unreadable.join(u'\n').toStdString(), "") << when;
}

// Goes through the persisted setting, as a user's choice does, so listeners have to react by
// themselves. The value outlasts the test.
void setDark(bool dark)
{
    themeModeSetting().setPersistedSetting(dark ? ThemeMode::dark : ThemeMode::light);
    settle();
}

// Switches light, dark and light again while a page stays open. A page that read its colours only
// when it was built keeps the old ones and fails the contrast check.
TEST_F(ReachablePages, EveryPageFollowsAThemeChangeAtOnce)
{
    using namespace routes;
    // The starting theme is set explicitly, because the setting may hold what an earlier test
    // left.
    setDark(false);
    MainWindow &w = showWindow(1000, 700);
    const QStringList pages { HomeRoute,     BookshelfRoute, StatisticsRoute, NotesRoute,  SecurityRoute,
                              TxtChapterRuleRoute, StoreManageRoute, AboutRoute, TtsEngineRoute, SyncRoute,
                              LogRoute,      ThemeRoute,     AiSettingRoute,  AdvancedSettingRoute, AiChatRoute };
    for (const QString &route : pages) {
        SCOPED_TRACE(route.toStdString());
        if (route != HomeRoute)
            ASSERT_TRUE(appRouter().push(route));
        settle();
        expectReadable(&w, "light");
        setDark(true);
        expectReadable(&w, "switched to dark");
        // Progress bars (the home page's goals) keep a track that stands out from the card.
        for (QProgressBar *bar : w.findChildren<QProgressBar *>()) {
            if (!bar->isVisible())
                continue;
            const QImage track = bar->grab().toImage();
            const QColor card = currentAppTheme().colors.card;
            // Samples near the right end at mid-height, where a bar that is not almost full shows
            // its bare track. With a card lightness of 30, the track must be at least 43 or at
            // most 17.
            const QColor middle = track.pixelColor(track.width() - 2, track.height() / 2);
            EXPECT_GT(std::abs(middle.lightness() - card.lightness()), 12) << "a bar's track in dark";
        }
        setDark(false);
        expectReadable(&w, "back to light");
        while (appRouter().maybePop()) {
        }
        appRouter().popShellToFirst();
        settle();
    }
    // The settings dialog, each of its sections.
    openSettingsDialog(w.rootView());
    settle();
    auto *dialog = w.findChild<SettingsDialogPage *>();
    ASSERT_TRUE(dialog);
    for (int i = 0; i < dialog->menuItems().size(); ++i) {
        // The entries are fetched again at each use, since choosing one rebuilds the menu and
        // would leave a stored pointer dangling.
        QTest::mouseClick(dialog->menuItems()[i], Qt::LeftButton);
        settle();
        SCOPED_TRACE(dialog->menuItems()[i]->label().toStdString());
        setDark(true);
        expectReadable(&w, "switched to dark");
        setDark(false);
        expectReadable(&w, "back to light");
    }
}

// Changes the language under an open dialog and checks the menu, the chosen section and the
// section's page. The same dialog object has to survive, as the pointer to it is used throughout.
TEST_F(ReachablePages, TheOpenSettingsDialogFollowsALanguageChangeAtOnce)
{
    MainWindow &w = showWindow(1000, 700);
    openSettingsDialog(w.rootView());
    settle();
    auto *dialog = w.findChild<SettingsDialogPage *>();
    ASSERT_TRUE(dialog);
    // Any section could serve; choosing one explicitly lets the test see that the choice survives
    // the rebuild.
    dialog->select(SettingPageType::storeManage);
    settle();
    // English comes last, so the locale setting is left on English for the tests that follow.
    for (const bool chinese : { true, false }) {
        localeSetting().setPersistedSetting(chinese ? LocaleType::zh_CN : LocaleType::en);
        settle();
        // A second dialog page would mean the old one was left behind when the texts were renewed.
        ASSERT_EQ(w.findChildren<SettingsDialogPage *>().size(), 1);
        QStringList shown, wanted;
        for (SidebarItem *item : dialog->menuItems())
            shown << item->label();
        // The expected titles are computed after the switch, so they are in the new language.
        // Debug-only sections are expected in development builds alone, and the comparison covers
        // order too.
        for (SettingPageType type : enumValues<SettingPageType>())
            if (!settingPageDebugOnly(type) || isDevelopmentBuild)
                wanted << settingPageTitle(type);
        EXPECT_EQ(shown, wanted);
        EXPECT_EQ(dialog->current(), SettingPageType::storeManage);
        // The section's page speaks the new language too.
        QStringList texts;
        // Both label classes are searched because a title may be drawn by either; text() gives the
        // full wording even where the display is shortened.
        for (QLabel *label : dialog->currentSectionPage()->findChildren<QLabel *>())
            texts << label->text();
        for (ElidedLabel *label : dialog->currentSectionPage()->findChildren<ElidedLabel *>())
            texts << label->text();
        EXPECT_TRUE(texts.contains(settingPageTitle(SettingPageType::storeManage))) << texts.join(u'|').toStdString();
    }
}

TEST_F(ReachablePages, EverySectionOfTheWideSettingsDialogOpensItsPage)
{
    struct Row {
        SettingPageType type;
        const char *page;
    };
    // The rows follow the menu's order, as they are matched by index below. The laboratory section
    // belongs between security and advanced, which is why the last two are appended after the
    // build check.
    QList<Row> rows {
        { SettingPageType::theme, "AppearancePage" },       { SettingPageType::sync, "SyncPage" },
        { SettingPageType::ai, "AiSettingPage" },           { SettingPageType::ttsEngine, "TtsEnginePage" },
        { SettingPageType::txtRule, "TxtRulesPage" },       { SettingPageType::storeManage, "StoragePage" },
        { SettingPageType::security, "PrivacySettingsPage" },
    };
    if (isDevelopmentBuild)
        rows.append({ SettingPageType::laboratory, "LaboratoryPage" });
    rows.append({ { SettingPageType::advanced, "MoreSettingsPage" }, { SettingPageType::about, "AboutPage" } });

    MainWindow &w = showWindow(1000, 700);
    openSettingsDialog(w.rootView());
    settle();
    auto *dialog = w.findChild<SettingsDialogPage *>();
    ASSERT_TRUE(dialog);
    // Stops on a section missing from the table and keeps the index below in range: 9 rows, or 10
    // in a development build.
    ASSERT_EQ(dialog->menuItems().size(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const QString title = settingPageTitle(rows[i].type);
        SCOPED_TRACE(title.toStdString());
        // The menu is built anew on each choice: take its entry afresh.
        SidebarItem *item = dialog->menuItems()[i];
        EXPECT_EQ(item->label(), title);
        QTest::mouseClick(item, Qt::LeftButton);
        settle();
        EXPECT_EQ(dialog->current(), rows[i].type);
        EXPECT_EQ(shownPlaceholder(&w), QString());
        // The search is limited to the dialog, so a page of that class in the window behind it
        // does not count.
        EXPECT_TRUE(showsPageOf(dialog, rows[i].page)) << rows[i].page;
    }
}

// Clicks each tile of the narrow profile tab, checks the route and page it opens, and returns by
// the page's own back button. The tab stays beneath, so one tab object serves all rows.
TEST_F(ReachablePages, EveryTileOfTheNarrowProfileTabOpensItsPage)
{
    struct Row {
        QString title;
        QString route;
        const char *page;
    };
    const std::shared_ptr<const Translations> tr = currentTranslations();
    using namespace routes;
    QList<Row> rows {
        { tr->keyText("ai_title"), AiSettingRoute, "AiSettingPage" },
        { tr->keyText("settings_notes_title"), NotesSmall, "NotesPage" },
        { tr->keyText("theme_title"), ThemeRoute, "AppearancePage" },
        { tr->keyText("security_title"), SecurityRoute, "PrivacySettingsPage" },
        { tr->keyText("sync_title"), SyncRoute, "SyncPage" },
        { tr->keyText("storage_title"), StoreManageRoute, "StoragePage" },
        { tr->keyText("tts_engine_title"), TtsEngineRoute, "TtsEnginePage" },
        { tr->keyText("settings_txt_rule_title"), TxtChapterRuleRoute, "TxtRulesPage" },
        { tr->keyText("more_settings_title"), AdvancedSettingRoute, "MoreSettingsPage" },
    };
    if (isDevelopmentBuild)
        rows.append({ tr->keyText("settings_laboratory_title"), LaboratoryRoute, "LaboratoryPage" });
    rows.append({ tr->keyText("about_title"), AboutRoute, "AboutPage" });

    MainWindow &w = showWindow(500, 800);
    appRouter().push(SettingSmallRoute);
    settle();
    auto *tab = w.findChild<ProfileTabPage *>();
    ASSERT_TRUE(tab);
    // Tiles are looked up by title, so order does not matter here; the count alone reveals a tile
    // missing from the table. It is 10, or 11 in a development build.
    ASSERT_EQ(tab->tiles().size(), rows.size());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.title.toStdString());
        SettingTile *tile = tab->tile(row.title);
        ASSERT_TRUE(tile);
        QTest::mouseClick(tile, Qt::LeftButton);
        settle();
        EXPECT_EQ(appRouter().currentPageName(), row.route);
        EXPECT_EQ(shownPlaceholder(&w), QString());
        EXPECT_TRUE(showsPageOf(&w, row.page)) << row.page;
        // Its header's back button leads back to the tab (there is no other way on a narrow window).
        QPushButton *back = nullptr;
        // Polls because the page may still be sliding in. The button is known by its text, which
        // is the icon's name; if several are visible, the last one found is used.
        testenv::waitUntil([&] {
            for (QPushButton *b : w.findChildren<QPushButton *>())
                if (b->isVisible() && b->text() == QLatin1String("arrow_back"))
                    back = b;
            return back != nullptr;
        }, 3000);
        ASSERT_TRUE(back) << "no back button";
        QTest::mouseClick(back, Qt::LeftButton);
        settle();
        EXPECT_EQ(appRouter().currentPageName(), SettingSmallRoute);
        // Runs only if the back button did not lead to the tab: the failure is already recorded,
        // and popping the rest lets the next row start from the right place.
        while (appRouter().currentPageName() != SettingSmallRoute && appRouter().maybePop()) {
        }
        settle();
    }
}

} // namespace
