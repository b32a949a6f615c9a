// The home dashboard, the statistics page, the goal editor and the reader's statistics panel on
// a small library, offscreen.
#include "app/core/service_locator.h"
#include "book/store/book_store.h"
#include "data/database/app_database.h"
#include "data/database/dao/notes_dao.h"
#include "data/database/register_database.h"
#include "data/database/timestamp.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "settings/app_settings.h"
#include "settings/private_books.h"
#include "statistics/statistics_settings.h"
#include "statistics/ui/book_picker_dialog.h"
#include "statistics/ui/home_page.h"
#include "statistics/ui/reading_goal_dialog.h"
#include "statistics/ui/reading_statistics_panel.h"
#include "statistics/ui/reading_time_chart.h"
#include "statistics/ui/statistics_page.h"
#include "statistics/ui/statistics_widgets.h"
#include "view/page/bookshelf/open_book.h"
#include "theme/kit_theme.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/confirm_dialog.h"

#include "support/loopback_http.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Drives the statistics widgets as a user would, in a shown window over a fresh database with two
// open books and one private book. The tests record reading time or change a setting, wait until
// the widget has settled, and then compare its texts, charts and rankings with the expected
// figures. Pages and dialogs read through shared services, so the fixture sets up the database,
// language and privacy lock before any widget exists and takes the widgets down before the
// services. Clicks and key presses go to the real buttons and fields.
const QString kRead = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kOther = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString kSecret = QStringLiteral("00000000000000000000000000000001");

using testenv::waitUntil;

// Pages are created with the window as parent, which owns them; that is why the tests use plain
// new and never delete.
class StatisticsViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        installDatabaseRegistrar();
        // The expected texts are English, so the language is fixed here.
        setChineseInterface(false);
        PrivateBooks::instance().setLocked(true);
        // This is the one book with a last read time, so it is the one the home page offers to
        // continue.
        addBook(kRead, "Read Book", false, localNow());
        addBook(kOther, "Other Book", false, std::nullopt);
        addBook(kSecret, "Secret Book", true, std::nullopt);
        window = std::make_unique<QWidget>();
        window->resize(1000, 800);
        // Visibility checks need this: a child widget counts as visible only when its window is
        // shown.
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get());
    }
    void TearDown() override
    {
        // The window goes first and takes its pages with it, while the services they use still
        // exist.
        window.reset();
        QCoreApplication::processEvents();
        PrivateBooks::instance().setLocked(true);
        // A test's callback captures its local variables by reference, so it must not outlive the
        // test.
        readerNavigation().navigate = {};
        ServiceLocator::instance().reset();
    }

    AppDatabase &db() { return ServiceLocator::instance().get<AppDatabase>(); }
    ReadRecordDao &records() { return ServiceLocator::instance().get<ReadRecordDao>(); }

    static QString localNow() { return timestampToSql(Timestamp::nowLocal()); }
    void addBook(const QString &id, const char *title, bool isPrivate, const std::optional<QString> &lastRead)
    {
        db().insert(QStringLiteral("INSERT INTO book (id, title, url, is_local, is_private, section_num, sort_index, word_count,"
                                   " last_read_time, type) VALUES (?, ?, ?, 1, ?, 0, 0, 0, ?, 'txt')"),
                    { id, QString::fromUtf8(title), QStringLiteral("books/%1/%1").arg(id), qint64(isPrivate),
                      lastRead ? sql::Value(*lastRead) : sql::Value(sql::Null {}) });
        // The marker that says the book file is on this device.
        QDir().mkpath(BookFolder(id).folderPath());
        // A failed ASSERT leaves only this helper; SetUp would go on with the next book.
        QFile marker(BookFolder(id).syncMarkerPath());
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }
    // Turns the security setting on in both cases and then sets the lock, so passing false means
    // unlocked, not security switched off.
    void hidePrivateBooks(bool hide)
    {
        ASSERT_TRUE(writeSetting(securityEnabledSetting(), true));
        PrivateBooks::instance().setLocked(hide);
    }
    // Gives the view of the last overlay on the window, or null when none is open or the view is
    // of another type. Callers check for null before using it.
    template <class T>
    T *openDialogView()
    {
        const QList<DialogOverlay *> open = DialogOverlay::openOn(window.get());
        return open.isEmpty() ? nullptr : qobject_cast<T *>(open.last()->view());
    }
    static QString tileText(QWidget *page, const char *name)
    {
        auto *tile = page->findChild<QuantityTile *>(QString::fromLatin1(name));
        // A missing tile gives a text that matches no expectation, so the check fails readably
        // instead of crashing on a null pointer.
        return tile ? tile->quantity().text() : QStringLiteral("<none>");
    }

    std::unique_ptr<QWidget> window;
};

} // namespace

