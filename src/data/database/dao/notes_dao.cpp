/*
 * Keeps the tables book_notes and read_record, and pairs inserts and deletes with change log
 * entries through recordCreation and recordDeletions. The two deleteRowsOfBooks methods only
 * remove rows and hand back the ids, so a caller can log them once its own transaction has
 * committed. Watch streams name the tables they depend on and run their query again when one of
 * those changes, so writers need not tell readers anything.
 */
#include "data/database/dao/notes_dao.h"

#include "app/core/ids.h"
#include "app/core/logger.h"
#include "data/database/change_logs.h"
#include "data/database/table_ops.h"

#include <QDate>

Stream<QList<BookNotes>> NotesDao::watchNotesOfBook(const QString &bookId)
{
    // The lambda runs again long after this call returns, so bookId is captured by value and the
    // DAO must outlive the stream.
    return m_db.watch<QList<BookNotes>>({ tables::bookNotes }, [this, bookId] {
        const auto rows = m_db.select(QStringLiteral("SELECT * FROM book_notes WHERE book_id = ? ORDER BY create_at DESC"), { bookId });
        return mapRowsSkippingBad<BookNotes>(rows, [](const sql::Row &r) { return mapBookNotesRow(r); }, classLogger<NotesDao>());
    });
}

QString NotesDao::upsertNote(const BookNotesTableCompanion &companion)
{
    BookNotesTableCompanion c = companion;
    if (!c.id.present())
        c.id = newRowId();
    // Replacing drops a stored row with the same id first, so columns left out of the insert fall
    // back to their defaults instead of keeping old values.
    insertColumns(m_db, BookNotes::table(), c.toColumns(), InsertMode::InsertOrReplace);
    recordCreation(c.id.value());
    return c.id.value();
}

int NotesDao::replaceNote(const BookNotes &note)
{
    const BoundStatement st = buildUpdateById(BookNotes::table(), note.toColumns(false), note.id);
    return m_db.update(st.sqlText, st.args);
}

std::optional<BookNotes> NotesDao::getNoteById(const QString &id)
{
    const auto rows = m_db.select(QStringLiteral("SELECT * FROM book_notes WHERE id = ?"), { id });
    if (rows.empty())
        return std::nullopt;
    // Mapped directly, without the skipping used for lists, so a row that cannot be mapped is not
    // passed off as a missing note.
    return mapBookNotesRow(rows.row(0));
}

Stream<std::optional<BookNotes>> NotesDao::watchHighlightNote(const QString &id)
{
    return m_db.watch<std::optional<BookNotes>>({ tables::bookNotes }, [this, id] { return getNoteById(id); });
}

QString NotesDao::replaceNotesWith(const QStringList &deleteIds, const BookNotesTableCompanion &companion)
{
    BookNotesTableCompanion c = companion;
    if (!c.id.present())
        c.id = newRowId();
    const QStringList unique = uniqueIds(deleteIds);
    // The change logs are written inside the transaction: a merge whose logs cannot be written
    // is undone, so sync never brings back the rows it deleted nor misses the one it made.
    m_db.transaction([&] {
        if (!unique.isEmpty())
            deleteByIds(m_db, tables::bookNotes, unique);
        // Must follow the delete: if the companion reuses an id from deleteIds, the reverse order
        // would remove the new row.
        insertColumns(m_db, BookNotes::table(), c.toColumns(), InsertMode::InsertOrReplace);
        if (!unique.isEmpty())
            recordDeletions(unique);
        recordCreation(c.id.value());
    });
    return c.id.value();
}

void NotesDao::deleteNotes(const QStringList &ids)
{
    const QStringList unique = uniqueIds(ids);
    if (unique.isEmpty())
        return;
    deleteByIds(m_db, tables::bookNotes, unique);
    recordDeletions(unique);
}

// The leading :: picks the free function; without it the name resolves to this one-argument member
// and the call does not compile.
QStringList NotesDao::deleteRowsOfBooks(const QStringList &bookIds) { return ::deleteRowsOfBooks(m_db, tables::bookNotes, bookIds); }

