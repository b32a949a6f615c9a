/*
 * Builds the notes page, the page of one book and the filter sheet as real widgets, then reads
 * back what they show. Books and notes are written through the DAOs, mostly before a widget is
 * made. The fixture and the widgets reach the same store through the service locator, so rows have
 * to exist before a page that is expected to open with them. What arrives later, such as a book's
 * list or a decoded cover, is awaited by polling with the event loop running.
 */
#include "app/core/ids.h"
#include "app/core/service_locator.h"
#include "app/router/app_router.h"
#include "data/database/app_database.h"
#include "data/database/dao/book_dao.h"
#include "data/database/dao/notes_dao.h"
#include "i18n/locale_settings.h"
#include "statistics/statistics_format.h"
#include "view/page/bookshelf/ui/book_cover.h"
#include "view/page/bookshelf/ui/book_detail_views.h"
#include "view/page/notes/ui/notes_views.h"
#include "view/widgets/page_header.h"

#include "support/test_env.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Checks the condition first, so one that already holds returns true without handling any event.
// Otherwise it handles pending events and checks again, until more than ms milliseconds have
// passed. Timers, queued calls and worker results are delivered by those events, so a plain sleep
// here would wait in vain.
bool waitFor(const std::function<bool()> &condition, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The test body's local pages and filters are destroyed before TearDown runs, so no widget of the
// test outlives the services it was built on.
class NotesViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        // The tests compare visible English text, such as "2 Notes", "Reset" and "Chapter".
        LocaleSettings::instance().setLocaleByName(QStringLiteral("en"));
    }
    void TearDown() override { ServiceLocator::instance().reset(); }
    // Takes the upper-case MD5 of the title as the id, so the same title gives the same id: two
    // books in one test need different titles. Returns the id for addNote and for finding the book
    // in the page.
    QString addBook(const char *title, bool isPrivate = false, std::optional<QString> coverThumb = std::nullopt)
    {
        const QString id = md5Hex(QString::fromUtf8(title)).toUpper();
        // Both %1 marks are filled by the single arg call, so folder and file are named after the
        // id.
        auto c = BookTableCompanion::insert(QString::fromUtf8(title), QStringLiteral("books/%1/%1").arg(id), true, isPrivate, 1, 0);
        c.id = id;
        c.coverThumb = coverThumb;
        ServiceLocator::instance().get<BookDao>().insertBook(c);
        return id;
    }
    // Gives back the result of upsertNote, which the tests pass on to deleteNotes as the note's
    // id.
    QString addNote(const QString &book, const char *description, NoteType type = NoteType::underline, qint64 section = 0)
    {
        auto c = BookNotesTableCompanion::insert(book, section, 0, 0, type, NoteStyleType::solid);
        c.description = std::optional<QString>(QString::fromUtf8(description));
        return ServiceLocator::instance().get<NotesDao>().upsertNote(c);
    }
    // Counts the table itself, past filters and pages, so notes that a search hides are counted
    // too.
    qint64 noteCount()
    {
        return std::get<qint64>(ServiceLocator::instance().get<AppDatabase>().select(QStringLiteral("SELECT COUNT(*) FROM book_notes")).row(0).at(0));
    }
};

// The first line ("<n> Notes") of the books list's row for that title; empty when there is none.
QString countOfRow(NotesPage &page, const QString &title)
{
    // The title picks the row, but the text returned is that of the row's first label, so the
    // count line has to stay the first label made in a row.
    for (QPushButton *row : page.booksList()->rows()) {
        const QList<QLabel *> labels = row->findChildren<QLabel *>();
        for (QLabel *l : labels)
            if (l->text() == title)
                return labels.first()->text();
    }
    return QString();
}

// The notes figure of the reading card the book's page shows now.
QString cardNotes(NotesBookPage *page)
{
    // Hidden cards are skipped, as a replaced card may still be among the children. The search for
    // "note" fits both the singular and the plural tool tip.
    for (BookReadingCard *card : page->findChildren<BookReadingCard *>())
        if (!card->isHidden())
            for (QLabel *l : card->findChildren<QLabel *>())
                if (l->toolTip().contains(QStringLiteral("note")))
                    return l->toolTip();
    return QString();
}

} // namespace

