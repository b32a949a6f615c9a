#include "view/page/reader/ui/reader_panel_host.h"

#include "view/page/reader/reader_notices.h"
#include "view/page/reader/ui/menu_icon_button.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class TestPanel : public ReaderPanel {
public:
    explicit TestPanel(QString name) : name(std::move(name)) {}
    QWidget *buildContent(QWidget *parent) override
    {
        auto *label = new QLabel(name, parent);
        label->setMinimumSize(300, 200);
        return label;
    }
    void onClose() override { ++closes; }
    QString name;
    int closes = 0;
};

class PanelHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(800, 600);
        host = new ReaderPanelHost(&window);
        host->setGeometry(window.rect());
        window.show();
    }
    void settle() { QTest::qWaitFor([&] { return !host->isAnimating(); }); }
    QString shownName() const
    {
        auto *label = host->frame() ? qobject_cast<QLabel *>(host->frame()->content()) : nullptr;
        return label && host->isVisible() ? label->text() : QString();
    }

    QWidget window;
    ReaderPanelHost *host = nullptr;
};

TEST_F(PanelHostTest, PanelsStackSlideInFromTheirSideAndCloseBackToTheOneBelow)
{
    auto settings = std::make_shared<TestPanel>(QStringLiteral("settings"));
    auto search = std::make_shared<TestPanel>(QStringLiteral("search"));
    showReaderPanel({ settings });
    EXPECT_TRUE(readerPanelVisible().value());
    // A request during the slide is dropped.
    showReaderPanel({ search });
    settle();
    EXPECT_EQ(host->panels().size(), 1);
    EXPECT_EQ(host->frame()->side(), MenuViewLayoutDirection::right);
    EXPECT_EQ(host->frame()->geometry().right(), 799);

    showReaderPanel({ search });
    settle();
    settle();
    EXPECT_EQ(host->panels().size(), 2);
    EXPECT_EQ(shownName(), QStringLiteral("search"));
    closeReaderPanel();
    settle();
    settle();
    EXPECT_EQ(search->closes, 1);
    EXPECT_EQ(shownName(), QStringLiteral("settings"));
    EXPECT_TRUE(readerPanelVisible().value());

    // A click outside the panel closes it.
    QTest::mouseClick(host, Qt::LeftButton, Qt::NoModifier, QPoint(10, 300));
    settle();
    EXPECT_TRUE(host->panels().isEmpty());
    EXPECT_FALSE(host->isVisible());
    EXPECT_FALSE(readerPanelVisible().value());
}

TEST_F(PanelHostTest, ReplacingAndClearingLeaveTheRightPanels)
{
    auto a = std::make_shared<TestPanel>(QStringLiteral("a"));
    auto b = std::make_shared<TestPanel>(QStringLiteral("b"));
    auto c = std::make_shared<TestPanel>(QStringLiteral("c"));
    showReaderPanel({ a });
    settle();
    showReaderPanel({ b, std::nullopt, true }); // replace
    settle();
    settle();
    EXPECT_EQ(host->panels().size(), 1);
    EXPECT_EQ(shownName(), QStringLiteral("b"));
    showReaderPanel({ c });
    settle();
    settle();
    EXPECT_EQ(host->panels().size(), 2);
    // A close with no slide that clears every panel.
    showReaderPanel({ nullptr, 0, true });
    EXPECT_TRUE(host->panels().isEmpty());
    EXPECT_FALSE(readerPanelVisible().value());
}

TEST_F(PanelHostTest, ASmallWindowDocksAtTheBottomAndAGoneHostIsNotCalled)
{
    window.resize(599, 600);
    host->setGeometry(window.rect());
    showReaderPanel({ std::make_shared<TestPanel>(QStringLiteral("sheet")) });
    settle();
    EXPECT_EQ(host->frame()->side(), MenuViewLayoutDirection::bottom);
    EXPECT_EQ(host->frame()->geometry().bottom(), 599);
    showReaderPanel({ nullptr, 0 });
    delete host;
    host = nullptr;
    showReaderPanel({ std::make_shared<TestPanel>(QStringLiteral("late")) }); // nothing registered: nothing happens
    EXPECT_FALSE(readerPanelVisible().value());
}

TEST(MenuIconButtonTest, AClickRunsTheActionAndClosesTheSelectionMenuWhenAsked)
{
    int runs = 0;
    int closes = 0;
    setSelectionMenuCloser([&] { ++closes; });
    MenuIconButton keep(QStringLiteral("Copy"), QStringLiteral("content_copy"), [&] { ++runs; });
    MenuIconButton close(QStringLiteral("Note"), QStringLiteral("edit"), [&] { ++runs; }, true);
    EXPECT_EQ(keep.size(), QSize(55, 55));
    QTest::mouseClick(&keep, Qt::LeftButton);
    QTest::mouseClick(&close, Qt::LeftButton);
    QTest::qWaitFor([&] { return runs == 2; });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(closes, 1);
    setSelectionMenuCloser({});
}

} // namespace
