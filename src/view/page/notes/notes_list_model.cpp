/*
 * Holds the filter and selection of a notes list, and filters, sorts, summarises and exports
 * notes. ReaderNotesFilter keeps the state and emits changed() after each change;
 * noteMatchesFilter reads that state, and filterNotes applies it to a list. The summaries come
 * straight from the database, with counts, books and reading totals joined in memory. For an
 * export, notesToCsv picks rows by id and passes free text through csvField, and notesExportBytes
 * turns the result into the bytes of the file.
 */
#include "view/page/notes/notes_list_model.h"

#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "view/page/notes/note_operations.h"

#include <QHash>

#include <algorithm>
#include <optional>
#include <vector>

// Either callback may be empty; deleteNotes and openNote then do nothing.
ReaderNotesFilter::ReaderNotesFilter(std::function<void(const QStringList &)> onDelete, std::function<void(const BookNotes &)> onOpen,
                                     QObject *parent)
    : QObject(parent), m_onDelete(std::move(onDelete)), m_onOpen(std::move(onOpen))
{
}

// Like the other setters, this emits changed() even when the value is the same, so a handler must
// not set the same value again without a check.
void ReaderNotesFilter::setSearchText(const std::optional<QString> &text)
{
    m_search = text;
    Q_EMIT changed();
}

void ReaderNotesFilter::setType(const std::optional<NoteType> &type)
{
    m_type = type;
    Q_EMIT changed();
}

void ReaderNotesFilter::setColours(QList<NoteStyleColor> colours)
{
    m_colours = std::move(colours);
    Q_EMIT changed();
}

void ReaderNotesFilter::setStyles(QList<NoteStyleType> styles)
{
    m_styles = std::move(styles);
    Q_EMIT changed();
}

void ReaderNotesFilter::toggleColour(NoteStyleColor colour)
{
    // The toggle works on a copy and goes through the setter, so changed() fires once, after the
    // list is complete.
    QList<NoteStyleColor> next = m_colours;
    if (!next.removeOne(colour))
        next << colour;
    setColours(next);
}

void ReaderNotesFilter::toggleStyle(NoteStyleType style)
{
    QList<NoteStyleType> next = m_styles;
    if (!next.removeOne(style))
        next << style;
    setStyles(next);
}

// The selection is cleared on entering as well as on leaving, so ids from an earlier round do not
// come back.
void ReaderNotesFilter::setSelecting(bool on)
{
    m_selecting = on;
    m_selected.clear();
    Q_EMIT changed();
}

// Duplicates are dropped at their later places: a, b, a becomes a, b.
void ReaderNotesFilter::setSelectedIds(const QStringList &ids)
{
    QStringList unique;
    for (const QString &id : ids)
        if (!unique.contains(id))
            unique << id;
    m_selected = unique;
    Q_EMIT changed();
}

void ReaderNotesFilter::toggleSelected(const QString &id, bool selected)
{
    QStringList next = m_selected;
    // Removing first keeps the id single. Selecting an id that is already selected moves it to the
    // end: a, b with a selected again becomes b, a.
    next.removeAll(id);
    if (selected)
        next << id;
    setSelectedIds(next);
}

// Clears the criteria directly and not through the setters, so listeners get one signal instead of
// four. Selection mode and the selected ids stay. The search becomes an empty text, which
// noteMatchesFilter treats like no search.
void ReaderNotesFilter::reset()
{
    m_type.reset();
    m_colours.clear();
    m_styles.clear();
    m_search = QString();
    Q_EMIT changed();
}

void ReaderNotesFilter::deleteNotes(const QStringList &ids) const
{
    if (m_onDelete)
        m_onDelete(ids);
}

void ReaderNotesFilter::openNote(const BookNotes &note) const
{
    if (m_onOpen)
        m_onOpen(note);
}

