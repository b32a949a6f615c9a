/*
 * Checks the texts and widgets that describe one book: relative times, reading speed and status,
 * the description without markup, the info sheet and the reading card. The text functions are
 * tested with plain values. The sheet takes only a book id, loads its data from the database and
 * follows later changes, so its tests wait for a state instead of reading it at once; the card is
 * handed its totals directly. The interface language is shared state that the fixture sets to
 * English after the base setup.
 */
#include "bookshelf/shelf_test_support.h"

#include "i18n/paired_text.h"
#include "view/page/bookshelf/book_detail_text.h"
#include "view/page/bookshelf/book_tag_writes.h"
#include "view/page/bookshelf/ui/book_detail_views.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTest>

namespace {

class BookDetailTest : public ShelfDbTest {
protected:
    void SetUp() override
    {
        ShelfDbTest::SetUp();
        setChineseInterface(false);
    }
};

constexpr qint64 kMinute = 60'000;
constexpr qint64 kDay = 86'400'000;

} // namespace

TEST_F(BookDetailTest, RelativeTimes)
{
    const Timestamp now = Timestamp::utc(1'800'000'000'000'000);
    struct Case {
        qint64 agoMs;
        QString en;
        QString zh;
    };
    // The cases sit on both sides of each step, and units are cut, not rounded: 59 minutes and
    // 59.999 seconds is still 59 minutes. A time in the future, 5 seconds ahead, reads as just
    // now, and from 30 full days on no number is given.
    const QList<Case> cases {
        { -5000, "Just now", "刚刚" },
        { 59'999, "Just now", "刚刚" },
        { kMinute, "1 minutes ago", "1 分钟前" },
        { 59 * kMinute + 59'999, "59 minutes ago", "59 分钟前" },
        { 60 * kMinute, "1 hours ago", "1 小时前" },
        { kDay, "1 days ago", "1 天前" },
        { 30 * kDay - 1, "29 days ago", "29 天前" },
        { 30 * kDay, "Long time ago", "很久以前" },
    };
    for (const Case &c : cases) {
        const Timestamp then = Timestamp::utc(now.micros() - c.agoMs * 1000);
        setChineseInterface(false);
        EXPECT_EQ(relativeTimeText(then, now), c.en) << c.agoMs;
        setChineseInterface(true);
        EXPECT_EQ(relativeTimeText(then, now), c.zh) << c.agoMs;
    }
    setChineseInterface(false);
    // Both times are floored to whole milliseconds first: 59.999001 s apart counts as 60000 ms.
    EXPECT_EQ(relativeTimeText(Timestamp::utc(now.micros() - 59'999'001), now), QStringLiteral("1 minutes ago"));
}

TEST_F(BookDetailTest, SpeedAndStatusTexts)
{
    struct Speed {
        qint64 seconds, words;
        QString expected;
    };
    // Words per minute, cut to a whole number: 301 words in 90 seconds are 200.67 and give 200,
    // and one word in 7 seconds is 8.57 and gives 8. Zero seconds gives 0, so there is no division
    // by zero.
    for (const Speed &s : QList<Speed> { { 0, 500, "0" }, { 90, 301, "200" }, { 60, 59, "59" }, { 7, 1, "8" } })
        EXPECT_EQ(readingSpeedText(s.seconds, s.words), s.expected) << s.seconds << " " << s.words;

    struct Status {
        std::optional<qint64> progress;
        bool started, finished;
        QString expected;
    };
    // Progress is stored in hundredths of a percent: 1234 is 12.34%. One decimal is kept even for
    // round values, and unset progress counts as zero once reading has started. The two times take
    // precedence: without a start time the stored 9000 is ignored, and a finish time hides the
    // percentage.
    const QList<Status> statuses {
        { 5000, true, false, "Read 50.0%" },
        { 1234, true, false, "Read 12.34%" },
        { std::nullopt, true, false, "Read 0.0%" },
        { 9000, false, false, "Not Read" },
        { 100, true, true, "Finished" },
    };
    for (const Status &s : statuses) {
        BookEntry book;
        book.readProgress = s.progress;
        if (s.started)
            book.readStartTime = Timestamp::nowUtc();
        if (s.finished)
            book.readFinishTime = Timestamp::nowUtc();
        EXPECT_EQ(readingStatusText(book), s.expected);
    }
}

TEST_F(BookDetailTest, DescriptionsLoseTheirMarkup)
{
    EXPECT_EQ(descriptionText(QStringLiteral("<p>A <b>bold</b> word &amp; more</p>")), QStringLiteral("A bold word & more"));
    EXPECT_EQ(descriptionText(QStringLiteral("")), QString());
    // An unset description stays unset while an empty one stays empty. The reading card relies on
    // this difference to decide whether to show "No Description".
    EXPECT_EQ(descriptionText(std::nullopt), std::nullopt);
}

TEST_F(BookDetailTest, SheetFollowsARenameAndEmptiesOnDeletion)
{
    const QString id = addBook({ .title = "Sheet book", .author = QStringLiteral("Ann"), .rating = 45 });
    const QString tag = addTag(QStringLiteral("Poems"));
    books().addBooksToTag({ id }, tag);
    BookInfoSheet sheet(id);
    ASSERT_TRUE(waitUntil([&] { return sheet.detail().has_value(); }));
    QStringList texts = sheet.shownTexts();
    for (const QString &expected : QStringList { "Sheet book", "Ann", "TXT", "# Poems", "Chapter 1", "0 Chapters", "Never",
                                                 "Added to Shelf", "No Description" })
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString() << " in " << texts.join('|').toStdString();

    // The test does not touch the sheet after these writes. The new title and tag name have to
    // reach it through the notice for the two tables.
    db().update(QStringLiteral("UPDATE book SET title = ? WHERE id = ?"), { QStringLiteral("Renamed"), id });
    db().update(QStringLiteral("UPDATE book_tag SET name = ? WHERE id = ?"), { QStringLiteral("Verse"), tag });
    db().notifyTablesUpdated({ QStringLiteral("book"), QStringLiteral("book_tag") });
    ASSERT_TRUE(waitUntil([&] { return sheet.shownTexts().contains(QStringLiteral("Renamed")); }));
    ASSERT_TRUE(waitUntil([&] { return sheet.shownTexts().contains(QStringLiteral("# Verse")); }));

    books().deleteBooks({ id });
    ASSERT_TRUE(waitUntil([&] { return !sheet.detail().has_value(); }));
    // The sheet outlives its book: once the row is gone it holds no detail and shows no text.
    EXPECT_TRUE(sheet.shownTexts().isEmpty());
}

TEST_F(BookDetailTest, ReadingCardShowsTotalsAndContinues)
{
    BookReadTotals total;
    total.book.title = QStringLiteral("Card book");
    total.book.readProgress = 2500;
    total.book.readStartTime = Timestamp::nowUtc();
    total.readSeconds = 90;
    total.wordCount = 301;
    int continued = 0;
    // The third value is the number of notes and the last one runs when the continue button is
    // clicked. No author is set, which is where "Anonymous" comes from.
    BookReadingCard card({ total, false, 1, [&] { ++continued; } });
    const QStringList texts = card.shownTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Anonymous")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Read 25.0%")));
    EXPECT_TRUE(texts.join('|').contains(QStringLiteral("No Description")));
    // The "<" directly after the word rules out the plural, since "notes<" does not contain
    // "note<".
    EXPECT_TRUE(texts.join('|').contains(QStringLiteral("note<"))) << "one note takes the singular unit";
    // The speed for 301 words in 90 seconds, as in the speed test above.
    EXPECT_TRUE(texts.join('|').contains(QStringLiteral(">200<")));
    QTest::mouseClick(static_cast<QPushButton *>(card.continueButton()), Qt::LeftButton);
    EXPECT_EQ(continued, 1);

    total.book.description = QStringLiteral("");
    BookReadingCard empty({ total, true, 3, {} });
    EXPECT_FALSE(empty.shownTexts().join('|').contains(QStringLiteral("No Description")))
        << "an empty stored description shows nothing";
}

