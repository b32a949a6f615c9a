#pragma once

#include "data/database/rows.h"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <optional>

class BookNotesNotifier;

// Note view mode: steps through the open book's notes in reading order, one at a time. While it
// is on the reading position is not saved. Lives in the "reader" scope.
class NoteViewController : public QObject {
    Q_OBJECT
public:
    explicit NoteViewController(BookNotesNotifier &notes, QObject *parent = nullptr);

    bool active() const { return m_active; }
    int index() const { return m_index; }
    int count() const;
    const std::optional<BookNotes> &currentNote() const { return m_current; }
    std::optional<BookNotes> currentNoteAtIndex() const;

    // An index outside the list starts at the first note; nothing with no notes.
    void startNoteView(int index);
    void nextNote();
    void previousNote();
    void exitNoteView();
    // The exit choices: back to the position stored before the mode, or keep and save the one reached.
    void returnToOriginalProgress();
    void keepCurrentPosition();

    // How the reader moves (tests put recorders here): to a note, and back to the stored position.
    std::function<void(const BookNotes &note)> moveToNote;
    std::function<void()> moveToStoredPosition;
    std::function<void()> saveProgress;

Q_SIGNALS:
    void changed();

private:
    void showCurrentNote();
    void onNotesChanged();

    BookNotesNotifier &m_notes;
    bool m_active = false;
    int m_index = 0;
    std::optional<BookNotes> m_current;
    QMetaObject::Connection m_listening;
};
