#include "view/page/notes/notes_list_model.h"

#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "view/page/notes/note_operations.h"

#include <algorithm>
#include <array>

ReaderNotesFilter::ReaderNotesFilter(std::function<void(const QStringList &)> onDelete, std::function<void(const BookNotes &)> onOpen,
                                     QObject *parent)
    : QObject(parent), m_onDelete(std::move(onDelete)), m_onOpen(std::move(onOpen))
{
}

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

void ReaderNotesFilter::setSelecting(bool on)
{
    m_selecting = on;
    m_selected.clear();
    Q_EMIT changed();
}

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
    next.removeAll(id);
    if (selected)
        next << id;
    setSelectedIds(next);
}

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
    static SettingEntry<SortType> &entry = defineEnumSetting<SortType>(
        QStringLiteral("note.sortType"), SortType::time,
        [](const QString &stored) -> std::optional<SortType> {
            return stored == QLatin1String("chapter") ? SortType::chapter : SortType::time;
        });
    return entry;
}

bool noteMatchesFilter(const ReaderNotesFilter &filter, const BookNotes &note)
{
    if (filter.type() && note.type != *filter.type())
        return false;
    if (const QString search = filter.searchText().value_or(QString()); !search.isEmpty()) {
        auto has = [&](const std::optional<QString> &field) { return field && field->contains(search, Qt::CaseSensitive); };
        if (!has(note.description) && !has(note.comment) && !has(note.sectionName))
            return false;
    }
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
    std::stable_sort(notes.begin(), notes.end(), [sort](const BookNotes &a, const BookNotes &b) {
        if (sort == SortType::chapter && a.sectionIndex != b.sectionIndex)
            return a.sectionIndex < b.sectionIndex;
        return a.createAt.micros() > b.createAt.micros();
    });
}

QString relativeTimeText(const QDateTime &time, const QDateTime &now)
{
    const qint64 d = time.msecsTo(now);
    if (d < 60000)
        return pairedText("刚刚", "Just now");
    if (d < 3600000)
        return QString::number(d / 60000) + pairedText(" 分钟前", " minutes ago");
    if (d >= 86400000)
        return time.toString(QStringLiteral("yy/MM/dd HH:mm"));
    return QString::number(d / 3600000) + pairedText(" 小时前", " hours ago");
}

QString noteChapterLabel(const BookNotes &note)
{
    if (note.sectionName && !note.sectionName->isEmpty())
        return *note.sectionName;
    return pairedText("第%1章", "Chapter %1").arg(note.sectionIndex + 1);
}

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

QList<BookNotesSummary> selectNotesSummaries(AppDatabase &db, const std::optional<QString> &searchText)
{
    const QString search = searchText.value_or(QString());
    // Counted over the index on book_notes.book_id: a walk of the index, no note row is read.
    QString inner = QStringLiteral("SELECT book_id, COUNT(*) AS notes_count FROM book_notes GROUP BY book_id");
    sql::Values args;
    if (!search.isEmpty()) {
        // LIKE keeps its wildcards here: "%" lists every book with notes. The notes are read in
        // their stored order: through the book_id index they would be fetched out of order. The
        // titles are matched once per book, not looked up again for each note; notes of no book
        // drop out at the join below.
        const QString pattern = QLatin1Char('%') + search + QLatin1Char('%');
        inner = QStringLiteral(
            "SELECT book_id, COUNT(*) AS notes_count FROM book_notes NOT INDEXED "
            "WHERE book_id IN (SELECT id FROM book WHERE title LIKE ?) OR description LIKE ? OR comment LIKE ? GROUP BY book_id");
        args = { pattern, pattern, pattern };
    }
    // Notes are counted per book id first and the book rows joined after, so no book row is
    // carried through the grouping. The reading totals are two sums per listed book over the
    // records' (book_id, date) index: summing all records in one grouped pass made the engine
    // build an index of that pass for the join. No ORDER BY: sorting the wide book rows cost the
    // engine more than the rest of the query, and the counts come grouped by book id already;
    // the order is checked here and made only when it is not so.
    const QString sqlText = QStringLiteral(
        "SELECT book.*, n.notes_count AS notes_count, "
        "COALESCE((SELECT SUM(read_seconds) FROM read_record WHERE read_record.book_id = n.book_id), 0) AS notes_read_seconds, "
        "COALESCE((SELECT SUM(word_count) FROM read_record WHERE read_record.book_id = n.book_id), 0) AS notes_read_words "
        "FROM (%1) AS n INNER JOIN book ON book.id = n.book_id")
                                .arg(inner);
    QList<BookNotesSummary> out;
    std::array<int, 3> numbers { -1, -1, -1 };
    db.selectEach(sqlText, args, [&](const sql::StatementRow &row) {
        if (numbers[0] < 0) {
            numbers = { row.columns().indexOf(QStringLiteral("notes_count")), row.columns().indexOf(QStringLiteral("notes_read_seconds")),
                        row.columns().indexOf(QStringLiteral("notes_read_words")) };
        }
        const auto number = [&](int position) -> qint64 {
            if (position < 0)
                return 0;
            const sql::Column column = row.statement().column(position);
            return column.isNull() ? 0 : column.int64();
        };
        BookNotesSummary s;
        s.book = mapBookRow(row);
        s.notesCount = number(numbers[0]);
        s.readSeconds = number(numbers[1]);
        s.readWordCount = number(numbers[2]);
        out << std::move(s);
    });
    // ORDER BY n.book_id, as the engine orders texts.
    const auto byId = [](const BookNotesSummary &a, const BookNotesSummary &b) { return sql::compareBinary(a.book.id, b.book.id) < 0; };
    if (!std::is_sorted(out.begin(), out.end(), byId))
        std::stable_sort(out.begin(), out.end(), byId);
    return out;
}

Stream<QList<BookNotesSummary>> watchNotesSummaries(AppDatabase &db, const std::optional<QString> &searchText)
{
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
    if (formulaStarts.contains(text.front()))
        text.prepend(QLatin1Char('\''));
    // A bare carriage return splits the row in CSV readers too.
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    text.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QByteArray notesExportBytes(const QString &csv) { return QByteArray("\xEF\xBB\xBF") + csv.toUtf8(); }

QString notesToCsv(const QStringList &ids, const QList<BookNotes> &notes)
{
    const bool chinese = currentTranslations()->isChinese();
    QString out = chinese ? QStringLiteral("章节,内容,备注,时间,类型,颜色\n") : QStringLiteral("Section,Content,Comment,Time,Type,Color\n");
    QList<BookNotes> selected = notesWithIds(ids, notes);
    std::sort(selected.begin(), selected.end(), [](const BookNotes &a, const BookNotes &b) { return a.id < b.id; });
    for (const BookNotes &n : selected) {
        const QDateTime created = QDateTime::fromMSecsSinceEpoch(n.createAt.millis());
        const QString time = created.toString(chinese ? QStringLiteral("yyyy年M月d日 HH:mm") : QStringLiteral("M/d/yyyy HH:mm"));
        const QString type = n.type == NoteType::bookmark ? currentTranslations()->keyText("notes_filter_bookmark")
                                                           : noteStyleLabel(n.styleType);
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
    for (const QChar c : title)
        clean += (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c)) ? QLatin1Char('_') : c;
    return currentTranslations()->isChinese() ? QStringLiteral("《%1》笔记.txt").arg(clean) : clean + QStringLiteral(" Notes.txt");
}