TEST_F(BookDetailTest, ReadingCardFiguresHaveRoomForTheirTexts)
{
    BookReadTotals total;
    total.book.title = QStringLiteral("Card book");
    total.readSeconds = 97;
    total.wordCount = 4661;
    BookReadingCard card({ total, false, 1, {} });
    card.resize(600, 400);
    card.show();
    // Lets pending layout and resize events run, so that the label sizes read below are the final
    // ones.
    QApplication::processEvents();
    int figures = 0;
    for (const QLabel *label : card.findChildren<QLabel *>()) {
        // The figures are the rich text labels. Hidden ones are passed over because their geometry
        // says nothing about the visible layout.
        if (label->textFormat() != Qt::RichText || !label->isVisible())
            continue;
        ++figures;
        EXPECT_GE(label->height(), label->sizeHint().height()) << label->text().toStdString();
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    }
    // Without this count the test would also pass if the loop had found no label to measure.
    EXPECT_EQ(figures, 4);
}

TEST_F(BookDetailTest, TagBadgesWrapOntoFurtherRuns)
{
    const QString id = addBook({ .title = "Many tags" });
    QStringList names;
    for (const char *name : { "Philosophy of mind", "Late night reading", "Borrowed from Anna", "Twentieth century", "Essays" }) {
        const QString tag = addTag(QString::fromUtf8(name));
        books().addBooksToTag({ id }, tag);
        names << QStringLiteral("# ") + QString::fromUtf8(name);
    }
    BookInfoSheet sheet(id);
    sheet.resize(340, 800);
    // The qualified call runs QWidget's own show(), whatever the sheet class declares under that
    // name.
    sheet.QWidget::show();
    // The sheet loads after construction, so the badges can be measured only once all five tags
    // have arrived.
    ASSERT_TRUE(waitUntil([&] { return sheet.detail() && sheet.detail()->tags.size() == 5; }));
    QApplication::processEvents();
    QList<QLabel *> badges;
    for (QLabel *l : sheet.findChildren<QLabel *>())
        if (names.contains(l->text()))
            badges << l;
    ASSERT_EQ(badges.size(), 5);
    QSet<int> runs;
    for (QLabel *badge : badges) {
        // Badges in the same run share their top edge, so the number of distinct values is the
        // number of runs. At a width of 340 the five names need at least two.
        runs.insert(badge->geometry().top());
        EXPECT_GE(badge->width(), badge->sizeHint().width()) << badge->text().toStdString() << " is not squeezed";
        EXPECT_LE(badge->geometry().right(), badge->parentWidget()->width()) << badge->text().toStdString() << " stays inside";
    }
    EXPECT_GE(runs.size(), 2) << "the badges wrap";
}
