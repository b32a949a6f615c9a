/*
 * Checks the mode that steps the reader through a book's notes, first on a bare controller and
 * then through a whole reader screen. The controller tests push note lists in with takeList, and
 * the controller's three callbacks write to two lists, moves and saves, in place of a real page.
 * Index and active state are read right after a call, while the event loop is run before reading
 * moves that a start or a step causes. The screen test takes the user's path: a row of the sidebar
 * starts the mode, the bar shows the count, and the bar's exit dialog ends it.
 */
#include "app/core/service_locator.h"
#include "i18n/paired_text.h"
#include "view/page/notes/ui/notes_views.h"
#include "view/page/reader/book_notes_notifier.h"
#include "view/page/reader/note_view_controller.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/ui/note_view_bar.h"
#include "view/page/reader/ui/reader_screen.h"
#include "view/page/reader/ui/reader_sidebar.h"
#include "view/widgets/app_dialog.h"

#include "reader_fixture.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace readertest;

namespace {

// Callers leave paragraph at 0 and startIndex is fixed at 0, so the section alone decides the
// reading order here. The book id "b" matches the fixture's notifier; the screen test replaces it
// with the id of the imported book.
BookNotes note(const QString &id, int section, int paragraph = 0)
{
    BookNotes n;
    n.id = id;
    n.bookId = QStringLiteral("b");
    n.sectionIndex = section;
    n.paragraphIndex = paragraph;
    n.startIndex = 0;
    n.type = NoteType::bookmark;
    n.description = id;
    return n;
}

// The controller is built from the notifier, so notes must stay declared before it.
class NoteViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller.moveToNote = [this](const BookNotes &n) { moves << n.id; };
        // The marker goes into the same list as the note ids, so moves.last() tells which kind of
        // move came last.
        controller.moveToStoredPosition = [this] { moves << QStringLiteral("stored"); };
        // Records whether the mode was still on at the moment of the save, which lets a test check
        // the order of the two.
        controller.saveProgress = [this] { saves << controller.active(); };
    }
    void settle() { QCoreApplication::processEvents(); }

    BookNotesNotifier notes{ QStringLiteral("b") };
    NoteViewController controller{ notes };
    QStringList moves;
    QList<bool> saves;
};

TEST_F(NoteViewControllerTest, StartsInRangeAndStepsWithWrapAround)
{
    controller.startNoteView(0);
    EXPECT_FALSE(controller.active()); // no notes yet
    notes.takeList({ note(QStringLiteral("c"), 2), note(QStringLiteral("a"), 0), note(QStringLiteral("b"), 1) });
    struct Case {
        int start;
        // With three notes the valid starts are 0 to 2: 2 is kept, while -1, 3 and 99 fall outside
        // and begin at 0.
        int index;
    } cases[] = { { 2, 2 }, { -1, 0 }, { 3, 0 }, { 99, 0 } };
    for (const Case &c : cases) {
        controller.startNoteView(c.start);
        EXPECT_TRUE(controller.active());
        EXPECT_EQ(controller.index(), c.index) << c.start;
    }
    controller.startNoteView(2);
    controller.nextNote();
    // Index 2 is the last of three, so the step forward wraps to 0 and the step back wraps to 2
    // again.
    EXPECT_EQ(controller.index(), 0);
    controller.previousNote();
    EXPECT_EQ(controller.index(), 2);
    settle();
    // Moves follow reading order, not the order the rows came in.
    EXPECT_EQ(moves.last(), QStringLiteral("c"));
}

TEST_F(NoteViewControllerTest, DeletionsKeepTheIndexOrEndTheMode)
{
    notes.takeList({ note(QStringLiteral("a"), 0), note(QStringLiteral("b"), 1), note(QStringLiteral("c"), 2) });
    controller.startNoteView(1);
    settle();
    moves.clear();
    // The current note goes: the index stays.
    notes.takeList({ note(QStringLiteral("a"), 0), note(QStringLiteral("c"), 2) });
    // The list is now a, c: index 1 held b and now holds c.
    EXPECT_EQ(controller.index(), 1);
    // A note before the current one goes: the index follows the current note.
    controller.startNoteView(1);
    // The move caused by the start is let through and cleared, so any move seen later comes from
    // the deletion.
    settle();
    moves.clear();
    notes.takeList({ note(QStringLiteral("c"), 2) });
    // With a gone, c slides from index 1 to 0 and stays the current note.
    EXPECT_EQ(controller.index(), 0);
    settle();
    EXPECT_TRUE(moves.isEmpty()); // the page does not move
    notes.takeList({});
    EXPECT_FALSE(controller.active());
}

