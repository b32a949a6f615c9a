/*
 * Opens a real book on a reader screen, changes settings through the settings sheet, and checks
 * what the open book does in response. A choice in the sheet writes a setting, the reader then
 * decides between a new layout and a repaint, and the tests read that decision from the log and
 * the result from the page data. Layouts and panels finish later than the click, so the steps wait
 * on conditions and let the book settle before the next change. Config, services and interface
 * language are global and are set up and put back around each test.
 */
#include "app/core/service_locator.h"
#include "i18n/paired_text.h"
#include "layout/page/page_navigation.h"
#include "view/page/reader/config/reader_text_style.h"
#include "theme/ui/font_settings_page.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/screen_awake.h"
#include "view/page/reader/ui/reader_panel_host.h"
#include "view/page/reader/ui/reader_route_page.h"
#include "view/page/reader/ui/reader_screen.h"
#include "view/page/reader/ui/reader_top_bar.h"
#include "view/page/reader/ui/reading_settings_sheet.h"
#include "view/page/reader/ui/setting_rows.h"

#include "reader_fixture.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace readertest;

namespace {

class SettingsRelayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
        // The tests find rows and menu entries by their English labels, so the interface has to be
        // in English before a sheet is built.
        setChineseInterface(false);
    }
    void TearDown() override
    {
        setChineseInterface(true);
        // Runs a delayed progress save now, while the services it may need are still there; the
        // reset comes next.
        readingProgressDebouncer().flush();
        ServiceLocator::instance().reset();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
    }
};

// These strings are compared with log messages, so a change to the wording in the reader has to be
// made here as well. The flag at the end tells a new layout (true) from a mere repaint (false).
const QString kRelayout = QStringLiteral("是否需要重新排版：true");
const QString kRepaintOnly = QStringLiteral("是否需要重新排版：false");
// The layout manager's record of a section paginated for a refresh of the open pages.
const QString kRefreshLayout = QStringLiteral("触发描述: refreshAll");

int refreshLayouts(const testenv::LogCapture &logs)
{
    int n = 0;
    for (const QString &m : logs.messages())
        n += m.contains(kRefreshLayout) ? 1 : 0;
    return n;
}

// Picks an entry the way a user does, by opening the menu and triggering the action with that
// label. The fatal checks end this function but not the test that called it, so a caller goes on
// after a missing entry. They also require the return type to be void.
void choose(SettingSelectRow *row, const QString &label)
{
    row->valueButton()->click();
    ASSERT_TRUE(row->menu());
    for (QAction *a : row->menu()->actions())
        if (a->text() == label) {
            a->trigger();
            return;
        }
    FAIL() << "no entry " << label.toStdString();
}

// Paragraphs of 345 characters: 10 lines of 34 at the default size on an 800-wide window, 11
// of 33 a size up, so one step changes the page count.
QString writeLongParagraphBook()
{
    const QString sentence = QStringLiteral("春风又绿江南岸明月何时照我还山重水复疑无路柳暗花明又一村。"); // 23
    QString paragraph = QStringLiteral("　　");
    for (int i = 0; i < 15; ++i)
        paragraph += sentence;
    QString text;
    // Each chapter is a title line and 40 equal paragraphs, so a small change per paragraph adds
    // up: one more line in each makes 40 more lines in the chapter.
    for (int c = 1; c <= 2; ++c) {
        text += QStringLiteral("第%1章 长段\n").arg(c);
        for (int p = 0; p < 40; ++p)
            text += paragraph + QLatin1Char('\n');
    }
    const QString path = testenv::makeTempDir(QStringLiteral("books")) + QStringLiteral("/relayout.txt");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    // The file is closed, and its buffer written out, when it goes out of scope here, before the
    // caller imports the book.
    return path;
}

// Gives the newest panel if it is a settings sheet, and null if there is no host, no panel or a
// different panel on top. That makes it usable as a wait condition while the sheet is still on its
// way.
ReadingSettingsSheet *shownSheet()
{
    ReaderPanelHost *host = ReaderPanelHost::registered();
    if (!host || host->panels().isEmpty())
        return nullptr;
    return qobject_cast<ReadingSettingsSheet *>(host->panels().last().data());
}

