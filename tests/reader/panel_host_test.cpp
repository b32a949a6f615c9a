/*
 * Puts the panel stack and the selection menu's icon buttons through real clicks and slides.
 * Requests go through the free functions showReaderPanel and closeReaderPanel, which find the host
 * by themselves, and the tests then read the host's stack, frame and visibility. Slides run in the
 * event loop, so a result is checked after waiting for isAnimating to turn false, unless the
 * request asked for no slide. A request that arrives during a slide is held back, which is why the
 * order of calls and waits matters in these tests.
 */
#include "view/page/reader/ui/reader_panel_host.h"

#include "view/page/reader/reader_notices.h"
#include "view/page/reader/reader_panels.h"
#include "view/page/reader/ui/menu_icon_button.h"

#include "reader_test_support.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A panel of fixed minimum size that can be told from the others by its name and reports its
// closing through a counter.
class TestPanel : public ReaderPanel {
public:
    // The counter belongs to the caller and must outlive the panel; with null, closings are not
    // counted.
    explicit TestPanel(QString name, int *closes = nullptr) : name(std::move(name)), m_closes(closes)
    {
        setMinimumSize(300, 200);
    }
    QSize sizeHint() const override { return QSize(300, 200); }
    void onClose() override
    {
        if (m_closes)
            ++*m_closes;
    }
    QString name;

private:
    int *m_closes;
};

class PanelHostTest : public ::testing::Test {
protected:
    // The host's geometry is set by hand to the window's rectangle, and the edge checks below rely
    // on these 800 by 600 pixels.
    void SetUp() override
    {
        window.resize(800, 600);
        host = new ReaderPanelHost(&window);
        host->setGeometry(window.rect());
        window.show();
    }
    // Returns at once when nothing is sliding and drops the result of the wait. Tests call it
    // twice where one slide may be followed by another, such as a panel leaving and the next one
    // coming in.
    void settle() { QTest::qWaitFor([&] { return !host->isAnimating(); }); }
    // Gives an empty name when there is no frame, when the content is not a TestPanel or when the
    // host is hidden, so callers can compare without checking for null.
    QString shownName() const
    {
        auto *panel = host->frame() ? dynamic_cast<TestPanel *>(host->frame()->content()) : nullptr;
        return panel && host->isVisible() ? panel->name : QString();
    }

    QWidget window;
    ReaderPanelHost *host = nullptr;
};

TEST_F(PanelHostTest, PanelsStackSlideInFromTheirSideAndCloseBackToTheOneBelow)
{
    int searchCloses = 0;
    showReaderPanel({ new TestPanel(QStringLiteral("settings")) });
    EXPECT_TRUE(readerPanelVisible().value());
    // A request during the slide waits for its end; one whose panel its owner deleted meanwhile
    // comes to nothing.
    auto *dropped = new TestPanel(QStringLiteral("dropped"));
    showReaderPanel({ dropped });
    delete dropped;
    settle();
    // The deleted panel never reached the stack, so settings stands alone.
    EXPECT_EQ(host->panels().size(), 1);
    EXPECT_EQ(host->frame()->side(), MenuViewLayoutDirection::right);
    // QRect::right() is x + width - 1, so a panel flush with the edge of the 800 pixel window ends
    // at 799.
    EXPECT_EQ(host->frame()->geometry().right(), 799);

    showReaderPanel({ new TestPanel(QStringLiteral("search"), &searchCloses) });
    settle();
    settle();
    EXPECT_EQ(host->panels().size(), 2);
    EXPECT_EQ(shownName(), QStringLiteral("search"));
    closeReaderPanel();
    settle();
    settle();
    EXPECT_EQ(searchCloses, 1);
    // Closing takes one panel off the stack; settings had stayed under search and is shown again.
    EXPECT_EQ(shownName(), QStringLiteral("settings"));
    EXPECT_TRUE(readerPanelVisible().value());

    // A click outside the panel closes it.
    QTest::mouseClick(host, Qt::LeftButton, Qt::NoModifier, QPoint(10, 300));
    settle();
    EXPECT_TRUE(host->panels().isEmpty());
    EXPECT_FALSE(host->isVisible());
    EXPECT_FALSE(readerPanelVisible().value());
}

