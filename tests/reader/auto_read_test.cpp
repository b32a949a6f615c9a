/*
 * Checks how auto-read takes over the reader's page-turn type and gives it back. Starting it
 * switches the stored configuration to scroll and runs a ticker; the pager keeps the former type
 * aside and writes it back on stop or when the screen goes away. The tests drive the pager
 * directly, through the top bar's menu and through the bottom panel, and then read the stored
 * configuration. A screen has to be open first, because the current pager is null once the screen
 * is destroyed.
 */
#include "app/core/service_locator.h"
#include "i18n/paired_text.h"
#include "layout/page/page_geometry.h"
#include "view/page/reader/auto_pager.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/selection/scroll_ticker.h"
#include "view/page/reader/ui/auto_read_panel.h"
#include "view/page/reader/ui/reader_bottom_bar.h"
#include "view/page/reader/ui/reader_screen.h"
#include "view/page/reader/ui/reader_top_bar.h"

#include "reader_fixture.h"

#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace readertest;

namespace {

void setTurnType(PageViewType type)
{
    // The update returns a changed copy of the stored configuration, so the fields other than the
    // turn type keep their values.
    updateReaderConfig([type](const ReaderConfig &c) {
        ReaderConfig next = c;
        next.turnPageType = type;
        return next;
    });
}

class AutoReadTest : public ReaderDatabaseTest {
protected:
    void SetUp() override
    {
        ReaderDatabaseTest::SetUp();
        setChineseInterface(false);
        m_book = importBook(writeTxtBook(QStringLiteral("auto.txt"), 6, 12, QStringLiteral("丙")));
    }
    void TearDown() override
    {
        // Destroying the screen ends a running auto-read and stores the old turn type, so it has
        // to happen while the base fixture is still set up.
        m_screen.reset();
        ReaderDatabaseTest::TearDown();
    }
    AutoPagerController &open()
    {
        m_screen = openScreen(m_book);
        AutoPagerController *pager = AutoPagerController::current();
        // An EXPECT, since googletest's ASSERT macros return without a value and do not compile in
        // a function that returns a reference.
        EXPECT_NE(pager, nullptr);
        return *pager;
    }
    ReaderBottomBar *bottomBar() const
    {
        return m_screen->readerIndex()->routePage()->findChild<ReaderBottomBar *>();
    }

    BookEntry m_book;
    std::unique_ptr<ReaderScreen> m_screen;
};

TEST_F(AutoReadTest, StartStoresScrollAndStopRestoresTheUsersType)
{
    // Scroll is the case where the user's own type equals the one auto-read sets; the other two
    // have to change and come back.
    struct Case {
        PageViewType type;
    } cases[] = { { PageViewType::cover }, { PageViewType::scroll }, { PageViewType::simulation } };
    for (const Case &c : cases) {
        setTurnType(c.type);
        AutoPagerController &pager = open();
        pager.startAutoRead();
        EXPECT_EQ(pager.status(), AutoPagerStatus::running);
        EXPECT_EQ(currentReaderConfig().turnPageType, PageViewType::scroll);
        EXPECT_TRUE(pager.ticker().isRunning());
        pager.stopAutoRead();
        EXPECT_EQ(pager.status(), AutoPagerStatus::none);
        EXPECT_FALSE(pager.ticker().isRunning());
        EXPECT_EQ(currentReaderConfig().turnPageType, c.type) << int(c.type);
        // Without this, the next open() would build the new screen before the assignment destroyed
        // the old one, and two would exist at once.
        m_screen.reset();
    }
}

TEST_F(AutoReadTest, ASpeedChangeKeepsTheTypeAndTheScrollPlace)
{
    AutoPagerController &pager = open();
    EXPECT_EQ(pager.speed(), 0.5); // the stored default lies below the range
    pager.startAutoRead();
    for (int i = 0; i < 20; ++i)
        pager.ticker().tick();
    QCoreApplication::processEvents();
    const double scrolled = scrollViewOffset();
    const double stepBefore = pager.ticker().step();
    pager.setAutoReadSpeed(2.0);
    EXPECT_EQ(pager.status(), AutoPagerStatus::running);
    EXPECT_EQ(pager.savedTurnType(), PageViewType::cover);
    EXPECT_EQ(currentReaderConfig().turnPageType, PageViewType::scroll);
    EXPECT_EQ(currentReaderConfig().autoPagerSpeed, 2.0);
    // An exact compare works because the test runs no event loop between the two readings, so no
    // timer can scroll in between.
    EXPECT_EQ(scrollViewOffset(), scrolled);
    // The step grows in proportion to the speed: from 0.5 to 2.0 is a factor of 4.
    EXPECT_DOUBLE_EQ(pager.ticker().step(), stepBefore * 4);
    pager.stopAutoRead();
    EXPECT_EQ(currentReaderConfig().turnPageType, PageViewType::cover);
}

TEST_F(AutoReadTest, PauseAndResumeKeepTheSavedTypeAndTheSliderResumes)
{
    AutoPagerController &pager = open();
    pager.startAutoRead();
    pager.pauseAutoRead();
    EXPECT_EQ(pager.status(), AutoPagerStatus::pause);
    EXPECT_FALSE(pager.ticker().isRunning());
    // The menu entry while paused resumes without taking scroll as the type to restore.
    QMenu *menu = m_screen->readerIndex()->routePage()->topBar()->buildMenu();
    QAction *entry = menu->findChild<QAction *>(QStringLiteral("autoRead"));
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    EXPECT_EQ(pager.status(), AutoPagerStatus::running);
    EXPECT_EQ(pager.savedTurnType(), PageViewType::cover);
    pager.toggleAutoReadPause();
    EXPECT_EQ(pager.status(), AutoPagerStatus::pause);
    // The panel shows while reading runs or pauses; releasing its slider resumes at the speed.
    AutoReadPanel *panel = bottomBar()->autoReadPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isHidden());
    // The slider counts in hundredths, so 150 gives 1.5. Setting the value from code does not emit
    // sliderReleased, hence the explicit signal.
    panel->speedSlider()->setValue(150);
    Q_EMIT panel->speedSlider()->sliderReleased();
    EXPECT_EQ(pager.status(), AutoPagerStatus::running);
    EXPECT_EQ(pager.speed(), 1.5);
    QTest::mouseClick(panel->stopButton(), Qt::LeftButton);
    EXPECT_EQ(pager.status(), AutoPagerStatus::none);
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(currentReaderConfig().turnPageType, PageViewType::cover);
}

TEST_F(AutoReadTest, LeavingTheReaderStopsAndRestores)
{
    AutoPagerController &pager = open();
    pager.startAutoRead();
    // There is no stopAutoRead() here: destroying the screen has to restore the type by itself.
    m_screen.reset();
    EXPECT_EQ(AutoPagerController::current(), nullptr);
    EXPECT_EQ(currentReaderConfig().turnPageType, PageViewType::cover);
}

} // namespace
