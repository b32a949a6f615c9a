#pragma once

#include "app/core/app_enums.h"
#include "data/database/app_database.h"
#include "data/database/rows.h"
#include "settings/setting_entry.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

// The filter and selection of one notes list; the host creates it and supplies what deleting
// and opening a note do. Every setter notifies.
class ReaderNotesFilter : public QObject {
    Q_OBJECT
public:
    ReaderNotesFilter(std::function<void(const QStringList &ids)> onDelete, std::function<void(const BookNotes &note)> onOpen,
                      QObject *parent = nullptr);

    const std::optional<QString> &searchText() const { return m_search; }
    const QList<NoteStyleColor> &colours() const { return m_colours; }
    const std::optional<NoteType> &type() const { return m_type; }
    const QList<NoteStyleType> &styles() const { return m_styles; }
    bool selecting() const { return m_selecting; }
    const QStringList &selectedIds() const { return m_selected; }

    void setSearchText(const std::optional<QString> &text);
    void setType(const std::optional<NoteType> &type);
    void setColours(QList<NoteStyleColor> colours);
    void setStyles(QList<NoteStyleType> styles);
    void toggleColour(NoteStyleColor colour);
    void toggleStyle(NoteStyleType style);
    // Turning selection on or off empties the selection.
    void setSelecting(bool on);
    // Each id once, in the given order.
    void setSelectedIds(const QStringList &ids);
    void toggleSelected(const QString &id, bool selected);
    // Type none, colours and styles empty, search text empty.
    void reset();

    void deleteNotes(const QStringList &ids) const;
    void openNote(const BookNotes &note) const;

Q_SIGNALS:
    void changed();

private:
    std::optional<QString> m_search;
    QList<NoteStyleColor> m_colours;
    std::optional<NoteType> m_type;
    QList<NoteStyleType> m_styles;
    bool m_selecting = false;
    QStringList m_selected;
    std::function<void(const QStringList &)> m_onDelete;
    std::function<void(const BookNotes &)> m_onOpen;
};

// "note.sortType": chapter or time (default); any stored text other than "chapter" reads as time.
SettingEntry<SortType> &noteSortTypeSetting();

bool noteMatchesFilter(const ReaderNotesFilter &filter, const BookNotes &note);
QList<BookNotes> filterNotes(const ReaderNotesFilter &filter, const QList<BookNotes> &notes);
// time: newest first; chapter: sections ascending, newest first within a section.
void sortNotes(QList<BookNotes> &notes, SortType sort);
// "刚刚" / "Just now", "n 分钟前" / "n minutes ago", "n 小时前" / "n hours ago", else "yy/MM/dd HH:mm".
QString relativeTimeText(const QDateTime &time, const QDateTime &now = QDateTime::currentDateTime());
// The sectionName, else "第n章" / "Chapter n" with n = sectionIndex + 1.
QString noteChapterLabel(const BookNotes &note);
// The notes of the list in the order of the ids, skipping ids that are no longer there.
QList<BookNotes> notesWithIds(const QStringList &ids, const QList<BookNotes> &notes);

// What the notes summary shows of a book: the page opens a book by its id, so the rest of the
// row is read only then.
struct NotesSummaryBook {
    QString id;
    QString title;
    std::optional<QString> type;
    std::optional<QString> coverUrl;
    std::optional<QString> coverThumb;
    bool isPrivate = false;
    bool operator==(const NotesSummaryBook &) const = default;
    static NotesSummaryBook of(const BookEntry &book);
};

// One book that has notes: the columns of it shown, how many of its notes pass the search, its
// reading totals.
struct BookNotesSummary {
    NotesSummaryBook book;
    qint64 notesCount = 0;
    qint64 readSeconds = 0;
    qint64 readWordCount = 0;
    bool operator==(const BookNotesSummary &) const = default;
};

// The books with notes passing the search (book title, note description or comment LIKE
// %text%, the text bound three times), with their reading totals. One query.
QList<BookNotesSummary> selectNotesSummaries(AppDatabase &db, const std::optional<QString> &searchText);
// The same as a stream: one result per subscription (the query names no tables to watch).
Stream<QList<BookNotesSummary>> watchNotesSummaries(AppDatabase &db, const std::optional<QString> &searchText);

// The comma-separated text of the notes with these ids, oldest id first: a header line
// ("章节,内容,备注,时间,类型,颜色" / "Section,Content,Comment,Time,Type,Color") and one line per note,
// each ending in a line feed. The type names the mark's style ("Marker", "Wavy", ...) or says
// "Bookmark". Ids no longer in the list are skipped.
QString notesToCsv(const QStringList &ids, const QList<BookNotes> &notes);
// A field: one that starts with "=", "+", "-", "@", a tab or a carriage return gets a leading
// apostrophe, so that spreadsheets take it as text and not as a formula; quoted (quotes doubled)
// when it holds a comma, a double quote, a line feed or a carriage return; none gives the empty
// text.
QString csvField(const std::optional<QString> &value);
// The bytes of the export file: UTF-8 after a byte-order mark, by which spreadsheets know the
// encoding (Chinese text reads right).
QByteArray notesExportBytes(const QString &csv);
// The export file's suggested name: "《title》笔记.txt" / "title Notes.txt", with characters that
// paths cannot hold replaced by "_".
QString notesExportFileName(const QString &title);
