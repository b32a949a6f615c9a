#pragma once

#include "data/database/dao/notes_dao.h"
#include "data/database/stream.h"
#include "layout/page/reader_content.h"

#include <QObject>

#include <functional>
#include <optional>
#include <vector>

class LayoutManager;
class PageImageCache;

// The open book's notes (highlights and bookmarks) in reading order, following table book_notes.
// Lives in the "reader" scope; section loads attach its rows to the elements.
class BookNotesNotifier : public QObject {
    Q_OBJECT
public:
    explicit BookNotesNotifier(const QString &bookId, QObject *parent = nullptr);

    const QString &bookId() const { return m_bookId; }
    const std::vector<BookNotePtr> &value() const { return m_value; }
    bool initialised() const { return m_initialised; }

    // Follows the book's notes. Every list after the first re-lays out the current section (after
    // 100 ms of quiet) so the pages carry the rows again. The first list looks up the note to
    // show and hands its index (-1 when missing) to onNoteToShow.
    void watchBookNotes(NotesDao &dao, LayoutManager *layout, PageImageCache *cache,
                        const std::optional<BookNotes> &noteToShow = std::nullopt);
    // Takes a list as the query would deliver it (tests and the watch).
    void takeList(const QList<BookNotes> &rows);
    void dispose();

    // Called with the index of the note the book was opened with (note view mode sets it).
    std::function<void(int index)> onNoteToShow;

    // Sorts by section, paragraph and start index.
    static void sortByPosition(std::vector<BookNotePtr> &notes);

Q_SIGNALS:
    void changed();

private:
    QString m_bookId;
    std::vector<BookNotePtr> m_value;
    bool m_initialised = false;
    std::optional<QString> m_noteToShow;
    LayoutManager *m_layout = nullptr;
    PageImageCache *m_cache = nullptr;
    Subscription m_subscription;
};