TEST_F(PanelHostTest, RequestsDuringASlideWaitForItsEndAndTheLatestWins)
{
    showReaderPanel({ new TestPanel(QStringLiteral("a")) });
    ASSERT_TRUE(host->isAnimating());
    // QPointer turns null when the widget is destroyed, which lets the test see that the host
    // deleted the losing panel.
    QPointer<QWidget> loser = new TestPanel(QStringLiteral("b"));
    showReaderPanel({ loser });
    showReaderPanel({ new TestPanel(QStringLiteral("c")) });
    ASSERT_TRUE(QTest::qWaitFor([&] { return loser.isNull(); }, 2000)) << "the panel that lost is deleted";
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownName() == QStringLiteral("c") && !host->isAnimating(); }, 3000));
    // Panels a and c: b was waiting when c was asked for, so it lost its place without entering
    // the stack.
    EXPECT_EQ(host->panels().size(), 2);

    // A close asked during the slides that bring a panel in closes it once it is in.
    QPointer<QWidget> d = new TestPanel(QStringLiteral("d"));
    showReaderPanel({ d });
    ASSERT_TRUE(host->isAnimating());
    closeReaderPanel();
    // The two waits must stay in this order: d has to be seen on screen first, then c again, which
    // shows the close was postponed and not lost.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownName() == QStringLiteral("d"); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownName() == QStringLiteral("c") && !host->isAnimating(); }, 3000));
    EXPECT_EQ(host->panels().size(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.isNull(); }, 2000));

    // A click outside during a slide is ignored.
    closeReaderPanel();
    QTest::mouseClick(host, Qt::LeftButton, Qt::NoModifier, QPoint(10, 300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownName() == QStringLiteral("a") && !host->isAnimating(); }, 3000));
    // The close removed c. Had the click during that slide counted as well, a would have gone too
    // and the stack would be empty.
    EXPECT_EQ(host->panels().size(), 1);
}

TEST_F(PanelHostTest, ReplacingAndClearingLeaveTheRightPanels)
{
    QPointer<QWidget> a = new TestPanel(QStringLiteral("a"));
    showReaderPanel({ a });
    settle();
    // With the last argument true the new panel takes the place of what is on the stack, so the
    // size stays 1 where a plain request would make it 2.
    showReaderPanel({ new TestPanel(QStringLiteral("b")), 200, false, true }); // replace
    settle();
    settle();
    EXPECT_EQ(host->panels().size(), 1);
    EXPECT_EQ(shownName(), QStringLiteral("b"));
    QTest::qWaitFor([&] { return a.isNull(); }); // the replaced panel is deleted
    EXPECT_TRUE(a.isNull());
    showReaderPanel({ new TestPanel(QStringLiteral("c")) });
    settle();
    settle();
    EXPECT_EQ(host->panels().size(), 2);
    // A close with no slide that clears every panel.
    showReaderPanel({ nullptr, 0, false, true });
    // There is no wait here: with a duration of 0 the stack must already be empty when the call
    // returns.
    EXPECT_TRUE(host->panels().isEmpty());
    EXPECT_FALSE(readerPanelVisible().value());
}

TEST_F(PanelHostTest, ASmallWindowDocksAtTheBottomAndAGoneHostIsNotCalled)
{
    // The 800 pixel window of the fixture docks panels at the right; at 599 the same request puts
    // the panel at the bottom.
    window.resize(599, 600);
    host->setGeometry(window.rect());
    showReaderPanel({ new TestPanel(QStringLiteral("sheet")) });
    settle();
    EXPECT_EQ(host->frame()->side(), MenuViewLayoutDirection::bottom);
    // As with right(), QRect::bottom() is y + height - 1, so 600 pixels of height give 599.
    EXPECT_EQ(host->frame()->geometry().bottom(), 599);
    showReaderPanel({ nullptr, 0 });
    delete host;
    host = nullptr;
    auto *late = new TestPanel(QStringLiteral("late"));
    showReaderPanel({ late }); // nothing registered: nothing happens
    // With no host to take the panel, it still belongs to the test, which has to delete it.
    delete late;
    EXPECT_FALSE(readerPanelVisible().value());
}

TEST(MenuIconButtonTest, AClickRunsTheActionAndClosesTheSelectionMenuWhenAsked)
{
    int runs = 0;
    int closes = 0;
    // The closer is shared by all buttons and refers to a local counter, so it is cleared at the
    // end of the test, before that counter goes away.
    setSelectionMenuCloser([&] { ++closes; });
    MenuIconButton keep(QStringLiteral("Copy"), QStringLiteral("content_copy"), [&] { ++runs; });
    MenuIconButton close(QStringLiteral("Note"), QStringLiteral("edit"), [&] { ++runs; }, true);
    EXPECT_EQ(keep.size(), QSize(55, 55));
    QTest::mouseClick(&keep, Qt::LeftButton);
    QTest::mouseClick(&close, Qt::LeftButton);
    QTest::qWaitFor([&] { return runs == 2; });
    EXPECT_EQ(runs, 2);
    // Both actions ran, but keep was built without the closing flag, so one close is counted for
    // two runs.
    EXPECT_EQ(closes, 1);
    // A failed action (a write the database refused) keeps the menu open and says so.
    readertest::ToastCapture toasts;
    MenuIconButton failing(QStringLiteral("Wavy"), QStringLiteral("waves"), [&] {
        ++runs;
        throw std::runtime_error("disk full");
    }, true);
    QTest::mouseClick(&failing, Qt::LeftButton);
    QTest::qWaitFor([&] { return runs == 3; });
    // One more turn of the event loop lets anything queued after the throw arrive before the
    // counters are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, 1);
    ASSERT_EQ(toasts.messages.size(), 1);
    EXPECT_TRUE(toasts.messages.front().contains(QStringLiteral("disk full")));
    setSelectionMenuCloser({});
}

} // namespace
