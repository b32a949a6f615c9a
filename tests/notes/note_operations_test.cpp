/*
 * Runs the highlight and bookmark operations against a fresh database and checks what each leaves
 * behind. A test cuts a range of elements out of a small chapter and passes it to an operation
 * with the NotesDao. It then compares the returned note, the marks on the elements, the stored
 * rows and the change logs. Updates and deletions are given elements and no note id, so they
 * depend on the marks an earlier call in the same test put on the shared content. The last two
 * tests cover the notifier that keeps a book's notes sorted, and the description text taken from a
 * laid-out page.
 */
#include "app/core/service_locator.h"
#include "data/database/change_logs.h"
#include "data/database/dao/book_dao.h"
#include "data/database/dao/notes_dao.h"
#include "layout/content/chapter_content.h"
#include "layout/page/layout_page.h"
#include "view/page/notes/note_operations.h"
#include "view/page/reader/book_notes_notifier.h"
#include "view/page/reader/config/reader_text_style.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

namespace {

class NoteOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The database has to be in place before the BookDao is fetched from the locator below.
        testenv::useFreshDatabase();
        auto c = BookTableCompanion::insert(QStringLiteral("Book"), QStringLiteral("books/b/b"), true, false, 1, -1);
        c.id = QStringLiteral("B00K");
        bookId = ServiceLocator::instance().get<BookDao>().insertBook(c);
        // Two paragraphs of section 3.
        content = textToChapterContent(QStringLiteral("abcdef\nghij"), 3);
        // The reading settings outlive a test, and one test here applies wavy and red without
        // putting them back, so each test starts from the defaults again.
        applyReaderConfig(ReaderConfig{});
    }
    void TearDown() override { ServiceLocator::instance().reset(); }

    NotesDao &dao() { return ServiceLocator::instance().get<NotesDao>(); }
    // Elements [from, to) of the content.
    ElementList range(std::size_t from, std::size_t to)
    {
        // Indexes run through both paragraphs, and the line break is not an element: 0 to 5 are a
        // to f, 6 to 9 are g to j. Nothing checks the bounds, so to must not exceed 10.
        return ElementList(content.elements().begin() + long(from), content.elements().begin() + long(to));
    }
    QList<BookNotes> rows()
    {
        QList<BookNotes> seen;
        // This relies on listen delivering the current rows before it returns, since seen is
        // handed back right after. The listener writes to a local by reference, so the
        // subscription must not outlive this call.
        Subscription sub = dao().watchNotesOfBook(bookId).listen([&](const QList<BookNotes> &list) { seen = list; });
        return seen;
    }

    QString bookId;
    ChapterContent content;
};

TEST_F(NoteOperationsTest, AHighlightStoresItsRangeTextAndDefaults)
{
    const BookNotePtr note = addUnderline(dao(), bookId, range(1, 4), 3, QStringLiteral("Ch 1"), NoteStyleColor::blue,
                                          NoteStyleType::solid);
    const QList<BookNotes> stored = rows();
    ASSERT_EQ(stored.size(), 1);
    const BookNotes &row = stored.front();
    EXPECT_EQ(row.id, note->id);
    EXPECT_EQ(row.type, NoteType::underline);
    EXPECT_EQ(row.sectionIndex, 3);
    EXPECT_EQ(row.sectionName, QStringLiteral("Ch 1"));
    EXPECT_EQ(row.paragraphIndex, 0);
    EXPECT_EQ(row.startIndex, 1);
    EXPECT_EQ(row.endParagraphIndex, 0);
    // The stored end is inclusive: the half-open range 1 to 4 covers b, c and d, and d has index
    // 3.
    EXPECT_EQ(row.endIndex, 3);
    EXPECT_EQ(row.description, QStringLiteral("bcd"));
    // An absent comment would not equal QString(), so a new highlight must store a comment that is
    // present but empty.
    EXPECT_EQ(row.comment, QString());
    EXPECT_EQ(row.styleType, NoteStyleType::solid);
    EXPECT_EQ(row.styleColorType, NoteStyleColor::blue);
    EXPECT_TRUE(createdIds().contains(note->id));
    for (const ElementPtr &e : range(1, 4))
        EXPECT_EQ(e->note(), note);
    // Elements 0 and 4 are the direct neighbours of the range, where a bound that is off by one
    // would show.
    EXPECT_EQ(content.elements()[0]->note(), nullptr);
    EXPECT_EQ(content.elements()[4]->note(), nullptr);
}

