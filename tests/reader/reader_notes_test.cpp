/*
 * Follows a single bookmark from being added to being removed. After each toggle the stored rows
 * and the notifier's value have to agree, and while the bookmark is there the first element of the
 * page carries it too. Database and reading configuration are fresh for each test, so a count of
 * one row means the row made here.
 */
#include "app/core/service_locator.h"
#include "data/database/dao/notes_dao.h"
#include "layout/page/layout_page.h"
#include "view/page/notes/note_operations.h"
#include "view/page/reader/book_notes_notifier.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/ui/reader_screen.h"

#include "reader_fixture.h"
#include "support/test_env.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace readertest;

namespace {

class ReaderNotesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
    }
    void TearDown() override
    {
        // The pending save of the reading position needs the database, so it runs before the
        // services are reset.
        readingProgressDebouncer().flush();
        ServiceLocator::instance().reset();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
    }
    static QList<BookNotes> notesOf(const QString &bookId)
    {
        QList<BookNotes> seen;
        // A single read made through a watch: the list is whatever listen() delivers during the
        // call, and the subscription ends on return.
        Subscription sub = ServiceLocator::instance().get<NotesDao>().watchNotesOfBook(bookId).listen(
            [&](const QList<BookNotes> &list) { seen = list; });
        return seen;
    }
};

TEST_F(ReaderNotesTest, ToggleBookmarkAddsOnTheFirstElementThenRemovesAndTheNotifierFollows)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("书.txt"), 3, 20, QStringLiteral("乙")));
    auto screen = openScreen(book);
    ReaderController &controller = openController();
    auto &notifier = ServiceLocator::instance().get<BookNotesNotifier>();
    EXPECT_TRUE(notifier.initialised());

    // The result tells the direction: true when a bookmark was added, false when one was taken
    // away, as in the second call below.
    ASSERT_TRUE(toggleBookmark(controller));
    const QList<BookNotes> rows = notesOf(book.id);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.front().type, NoteType::bookmark);
    EXPECT_EQ(rows.front().sectionIndex, controller.currentSection()->sectionIndex);
    // Both sides come from the same page, the stored text and the text worked out again now. The
    // check after it keeps two empty descriptions from passing as equal.
    EXPECT_EQ(rows.front().description, bookmarkDescriptionOf(*controller.currentPageData()->page));
    EXPECT_FALSE(rows.front().description->isEmpty());
    EXPECT_EQ(notifier.value().size(), 1u);
    // Fetched after the toggle and not before, since a change of notes can lay the page out again
    // and replace its runs.
    const RunBox *first = controller.currentPageData()->page->runs().front();
    ASSERT_NE(first->element->bookmark(), nullptr);

    EXPECT_FALSE(toggleBookmark(controller));
    EXPECT_TRUE(notesOf(book.id).isEmpty());
    EXPECT_TRUE(notifier.value().empty());
}

} // namespace