TEST_F(SettingsRelayoutTest, SheetChangesLayTheOpenBookOutAgainOrOnlyRepaint)
{
    const BookEntry book = importBook(writeLongParagraphBook());
    auto screen = openScreen(book);
    ReaderController &controller = openController();
    // The page shows and no layout of it is pending or running.
    auto settled = [&] {
        return QTest::qWaitFor([&] {
            // Fetched again at each poll, since a new layout may replace the page data. The
            // pending repaint is checked as well because between a change and the layout it leads
            // to nothing is running yet, and the book would look settled.
            PageDataPtr d = controller.currentPageData();
            BookSectionPtr section = controller.currentSection();
            return d && d->status == PageDataStatus::success && d->page && section && !section->isLayouting
                   && !controller.pageCache()->repaintDebouncer.isPending();
        });
    };
    ASSERT_TRUE(settled());
    const int pagesBefore = controller.currentPageData()->pageCount;

    // The top bar's settings button opens the sheet in the panel host and hides the bars.
    readerMenuVisible().set(true);
    QToolButton *settings = screen->readerIndex()->routePage()->topBar()->button(QStringLiteral("settings"));
    ASSERT_TRUE(settings);
    settings->click();
    ReadingSettingsSheet *sheet = nullptr;
    // Assigns and tests in one go, so the sheet that ended the wait is the one used afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = shownSheet()) != nullptr; }));
    EXPECT_FALSE(readerMenuVisible().value());
    // The rows found in this list are used through all the steps below, which relies on the sheet
    // staying open.
    const QList<QWidget *> entries = sheet->entries();
    auto stepper = [&](const QString &label) -> SettingStepperRow * {
        for (QWidget *w : entries)
            if (auto *s = qobject_cast<SettingStepperRow *>(w); s && s->label() == label)
                return s; // the first of that label
        return nullptr;
    };
    auto selectRow = [&](const QString &title) -> SettingSelectRow * {
        for (QWidget *w : entries)
            if (auto *s = qobject_cast<SettingSelectRow *>(w); s && s->title() == title)
                return s;
        return nullptr;
    };

    {
        // Created before the click, because it has to catch the line the change itself writes.
        testenv::LogCapture logs;
        SettingStepperRow *font = stepper(QStringLiteral("Font Size"));
        ASSERT_TRUE(font);
        font->plusButton()->click();
        EXPECT_EQ(readReaderConfigState().fontSize, 23.0);
        EXPECT_TRUE(logs.contains(kRelayout));
        // The page count alone could be that of a layout still in progress, so the status must be
        // success too.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            PageDataPtr d = controller.currentPageData();
            return d && d->status == PageDataStatus::success && d->pageCount != pagesBefore;
        }))
            << pagesBefore;
        EXPECT_GE(refreshLayouts(logs), 1);
    }
    struct Step {
        const char *row;
        const char *choice;
        bool relayout;
        bool repaint;
    };
    // The order matters, since each step starts from the choice the last one left. Leaving Scroll
    // for Cover needs a new layout, while Cover to Slide is just a repaint; likewise Page in
    // Chapter to Page in Book lays out again, and Page in Book to its percent form does not.
    const Step steps[] = {
        { "Page Turn Animation", "Scroll", true, true },
        { "Page Turn Animation", "Cover", true, true },
        { "Page Turn Animation", "Slide", false, true },
        { "Footer Right", "Page in Chapter", false, false }, // the checked item: the same value again
        { "Footer Right", "Page in Book", true, true },
        { "Footer Right", "Page in Book Percent", false, true },
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.row) + " -> " + s.choice);
        // Waiting before the new capture keeps layout messages of the previous step out of this
        // step's count.
        ASSERT_TRUE(settled());
        testenv::LogCapture logs;
        SettingSelectRow *row = selectRow(QString::fromUtf8(s.row));
        ASSERT_TRUE(row);
        choose(row, QString::fromUtf8(s.choice));
        EXPECT_EQ(row->valueText(), QString::fromUtf8(s.choice));
        EXPECT_EQ(logs.contains(kRelayout), s.relayout);
        // A step with a new layout also has `repaint` set, but logs the true line instead. So the
        // false line is expected for a repaint alone, and neither line when the value did not
        // change.
        EXPECT_EQ(logs.contains(kRepaintOnly), s.repaint && !s.relayout);
        if (s.relayout) {
            // The decision is logged during the choice, but the layout itself follows later and
            // has to be waited for.
            ASSERT_TRUE(QTest::qWaitFor([&] { return refreshLayouts(logs) >= 1; }));
        } else {
            QTest::qWait(100); // a layout started by mistake would log meanwhile
            EXPECT_EQ(refreshLayouts(logs), 0);
        }
    }
}