TEST_F(NoteOperationsTest, OverlappingHighlightsMergeAndKeepTheirComments)
{
    const BookNotePtr left = addUnderline(dao(), bookId, range(0, 3), 3, QString(), NoteStyleColor::red, NoteStyleType::wavy);
    updateHighlight(dao(), QStringLiteral("first thought"), range(0, 3));
    // Elements 4 to 7 are e, f, g and h, so this highlight crosses into the second paragraph.
    // Element 3 stays unmarked between the two highlights.
    const BookNotePtr right = addUnderline(dao(), bookId, range(4, 8), 3, QString(), NoteStyleColor::green, NoteStyleType::dotted);
    updateHighlight(dao(), QStringLiteral("second"), range(4, 8));
    const BookNotePtr plain = addUnderline(dao(), bookId, range(9, 10), 3, QString(), NoteStyleColor::teal, NoteStyleType::solid);

    // A selection from inside the first to inside the second, widened to both.
    const BookNotePtr merged = addUnderline(dao(), bookId, range(0, 8), 3, QStringLiteral("t"), NoteStyleColor::blue,
                                            NoteStyleType::solid);
    const QList<BookNotes> stored = rows();
    // Three rows, less the two absorbed, plus the merged one, make two.
    ASSERT_EQ(stored.size(), 2) << "the two merged rows are gone, the untouched one stays";
    EXPECT_TRUE(deletionLog().contains(left->id));
    EXPECT_TRUE(deletionLog().contains(right->id));
    EXPECT_FALSE(deletionLog().contains(plain->id));
    EXPECT_EQ(merged->startIndex, 0);
    // The last element, 7, is h: the second character of the second paragraph, hence paragraph 1
    // and index 1.
    EXPECT_EQ(merged->endParagraphIndex, 1);
    EXPECT_EQ(merged->endIndex, 1);
    EXPECT_EQ(merged->description, QStringLiteral("abcdefgh"));
    // The comments are joined in text order with a line break, while style and colour come from
    // the new call and not from either old highlight.
    EXPECT_EQ(merged->comment, QStringLiteral("first thought\nsecond"));
    EXPECT_EQ(merged->styleType, NoteStyleType::solid);
    EXPECT_EQ(merged->styleColorType, NoteStyleColor::blue);
}

TEST_F(NoteOperationsTest, AFailedInsertOfAMergeKeepsTheOldRows)
{
    const BookNotePtr old = addUnderline(dao(), bookId, range(0, 3), 3, QString(), NoteStyleColor::red, NoteStyleType::wavy);
    BookNotesTableCompanion broken; // no book id, section or type: NOT NULL fails
    // Removing the old row and inserting the new one must succeed or fail together. The deletion
    // log has to be undone too, or a row that still exists would be recorded as deleted.
    EXPECT_ANY_THROW(dao().replaceNotesWith({ old->id }, broken));
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows().front().id, old->id);
    EXPECT_FALSE(deletionLog().contains(old->id));
}

TEST_F(NoteOperationsTest, HighlightsPerSectionUseTheDefaultsOfTheReadingSettings)
{
    ReaderConfig config;
    config.noteDefaultStyle = NoteStyleType::wavy;
    config.noteDefaultColor = NoteStyleColor::red;
    applyReaderConfig(config);
    ChapterContent next = textToChapterContent(QStringLiteral("xyz"), 4);
    ElementList both = range(4, 6);
    // The list now holds e and f of section 3 followed by x and y of section 4, so one call has to
    // split it into two notes, in element order.
    both.insert(both.end(), next.elements().begin(), next.elements().begin() + 2);
    // No style or colour is passed, so both must come from the config applied above.
    const std::vector<BookNotePtr> notes = addUnderlinesBySection(dao(), bookId, both, QStringLiteral("Shown"));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0]->sectionIndex, 3);
    EXPECT_EQ(notes[0]->description, QStringLiteral("ef"));
    EXPECT_EQ(notes[1]->sectionIndex, 4);
    EXPECT_EQ(notes[1]->description, QStringLiteral("xy"));
    for (const BookNotePtr &n : notes) {
        EXPECT_EQ(n->sectionName, QStringLiteral("Shown"));
        EXPECT_EQ(n->styleType, NoteStyleType::wavy);
        EXPECT_EQ(n->styleColorType, NoteStyleColor::red);
    }
}

TEST_F(NoteOperationsTest, UpdateKeepsWhatIsNotGivenAndDeleteClearsTheMarks)
{
    addUnderline(dao(), bookId, range(0, 3), 3, QString(), NoteStyleColor::red, NoteStyleType::wavy);
    BookNotePtr updated = updateHighlight(dao(), QStringLiteral("c1"), range(0, 3), NoteStyleType::dashed);
    EXPECT_EQ(updated->styleType, NoteStyleType::dashed);
    EXPECT_EQ(updated->styleColorType, NoteStyleColor::red);
    // The nullopt holds the place of the style, so the dashed style of the previous update stays
    // and only the colour changes.
    updated = updateHighlight(dao(), QStringLiteral("c2"), range(0, 3), std::nullopt, NoteStyleColor::purple);
    EXPECT_EQ(updated->styleType, NoteStyleType::dashed);
    EXPECT_EQ(updated->styleColorType, NoteStyleColor::purple);
    EXPECT_EQ(rows().front().comment, QStringLiteral("c2"));
    // The elements must point at the note returned last, or they would keep showing the old colour
    // and comment.
    EXPECT_EQ(content.elements()[2]->note(), updated);

    const BookNotePtr gone = deleteHighlight(dao(), range(0, 3));
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(rows().isEmpty());
    for (const ElementPtr &e : range(0, 3))
        EXPECT_EQ(e->note(), nullptr);
    // Deleting cleared the marks, so the same range no longer leads to a note and the update
    // throws.
    EXPECT_ANY_THROW(updateHighlight(dao(), QString(), range(0, 3))) << "no highlight left to update";
}

