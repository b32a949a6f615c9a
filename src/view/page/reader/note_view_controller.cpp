/*
 * Steps through the notes of a BookNotesNotifier and asks the reader, through the callbacks, to
 * move to each one. Starting and stepping set the index, emit changed() and then schedule the
 * move. While the mode is on, the controller listens to the list and keeps its index on the shown
 * note; leaving the mode ends the listening.
 */
#include "view/page/reader/note_view_controller.h"

#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "view/page/reader/book_notes_notifier.h"

#include <QTimer>

namespace {
const Logger &log() { return Logger::get(QStringLiteral("NoteViewController")); }
} // namespace

NoteViewController::NoteViewController(BookNotesNotifier &notes, QObject *parent) : QObject(parent), m_notes(notes) {}

int NoteViewController::count() const { return int(m_notes.value().size()); }

std::optional<BookNotes> NoteViewController::currentNoteAtIndex() const
{
    const auto &list = m_notes.value();
    if (m_index < 0 || m_index >= int(list.size()) || !list[std::size_t(m_index)])
        return std::nullopt;
    return *list[std::size_t(m_index)];
}

void NoteViewController::startNoteView(int index)
{
    const int n = count();
    if (n == 0)
        return;
    m_index = index < 0 || index >= n ? 0 : index;
    m_active = true;
    log().debug(QStringLiteral("开始笔记查看模式，共 %1 条笔记，当前索引: %2").arg(n).arg(m_index));
    Q_EMIT changed();
    showCurrentNote();
    // Connected once however often the mode is started; a second connection would run
    // onNotesChanged twice for one change.
    if (!m_listening)
        m_listening = connect(&m_notes, &BookNotesNotifier::changed, this, &NoteViewController::onNotesChanged);
}

void NoteViewController::showCurrentNote()
{
    m_current = currentNoteAtIndex();
    if (!m_current)
        return;
    // The move runs from the event loop, with its own copy because m_current may have changed by
    // then. Passing this as context drops it if the controller is destroyed first.
    const BookNotes note = *m_current;
    QTimer::singleShot(0, this, [this, note] {
        if (moveToNote)
            moveToNote(note);
    });
}

void NoteViewController::nextNote()
{
    const int n = count();
    if (!m_active || n == 0)
        return;
    // Wraps at the end: with 3 notes, index 2 goes to 0.
    m_index = m_index + 1 >= n ? 0 : m_index + 1;
    log().debug(QStringLiteral("跳转到下一条笔记，索引: %1").arg(m_index));
    Q_EMIT changed();
    showCurrentNote();
}

void NoteViewController::previousNote()
{
    const int n = count();
    if (!m_active || n == 0)
        return;
    m_index = m_index - 1 < 0 ? n - 1 : m_index - 1;
    log().debug(QStringLiteral("跳转到上一条笔记，索引: %1").arg(m_index));
    Q_EMIT changed();
    showCurrentNote();
}

void NoteViewController::onNotesChanged()
{
    if (!m_active)
        return;
    const int n = count();
    if (n == 0) {
        exitNoteView();
        return;
    }
    // The list may have been reordered or shortened, so the shown note is looked up again by id.
    // If it is gone the index stays, or becomes 0 when it is past the end.
    std::optional<int> found;
    if (m_current)
        for (int i = 0; i < n; ++i)
            if (m_notes.value()[std::size_t(i)] && m_notes.value()[std::size_t(i)]->id == m_current->id)
                found = i;
    if (found)
        m_index = *found;
    else if (m_index >= n)
        m_index = 0;
    Q_EMIT changed();
}

void NoteViewController::exitNoteView()
{
    if (!m_active)
        return;
    m_active = false;
    m_index = 0;
    log().debug(QStringLiteral("退出笔记查看模式"));
    Q_EMIT changed();
    disconnect(m_listening);
    m_listening = {};
}

void NoteViewController::returnToOriginalProgress()
{
    if (!m_active)
        return;
    // Moves back while the mode is still on, so this move is not saved as progress.
    if (moveToStoredPosition)
        moveToStoredPosition();
    log().debug(QStringLiteral("已恢复到书籍的原始阅读进度"));
    exitNoteView();
}

void NoteViewController::keepCurrentPosition()
{
    // The mode ends first, because the position is not saved while it is on.
    exitNoteView();
    if (saveProgress)
        saveProgress();
}