TEST_F(StatisticsViewsTest, HomeShowsTodaysMinutesAgainstTheGoalAndContinuesTheBook)
{
    // The arguments are words, then seconds: 185 seconds show as 3 minutes 5 seconds on the tile
    // and as 3 whole minutes against the goal.
    records().recordReading(kRead, 900, 185);
    ASSERT_TRUE(writeSetting(readGoalSetting(), ReadGoal { 1000, 30, 12 }));
    auto *home = new HomePage(window.get());
    home->show();
    // Loading is asynchronous, so the test waits for the figures before it reads any text.
    ASSERT_TRUE(waitUntil([&] { return home->settled() && home->figures().has_value(); }));
    EXPECT_EQ(tileText(home, "homeToday"), QStringLiteral("3 minutes 5 seconds"));
    EXPECT_EQ(home->todayMinutesText(), QStringLiteral("Reading Time: 3 / 30 minutes"));
    EXPECT_FALSE(home->dailyStatus()->isVisible());
    EXPECT_EQ(home->continueTitle()->text(), QStringLiteral("Read Book"));

    std::optional<QString> opened;
    // Stands in for opening the reader and just notes which book was asked for.
    readerNavigation().navigate = [&](const BookEntry &book, const std::optional<BookNotes> &, bool) { opened = book.id; };
    QTest::mouseClick(home->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return opened.has_value(); }));
    EXPECT_EQ(*opened, kRead);

    // A new goal shows at once; reaching it shows the completed text.
    ASSERT_TRUE(writeSetting(readGoalSetting(), ReadGoal { 100, 3, 12 }));
    // There is no wait here: the page has to take the new goal within the write itself.
    EXPECT_EQ(home->todayMinutesText(), QStringLiteral("Reading Time: 3 / 3 minutes"));
    EXPECT_TRUE(home->dailyStatus()->isVisible());
    EXPECT_EQ(home->dailyStatus()->text(), QStringLiteral("Daily goal completed"));
}

TEST_F(StatisticsViewsTest, HomeWithoutRecordsAndWithAPrivateBookReadLast)
{
    // Clears the time SetUp gave the first book, so there is nothing to continue.
    db().update(QStringLiteral("UPDATE book SET last_read_time = NULL"));
    auto *home = new HomePage(window.get());
    home->show();
    ASSERT_TRUE(waitUntil([&] { return home->settled() && home->figures().has_value(); }));
    EXPECT_FALSE(home->figures()->continueReading.has_value());
    EXPECT_TRUE(home->findChild<QLabel *>(QStringLiteral("noReadingRecord"))->isVisible());
    EXPECT_EQ(tileText(home, "homeTotal"), QStringLiteral("0 seconds"));

    // The private book read last shows only while the lock is open.
    db().update(QStringLiteral("UPDATE book SET last_read_time = ? WHERE id = ?"), { localNow(), kSecret });
    // No words and 600 seconds, so the time total alone tells whether the private book is counted.
    records().recordReading(kSecret, 0, 600);
    hidePrivateBooks(true);
    ASSERT_TRUE(waitUntil([&] { return home->settled(); }));
    // The 600 seconds are in the database but must not show in the total while the book is hidden.
    EXPECT_EQ(home->figures()->totalSeconds, 0);
    EXPECT_FALSE(home->figures()->continueReading.has_value());
    hidePrivateBooks(false);
    // The same page has to follow the lock; it is not created again.
    ASSERT_TRUE(waitUntil([&] { return home->settled(); }));
    EXPECT_EQ(home->figures()->totalSeconds, 600);
    ASSERT_TRUE(home->figures()->continueReading.has_value());
    EXPECT_EQ(home->figures()->continueReading->id, kSecret);
}