TEST_F(SettingsRelayoutTest, NeverSleepTakesEffectWhileTheBookIsOpenAndTheCheckedEntryWritesNothing)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("awake.txt"), 2, 5, QStringLiteral("a")));
    auto screen = openScreen(book);
    ASSERT_TRUE(ScreenAwakeController::instance().isActive());
    // Opening the book may have switched the wake lock on. Clearing it by hand means that a later
    // true can be put down to the setting.
    disableWakelock();
    openReadingSettingsSheet();
    ReadingSettingsSheet *sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = shownSheet()) != nullptr; }));
    SettingSelectRow *row = nullptr;
    for (QWidget *w : sheet->entries())
        if (auto *s = qobject_cast<SettingSelectRow *>(w); s && s->title() == QStringLiteral("Screen Timeout"))
            row = s;
    ASSERT_TRUE(row);

    int writes = 0;
    // The row is the context object, so the connection ends with it.
    QObject::connect(&screenTimeoutTypeSetting(), &SettingEntryBase::changed, row, [&] { ++writes; });
    choose(row, QStringLiteral("System Default")); // the checked entry
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(isWakelockOn());

    choose(row, QStringLiteral("Never Sleep"));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(readSetting(screenTimeoutTypeSetting()), ScreenTimeoutType::never);
    EXPECT_TRUE(isWakelockOn()); // at once, without reopening the book
    // Never Sleep holds the lock without a time limit, so no timer runs; the 10 Minutes choice
    // below does start one.
    EXPECT_FALSE(ScreenAwakeController::instance().isTimerRunning());
    // Never Sleep is the checked entry by now, so the count stays at 1.
    choose(row, QStringLiteral("Never Sleep"));
    EXPECT_EQ(writes, 1);

    choose(row, QStringLiteral("10 Minutes"));
    EXPECT_EQ(writes, 2);
    EXPECT_TRUE(ScreenAwakeController::instance().isTimerRunning());
    // The screen is closed first and the wake lock cleared after it, so the lock is off for the
    // tests that follow.
    screen.reset();
    disableWakelock();
}

TEST_F(SettingsRelayoutTest, TheFontsRowOpensTheFontPageAndNamesTheChosenFont)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("fonts.txt"), 2, 5, QStringLiteral("f")));
    auto screen = openScreen(book);
    openReadingSettingsSheet();
    ReadingSettingsSheet *sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = shownSheet()) != nullptr; }));
    // The Fonts row is looked up by position, the third entry, and its title is checked below.
    // value() gives null for an index out of range, so a shorter list fails at the assertion
    // instead of crashing.
    auto *fonts = qobject_cast<SettingSelectRow *>(sheet->entries().value(2));
    ASSERT_TRUE(fonts);
    EXPECT_EQ(fonts->title(), QStringLiteral("Fonts"));
    // No font, the `_system` id and an id that matches no font all have to show the same text, so
    // a stored font that is gone does not leave a raw id in the row.
    for (const std::optional<QString> &id : { std::optional<QString>(), std::optional<QString>(QStringLiteral("_system")),
                                              std::optional<QString>(QStringLiteral("no-such-font")) }) {
        writeReaderField([&](ReaderConfig &c) { c.fontFamily = id; });
        EXPECT_EQ(fonts->valueText(), QStringLiteral("Default")) << id.value_or(QStringLiteral("none")).toStdString();
    }
    // The host takes no panel while one slides in.
    ASSERT_TRUE(QTest::qWaitFor([] { return !ReaderPanelHost::registered()->isAnimating(); }));
    fonts->valueButton()->click();
    // This row has no options, so the click opens a page in the panel host and no menu.
    EXPECT_EQ(fonts->menu(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The host is asked for again at each poll and checked for null, as the new page shows up
        // in it some time after the click.
        ReaderPanelHost *host = ReaderPanelHost::registered();
        return host && !host->panels().isEmpty() && qobject_cast<FontSettingsPage *>(host->panels().last().data());
    }));
}

} // namespace