TEST_F(NoteOperationsTest, ABookmarkMarksItsElementAndIsRemovedAgain)
{
    ContentElement &first = *content.elements()[0];
    const QString id = insertBookmark(dao(), bookId, first, QStringLiteral("abcdef"), QStringLiteral("Ch"));
    ASSERT_NE(first.bookmark(), nullptr);
    EXPECT_EQ(first.bookmark()->id, id);
    const BookNotes row = rows().front();
    EXPECT_EQ(row.type, NoteType::bookmark);
    EXPECT_EQ(row.styleType, NoteStyleType::background);
    EXPECT_EQ(row.styleColorType, std::nullopt);
    // A bookmark marks a single position, so it has no end index, and it has no colour either.
    EXPECT_EQ(row.endIndex, std::nullopt);
    EXPECT_EQ(row.description, QStringLiteral("abcdef"));

    // The second element carries no bookmark. Passing it along must do no harm.
    deleteBookmarksLogged(dao(), { &first, content.elements()[1].get() });
    EXPECT_EQ(first.bookmark(), nullptr);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(deletionLog().contains(id));
}

TEST_F(NoteOperationsTest, TheSingleRowWatchFollowsItsRowUntilDeleted)
{
    const BookNotePtr note = addUnderline(dao(), bookId, range(0, 2), 3, QString(), NoteStyleColor::red, NoteStyleType::wavy);
    std::optional<BookNotes> seen;
    int calls = 0;
    Subscription sub = dao().watchHighlightNote(note->id).listen([&](const std::optional<BookNotes> &row) {
        seen = row;
        ++calls;
    });
    ASSERT_TRUE(seen);
    updateHighlight(dao(), QStringLiteral("typed elsewhere"), range(0, 2));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->comment, QStringLiteral("typed elsewhere"));
    deleteHighlight(dao(), range(0, 2));
    // Deletion has to be delivered as an empty value. Without that call, seen would still hold the
    // last row.
    EXPECT_FALSE(seen);
}

TEST_F(NoteOperationsTest, TheNotifierSortsByPositionAndStaysInitialised)
{
    auto make = [&](qint64 section, qint64 paragraph, qint64 start) {
        auto c = BookNotesTableCompanion::insert(bookId, section, paragraph, start, NoteType::bookmark, NoteStyleType::background);
        return dao().upsertNote(c);
    };
    // The rows go in as c, a, b, but their positions order them a, b, c. Section 0 comes first
    // even though its paragraph is 9, and within section 2 start 1 precedes start 5.
    const QString c = make(2, 0, 5);
    const QString a = make(0, 9, 0);
    const QString b = make(2, 0, 1);
    BookNotesNotifier notifier(bookId);
    int shown = -2;
    // The callback has to be set before the watch starts, because the index is expected as soon as
    // the first rows arrive. The start value -2 is no valid index, so a 2 can only come from here.
    notifier.onNoteToShow = [&](int index) { shown = index; };
    BookNotes toShow;
    // Only the id is filled in, so the note to show has to be found by id; c is at index 2 after
    // sorting.
    toShow.id = c;
    notifier.watchBookNotes(dao(), nullptr, nullptr, toShow);
    ASSERT_TRUE(notifier.initialised());
    ASSERT_EQ(notifier.value().size(), 3u);
    EXPECT_EQ(notifier.value()[0]->id, a);
    EXPECT_EQ(notifier.value()[1]->id, b);
    EXPECT_EQ(notifier.value()[2]->id, c);
    EXPECT_EQ(shown, 2);
    dao().deleteNotes({ a });
    EXPECT_EQ(notifier.value().size(), 2u);
    notifier.dispose();
    make(5, 0, 0);
    EXPECT_EQ(notifier.value().size(), 2u) << "no rows after dispose";
}

TEST(BookmarkDescription, TheFirstParagraphGroupCutTo100)
{
    auto page = std::make_shared<LayoutPage>();
    ChapterContent c = textToChapterContent(QStringLiteral("Title\n") + QString(150, QLatin1Char('x')), 0);
    // Builds a line with one run per element of the half-open range. Title takes elements 0 to 4
    // and the x characters 5 to 154.
    auto lineOf = [&](std::size_t from, std::size_t to) {
        auto line = std::make_shared<LayoutLine>();
        for (std::size_t i = from; i < to; ++i) {
            RunBox run;
            run.element = c.elements()[i];
            line->runs.push_back(run);
        }
        return line;
    };
    page->lines = { lineOf(0, 5), lineOf(5, 80), lineOf(80, 155) };
    EXPECT_EQ(bookmarkDescriptionOf(*page), QStringLiteral("Title"));
    // Both lines belong to one paragraph and hold 75 characters each. The result of 100 shows that
    // the text is gathered across lines before it is cut, as the first line alone would give 75.
    page->lines = { lineOf(5, 80), lineOf(80, 155) };
    EXPECT_EQ(bookmarkDescriptionOf(*page), QString(100, QLatin1Char('x')));
}

} // namespace