SettingEntry<SortType> &noteSortTypeSetting()
{
    // The static reference makes the setting get defined once, on first use. Stored text other
    // than "chapter" reads as time, so an unknown value gives the default order.
    static SettingEntry<SortType> &entry = defineEnumSetting<SortType>(
        QStringLiteral("note.sortType"), SortType::time,
        [](const QString &stored) -> std::optional<SortType> {
            return stored == QLatin1String("chapter") ? SortType::chapter : SortType::time;
        });
    return entry;
}

// The criteria are joined by "and", the values within one criterion by "or". An empty colour or
// style list means no restriction.
bool noteMatchesFilter(const ReaderNotesFilter &filter, const BookNotes &note)
{
    if (filter.type() && note.type != *filter.type())
        return false;
    // The search is case-sensitive, and one of the three fields containing it is enough.
    if (const QString search = filter.searchText().value_or(QString()); !search.isEmpty()) {
        auto has = [&](const std::optional<QString> &field) { return field && field->contains(search, Qt::CaseSensitive); };
        if (!has(note.description) && !has(note.comment) && !has(note.sectionName))
            return false;
    }
    // With the bookmark type chosen, colours and styles are ignored. With no type chosen they
    // apply to bookmarks too, so a bookmark without a colour drops out once a colour is picked.
    if (filter.type() == NoteType::bookmark)
        return true;
    if (!filter.colours().isEmpty() && (!note.styleColorType || !filter.colours().contains(*note.styleColorType)))
        return false;
    if (!filter.styles().isEmpty() && !filter.styles().contains(note.styleType))
        return false;
    return true;
}

QList<BookNotes> filterNotes(const ReaderNotesFilter &filter, const QList<BookNotes> &notes)
{
    QList<BookNotes> out;
    for (const BookNotes &n : notes)
        if (noteMatchesFilter(filter, n))
            out << n;
    return out;
}

void sortNotes(QList<BookNotes> &notes, SortType sort)
{
    // Chapter order puts lower sections first and the newest note first within a section; time
    // order is newest first throughout. Notes with equal keys keep their incoming order, so the
    // list does not jump between refreshes.
    std::stable_sort(notes.begin(), notes.end(), [sort](const BookNotes &a, const BookNotes &b) {
        if (sort == SortType::chapter && a.sectionIndex != b.sectionIndex)
            return a.sectionIndex < b.sectionIndex;
        return a.createAt.micros() > b.createAt.micros();
    });
}

QString relativeTimeText(const QDateTime &time, const QDateTime &now)
{
    const qint64 d = time.msecsTo(now);
    // A time in the future gives a negative difference and also reads as "Just now".
    if (d < 60000)
        return pairedText("刚刚", "Just now");
    if (d < 3600000)
        return QString::number(d / 60000) + pairedText(" 分钟前", " minutes ago");
    // Tested before the hours, which therefore run from 1 to 23. Division rounds down: 5400000 ms,
    // or 90 minutes, gives 1 hour.
    if (d >= 86400000)
        return time.toString(QStringLiteral("yy/MM/dd HH:mm"));
    return QString::number(d / 3600000) + pairedText(" 小时前", " hours ago");
}

QString noteChapterLabel(const BookNotes &note)
{
    if (note.sectionName && !note.sectionName->isEmpty())
        return *note.sectionName;
    // Section indexes start at 0, so index 0 is shown as chapter 1.
    return pairedText("第%1章", "Chapter %1").arg(note.sectionIndex + 1);
}

// The result follows the order of the ids, not of the notes, and an id without a note is left out.
QList<BookNotes> notesWithIds(const QStringList &ids, const QList<BookNotes> &notes)
{
    QList<BookNotes> out;
    for (const QString &id : ids) {
        const auto it = std::find_if(notes.begin(), notes.end(), [&](const BookNotes &n) { return n.id == id; });
        if (it != notes.end())
            out << *it;
    }
    return out;
}

NotesSummaryBook NotesSummaryBook::of(const BookEntry &book)
{
    return { book.id, book.title, book.type, book.coverUrl, book.coverThumb, book.isPrivate };
}

