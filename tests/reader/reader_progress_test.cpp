#include "app/core/service_locator.h"
#include "i18n/paired_text.h"
#include "layout/page/layout_manager.h"
#include "layout/page/layout_page.h"
#include "layout/page/page_data.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_progress.h"
#include "view/page/reader/ui/reader_bottom_bar.h"
#include "view/page/reader/ui/reader_screen.h"

#include "reader_fixture.h"

#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace readertest;

namespace {

PageData pageData(int pageCount, int pageIndex, int pagesBefore, int totalPages, std::optional<int> chapter)
{
    PageData data;
    data.pageCount = pageCount;
    data.pageIndex = pageIndex;
    data.pagesBefore = pagesBefore;
    data.totalPages = totalPages;
    data.page = std::make_shared<LayoutPage>();
    data.page->chapterIndex = chapter;
    return data;
}

QList<Chapter> chapters(int n)
{
    QList<Chapter> list;
    for (int i = 0; i < n; ++i) {
        Chapter c;
        c.index = i;
        c.sectionIndex = i;
        c.title = QStringLiteral("Chapter %1").arg(i + 1);
        list << c;
    }
    return list;
}

// Sections of 10, 12 and 5 pages; every page of a section belongs to the chapter of its index.
std::vector<SectionLayoutInfo> layoutInfos()
{
    std::vector<SectionLayoutInfo> infos;
    int section = 0;
    for (int pages : { 10, 12, 5 }) {
        SectionLayoutInfo info;
        info.sectionIndex = section;
        info.chapterIndexes.assign(std::size_t(pages), section);
        infos.push_back(info);
        ++section;
    }
    return infos;
}

TEST(ProgressRowValues, PerUnit)
{
    struct Case {
        const char *name;
        ProcessType type;
        PageData page;
        int chapters;
        ProgressRowValues expected;
    } cases[] = {
        { "fullPage third section", ProcessType::fullPage, pageData(5, 0, 22, 27, 2), 3, { 27, 22 } },
        { "fullPage inside", ProcessType::fullPage, pageData(12, 4, 10, 27, 1), 3, { 27, 14 } },
        { "fullPage not counted yet", ProcessType::fullPage, pageData(12, 4, -1, -1, 1), 3, { 1, 0 } },
        { "chapter", ProcessType::chapter, pageData(12, 4, 10, 27, 1), 3, { 3, 1 } },
        { "chapter page without chapter", ProcessType::chapter, pageData(12, 4, 10, 27, std::nullopt), 3, { 3, 0 } },
        { "chapter no toc", ProcessType::chapter, pageData(12, 4, 10, 27, 1), 0, { 0, 0 } },
        { "chapterPage", ProcessType::chapterPage, pageData(12, 4, 10, 27, 1), 3, { 12, 4 } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(progressRowValues(c.type, c.page, c.chapters), c.expected) << c.name;
}

TEST(ProgressRowValues, BookPagesMapToSectionsAndLabels)
{
    const auto infos = layoutInfos();
    struct Case {
        int bookPage;
        std::optional<std::pair<int, int>> at;
        QString label;
    } cases[] = {
        { 0, std::pair{ 0, 0 }, QStringLiteral("Chapter 1") },
        { 9, std::pair{ 0, 9 }, QStringLiteral("Chapter 1") },
        { 10, std::pair{ 1, 0 }, QStringLiteral("Chapter 2") },
        { 22, std::pair{ 2, 0 }, QStringLiteral("Chapter 3") },
        { 26, std::pair{ 2, 4 }, QStringLiteral("Chapter 3") },
        { 27, std::nullopt, QString() },
        { -1, std::nullopt, QString() },
    };
    const PageData page = pageData(5, 0, 22, 27, 2);
    for (const Case &c : cases) {
        EXPECT_EQ(bookPageLocation(infos, c.bookPage), c.at) << c.bookPage;
        EXPECT_EQ(progressLabelOf(ProcessType::fullPage, c.bookPage, page, chapters(3), infos), c.label) << c.bookPage;
    }
    // The chapter unit names the chapter at the position; pages of a section keep the current title.
    EXPECT_EQ(progressLabelOf(ProcessType::chapter, 0, page, chapters(3), infos), QStringLiteral("Chapter 1"));
    EXPECT_EQ(progressLabelOf(ProcessType::chapter, 3, page, chapters(3), infos), QString());
    for (int v : { 0, 3, 40 })
        EXPECT_EQ(progressLabelOf(ProcessType::chapterPage, v, page, chapters(3), infos), QStringLiteral("Chapter 3"));
}

class ReaderProgressTest : public ReaderDatabaseTest {
protected:
    void SetUp() override
    {
        ReaderDatabaseTest::SetUp();
        setChineseInterface(false);
    }
    void TearDown() override
    {
        m_screen.reset();
        ReaderDatabaseTest::TearDown();
    }
    std::unique_ptr<ReaderScreen> m_screen;
};

TEST_F(ReaderProgressTest, DraggingShowsTheBadgeAndTheReleaseMoves)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("progress.txt"), 3, 40, QStringLiteral("丙")));
    m_screen = openScreen(book);
    ReaderController &controller = ServiceLocator::instance().get<ReaderController>();
    const PageDataPtr first = controller.currentPageData();
    ASSERT_TRUE(first);
    ASSERT_GT(first->pageCount, 2);
    ReaderBottomBar bar;
    QSlider *slider = bar.progress()->slider();
    EXPECT_EQ(slider->maximum(), first->pageCount - 1);
    EXPECT_FALSE(bar.progress()->previousChapter()->isEnabled());
    EXPECT_TRUE(bar.progress()->nextChapter()->isEnabled());

    slider->setSliderDown(true);
    EXPECT_FALSE(bar.badge()->isHidden());
    EXPECT_EQ(bar.badge()->counterText(), QStringLiteral("1/%1").arg(first->pageCount));
    slider->setValue(slider->maximum());
    EXPECT_EQ(bar.badge()->counterText(), QStringLiteral("%1/%1").arg(first->pageCount));
    EXPECT_EQ(bar.badge()->titleText(), chapterTitleOf(controller.bookChapters(), 0));
    slider->setSliderDown(false);
    EXPECT_TRUE(bar.badge()->isHidden());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const PageDataPtr now = controller.currentPageData();
            return now && now->pageIndex == first->pageCount - 1;
        },
        5000));

    // Switching the unit rebuilds the row at once.
    updateReaderConfig([](ReaderConfig c) {
        c.processType = ProcessType::chapter;
        return c;
    });
    EXPECT_EQ(slider->maximum(), controller.bookChapters().size() - 1);
    EXPECT_EQ(slider->value(), 0);

    // The next-chapter button steps by chapter.
    bar.progress()->nextChapter()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return controller.currentSection() && controller.currentSection()->sectionIndex == 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return slider->value() == 1; }, 2000));
    EXPECT_TRUE(bar.progress()->previousChapter()->isEnabled());
}

} // namespace