void NotesDao::deleteNotesOfBooks(const QStringList &bookIds)
{
    deleteNotes(selectIdsWhereIn(m_db, tables::bookNotes, QStringLiteral("book_id"), bookIds));
}

void ReadRecordDao::recordReading(const QString &bookId, qint64 words, qint64 seconds)
{
    // The whole amount goes to the day of the call: 600 seconds reported at 00:05 count for the
    // new day.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    // Being immediate, the transaction takes the write lock before the select, so two connections
    // cannot both find no row and both insert one. It yields an id only when a row was created.
    const std::optional<QString> created = m_db.transaction([&]() -> std::optional<QString> {
        const QStringList existing =
            selectIds(m_db, QStringLiteral("SELECT id FROM read_record WHERE book_id = ? AND date = ?"), { bookId, today });
        if (existing.isEmpty()) {
            // The companion takes seconds before words, the reverse of this method's parameters.
            ReadRecordTableCompanion c = ReadRecordTableCompanion::insert(bookId, seconds, words, today);
            c.id = newRowId();
            insertColumns(m_db, ReadRecord::table(), c.toColumns(), InsertMode::InsertOrIgnore);
            return c.id.value();
        }
        // The sum is done in SQL: a row with 120 seconds and 300 words, given 30 and 50, becomes
        // 150 and 350.
        m_db.update(QStringLiteral("UPDATE read_record SET read_seconds = read_seconds + ?, word_count = word_count + ? WHERE id = ?"),
                    { seconds, words, existing.first() });
        return std::nullopt;
    }, true);
    if (created)
        recordCreation(*created);
}

Stream<std::optional<BookReadTotals>> ReadRecordDao::watchBookReadTotals(const QString &bookId)
{
    struct Sums {
        qint64 words = 0;
        qint64 seconds = 0;
    };
    auto book = m_db.watch<std::optional<BookEntry>>({ tables::book }, [this, bookId]() -> std::optional<BookEntry> {
        const auto rows = m_db.select(QStringLiteral("SELECT * FROM book WHERE book.id = ?"), { bookId });
        if (rows.empty())
            return std::nullopt;
        return mapBookRow(rows.row(0));
    });
    // An aggregate without GROUP BY gives one row even when nothing matches, so row(0) exists; its
    // sums are then NULL and read as 0.
    auto sums = m_db.watch<Sums>({ tables::readRecord }, [this, bookId] {
        const auto rows = m_db.select(QStringLiteral("SELECT read_record.book_id, SUM(read_record.word_count), SUM(read_record.read_seconds)"
                                                     " FROM read_record WHERE date BETWEEN ? AND ? AND book_id = ?"),
                                      { QStringLiteral("1970-01-01"), QStringLiteral("9999-12-31"), bookId });
        Sums s;
        const sql::Row row = rows.row(0);
        s.words = sql::isNull(row.at(1)) ? 0 : fieldcodec::Codec<qint64>::fromSql(row.at(1));
        s.seconds = sql::isNull(row.at(2)) ? 0 : fieldcodec::Codec<qint64>::fromSql(row.at(2));
        return s;
    });
    return combineLatest(book, sums, [](const std::optional<BookEntry> &b, const Sums &s) -> std::optional<BookReadTotals> {
        if (!b)
            return std::nullopt;
        // Both totals are qint64, so swapping them would still compile; the order follows the
        // fields of BookReadTotals.
        return BookReadTotals { *b, s.seconds, s.words };
    });
}

QStringList ReadRecordDao::deleteRowsOfBooks(const QStringList &bookIds) { return ::deleteRowsOfBooks(m_db, tables::readRecord, bookIds); }

void ReadRecordDao::deleteRowsByBookIds(const QStringList &bookIds)
{
    const QStringList ids = m_db.transaction([&] { return deleteRowsOfBooks(bookIds); });
    recordDeletions(ids);
}