// Without a search the count covers all rows of a book, bookmarks included. With one, a book whose
// title matches counts all its notes, while another counts only its matching notes: 2 of 5 gives
// 2.
QList<BookNotesSummary> selectNotesSummaries(AppDatabase &db, const std::optional<QString> &searchText)
{
    const QString search = searchText.value_or(QString());
    // Counted over the index on book_notes.book_id: a walk of the index, no note row is read.
    QString inner = QStringLiteral("SELECT book_id, COUNT(*) FROM book_notes GROUP BY book_id");
    sql::Values args;
    if (!search.isEmpty()) {
        // LIKE keeps its wildcards here: "%" lists every book with notes. The notes are read in
        // their stored order: through the book_id index they would be fetched out of order. The
        // titles are matched once per book, not looked up again for each note; notes of no book
        // drop out below.
        const QString pattern = QLatin1Char('%') + search + QLatin1Char('%');
        inner = QStringLiteral(
            "SELECT book_id, COUNT(*) FROM book_notes NOT INDEXED "
            "WHERE book_id IN (SELECT id FROM book WHERE title LIKE ?) OR description LIKE ? OR comment LIKE ? GROUP BY book_id");
        args = { pattern, pattern, pattern };
    }
    // The counts, the books and the reading totals are three plain reads joined here by book id:
    // a seek into book and two into read_record for each listed book cost the engine more than
    // reading the few columns shown of both tables once.
    struct Listed {
        // Kept as UTF-8 bytes, so that sorting and lookup compare ids the way the database does,
        // without converting each one.
        QByteArray id;
        qint64 count = 0;
        qint64 seconds = 0;
        qint64 words = 0;
        std::optional<NotesSummaryBook> book;
    };
    std::vector<Listed> listed;
    db.selectEach(inner, args, [&](const sql::StatementRow &row) {
        Listed l;
        l.id = row.statement().column(0).utf8().toByteArray();
        l.count = row.statement().column(1).int64();
        listed.push_back(std::move(l));
    });
    // With nothing to list, the two table reads below are spared.
    if (listed.empty())
        return {};
    // ORDER BY book_id, as the engine orders texts: by their UTF-8 bytes.
    const auto byId = [](const Listed &a, const Listed &b) { return a.id < b.id; };
    if (!std::is_sorted(listed.begin(), listed.end(), byId))
        std::stable_sort(listed.begin(), listed.end(), byId);
    // Built after the sort because it stores positions. From here on the vector must not be
    // reordered or resized, since listedOf hands out pointers into it.
    QHash<QByteArray, qsizetype> placeOf;
    placeOf.reserve(qsizetype(listed.size()));
    for (qsizetype i = 0; i < qsizetype(listed.size()); ++i)
        placeOf.insert(listed[size_t(i)].id, i);
    const auto listedOf = [&](const sql::Column &id) -> Listed * {
        const QByteArrayView bytes = id.utf8();
        // The key borrows the statement's bytes without a copy. That holds because the lookup ends
        // before the row does and the key is not stored.
        const auto it = placeOf.constFind(QByteArray::fromRawData(bytes.data(), bytes.size()));
        return it == placeOf.cend() ? nullptr : &listed[size_t(*it)];
    };
    const auto optionalText = [](const sql::Column &c) { return c.isNull() ? std::nullopt : std::optional<QString>(c.text()); };
    db.selectEach(QStringLiteral("SELECT id, title, type, cover_url, cover_thumb, is_private FROM book"), {},
                  [&](const sql::StatementRow &row) {
                      const sql::Statement &st = row.statement();
                      if (Listed *l = listedOf(st.column(0))) {
                          l->book = NotesSummaryBook { st.column(0).text(), st.column(1).text(), optionalText(st.column(2)),
                                                       optionalText(st.column(3)), optionalText(st.column(4)), st.column(5).int64() != 0 };
                      }
                  });
    db.selectEach(QStringLiteral("SELECT book_id, read_seconds, word_count FROM read_record"), {}, [&](const sql::StatementRow &row) {
        if (Listed *l = listedOf(row.statement().column(0))) {
            // A book may have several reading records, so they are added up: 60 and 90 seconds
            // give 150.
            l->seconds += row.statement().column(1).int64();
            l->words += row.statement().column(2).int64();
        }
    });
    QList<BookNotesSummary> out;
    out.reserve(qsizetype(listed.size()));
    for (Listed &l : listed) {
        // Notes whose book_id matched no row of the book table have no book here and are left out.
        if (l.book)
            out.push_back(BookNotesSummary { std::move(*l.book), l.count, l.seconds, l.words });
    }
    return out;
}

