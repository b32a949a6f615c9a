/*
 * Checks the texts of the header and footer items, and which parts of a drawn page come from the
 * cache. Texts are asked for directly with hand-made page data; drawing goes through drawPageAt
 * into an 800 by 600 image whose horizontal strips are compared. The reader config is shared
 * state, so the fixture puts the defaults back before and after each test.
 */
#include "view/page/reader/page/page_painter.h"

#include "app/device/battery_monitor.h"
#include "i18n/paired_text.h"
#include "layout/page/screen_metrics.h"
#include "view/page/reader/config/reader_text_style.h"

#include "reader_fixture.h"

#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The layout page is empty and the whole-book fields keep their defaults. A pageCount of 0 stands
// for a section without layout.
PageData pageData(int pageIndex, int pageCount)
{
    PageData d;
    d.sectionIndex = 2;
    d.pageIndex = pageIndex;
    d.pageCount = pageCount;
    d.bookTitle = QStringLiteral("The Book");
    d.chapterTitle = QStringLiteral("Chapter Two");
    d.status = PageDataStatus::success;
    d.page = std::make_shared<LayoutPage>();
    return d;
}

// A new QImage holds undefined pixels, so it is filled first; otherwise two renders could differ
// where nothing was drawn.
QImage render(PageImageCache &cache, const PageData &data)
{
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    drawPageAt(p, cache, data, QPointF(0, 0));
    p.end();
    return image;
}

QImage band(const QImage &image, int top, int height) { return image.copy(0, top, image.width(), height); }

class PagePainterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window must have the size of the image in render(), since the page geometry is
        // worked out from it.
        readertest::setWindowSize(800, 600);
        applyReaderConfig(readerConfigDefaults());
    }
    void TearDown() override { applyReaderConfig(readerConfigDefaults()); }
};

TEST_F(PagePainterTest, StatusItemTexts)
{
    PageData known = pageData(2, 12);
    // Page index 2 is the third page: 3 of 12 is 25%, and 117 + 3 = 120 of 950 is 12.63%.
    known.pagesBefore = 117;
    known.totalPages = 950;
    // No whole-book total is set here, so both whole-book items show the layout progress, 0.425,
    // as 42.50%.
    PageData paging = pageData(2, 12);
    paging.layoutProgress = 0.425;
    PageData unlaid = pageData(0, 0);
    // An empty chapter title makes the chapter item fall back to the book title.
    PageData untitled = pageData(0, 3);
    untitled.chapterTitle.clear();
    const struct {
        StatusItemType type;
        const PageData &data;
        QString text;
    } cases[] = {
        { StatusItemType::none, known, QString() },
        { StatusItemType::pageInChapter, known, QStringLiteral("3 / 12") },
        { StatusItemType::pageInChapterPercent, known, QStringLiteral("25%") },
        { StatusItemType::pageInBook, known, QStringLiteral("120 / 950") },
        { StatusItemType::pageInBookPercent, known, QStringLiteral("12.63%") },
        { StatusItemType::pageInBook, paging, pairedText("分页中 ", "Paging ") + QStringLiteral("42.50%") },
        { StatusItemType::pageInBookPercent, paging, pairedText("分页中 ", "Paging ") + QStringLiteral("42.50%") },
        // A section that is not laid out yet has no page numbers to show.
        { StatusItemType::pageInChapter, unlaid, QString() },
        { StatusItemType::pageInChapterPercent, unlaid, QString() },
        { StatusItemType::chapterName, known, QStringLiteral("Chapter Two") },
        { StatusItemType::chapterName, untitled, QStringLiteral("The Book") },
        { StatusItemType::bookName, known, QStringLiteral("The Book") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(statusItemText(c.type, c.data), c.text) << enumName(c.type).toStdString();
    // The time depends on the clock, so just its form is checked.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d$")).match(statusItemText(StatusItemType::time, known)).hasMatch());
}

TEST_F(PagePainterTest, BandsArePaintedLiveOverTheCachedPageContent)
{
    ReaderConfig config;
    // The battery item gives the footer something that changes between two renders of the same
    // page.
    config.statusItemTypeFooterLeft = StatusItemType::battery;
    applyReaderConfig(config);
    PageImageCache cache;
    const PageData data = pageData(0, 3);
    BatteryMonitor::instance().init([] { return 5; });
    const QImage low = render(cache, data);
    BatteryMonitor::instance().init([] { return 95; });
    const QImage full = render(cache, data);
    EXPECT_EQ(cache.images.size(), 1u); // the content was painted once
    const PageGeometry g = PageGeometry::current();
    // The cut is rounded down, so the upper strip holds no footer pixel even when the footer
    // height has a fraction.
    const int footerTop = int(600 - g.footerBlockHeight);
    EXPECT_NE(band(low, footerTop, int(g.footerBlockHeight)), band(full, footerTop, int(g.footerBlockHeight)));
    // Above the footer the renders must match exactly, which shows that the change stayed inside
    // the band.
    EXPECT_EQ(band(low, 0, footerTop), band(full, 0, footerTop));
}

TEST_F(PagePainterTest, APageThatIsNotLaidOutIsPaintedAfreshWithItsMessage)
{
    PageImageCache cache;
    PageData loading = pageData(0, 0);
    loading.status = PageDataStatus::loading;
    const QImage first = render(cache, loading);
    // Neither cache may keep the message, or it would still be shown after the page is laid out.
    EXPECT_EQ(cache.drawings.size() + cache.images.size(), 0u);
    PageData blank = loading;
    blank.status = PageDataStatus::init;
    // The message sits in the middle of the page.
    EXPECT_NE(band(first, 280, 40), band(render(cache, blank), 280, 40));
}

} // namespace
