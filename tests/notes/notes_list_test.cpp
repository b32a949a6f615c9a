/*
 * Checks the notes list from filter to export, first on notes built in memory, then against a
 * database. The in-memory tests pass lists through filtering, sorting, labelling and CSV writing,
 * and compare ids or exact text. The locale is shared by the whole process, so tests that check
 * wording set it before they call anything. The summary tests fill books, notes and reading
 * records, then compare selectNotesSummaries with a reference query written out in SQL and with
 * totals counted by hand.
 */
#include "app/core/ids.h"
#include "app/core/service_locator.h"
#include "data/database/app_database.h"
#include "data/database/dao/book_dao.h"
#include "data/database/dao/notes_dao.h"
#include "data/database/dao/other_daos.h"
#include "i18n/locale_settings.h"
#include "settings/private_books.h"
#include "view/page/notes/notes_list_model.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

namespace {

// Builds a note in memory without touching a database. Fields not set here, such as the paragraph
// and the start index, keep their defaults, so these tests can't depend on them.
BookNotes note(const char *id, qint64 section, NoteType type, std::optional<NoteStyleColor> colour, NoteStyleType style,
               const char *description, const char *comment = nullptr, const char *sectionName = nullptr, qint64 createdMicros = 0)
{
    BookNotes n;
    n.id = QString::fromUtf8(id);
    n.bookId = QStringLiteral("b");
    n.sectionIndex = section;
    n.type = type;
    n.styleType = style;
    n.styleColorType = colour;
    // A null pointer gives an absent value, while "" gives one that is present but empty. The
    // chapter label test uses both for the section name.
    n.description = description ? std::optional<QString>(QString::fromUtf8(description)) : std::nullopt;
    n.comment = comment ? std::optional<QString>(QString::fromUtf8(comment)) : std::nullopt;
    n.sectionName = sectionName ? std::optional<QString>(QString::fromUtf8(sectionName)) : std::nullopt;
    n.createAt = Timestamp::local(createdMicros);
    return n;
}

// Reduces notes to their ids, so one comparison checks both which notes are there and in what
// order.
QStringList ids(const QList<BookNotes> &notes)
{
    QStringList out;
    for (const BookNotes &n : notes)
        out << n.id;
    return out;
}

} // namespace

TEST(NotesFilter, MatchesByTypeSearchColourAndStyle)
{
    // Some notes lack a comment or a section name, so the search also has to cope with absent
    // texts.
    const QList<BookNotes> notes {
        note("red-solid", 0, NoteType::underline, NoteStyleColor::red, NoteStyleType::solid, "The River", "a Comment", "Ch One"),
        note("blue-wavy", 1, NoteType::underline, NoteStyleColor::blue, NoteStyleType::wavy, "mountain"),
        note("mark", 2, NoteType::bookmark, std::nullopt, NoteStyleType::background, "page", nullptr, "Ch Three"),
    };
    ReaderNotesFilter f({}, {});
    // A case is a function that puts the shared filter into a state, plus the ids expected to
    // pass, in input order.
    struct Case {
        const char *name;
        std::function<void()> set;
        QStringList expected;
    };
    // The filter is shared by the cases, so each setter calls reset first; otherwise the type or
    // search text of one case would carry over into the next. The functions are stored here and
    // run one at a time in the loop below.
    const Case cases[] = {
        { "nothing set", [&] { f.reset(); }, { "red-solid", "blue-wavy", "mark" } },
        { "type underline", [&] { f.reset(); f.setType(NoteType::underline); }, { "red-solid", "blue-wavy" } },
        { "search in description", [&] { f.reset(); f.setSearchText(QStringLiteral("River")); }, { "red-solid" } },
        { "search is case-sensitive", [&] { f.reset(); f.setSearchText(QStringLiteral("river")); }, {} },
        { "search in comment", [&] { f.reset(); f.setSearchText(QStringLiteral("Comment")); }, { "red-solid" } },
        { "search in section name", [&] { f.reset(); f.setSearchText(QStringLiteral("Three")); }, { "mark" } },
        { "colour hides bookmarks", [&] { f.reset(); f.setColours({ NoteStyleColor::red }); }, { "red-solid" } },
        { "bookmark type keeps bookmarks whatever the colours",
          [&] { f.reset(); f.setType(NoteType::bookmark); f.setColours({ NoteStyleColor::red }); }, { "mark" } },
        { "style", [&] { f.reset(); f.setStyles({ NoteStyleType::wavy }); }, { "blue-wavy" } },
    };
    for (const Case &c : cases) {
        c.set();
        EXPECT_EQ(ids(filterNotes(f, notes)), c.expected) << c.name;
    }
}

