#pragma once

#include <QWidget>

class BookNotesList;
class QStackedWidget;
class QToolButton;
class ReaderContentsView;
class ReaderNotesFilter;

// The reader's side panel: a pin button, the contents (tab 0) or the book's notes (tab 1) above
// a two-tab switcher. Both tab views stay alive while the other shows.
class ReaderSidebar : public QWidget {
    Q_OBJECT
public:
    explicit ReaderSidebar(QWidget *parent = nullptr);

    int tab() const;
    void setTab(int tab);
    ReaderContentsView *contents() const { return m_contents; }
    BookNotesList *notes() const { return m_notes; }
    QToolButton *pinButton() const { return m_pin; }
    QToolButton *tabButton(int tab) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshNotes();
    void refreshPin();

    QToolButton *m_pin;
    QStackedWidget *m_stack;
    ReaderContentsView *m_contents;
    ReaderNotesFilter *m_filter;
    BookNotesList *m_notes;
    QToolButton *m_tabs[2];
};

struct BookNotes;
// startNoteViewAtNote: the mode at the note's place in the list (by id), then the top panel closes.
void startNoteViewAtNote(const BookNotes &note);