Stream<QList<BookNotesSummary>> watchNotesSummaries(AppDatabase &db, const std::optional<QString> &searchText)
{
    // Each run of this function queries once and delivers one list or one error; an exception goes
    // to the sink and is not thrown on. The database is captured by reference and must outlive the
    // stream, while the search text is copied.
    return Stream<QList<BookNotesSummary>>([&db, searchText](StreamSink<QList<BookNotesSummary>> sink) {
        try {
            sink.value(selectNotesSummaries(db, searchText));
        } catch (...) {
            sink.error(std::current_exception());
        }
        return Subscription();
    });
}

QString csvField(const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return QString();
    QString text = *value;
    // A book's text or a comment may start like a formula; spreadsheets would run it.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // Done before the quoting, so the apostrophe ends up inside the quotes: =a,"b" becomes
    // "'=a,""b""".
    if (formulaStarts.contains(text.front()))
        text.prepend(QLatin1Char('\''));
    // A bare carriage return splits the row in CSV readers too.
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    // Inner quotes are doubled before the outer ones are added; the other way round the outer ones
    // would be doubled too.
    text.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The three leading bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise
// the encoding and show Chinese text correctly.
QByteArray notesExportBytes(const QString &csv) { return QByteArray("\xEF\xBB\xBF") + csv.toUtf8(); }

QString notesToCsv(const QStringList &ids, const QList<BookNotes> &notes)
{
    const bool chinese = currentTranslations()->isChinese();
    QString out = chinese ? QStringLiteral("章节,内容,备注,时间,类型,颜色\n") : QStringLiteral("Section,Content,Comment,Time,Type,Color\n");
    QList<BookNotes> selected = notesWithIds(ids, notes);
    // Sorting by id makes the row order independent of the order in which notes were selected.
    std::sort(selected.begin(), selected.end(), [](const BookNotes &a, const BookNotes &b) { return a.id < b.id; });
    for (const BookNotes &n : selected) {
        const QDateTime created = QDateTime::fromMSecsSinceEpoch(n.createAt.millis());
        const QString time = created.toString(chinese ? QStringLiteral("yyyy年M月d日 HH:mm") : QStringLiteral("M/d/yyyy HH:mm"));
        const QString type = n.type == NoteType::bookmark ? currentTranslations()->keyText("notes_filter_bookmark")
                                                           : noteStyleLabel(n.styleType);
        // The time skips csvField because neither date format contains a comma, quote or line
        // break. The order of the fields must match the header line above.
        out += QStringList { csvField(n.sectionName), csvField(n.description), csvField(n.comment), time, csvField(type),
                             n.styleColorType ? enumName(*n.styleColorType) : QString() }
                   .join(QLatin1Char(','));
        out += QLatin1Char('\n');
    }
    return out;
}

QString notesExportFileName(const QString &title)
{
    QString clean;
    // Control characters and those that file systems reserve are replaced one for one: "A/B: C"
    // becomes "A_B_ C".
    for (const QChar c : title)
        clean += (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c)) ? QLatin1Char('_') : c;
    return currentTranslations()->isChinese() ? QStringLiteral("《%1》笔记.txt").arg(clean) : clean + QStringLiteral(" Notes.txt");
}