TEST(NotesFilter, SelectionKeepsEachIdOnceAndResetsWithTheMode)
{
    ReaderNotesFilter f({}, {});
    f.setSelecting(true);
    // The second a is dropped and the first keeps its place, giving a, b.
    f.setSelectedIds({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a") });
    EXPECT_EQ(f.selectedIds(), (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
    // The second argument is the wanted state and not a flip: false takes a out of the selection.
    f.toggleSelected(QStringLiteral("a"), false);
    EXPECT_EQ(f.selectedIds(), QStringList { QStringLiteral("b") });
    // Leaving selection mode empties the selection, so b must not come back when the mode is
    // entered again.
    f.setSelecting(false);
    EXPECT_TRUE(f.selectedIds().isEmpty());
}

TEST(NotesSort, ChapterOrderIsSectionsAscendingNewestFirstWithin)
{
    QList<BookNotes> notes {
        note("s1-old", 1, NoteType::underline, std::nullopt, NoteStyleType::solid, "x", nullptr, nullptr, 100),
        note("s0", 0, NoteType::underline, std::nullopt, NoteStyleType::solid, "x", nullptr, nullptr, 50),
        note("s1-new", 1, NoteType::underline, std::nullopt, NoteStyleType::solid, "x", nullptr, nullptr, 300),
    };
    // Section 0 leads although its note is the oldest (50). Within section 1, 300 comes before
    // 100.
    sortNotes(notes, SortType::chapter);
    EXPECT_EQ(ids(notes), (QStringList { QStringLiteral("s0"), QStringLiteral("s1-new"), QStringLiteral("s1-old") }));
    // By time the sections no longer matter: 300, 100, 50.
    sortNotes(notes, SortType::time);
    EXPECT_EQ(ids(notes), (QStringList { QStringLiteral("s1-new"), QStringLiteral("s1-old"), QStringLiteral("s0") }));
}

TEST(NotesText, RelativeTimesAndChapterLabels)
{
    LocaleSettings::instance().setLocaleByName(QStringLiteral("en"));
    // One fixed now is passed to each call, so the expected texts can't shift while the test runs.
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(relativeTimeText(now.addSecs(-59), now), QStringLiteral("Just now"));
    // A time in the future, as a clock that runs differently can produce, reads the same as one
    // less than a minute old.
    EXPECT_EQ(relativeTimeText(now.addSecs(60), now), QStringLiteral("Just now"));
    // 61 minutes are cut down to whole hours, giving 1. The English text has no separate singular
    // form.
    EXPECT_EQ(relativeTimeText(now.addSecs(-61 * 60), now), QStringLiteral("1 hours ago"));
    EXPECT_EQ(relativeTimeText(now.addSecs(-5 * 60), now), QStringLiteral("5 minutes ago"));
    const QDateTime dayAgo = now.addDays(-1);
    // A full day ago is already past the relative wording, so the date and time are shown instead.
    EXPECT_EQ(relativeTimeText(dayAgo, now), dayAgo.toString(QStringLiteral("yy/MM/dd HH:mm")));
    // The section name is present but empty, so the label falls back to the number. Sections count
    // from 0 and labels from 1, so section 2 becomes Chapter 3.
    EXPECT_EQ(noteChapterLabel(note("n", 2, NoteType::underline, std::nullopt, NoteStyleType::solid, "x", nullptr, "")),
              QStringLiteral("Chapter 3"));
    EXPECT_EQ(noteChapterLabel(note("n", 2, NoteType::underline, std::nullopt, NoteStyleType::solid, "x", nullptr, "Prologue")),
              QStringLiteral("Prologue"));
    LocaleSettings::instance().setLocaleByName(QStringLiteral("zh_CN"));
    // Here the section name is absent rather than empty, and the fallback is the same.
    EXPECT_EQ(noteChapterLabel(note("n", 2, NoteType::underline, std::nullopt, NoteStyleType::solid, "x")), QStringLiteral("第3章"));
    EXPECT_EQ(relativeTimeText(now.addSecs(-5 * 60), now), QStringLiteral("5 分钟前"));
}

TEST(NotesExport, CsvBytesAsSpecifiedInEnglish)
{
    LocaleSettings::instance().setLocaleByName(QStringLiteral("en"));
    // Timestamps are in microseconds, hence the factor 1000. Starting from local time makes the
    // exported 08:30 the same in whatever time zone the test runs.
    const qint64 t = QDateTime(QDate(2024, 5, 1), QTime(8, 30)).toMSecsSinceEpoch() * 1000;
    const QList<BookNotes> notes {
        note("0003", 1, NoteType::bookmark, std::nullopt, NoteStyleType::background, "page 3", nullptr, "Ch 2", t),
        note("0001", 0, NoteType::underline, NoteStyleColor::red, NoteStyleType::solid, "a, b", "said \"hi\"", "Ch 1", t),
        note("0002", 0, NoteType::underline, NoteStyleColor::blue, NoteStyleType::wavy, "line\nbreak", "cr\rhere", nullptr, t),
    };
    // The ids are given as 0003, 0001, 0002, but the rows come out by section: the two of section
    // 0, then the one of section 1. The id gone matches no note and adds no row.
    const QString csv = notesToCsv({ QStringLiteral("0003"), QStringLiteral("0001"), QStringLiteral("0002"), QStringLiteral("gone") }, notes);
    // A comma, a quote, a line feed or a carriage return puts the field in quotes, and inner
    // quotes are doubled. The absent section name and the bookmark's missing colour leave empty
    // fields, so each row still has six columns.
    EXPECT_EQ(csv, QStringLiteral("Section,Content,Comment,Time,Type,Color\n"
                                  "Ch 1,\"a, b\",\"said \"\"hi\"\"\",5/1/2024 08:30,Solid,red\n"
                                  ",\"line\nbreak\",\"cr\rhere\",5/1/2024 08:30,Wavy,blue\n"
                                  "Ch 2,page 3,,5/1/2024 08:30,Bookmark,\n"));
    EXPECT_EQ(csvField(std::nullopt), QString());
    // A leading space is kept and is no reason for quotes.
    EXPECT_EQ(csvField(QStringLiteral(" lead")), QStringLiteral(" lead"));
    // The slash and the colon each become an underscore, while the space after the colon stays.
    EXPECT_EQ(notesExportFileName(QStringLiteral("A/B: C")), QStringLiteral("A_B_ C Notes.txt"));
    LocaleSettings::instance().setLocaleByName(QStringLiteral("zh_CN"));
    EXPECT_TRUE(notesToCsv({}, notes).startsWith(QStringLiteral("章节,内容,备注,时间,类型,颜色\n")));
    EXPECT_EQ(notesExportFileName(QStringLiteral("远行")), QStringLiteral("《远行》笔记.txt"));
}

TEST(NotesExport, FieldsASpreadsheetWouldRunStayTextAndTheFileSaysItIsUtf8)
{
    // A field that starts with =, +, -, @, a tab or a carriage return gets an apostrophe in front.
    // The usual quoting follows, so the apostrophe ends up inside the quotes, as the first case
    // shows. Only the first character counts: a=b is unchanged, and so are curly quotes and
    // Chinese text.
    const struct {
        QString field;
        QString written;
    } cases[] = {
        { QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"), QStringLiteral("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"") },
        { QStringLiteral("+1+cmd|' /C calc'!A0"), QStringLiteral("'+1+cmd|' /C calc'!A0") },
        { QStringLiteral("-2+3"), QStringLiteral("'-2+3") },
        { QStringLiteral("@SUM(A1:A9)"), QStringLiteral("'@SUM(A1:A9)") },
        { QStringLiteral("\t=1"), QStringLiteral("'\t=1") },
        { QStringLiteral("\r=1"), QStringLiteral("\"'\r=1\"") },
        { QStringLiteral("a=b"), QStringLiteral("a=b") },
        { QStringLiteral("’quoted’ — fine"), QStringLiteral("’quoted’ — fine") },
        { QStringLiteral("山高水长"), QStringLiteral("山高水长") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(csvField(c.field), c.written) << c.field.toStdString();

    // The style names in both languages, and a file that starts with the UTF-8 byte-order mark.
    const qint64 t = QDateTime(QDate(2024, 5, 1), QTime(8, 30)).toMSecsSinceEpoch() * 1000;
    // Section name, content and comment each start with one of the guarded characters, so the row
    // shows that the guard covers all three columns.
    const QList<BookNotes> notes {
        note("0001", 0, NoteType::underline, NoteStyleColor::red, NoteStyleType::background, "=1+1", "@me", "-第一章", t),
    };
    LocaleSettings::instance().setLocaleByName(QStringLiteral("en"));
    // Piece 0 is the header, so piece 1 is the first row. Splitting at line feeds works here
    // because no field contains one.
    EXPECT_EQ(notesToCsv({ QStringLiteral("0001") }, notes).section(QLatin1Char('\n'), 1, 1),
              QStringLiteral("'-第一章,'=1+1,'@me,5/1/2024 08:30,Marker,red"));
    LocaleSettings::instance().setLocaleByName(QStringLiteral("zh_CN"));
    const QString chinese = notesToCsv({ QStringLiteral("0001") }, notes);
    // The style name follows the locale, while the colour is written as red in both languages.
    EXPECT_TRUE(chinese.section(QLatin1Char('\n'), 1, 1).endsWith(QStringLiteral(",背景色,red"))) << chinese.toStdString();
    // The mark is added when the text is turned into bytes and takes three of them. What follows
    // must decode to exactly the text that went in.
    const QByteArray bytes = notesExportBytes(chinese);
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(QString::fromUtf8(bytes.mid(3)), chinese);
}

namespace {

class NotesSummaryTest : public ::testing::Test {
protected:
    void SetUp() override { testenv::useFreshDatabase(); }
    void TearDown() override { ServiceLocator::instance().reset(); }
    AppDatabase &db() { return ServiceLocator::instance().get<AppDatabase>(); }
    // The id is computed from the title, so a title fixes its id and the books of one test need
    // different titles.
    QString addBook(const char *title)
    {
        const QString id = md5Hex(QString::fromUtf8(title)).toUpper();
        auto c = BookTableCompanion::insert(QString::fromUtf8(title), QStringLiteral("books/%1/%1").arg(id), true, false, 1, 0);
        c.id = id;
        ServiceLocator::instance().get<BookDao>().insertBook(c);
        return id;
    }
    // The notes all sit at the same position and get no id here, yet each call must add a row of
    // its own. The book is not checked, which lets a test store a note for a book that doesn't
    // exist.
    void addNote(const QString &book, const char *description)
    {
        auto c = BookNotesTableCompanion::insert(book, 0, 0, 0, NoteType::underline, NoteStyleType::solid);
        c.description = std::optional<QString>(QString::fromUtf8(description));
        ServiceLocator::instance().get<NotesDao>().upsertNote(c);
    }
};

} // namespace

// The summary lists what one query joining the counts, the books and the reading totals gives
// (of the books the columns shown: id, title, type, cover, privacy),
// ordered by book id as the engine orders texts (ids beyond the basic plane sort after U+FF21 there,
// before it in UTF-16), with and without a search.
TEST_F(NotesSummaryTest, RowsAndOrderAreThoseOfTheJoinedQuery)
{
    // Inserted in an order that is neither byte order nor UTF-16 order, so a result that merely
    // keeps the insertion order fails too.
    const QStringList ids = { QStringLiteral("b-\U0001F600"), QStringLiteral("b-\uFF21"), QStringLiteral("B-2"), QStringLiteral("b-1"),
                              QStringLiteral("b-é"), QStringLiteral("a") };
    for (int i = 0; i < ids.size(); ++i) {
        auto c = BookTableCompanion::insert(QStringLiteral("Book %1").arg(i), QStringLiteral("books/%1").arg(i), true, i % 2 == 1, i + 1, 0);
        c.id = ids[i];
        // The columns the summary shows, set in some books and absent in others.
        if (i % 3 != 2) {
            // Books 0 and 3 become epub, 1 and 4 pdf, while 2 and 5 have neither type nor cover.
            c.type = std::optional<QString>(i % 3 ? QStringLiteral("pdf") : QStringLiteral("epub"));
            c.coverUrl = std::optional<QString>(QStringLiteral("%1.png").arg(i));
        }
        if (i % 2 == 0)
            c.coverThumb = std::optional<QString>(QStringLiteral("thumb %1").arg(i));
        ServiceLocator::instance().get<BookDao>().insertBook(c);
        // Gives a book one to three notes, alternating stone and water. Books 0 and 3 get only
        // stone, so a search for water must leave them out.
        for (int n = 0; n <= i % 3; ++n)
            addNote(ids[i], n % 2 ? "water" : "stone");
        // Only even books have reading records. Book 2, for example, gets 21 + 22 = 43 seconds and
        // 201 + 202 = 403 words; odd books must show 0.
        if (i % 2 == 0) {
            for (int day = 1; day <= 2; ++day) {
                db().update(QStringLiteral("INSERT INTO read_record (id, book_id, read_seconds, word_count, date) VALUES (?, ?, ?, ?, ?)"),
                            { newRowId(), ids[i], qint64(10 * i + day), qint64(100 * i + day), QStringLiteral("2024-01-0%1").arg(day) });
            }
        }
    }
    // Has no notes, so it must not be listed, not even by a search that matches its title.
    addBook("No Notes");
    // A note whose book is gone lists nothing, with or without a search.
    addNote(QStringLiteral("gone"), "water");
    // Notes are counted and reading records summed in separate subqueries before the join. Joined
    // directly, the rows of one would multiply the totals of the other.
    const auto reference = [&](const std::optional<QString> &search) {
        QString inner = QStringLiteral("SELECT book_id, COUNT(*) AS notes_count FROM book_notes GROUP BY book_id");
        sql::Values args;
        if (search) {
            // The search text is not escaped, so a % in it works as a wildcard.
            const QString pattern = QLatin1Char('%') + *search + QLatin1Char('%');
            // The book is joined here so that its title can match as well. A title match lets
            // through all notes of that book, while a match in a description or comment lets
            // through just that note.
            inner = QStringLiteral("SELECT book_notes.book_id AS book_id, COUNT(*) AS notes_count FROM book_notes "
                                   "INNER JOIN book ON book.id = book_notes.book_id WHERE book.title LIKE ? OR "
                                   "book_notes.description LIKE ? OR book_notes.comment LIKE ? GROUP BY book_notes.book_id");
            args = { pattern, pattern, pattern };
        }
        const sql::ResultSet rows = db().select(
            QStringLiteral("SELECT book.*, n.notes_count AS c, COALESCE(r.s, 0) AS s, COALESCE(r.w, 0) AS w FROM (%1) AS n "
                           "INNER JOIN book ON book.id = n.book_id LEFT JOIN (SELECT book_id, SUM(read_seconds) AS s, "
                           "SUM(word_count) AS w FROM read_record GROUP BY book_id) AS r ON r.book_id = n.book_id ORDER BY n.book_id")
                .arg(inner),
            args);
        QList<BookNotesSummary> out;
        for (int i = 0; i < rows.size(); ++i) {
            const sql::Row row = rows.row(i);
            // std::get throws when the value is not a qint64. A book without reading records would
            // give null sums, which the COALESCE in the query turns into 0.
            out << BookNotesSummary { NotesSummaryBook::of(mapBookRow(row)), std::get<qint64>(row.value(QStringLiteral("c"))),
                                      std::get<qint64>(row.value(QStringLiteral("s"))), std::get<qint64>(row.value(QStringLiteral("w"))) };
        }
        return out;
    };
    const auto idsOf = [](const QList<BookNotesSummary> &list) {
        QStringList out;
        for (const BookNotesSummary &s : list)
            out << s.book.id;
        return out;
    };
    // Checks the reference itself before it is used as a measure. By bytes, B (0x42) comes before
    // a (0x61), é (lead byte 0xC3) after 1, and U+FF21 (0xEF) before U+1F600 (0xF0).
    EXPECT_EQ(idsOf(reference(std::nullopt)),
              (QStringList { "B-2", "a", "b-1", "b-é", "b-\uFF21", "b-\U0001F600" }))
        << "the reference orders by UTF-8 bytes";
    // Covers no search, a match in descriptions, a match in one title, a wildcard that matches
    // every book with notes, and a text that finds nothing.
    for (const std::optional<QString> &search : { std::optional<QString>(), std::optional<QString>(QStringLiteral("water")),
                                                  std::optional<QString>(QStringLiteral("Book 4")), std::optional<QString>(QStringLiteral("%")),
                                                  std::optional<QString>(QStringLiteral("nothing like it")) }) {
        const QList<BookNotesSummary> expected = reference(search);
        const QList<BookNotesSummary> got = selectNotesSummaries(db(), search);
        // The ids are compared first, so a wrong order or a missing book shows up as readable
        // lists; the next line then compares the whole rows.
        EXPECT_EQ(idsOf(got), idsOf(expected)) << search.value_or(QStringLiteral("(none)")).toStdString();
        EXPECT_TRUE(got == expected) << search.value_or(QStringLiteral("(none)")).toStdString();
    }
}

TEST_F(NotesSummaryTest, CountsPassingNotesPerBookWithReadingTotals)
{
    const QString river = addBook("River");
    const QString hill = addBook("Hill");
    addBook("No Notes");
    addNote(river, "water runs");
    addNote(river, "stones");
    addNote(hill, "water falls");
    db().update(QStringLiteral("INSERT INTO read_record (id, book_id, read_seconds, word_count, date) VALUES (?, ?, ?, ?, ?)"),
                { newRowId(), river, qint64(120), qint64(300), QStringLiteral("2024-01-01") });
    db().update(QStringLiteral("INSERT INTO read_record (id, book_id, read_seconds, word_count, date) VALUES (?, ?, ?, ?, ?)"),
                { newRowId(), river, qint64(30), qint64(50), QStringLiteral("2024-01-02") });
    // Keyed by title for easy lookup, which drops the order of the list; the test above checks
    // that.
    auto byTitle = [](const QList<BookNotesSummary> &list) {
        QMap<QString, BookNotesSummary> out;
        for (const BookNotesSummary &s : list)
            out.insert(s.book.title, s);
        return out;
    };
    const auto all = byTitle(selectNotesSummaries(db(), std::nullopt));
    // River and Hill only, since a book without notes has no count to list.
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[QStringLiteral("River")].notesCount, 2);
    // 120 + 30 = 150 seconds and 300 + 50 = 350 words. River also has two notes, so a direct join
    // of notes and records would give four rows and double both sums.
    EXPECT_EQ(all[QStringLiteral("River")].readSeconds, 150);
    EXPECT_EQ(all[QStringLiteral("River")].readWordCount, 350);
    EXPECT_EQ(all[QStringLiteral("Hill")].readSeconds, 0);
    // Only passing notes count; a title match counts every note of the book.
    const auto water = byTitle(selectNotesSummaries(db(), QStringLiteral("water")));
    // Of River's two notes only "water runs" contains the text; "stones" is not counted.
    EXPECT_EQ(water[QStringLiteral("River")].notesCount, 1);
    EXPECT_EQ(water[QStringLiteral("Hill")].notesCount, 1);
    const auto title = byTitle(selectNotesSummaries(db(), QStringLiteral("Rive")));
    ASSERT_EQ(title.size(), 1);
    // Neither note contains Rive, but the title does, so both count.
    EXPECT_EQ(title[QStringLiteral("River")].notesCount, 2);
    EXPECT_EQ(selectNotesSummaries(db(), QStringLiteral("%")).size(), 2);
    // The text is bound: quotes and SQL in it are only text.
    EXPECT_TRUE(selectNotesSummaries(db(), QStringLiteral("'; DROP TABLE book; --")).isEmpty());
    // The book table must still be there with its rows after the search text that contained SQL.
    EXPECT_EQ(selectNotesSummaries(db(), std::nullopt).size(), 2);
}