TEST_F(StatisticsViewsTest, GoalEditorRefusesOtherTextAndStoresTheGoal)
{
    auto *dialog = new ReadingGoalDialog(ReadGoal { 10000, 20, 30 });
    showAppDialog(window.get(), dialog);
    EXPECT_TRUE(dialog->okButton()->isEnabled());
    // Each field has room for its longest figure (10000 showed as "00").
    QCoreApplication::processEvents();
    for (QLineEdit *field : { dialog->wordsField(), dialog->minutesField(), dialog->booksField() }) {
        // The cap is the longest figure a field must show, and the 16 pixels leave room around it.
        const QString longest = QString::number(field == dialog->wordsField() ? kMaxGoalWords
                                                : field == dialog->minutesField() ? kMaxGoalMinutes : kMaxGoalBooks);
        EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(longest) + 16) << longest.toStdString();
    }
    dialog->wordsField()->setText(QStringLiteral("10"));
    // The field takes digits only.
    dialog->minutesField()->clear();
    // Typed key by key so that the field's input filter runs: the letter and the minus sign are
    // dropped.
    QTest::keyClicks(dialog->minutesField(), QStringLiteral("4a-5"));
    EXPECT_EQ(dialog->minutesField()->text(), QStringLiteral("45"));
    // Beyond the cap, or empty: OK is off and nothing is stored.
    dialog->minutesField()->setText(QStringLiteral("1500"));
    // 1500 is all digits but above the cap of 1440 minutes, so the range is checked apart from the
    // characters.
    EXPECT_FALSE(dialog->okButton()->isEnabled());
    // The books field is emptied before the minutes are put right, so OK now stays off for the
    // empty field alone.
    dialog->booksField()->clear();
    dialog->minutesField()->setText(QStringLiteral("45"));
    EXPECT_FALSE(dialog->okButton()->isEnabled());
    // Called directly, past the disabled button: save() has to refuse bad fields itself.
    dialog->save();
    EXPECT_EQ(readSetting(readGoalSetting()), ReadGoal());
    // Zero is a valid figure, unlike an empty field.
    dialog->booksField()->setText(QStringLiteral("0"));
    ASSERT_TRUE(dialog->okButton()->isEnabled());
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    EXPECT_EQ(readSetting(readGoalSetting()), (ReadGoal { 10, 45, 0 }));
    // The overlay may take a moment to go, so its closing is waited for, while the goal is read
    // right after the click.
    EXPECT_TRUE(waitUntil([&] { return DialogOverlay::openOn(window.get()).isEmpty(); }));
}