// Goes through three widths: at 1000 list and book stand side by side, at 700 only the list is
// left, and at 500 the header gets its back button as well.
TEST_F(NotesViewsTest, WideWindowSplitsAndNarrowWindowListsOnly)
{
    const QString river = addBook("River");
    addBook("Hill");
    addNote(river, "water runs");
    addNote(river, "stones");
    AppRouter router;
    NotesPage page(router);
    page.resize(1000, 700);
    page.show();
    // Hill has no notes, so River is the only book listed, and it is selected without a click.
    ASSERT_EQ(page.summaries().size(), 1);
    EXPECT_EQ(page.selectedIndex(), 0);
    ASSERT_TRUE(waitFor([&] { return page.bookPage() && page.bookPage()->list(); }));
    EXPECT_EQ(page.bookPage()->list()->shownNotes().size(), 2);
    EXPECT_TRUE(page.booksList()->rows()[0]->findChildren<QLabel *>()[0]->text().contains(QStringLiteral("2 Notes")));
    page.resize(700, 700);
    QApplication::processEvents();
    EXPECT_FALSE(page.bookPage());
    // A small window has no sidebar: the header's back button leads out of the page.
    auto shownHeader = [&]() -> PageHeader * {
        // Looked up anew on each call, because a resize may change which header is shown.
        for (PageHeader *h : page.findChildren<PageHeader *>())
            if (!h->isHidden())
                return h;
        return nullptr;
    };
    ASSERT_TRUE(shownHeader());
    EXPECT_FALSE(shownHeader()->backShown());
    page.resize(500, 700);
    QApplication::processEvents();
    ASSERT_TRUE(shownHeader());
    EXPECT_TRUE(shownHeader()->backShown());
    EXPECT_FALSE(page.booksList()->rows()[0]->styleSheet().contains(QStringLiteral("border: none"))) << "no row shows as selected";
}

// Covers no notes at all, a search without a match, and a search for the percent sign.
TEST_F(NotesViewsTest, SearchEmptyStatesAndTheWildcard)
{
    AppRouter router;
    {
        // The block ends this page before River is added, so the next page is built with the note
        // in place.
        NotesPage empty(router);
        empty.resize(1000, 700);
        empty.show();
        EXPECT_TRUE(empty.emptyState()->isVisible());
        EXPECT_FALSE(empty.emptyState()->findChildren<QLabel *>().isEmpty());
    }
    const QString river = addBook("River");
    addNote(river, "water");
    NotesPage page(router);
    page.resize(1000, 700);
    page.show();
    // The results are read right after setText without a wait, so the search has to apply at once.
    page.booksList()->searchField()->setText(QStringLiteral("nothing like this"));
    EXPECT_TRUE(page.summaries().isEmpty());
    EXPECT_TRUE(page.emptyState()->isVisible());
    bool hasReset = false;
    for (QPushButton *b : page.emptyState()->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("Reset")) {
            hasReset = true;
            b->click();
        }
    EXPECT_TRUE(hasReset);
    EXPECT_EQ(page.summaries().size(), 1);
    // Neither "River" nor "water" holds a percent sign, yet the book is found: the sign acts as a
    // wildcard, not as a literal character.
    page.booksList()->searchField()->setText(QStringLiteral("%"));
    EXPECT_EQ(page.summaries().size(), 1);
}

TEST_F(NotesViewsTest, SelectAllTakesOnlyShownNotesAndDeleteTouchesOnlyThose)
{
    const QString river = addBook("River");
    addNote(river, "keep me", NoteType::bookmark);
    addNote(river, "alpha one");
    addNote(river, "alpha two");
    QStringList deleted;
    // The filter leaves deleting to this callback, which records the ids it was handed and then
    // removes them from the database.
    ReaderNotesFilter filter([&](const QStringList &ids) {
        deleted = ids;
        ServiceLocator::instance().get<NotesDao>().deleteNotes(ids);
    }, {});
    // The page works with the filter through a pointer, so the filter is declared first and
    // outlives it.
    NotesBookPage page(river, true, &filter, true);
    page.resize(700, 700);
    page.show();
    ASSERT_TRUE(waitFor([&] { return page.list() != nullptr; }));
    BookNotesList *list = page.list();
    EXPECT_EQ(list->shownNotes().size(), 3);
    filter.setSearchText(QStringLiteral("alpha"));
    EXPECT_EQ(list->shownNotes().size(), 2);
    filter.setSelecting(true);
    list->selectAllShown();
    EXPECT_EQ(filter.selectedIds().size(), 2);
    EXPECT_EQ(list->selectionTitle()->text(), QStringLiteral("2 Notes"));
    // Three notes less the two that match "alpha" leave one row.
    filter.deleteNotes(filter.selectedIds());
    EXPECT_EQ(deleted.size(), 2);
    EXPECT_EQ(noteCount(), 1); // the bookmark the filter hid is still there
}

TEST_F(NotesViewsTest, TheOrderButtonSwitchesAndIsRemembered)
{
    const QString river = addBook("River");
    addNote(river, "x");
    ReaderNotesFilter filter({}, {});
    NotesBookPage page(river, false, &filter, true);
    page.show();
    ASSERT_TRUE(waitFor([&] { return page.list() != nullptr; }));
    EXPECT_EQ(noteSortTypeSetting().state(), SortType::time);
    // The button names the order a click leads to: "Chapter" while sorting by time, "Time" once
    // sorted by chapter.
    EXPECT_EQ(page.list()->orderButton()->text(), QStringLiteral("Chapter"));
    QTest::mouseClick(page.list()->orderButton(), Qt::LeftButton);
    EXPECT_EQ(noteSortTypeSetting().read(), SortType::chapter);
    EXPECT_EQ(page.list()->orderButton()->text(), QStringLiteral("Time"));
}

