/*
 * Keeps one book's notes sorted by position and refreshes the reader pages when they change. The
 * database watch hands its rows to takeList, which copies and sorts them, replaces the stored
 * value and emits changed(). The first list answers the lookup of the note to show; later lists
 * ask for a deferred relayout, which needs the layout and cache pointers given to watchBookNotes.
 */
#include "view/page/reader/book_notes_notifier.h"

#include "app/core/logger.h"
#include "layout/page/page_refresh.h"
#include "view/page/reader/reader_notices.h"

#include <QPointer>

#include <algorithm>

namespace {
Logger &log() { return Logger::get(QStringLiteral("BookNotesNotifier")); }
} // namespace

BookNotesNotifier::BookNotesNotifier(const QString &bookId, QObject *parent) : QObject(parent), m_bookId(bookId) {}

void BookNotesNotifier::sortByPosition(std::vector<BookNotePtr> &notes)
{
    // Stable, so notes that start at the same place keep the order of the incoming rows.
    std::stable_sort(notes.begin(), notes.end(), [](const BookNotePtr &a, const BookNotePtr &b) {
        if (a->sectionIndex != b->sectionIndex)
            return a->sectionIndex < b->sectionIndex;
        if (a->paragraphIndex != b->paragraphIndex)
            return a->paragraphIndex < b->paragraphIndex;
        return a->startIndex < b->startIndex;
    });
}

void BookNotesNotifier::watchBookNotes(NotesDao &dao, LayoutManager *layout, PageImageCache *cache,
                                       const std::optional<BookNotes> &noteToShow)
{
    m_layout = layout;
    m_cache = cache;
    if (noteToShow)
        m_noteToShow = noteToShow->id;
    // The listener may run after this object is gone, so it holds a guarded pointer instead of a
    // bare this.
    QPointer<BookNotesNotifier> self(this);
    m_subscription = dao.watchNotesOfBook(m_bookId).listen(
        [self](const QList<BookNotes> &rows) {
            if (self)
                self->takeList(rows);
        },
        [](std::exception_ptr error) { log().warning(QStringLiteral("notes watch failed"), error); });
}

void BookNotesNotifier::takeList(const QList<BookNotes> &rows)
{
    std::vector<BookNotePtr> notes;
    notes.reserve(rows.size());
    for (const BookNotes &row : rows)
        notes.push_back(std::make_shared<const BookNotes>(row));
    sortByPosition(notes);
    m_value = std::move(notes);
    // On the first list this goes out before m_initialised is set, so a listener asking
    // initialised() still gets false.
    Q_EMIT changed();
    if (m_initialised) {
        // Both pointers are null after dispose() or without a watch; then the value changes and no
        // layout is asked for.
        if (m_layout && m_cache)
            logIfFailed(refreshReaderPages(*m_layout, *m_cache, { .relayout = true, .deferred = true }), this,
                        QStringLiteral("refresh after a notes change"));
        log().debug(QStringLiteral("笔记信息发生变更，触发更新完成"));
        return;
    }
    if (m_noteToShow) {
        int index = -1;
        // Searches the sorted list, so the index handed out fits value(), not the row order of the
        // query.
        for (std::size_t i = 0; i < m_value.size(); ++i) {
            if (m_value[i]->id == *m_noteToShow) {
                index = int(i);
                break;
            }
        }
        if (onNoteToShow)
            onNoteToShow(index);
    }
    m_initialised = true;
    log().debug(QStringLiteral("笔记信息初始化完成"));
}

void BookNotesNotifier::dispose()
{
    m_subscription.cancel();
    m_layout = nullptr;
    m_cache = nullptr;
}