TEST_F(StatisticsViewsTest, StatisticsPageShowsTodaysBarRanksAndResetsTheBook)
{
    // Together 240 seconds and 610 words: the tooltip shows 4 minutes, and 610 * 60 / 240 = 152.5
    // rounds to 153 words a minute.
    records().recordReading(kRead, 600, 180);
    records().recordReading(kOther, 10, 60);
    auto *page = new StatisticsPage(window.get());
    page->show();
    page->setRange(DateRange::week);
    ASSERT_TRUE(waitUntil([&] { return page->settled() && page->data(); }));
    EXPECT_FALSE(page->chart()->showsNoData());
    EXPECT_EQ(page->chart()->labels().size(), 7);
    // Qt counts Monday as 1 and the chart's bars start at 0 with Monday.
    const int today = QDate::currentDate().dayOfWeek() - 1;
    EXPECT_EQ(page->chart()->labels().value(today), currentTranslations()->keyList("statistics_chart_week_days").value(today));
    EXPECT_TRUE(page->chart()->tooltipAt(today).endsWith(QStringLiteral("Reading Time: 4 minutes")));
    EXPECT_EQ(page->rankingTitles(), (QStringList { QStringLiteral("Read Book"), QStringLiteral("Other Book") }));
    EXPECT_EQ(tileText(page, "statistics_card_reading_speed"), QStringLiteral("153 words/min"));

    // Narrow to the book through the picker's search, then reset it.
    page->openBookPicker();
    BookPickerDialog *picker = openDialogView<BookPickerDialog>();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(waitUntil([&] { return picker->loaded(); }));
    // The list wears the dialog's look: no frame of its own, the card behind its rows.
    EXPECT_EQ(picker->list()->frameShape(), QFrame::NoFrame);
    {
        QCoreApplication::processEvents();
        // The list's last corner as the dialog draws it.
        const QImage shot = window->grab().toImage();
        // Three pixels in from the list's lower right corner, mapped to the window because the
        // picture is taken of the whole window.
        const QPoint inside = picker->list()->mapTo(window.get(), QPoint(picker->list()->width() - 3, picker->list()->height() - 3));
        // Widget positions are in logical pixels and the image in device pixels, so the point is
        // scaled by the ratio.
        const QColor corner = shot.pixelColor(inside * shot.devicePixelRatio());
        const QColor card = currentAppTheme().colors.card;
        // Lightness runs from 0 to 255; a small difference is allowed, a list with a background of
        // its own is not.
        EXPECT_LE(std::abs(corner.lightness() - card.lightness()), 6) << corner.name().toStdString();
    }
    QTest::keyClicks(picker->searchField(), QStringLiteral("read"));
    // The search ignores case and leaves one match. Row 0 is not a book and stays through the
    // filter, so books start at row 1.
    ASSERT_EQ(picker->list()->count(), 2);
    EXPECT_EQ(picker->list()->item(1)->text(), QStringLiteral("Read Book"));
    picker->pickRow(1);
    ASSERT_TRUE(page->book().has_value());
    EXPECT_EQ(page->bookButton()->text(), QStringLiteral("Read Book"));
    ASSERT_TRUE(waitUntil([&] { return page->settled(); }));
    // The data carries the query it answers, which shows that the figures belong to the picked
    // book and not to the earlier view.
    EXPECT_EQ(page->data()->query.bookId, kRead);

    QTest::mouseClick(page->resetButton(), Qt::LeftButton);
    ConfirmDialog *confirm = openDialogView<ConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->confirmButton()->property("variant").toString(), QStringLiteral("destructive"));
    QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
    // Waiting for zero as well keeps the checks below from running on the 180 seconds shown before
    // the reset.
    ASSERT_TRUE(waitUntil([&] { return page->settled() && page->data()->totals.readSeconds == 0; }));
    EXPECT_TRUE(page->chart()->showsNoData());
    EXPECT_TRUE(page->rankingTitles().isEmpty());
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("rankNoData")), nullptr);
    EXPECT_EQ(tileText(page, "statistics_card_reading_speed"), QStringLiteral("0 words/min"));
    // The other book keeps its time.
    page->setBook(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return page->settled(); }));
    EXPECT_FALSE(page->data()->query.bookId.has_value());
    EXPECT_EQ(page->data()->totals.readSeconds, 60);
}

