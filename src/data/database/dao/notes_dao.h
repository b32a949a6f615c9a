#pragma once

#include "data/database/app_database.h"
#include "data/database/rows.h"

#include <QStringList>

#include <optional>

// book_notes: highlights, notes and bookmarks.
class NotesDao {
public:
    explicit NotesDao(AppDatabase &db) : m_db(db) {}
    // The notes of a book, newest first.
    Stream<QList<BookNotes>> watchNotesOfBook(const QString &bookId);
    // INSERT OR REPLACE (a new row id when the companion has none), then notes the creation.
    // Returns the id.
    QString upsertNote(const BookNotesTableCompanion &companion);
    // Writes every column of the note, cleared optional fields as NULL.
    int replaceNote(const BookNotes &note);
    std::optional<BookNotes> getNoteById(const QString &id);
    // The one row with the id; none once it is deleted.
    Stream<std::optional<BookNotes>> watchHighlightNote(const QString &id);
    // Deletes the rows, inserts the companion (a new id when it has none) and notes the deletions
    // and the creation in one transaction, so a failure of any step leaves the old rows. Returns
    // the id.
    QString replaceNotesWith(const QStringList &deleteIds, const BookNotesTableCompanion &companion);
    // Deletes the notes (each id once) and notes the deletions.
    void deleteNotes(const QStringList &ids);
    void deleteNotesOfBooks(const QStringList &bookIds);
    // Deletes the notes of the books without touching the change logs; returns their ids.
    QStringList deleteRowsOfBooks(const QStringList &bookIds);

private:
    AppDatabase &m_db;
};

// A book with the sums of its reading records.
struct BookReadTotals {
    BookEntry book;
    qint64 readSeconds = 0;
    qint64 wordCount = 0;
    bool operator==(const BookReadTotals &other) const = default;
};

// read_record: one row of reading time and words per book and local day.
class ReadRecordDao {
public:
    explicit ReadRecordDao(AppDatabase &db) : m_db(db) {}
    // Adds to today's row of the book (created when missing) inside one immediate transaction,
    // so concurrent callers on other connections never lose time.
    void recordReading(const QString &bookId, qint64 words, qint64 seconds);
    // The book with its totals; none when the book does not exist (or was deleted).
    Stream<std::optional<BookReadTotals>> watchBookReadTotals(const QString &bookId);
    // Deletes the rows of those books in one transaction, then notes the deletions.
    void deleteRowsByBookIds(const QStringList &bookIds);
    QStringList deleteRowsOfBooks(const QStringList &bookIds);

private:
    AppDatabase &m_db;
};