TEST_F(NotesViewsTest, CountsAndTheCardFollowDeletedNotes)
{
    const QString river = addBook("River");
    const QString hill = addBook("Hill");
    const QString first = addNote(river, "water runs");
    addNote(river, "stones");
    const QString grass = addNote(hill, "grass");
    AppRouter router;
    NotesPage page(router);
    page.resize(1000, 700);
    page.show();
    // Finds River by its id, so the test does not depend on how the books are ordered.
    for (int i = 0; i < page.summaries().size(); ++i)
        if (page.summaries()[i].book.id == river)
            page.select(i);
    // The book page may still be that of the book selected before, so its bookId is checked before
    // any figure is read.
    ASSERT_TRUE(waitFor([&] { return page.bookPage() && page.bookPage()->list() && page.bookPage()->property("bookId") == river; }));
    EXPECT_EQ(countOfRow(page, QStringLiteral("River")), QStringLiteral("2 Notes"));
    EXPECT_EQ(cardNotes(page.bookPage()), newFormattedQuantity(QStringLiteral("2"), QStringLiteral("notes")).text());

    // Deleted elsewhere (the reader, sync): the row and the card follow.
    ServiceLocator::instance().get<NotesDao>().deleteNotes({ first });
    EXPECT_TRUE(waitFor([&] { return countOfRow(page, QStringLiteral("River")) == QStringLiteral("1 Notes"); }));
    // The card is awaited on its own, since it need not change together with the row. Its unit
    // turns singular for one note, while the row goes on saying "1 Notes".
    EXPECT_TRUE(waitFor([&] { return cardNotes(page.bookPage()) == newFormattedQuantity(QStringLiteral("1"), QStringLiteral("note")).text(); }))
        << cardNotes(page.bookPage()).toStdString();
    EXPECT_EQ(page.bookPage()->list()->rows().size(), 1);

    // A book whose last note goes leaves the list.
    ServiceLocator::instance().get<NotesDao>().deleteNotes({ grass });
    // Grass was Hill's only note, so the two summaries become one.
    EXPECT_TRUE(waitFor([&] { return page.summaries().size() == 1; }));
    EXPECT_TRUE(countOfRow(page, QStringLiteral("Hill")).isEmpty());
    EXPECT_EQ(page.booksList()->rows().size(), 1);
}

TEST_F(NotesViewsTest, BookRowsShowTheirCovers)
{
    // Half of the cover's 60 x 78 in both directions, so the picture has the cover's proportions.
    QImage red(30, 39, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(red.save(&buffer, "JPG"));
    // The thumbnail is stored as base64 text, which is plain ASCII, so fromLatin1 loses nothing.
    const QString river = addBook("River", false, QString::fromLatin1(jpeg.toBase64()));
    addNote(river, "water");
    AppRouter router;
    NotesPage page(router);
    page.resize(1000, 700);
    page.show();
    ASSERT_EQ(page.booksList()->rows().size(), 1);
    ASSERT_EQ(page.booksList()->covers().size(), 1);
    BookCover *cover = page.booksList()->covers()[0];
    EXPECT_EQ(cover->size(), QSize(60, 78));
    EXPECT_TRUE(page.booksList()->rows()[0]->isAncestorOf(cover));
    // The thumbnail is decoded on a worker, then drawn.
    EXPECT_TRUE(waitFor([&] {
        // The middle of the 60 x 78 cover. JPEG does not keep colours exactly, so the test asks
        // for a strong red and not for Qt::red itself.
        const QColor c = cover->grab().toImage().pixelColor(30, 39);
        return c.red() > 200 && c.green() < 60 && c.blue() < 60;
    }));
}

// Expects one tile for each name of NoteStyleType, in the order of the names: a click on tile 2
// has to select style 2 alone.
TEST_F(NotesViewsTest, TheFilterSheetsStyleTilesShowIconAndWholeLabel)
{
    ReaderNotesFilter filter({}, {});
    NoteFilterSheet sheet(filter);
    sheet.resize(420, 500);
    sheet.show();
    QApplication::processEvents();
    QList<QPushButton *> tiles = sheet.findChildren<QPushButton *>(QStringLiteral("NoteStyleTile"));
    ASSERT_EQ(tiles.size(), EnumInfo<NoteStyleType>::names().size());
    QSet<int> runs;
    for (QPushButton *tile : tiles) {
        EXPECT_EQ(tile->size(), QSize(50, 50));
        const QList<QLabel *> parts = tile->findChildren<QLabel *>();
        ASSERT_EQ(parts.size(), 2) << "an icon over a label";
        // Counts on the icon being created before the label.
        QLabel *label = parts[1];
        EXPECT_EQ(label->text(), tile->accessibleName());
        // The width the text needs in the label's own font must not exceed the label's width, or
        // its end would be cut.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << label->text().toStdString() << " is cut";
        runs.insert(tile->y());
        EXPECT_LE(tile->geometry().right(), tile->parentWidget()->width());
    }
    QTest::mouseClick(tiles[2], Qt::LeftButton);
    EXPECT_EQ(filter.styles(), QList<NoteStyleType> { *enumByName<NoteStyleType>(EnumInfo<NoteStyleType>::names()[2]) });
    EXPECT_TRUE(tiles[2]->isChecked());
}