TEST_F(StatisticsViewsTest, APrivateBookVanishesFromThePageAndThePickerWhileHidden)
{
    records().recordReading(kSecret, 300, 120);
    hidePrivateBooks(false);
    auto *page = new StatisticsPage(window.get());
    page->show();
    page->setRange(DateRange::day);
    ASSERT_TRUE(waitUntil([&] { return page->settled() && page->data(); }));
    EXPECT_EQ(page->rankingTitles(), QStringList { QStringLiteral("Secret Book") });
    page->openBookPicker();
    BookPickerDialog *picker = openDialogView<BookPickerDialog>();
    ASSERT_TRUE(picker && waitUntil([&] { return picker->loaded(); }));
    // Three books and the row above them; the private book is in the last row.
    EXPECT_EQ(picker->list()->count(), 4);
    picker->pickRow(3);
    ASSERT_EQ(page->book()->id, kSecret);

    hidePrivateBooks(true);
    // Checked without waiting: the choice of a private book must be dropped as soon as the lock
    // closes, before new figures arrive.
    EXPECT_FALSE(page->book().has_value());
    ASSERT_TRUE(waitUntil([&] { return page->settled(); }));
    // The new figures must come from a query for all books with private ones hidden, not from one
    // that still names the private book.
    EXPECT_FALSE(page->data()->query.bookId.has_value());
    EXPECT_TRUE(page->data()->query.hidePrivate);
    EXPECT_TRUE(page->rankingTitles().isEmpty());
    EXPECT_EQ(page->data()->totals.readSeconds, 0);
    page->openBookPicker();
    // Fetched again, since the helper returns the view of the overlay opened last.
    picker = openDialogView<BookPickerDialog>();
    ASSERT_TRUE(picker && waitUntil([&] { return picker->loaded(); }));
    EXPECT_EQ(picker->list()->count(), 3);
    for (int i = 0; i < picker->list()->count(); ++i)
        EXPECT_NE(picker->list()->item(i)->text(), QStringLiteral("Secret Book"));
}

TEST_F(StatisticsViewsTest, ReaderPanelFollowsTheBooksTotals)
{
    auto *panel = new ReadingStatisticsPanel(kRead, window.get());
    panel->show();
    // No wait here: the panel has its totals as soon as it is shown.
    ASSERT_TRUE(panel->totals().has_value());
    EXPECT_EQ(panel->speedTile()->quantity().text(), QStringLiteral("0 words/min"));
    EXPECT_EQ(panel->lastDays().size(), 7);
    EXPECT_TRUE(panel->chart()->showsNoData());

    records().recordReading(kRead, 600, 120);
    // The panel has to notice the new record by itself; 600 words in 120 seconds make 300 a
    // minute.
    ASSERT_TRUE(waitUntil([&] { return panel->totals() && panel->totals()->readSeconds == 120; }));
    EXPECT_EQ(panel->speedTile()->quantity().text(), QStringLiteral("300 words/min"));
    EXPECT_EQ(panel->todayTile()->quantity().text(), QStringLiteral("2 minutes"));
    // The seven days end with today, unlike the page's week chart, which runs from Monday to
    // Sunday. The last label is therefore today's weekday and changes with the day of the run.
    EXPECT_EQ(panel->lastDays().last(), (SeriesPoint { QDate::currentDate(), 120 }));
    EXPECT_FALSE(panel->chart()->showsNoData());
    EXPECT_EQ(panel->chart()->labels().last(),
              currentTranslations()->keyList("statistics_chart_week_days").value(QDate::currentDate().dayOfWeek() - 1));
}

TEST_F(StatisticsViewsTest, ThePanelOpensThroughTheReaderPanelHost)
{
    // No reader page: nothing opens.
    openReadingStatisticsPanel(kRead);
    auto *host = new ReaderPanelHost(window.get());
    host->setGeometry(window->rect());
    host->show();
    openReadingStatisticsPanel(kRead);
    // The panel slides in, so the test waits until the host has it and the movement has ended.
    ASSERT_TRUE(waitUntil([&] { return !host->panels().isEmpty() && !host->isAnimating(); }));
    // The cast shows that the host holds the statistics panel and not some other one.
    auto *panel = qobject_cast<ReadingStatisticsPanel *>(host->panels().last().data());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->totals()->book.title, QStringLiteral("Read Book"));
}