TEST_F(NoteViewControllerTest, ExitChoices)
{
    notes.takeList({ note(QStringLiteral("a"), 0), note(QStringLiteral("b"), 1) });
    controller.returnToOriginalProgress();
    EXPECT_TRUE(moves.isEmpty()); // off: nothing
    controller.startNoteView(1);
    controller.returnToOriginalProgress();
    EXPECT_FALSE(controller.active());
    EXPECT_EQ(moves.last(), QStringLiteral("stored"));
    // Going back to the stored place must leave the stored progress as it was, so nothing is
    // saved.
    EXPECT_TRUE(saves.isEmpty());
    controller.startNoteView(1);
    controller.keepCurrentPosition();
    EXPECT_FALSE(controller.active());
    EXPECT_EQ(saves, (QList<bool>{ false })); // saved after the mode ended
}

class NoteViewReaderTest : public ReaderDatabaseTest {
protected:
    void SetUp() override
    {
        ReaderDatabaseTest::SetUp();
        // The test finds dialog buttons by their English labels.
        setChineseInterface(false);
    }
    void TearDown() override
    {
        // A test that stops before it opens a screen leaves m_screen null. Dialogs are closed
        // while their window still exists, and the screen goes before the base fixture takes down
        // what it used.
        if (m_screen)
            closeAllDialogs(m_screen->window());
        m_screen.reset();
        ReaderDatabaseTest::TearDown();
    }
    std::unique_ptr<ReaderScreen> m_screen;
};

TEST_F(NoteViewReaderTest, ANoteOfTheNotesTabStartsTheModeAndTheExitDialogReturns)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("notes.txt"), 3, 6, QStringLiteral("丁")));
    m_screen = openScreen(book);
    ServiceLocator &locator = ServiceLocator::instance();
    ReaderController &reader = locator.get<ReaderController>();
    BookNotesNotifier &notes = locator.get<BookNotesNotifier>();
    NoteViewController &noteView = locator.get<NoteViewController>();
    BookNotes first = note(QStringLiteral("n1"), 1);
    BookNotes second = note(QStringLiteral("n2"), 2);
    first.bookId = second.bookId = book.id;
    notes.takeList({ first, second });

    ReaderSidebar sidebar;
    sidebar.tabButton(1)->click();
    EXPECT_EQ(sidebar.tab(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar.notes()->rows().size() == 2; }, 2000));
    NoteListItem *row = nullptr;
    for (NoteListItem *item : sidebar.notes()->rows())
        if (item->note().id == QStringLiteral("n2"))
            row = item;
    ASSERT_TRUE(row);
    // The signal is emitted directly, so the row needs no shown sidebar or mouse event.
    Q_EMIT row->tapped();
    EXPECT_TRUE(noteView.active());
    EXPECT_EQ(noteView.index(), 1);
    NoteViewBar *bar = m_screen->readerIndex()->routePage()->noteViewBar();
    // The counter is one-based: index 1 of two notes reads "2 / 2".
    EXPECT_EQ(bar->counterText(), QStringLiteral("2 / 2"));
    // The jump needs time to land, and currentSection() may be null until then, so it is tested
    // before use.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.currentSection() && reader.currentSection()->sectionIndex == 2; },
                                5000));
    EXPECT_TRUE(bar->isVisible());

    // Cancel keeps the mode; "Return to Original Progress" goes back to the stored place.
    auto choose = [&](const QString &label) {
        bar->closeButton()->click();
        const QList<DialogOverlay *> open = DialogOverlay::openOn(m_screen->window());
        // A failed assertion leaves just this lambda; the test goes on with the checks after the
        // call.
        ASSERT_FALSE(open.isEmpty());
        for (QPushButton *b : open.last()->view()->findChildren<QPushButton *>())
            if (b->text() == label) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << label.toStdString();
    };
    choose(QStringLiteral("Cancel"));
    EXPECT_TRUE(noteView.active());
    choose(QStringLiteral("Return to Original Progress"));
    EXPECT_FALSE(noteView.active());
    // The book was opened at section 0 and no progress was saved since, so that is where the
    // stored place lies.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.currentSection() && reader.currentSection()->sectionIndex == 0; },
                                5000));
    EXPECT_FALSE(bar->isVisible());
}

} // namespace
